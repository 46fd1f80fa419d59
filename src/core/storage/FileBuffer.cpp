#include "FileBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

FileBuffer::FileBuffer (std::size_t size) noexcept
{
    if (size == 0)
        return;

    const auto page = static_cast<std::size_t> (::sysconf (_SC_PAGESIZE));
    const auto pages = (size + page - 1) / page * page;

    // Mapped with room to slide the start onto a huge-page boundary; what is left either
    // side of the buffer goes back at once.
    const auto slack = pages >= hugePageSize ? hugePageSize : 0;
    auto* m = ::mmap (nullptr, pages + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

    if (m == MAP_FAILED)
        return;

    auto* const mapped = static_cast<uint8_t*> (m);
    start = mapped;

    if (slack != 0)
        start += (hugePageSize - reinterpret_cast<std::uintptr_t> (m) % hugePageSize) % hugePageSize;

    if (start != mapped)
        ::munmap (mapped, static_cast<std::size_t> (start - mapped));

    if (mapped + pages + slack != start + pages)
        ::munmap (start + pages, static_cast<std::size_t> (mapped + pages + slack - (start + pages)));

    usable = pages;
    length = size;

    // Only a hint: without huge pages the buffer works the same, a page at a time.
    if (slack != 0)
        ::madvise (start, pages, MADV_HUGEPAGE);
}

FileBuffer::~FileBuffer()
{
    reset();
}

FileBuffer::FileBuffer (FileBuffer&& other) noexcept
    : start (std::exchange (other.start, nullptr)),
      usable (std::exchange (other.usable, 0)),
      length (std::exchange (other.length, 0))
{
}

FileBuffer& FileBuffer::operator= (FileBuffer&& other) noexcept
{
    if (this != &other)
    {
        reset();
        start = std::exchange (other.start, nullptr);
        usable = std::exchange (other.usable, 0);
        length = std::exchange (other.length, 0);
    }

    return *this;
}

void FileBuffer::reset() noexcept
{
    if (start != nullptr)
        ::munmap (start, usable);

    start = nullptr;
    usable = 0;
    length = 0;
}

bool FileBuffer::resize (std::size_t newSize) noexcept
{
    if (newSize > usable)
        return false;

    length = newSize;
    return true;
}

void FileBuffer::prefault (std::size_t offset, std::size_t bytes) noexcept
{
    if (offset >= usable)
        return;

    const auto page = static_cast<std::size_t> (::sysconf (_SC_PAGESIZE));
    const auto from = offset / page * page;
    const auto to = std::min (usable, offset + std::min (bytes, usable - offset));

#ifdef MADV_POPULATE_WRITE
    // One call for the lot (Linux 5.14 on); older kernels refuse it and are touched below.
    if (::madvise (start + from, to - from, MADV_POPULATE_WRITE) == 0)
        return;
#endif

    for (auto at = from; at < to; at += page)
        reinterpret_cast<volatile uint8_t*> (start)[at] = start[at];
}
