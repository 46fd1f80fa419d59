#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace trackMemory
{
/** Blocks from this size on are mappings of their own. */
constexpr std::size_t mappedFrom = std::size_t { 64 } * 1024;

/** `bytes` of memory for a per-track block: from mappedFrom on a mapping of its own (the
    block given back last, cut to size, where it is large enough), below that from the heap.
    Any thread. Throws std::bad_alloc. */
void* allocate (std::size_t bytes);

/** Gives back a block of `bytes` bytes that allocate() returned: to the system, but for the
    largest block given back last, which waits for the next allocate(). Any thread. */
void release (void* block, std::size_t bytes) noexcept;
} // namespace trackMemory

/** Leaves new elements uninitialised on resize: sample blocks and vertex arrays are
    written whole right after they are sized; zeroing megabytes first would only add work.

    Large blocks bypass malloc (trackMemory). Every track brings a vertex array of its own
    size; once glibc has raised its mmap threshold (it does at the first free of a mapped
    block) such arrays land in its arenas, where the holes each one left were taken by small
    allocations that stay, and the resident memory grew with every track change. */
template <typename T>
struct DefaultInitAllocator : public std::allocator<T>
{
    template <typename U>
    struct rebind
    {
        using other = DefaultInitAllocator<U>;
    };

    using std::allocator<T>::allocator;

    T* allocate (std::size_t n)
    {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof (T))
            throw std::bad_array_new_length();

        return static_cast<T*> (trackMemory::allocate (n * sizeof (T)));
    }

    void deallocate (T* p, std::size_t n) noexcept { trackMemory::release (p, n * sizeof (T)); }

    template <typename U>
    void construct (U* p) noexcept
    {
        ::new (static_cast<void*> (p)) U;
    }

    template <typename U, typename... Args>
    void construct (U* p, Args&&... args)
    {
        ::new (static_cast<void*> (p)) U (std::forward<Args> (args)...);
    }
};

/** One vertex as the view keeps it: its column's colour and one of the column's two values.
    x follows from the column's index and y from the value, so four bytes hold what the
    view needs instead of six floats. */
struct PackedVertex
{
    uint8_t red, green, blue;
    int8_t level;
};

static_assert (sizeof (PackedVertex) == 4, "the view's vertex buffer is laid out in 4-byte steps");

using VertexArray = std::vector<PackedVertex, DefaultInitAllocator<PackedVertex>>;

/** What a waveform cache file read leaves behind: its header, its sample block and the
    colour table. A failed read may leave the header and a partial sample block; the colour
    table changes only when a file has a complete colour block. */
struct CacheFileContents
{
    int32_t headerValue0 = 0;
    int32_t pairsPerColumn = 0;
    int32_t headerValue2 = 0;
    int32_t headerValue3 = 0;
    int32_t headerValue4 = 0;
    int32_t columnCount = 0;
    std::vector<int8_t, DefaultInitAllocator<int8_t>> samples;
    std::vector<uint32_t> colours;

    // where a colour block is read before it replaces `colours`; kept so that reloads reuse
    // its memory instead of faulting in megabytes of fresh pages
    std::vector<uint32_t> spareColours;
};

namespace cacheFile
{
constexpr int headerSize = 24;
constexpr uint32_t defaultColour = 0xff00ff00;

/** Reads a cache file from `in` into `contents`. False when the file is shorter than its
    header, its header cannot describe a loadable file (no pairs per column, a negative
    column count, a sample block too big for 32 bits or for the file), or its sample block
    is cut short. A missing, foreign or short colour block is no failure. */
bool read (juce::InputStream& in, CacheFileContents& contents);

/** The vertex array of a file read successfully: per column two vertices, the column's
    colour with its first value, then with its second. */
VertexArray buildVertices (const CacheFileContents& contents);

/** read() and buildVertices() in one pass, for a stream that can seek: a piece of the
    samples and of the colour block at a time, each piece packed while it is in the cache,
    so neither block goes through memory whole before it is packed. The same checks, the
    same vertices and the same colour table afterwards (unless the file changes while it is
    read); `contents.samples` only holds the last samples read. False (leaving `vertices`
    unusable) where read() would fail or the stream cannot seek. */
bool readVertices (juce::InputStream& in, CacheFileContents& contents, VertexArray& vertices, int32_t columnsPerRead = 16384);

/** Where column `column` of `columnCount` is drawn: x from -1 to +1 across the track (a
    single column at 0). */
inline float columnX (int32_t column, int32_t columnCount) noexcept
{
    return columnCount > 1 ? (2.0f * (float) column) / (float) (columnCount - 1) - 1.0f : 0.0f;
}

/** y of every value, -value / 127 * 0.9, indexed by the value + 128; and every colour
    channel as 0 to 1, indexed by the byte. The view's shaders get the same tables, so that
    what they draw is what these numbers say. */
const float* levelYs() noexcept;
const float* channels() noexcept;

inline float levelY (int level) noexcept { return levelYs()[level + 128]; }

} // namespace cacheFile
