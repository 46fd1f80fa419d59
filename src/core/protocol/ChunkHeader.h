#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

/** The 45-byte head of a chunk datagram (type 3): the type byte, a 32-byte name (up to its
    first zero byte, or all 32), the file's total size (8 bytes) and the chunk's index
    (4 bytes), both little-endian. The payload follows. Read by the receiver, written by
    deck-sim. */
struct ChunkHeader
{
    static constexpr std::size_t size = 45;
    static constexpr std::size_t nameOffset = 1, nameSize = 32;
    static constexpr std::size_t totalOffset = 33, indexOffset = 41;
    static constexpr uint8_t type = 3;

    std::string_view name; // into the datagram read
    uint64_t totalSize = 0;
    uint32_t index = 0;

    /** The head of `bytes` (at least `size` of them; the type byte is not looked at). */
    static ChunkHeader read (const uint8_t* bytes) noexcept
    {
        const auto* name = bytes + nameOffset;
        const auto length = static_cast<std::size_t> (std::find (name, name + nameSize, uint8_t { 0 }) - name);
        return { std::string_view (reinterpret_cast<const char*> (name), length),
                 littleEndian<uint64_t> (bytes + totalOffset),
                 littleEndian<uint32_t> (bytes + indexOffset) };
    }

    /** Writes the head to `out` (`size` bytes); a name over 32 bytes is cut there. */
    static void write (uint8_t* out, std::string_view name, uint64_t totalSize, uint32_t index) noexcept
    {
        std::fill (out, out + size, uint8_t { 0 });
        out[0] = type;
        std::copy_n (name.begin(), std::min (name.size(), nameSize), out + nameOffset);

        for (std::size_t i = 0; i < 8; ++i)
            out[totalOffset + i] = static_cast<uint8_t> (totalSize >> (8 * i));

        for (std::size_t i = 0; i < 4; ++i)
            out[indexOffset + i] = static_cast<uint8_t> (index >> (8 * i));
    }

private:
    template <typename Int>
    static Int littleEndian (const uint8_t* p) noexcept
    {
        Int v = 0;

        for (std::size_t i = 0; i < sizeof (Int); ++i)
            v |= static_cast<Int> (p[i]) << (8 * i);

        return v;
    }
};
