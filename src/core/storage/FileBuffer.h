#pragma once

#include <cstddef>
#include <cstdint>

/** Memory for the bytes of one received file, taken from the system in one piece and
    given back whole when the buffer goes.

    A fresh page costs far more than copying a chunk into it (a fault, zeroing, on a virtual
    machine the host's part too), and a burst of chunks outruns a receiver that pays that per
    page. Hence a buffer can be faulted in ahead of use and reused for the next file, and one
    of several megabytes asks for huge pages: one fault then prepares 512 pages' worth.
*/
class FileBuffer
{
public:
    FileBuffer() noexcept = default;

    /** `size` bytes, all zero; an empty buffer when `size` is 0 or the system refuses. */
    explicit FileBuffer (std::size_t size) noexcept;

    ~FileBuffer();

    FileBuffer (FileBuffer&& other) noexcept;
    FileBuffer& operator= (FileBuffer&& other) noexcept;
    FileBuffer (const FileBuffer&) = delete;
    FileBuffer& operator= (const FileBuffer&) = delete;

    uint8_t* data() const noexcept { return start; }
    std::size_t size() const noexcept { return length; }
    bool empty() const noexcept { return usable == 0; }

    /** The memory the buffer holds: its size up to whole pages, or what it was made with. */
    std::size_t capacity() const noexcept { return usable; }

    /** Uses `newSize` bytes of the capacity (false when it is larger). Bytes of an earlier
        use are left as they were. */
    bool resize (std::size_t newSize) noexcept;

    /** Faults in the pages of `bytes` bytes of the capacity from `offset` now, so that
        writing to them later costs no more than the copy. */
    void prefault (std::size_t offset, std::size_t bytes) noexcept;

    /** Gives the memory back; the buffer is empty afterwards. */
    void reset() noexcept;

    /** Buffers from this size on are placed on huge-page boundaries. */
    static constexpr std::size_t hugePageSize = std::size_t { 2 } * 1024 * 1024;

private:
    uint8_t* start = nullptr;
    std::size_t usable = 0;
    std::size_t length = 0;
};
