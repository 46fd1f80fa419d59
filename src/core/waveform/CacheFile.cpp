#include "CacheFile.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define TVL_WIDER_VECTORS 1 // AVX2 and SSSE3 versions, chosen at run time
#endif

namespace trackMemory
{
namespace
{
// AddressSanitizer checks bounds on its own heap only: there every block stays on it
#if defined(__SANITIZE_ADDRESS__)
constexpr bool onTheHeapAlways = true;
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer)
constexpr bool onTheHeapAlways = true;
 #else
constexpr bool onTheHeapAlways = false;
 #endif
#else
constexpr bool onTheHeapAlways = false;
#endif

std::size_t mappedSize (std::size_t bytes) noexcept
{
    const auto page = static_cast<std::size_t> (::sysconf (_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

// The largest block given back last, for the next one: the next track's array then lands in
// pages faulted in already (a fresh mapping of a one-hour track's vertices costs a thousand
// faults, three times the load itself). One block at most, cut to size when taken.
struct Spare
{
    std::mutex lock;
    void* block = nullptr;
    std::size_t size = 0;
};

Spare& spare()
{
    static auto* s = new Spare(); // never destroyed: arrays may still go after static destructors
    return *s;
}
} // namespace

void* allocate (std::size_t bytes)
{
    if (bytes < mappedFrom || onTheHeapAlways)
        return ::operator new (bytes);

    const auto size = mappedSize (bytes);

    {
        auto& s = spare();
        const std::lock_guard<std::mutex> guard (s.lock);

        if (s.block != nullptr && s.size >= size)
        {
            auto* block = static_cast<uint8_t*> (std::exchange (s.block, nullptr));

            if (s.size > size)
                ::munmap (block + size, s.size - size);

            s.size = 0;
            return block;
        }
    }

    auto* block = ::mmap (nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

    if (block == MAP_FAILED)
        throw std::bad_alloc();

    return block;
}

void release (void* block, std::size_t bytes) noexcept
{
    if (block == nullptr)
        return;

    if (bytes < mappedFrom || onTheHeapAlways)
    {
        ::operator delete (block);
        return;
    }

    auto size = mappedSize (bytes);

    {
        auto& s = spare();
        const std::lock_guard<std::mutex> guard (s.lock);

        if (size > s.size)
        {
            std::swap (block, s.block);
            std::swap (size, s.size);
        }
    }

    if (block != nullptr)
        ::munmap (block, size);
}
} // namespace trackMemory

namespace cacheFile
{
namespace
{
/** Reads the header; the size of the sample block it announces, or -1 where it cannot
    describe a loadable file. Headers that would need a negative, overflowing or
    larger-than-the-file sample block are refused before anything is allocated. */
int64_t readHeader (juce::InputStream& in, CacheFileContents& c, int64_t totalLength)
{
    if (totalLength < headerSize)
        return -1;

    c.headerValue0 = in.readInt();
    c.pairsPerColumn = in.readInt();
    c.headerValue2 = in.readInt();
    c.headerValue3 = in.readInt();
    c.headerValue4 = in.readInt();
    c.columnCount = in.readInt();

    if (c.pairsPerColumn < 1 || c.columnCount < 0)
        return -1;

    const auto blockSize = 2 * (int64_t) c.columnCount * (int64_t) c.pairsPerColumn;

    if (blockSize > std::numeric_limits<int32_t>::max() || blockSize > totalLength - in.getPosition())
        return -1;

    return blockSize;
}

/** Where a complete colour block's entries start and how many there are, read from the
    stream's position on (just after the sample block); nothing for a missing, foreign or
    short one, which is no failure, just no table. */
struct ColourBlock
{
    int64_t entriesAt = -1;
    std::size_t count = 0;
};

ColourBlock findColourBlock (juce::InputStream& in, int64_t totalLength)
{
    char tag[5] = {};

    if (in.getPosition() >= totalLength || in.read (tag, 4) != 4 || std::strcmp (tag, "CLRS") != 0)
        return {};

    // a negative count is taken as none
    const auto count = (int64_t) std::max (in.readInt(), 0);

    if (3 * count > totalLength - in.getPosition())
        return {};

    return { in.getPosition(), (std::size_t) count };
}

#if TVL_WIDER_VECTORS
/** Entries of 3 bytes (red, green, blue) as 0xffRRGGBB, four to a shuffle, as long as a
    16-byte load stays inside the `count` entries. Returns how many it did. */
__attribute__ ((target ("ssse3"))) std::size_t unpackColourEntries (const uint8_t* bytes, std::size_t count, uint32_t* out)
{
    // per entry: blue, green, red, then nothing (filled in below)
    const auto order = _mm_setr_epi8 (2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const auto opaque = _mm_set1_epi32 ((int) 0xff000000u);
    std::size_t k = 0;

    for (; 3 * k + 16 <= 3 * count; k += 4)
    {
        const auto raw = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (bytes + 3 * k));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (out + k), _mm_or_si128 (_mm_shuffle_epi8 (raw, order), opaque));
    }

    return k;
}
#endif

/** Reads `count` entries from the stream's position into table[from...], in a few large
    reads, each entry taken as one 4-byte load (`scratch` gets a byte to spare for the last). */
bool readColourEntries (juce::InputStream& in, std::vector<uint32_t>& table, std::size_t from, std::size_t count,
                        std::vector<uint8_t>& scratch)
{
    constexpr std::size_t perRead = 16384;
    scratch.resize (3 * std::min (count, perRead) + 1);

    for (std::size_t done = 0; done < count;)
    {
        const auto entries = std::min (count - done, perRead);

        if (in.read (scratch.data(), (int) (3 * entries)) != (int) (3 * entries))
            return false;

        auto* out = table.data() + from + done;
        std::size_t k = 0;

#if TVL_WIDER_VECTORS
        static const auto hasSsse3 = __builtin_cpu_supports ("ssse3") != 0;
        if (hasSsse3)
            k = unpackColourEntries (scratch.data(), entries, out);
#endif

        for (; k < entries; ++k)
        {
            uint32_t rgbx;
            std::memcpy (&rgbx, scratch.data() + 3 * k, sizeof (rgbx));
            rgbx = juce::ByteOrder::swapIfLittleEndian (rgbx); // red, green, blue, spare
            out[k] = 0xff000000u | rgbx >> 8;
        }

        done += entries;
    }

    return true;
}
} // namespace

bool read (juce::InputStream& in, CacheFileContents& c)
{
    const auto totalLength = in.getTotalLength();
    const auto blockSize = readHeader (in, c, totalLength);

    if (blockSize < 0)
        return false;

    c.samples.resize ((std::size_t) blockSize);

    if (blockSize > 0 && in.read (c.samples.data(), (int) blockSize) != (int) blockSize)
        return false;

    // only a complete block replaces the table
    if (const auto block = findColourBlock (in, totalLength); block.entriesAt >= 0)
    {
        std::vector<uint8_t> scratch;
        c.spareColours.resize (block.count);

        if (readColourEntries (in, c.spareColours, 0, block.count, scratch))
            std::swap (c.colours, c.spareColours);
    }

    return true;
}

namespace
{
/** Every value a column or a colour channel can take, converted once. */
struct ConversionTables
{
    float y[256]; // indexed by the signed value + 128
    float channel[256];

    ConversionTables()
    {
        for (int v = -128; v < 128; ++v)
            y[v + 128] = -((float) v / 127.0f) * 0.9f;

        for (int v = 0; v < 256; ++v)
            channel[v] = (float) v / 255.0f;
    }
};

const ConversionTables& tables()
{
    static const ConversionTables t;
    return t;
}
} // namespace

const float* levelYs() noexcept
{
    return tables().y;
}

const float* channels() noexcept
{
    return tables().channel;
}

namespace
{
/** The mean of each column's first values and of its second values, truncated toward zero,
    for `knownPairs` pairs per column (or `pairsPerColumn` where that is 0). */
template <int knownPairs>
inline void meanOfPairs (const int8_t* pairs, std::size_t pairsPerColumn, int32_t& a, int32_t& b) noexcept
{
    if constexpr (knownPairs == 1)
    {
        a = pairs[0];
        b = pairs[1];
    }
    else if constexpr (knownPairs == 4)
    {
        // all eight values at once: biased to 0..255 they sum in 16-bit lanes without
        // carrying into each other
        uint64_t w;
        std::memcpy (&w, pairs, sizeof (w));
        w ^= 0x8080808080808080ull;
        auto first = w & 0x00ff00ff00ff00ffull, second = (w >> 8) & 0x00ff00ff00ff00ffull;
        first += first >> 32;
        second += second >> 32;
        const auto sumA = (int32_t) ((first + (first >> 16)) & 0xffff) - 4 * 128;
        const auto sumB = (int32_t) ((second + (second >> 16)) & 0xffff) - 4 * 128;
        a = sumA / 4;
        b = sumB / 4;
    }
    else
    {
        const auto g = knownPairs > 0 ? (std::size_t) knownPairs : pairsPerColumn;
        int32_t sumA = 0, sumB = 0;

        for (std::size_t k = 0; k < g; ++k)
        {
            sumA += pairs[2 * k];
            sumB += pairs[2 * k + 1];
        }

        // integer division truncates toward zero, as intended
        a = sumA / (int32_t) g;
        b = sumB / (int32_t) g;
    }
}

/** 0xAARRGGBB as a packed vertex's first three bytes. */
inline uint32_t rgbBytes (uint32_t c) noexcept
{
    return ((c >> 16) & 0xffu) | (c & 0xff00u) | ((c & 0xffu) << 16);
}

/** Columns [from, to) packed into `out`, column j in `colour (j)` (0xAARRGGBB): both
    vertices in one store. */
template <int knownPairs, typename Colour>
void packColumns (const int8_t* samples, std::size_t from, std::size_t to, std::size_t pairsPerColumn, Colour colour, PackedVertex* out)
{
    const auto g = knownPairs > 0 ? (std::size_t) knownPairs : pairsPerColumn;

    for (auto j = from; j < to; ++j)
    {
        int32_t a, b;
        meanOfPairs<knownPairs> (samples + 2 * g * j, pairsPerColumn, a, b);
        const auto rgb = rgbBytes (colour (j));
        const uint32_t pair[2] = { rgb | (uint32_t) (uint8_t) a << 24, rgb | (uint32_t) (uint8_t) b << 24 };
        std::memcpy (out + 2 * j, pair, sizeof (pair));
    }
}

#if defined(__SSE2__)
/** Two columns' values, as 32-bit lanes holding them in their top byte: first and second
    value of one column, then of the next. */
template <int knownPairs>
inline __m128i twoColumns (const int8_t* pairs) noexcept
{
    if constexpr (knownPairs == 1)
    {
        int32_t four;
        std::memcpy (&four, pairs, sizeof (four));
        const auto zero = _mm_setzero_si128();
        return _mm_unpacklo_epi16 (zero, _mm_unpacklo_epi8 (zero, _mm_cvtsi32_si128 (four)));
    }
    else
    {
        static_assert (knownPairs == 4, "two columns of 4 pairs fill 16 bytes");
        // biased to 0..255, the first values in the low byte of each 16-bit lane and the
        // second ones in the high byte; pairwise sums, then the sums of the sums
        const auto biased = _mm_xor_si128 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (pairs)), _mm_set1_epi8 ((char) 0x80));
        const auto ones = _mm_set1_epi16 (1);
        auto first = _mm_madd_epi16 (_mm_and_si128 (biased, _mm_set1_epi16 (0xff)), ones);
        auto second = _mm_madd_epi16 (_mm_srli_epi16 (biased, 8), ones);
        first = _mm_add_epi32 (first, _mm_srli_epi64 (first, 32));
        second = _mm_add_epi32 (second, _mm_srli_epi64 (second, 32));
        first = _mm_shuffle_epi32 (first, _MM_SHUFFLE (3, 1, 2, 0));
        second = _mm_shuffle_epi32 (second, _MM_SHUFFLE (3, 1, 2, 0));
        auto sums = _mm_sub_epi32 (_mm_unpacklo_epi32 (first, second), _mm_set1_epi32 (4 * 128));
        // divided by 4, truncating toward zero
        sums = _mm_add_epi32 (sums, _mm_and_si128 (_mm_srai_epi32 (sums, 31), _mm_set1_epi32 (3)));
        return _mm_slli_epi32 (_mm_srai_epi32 (sums, 2), 24);
    }
}

/** rgbBytes of four colours (0xAARRGGBB) at once. */
inline __m128i rgbBytesOfFour (const uint32_t* colours) noexcept
{
    const auto c = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (colours));
    return _mm_or_si128 (_mm_or_si128 (_mm_and_si128 (_mm_srli_epi32 (c, 16), _mm_set1_epi32 (0xff)), _mm_and_si128 (c, _mm_set1_epi32 (0xff00))),
                         _mm_and_si128 (_mm_slli_epi32 (c, 16), _mm_set1_epi32 (0xff0000)));
}

/** Four columns at a time, as packColumns does them one by one. Returns where it stopped. */
template <int knownPairs>
std::size_t packFourAtATime (const int8_t* samples, const uint32_t* colours, std::size_t count, PackedVertex* out)
{
    std::size_t j = 0;

    for (; j + 4 <= count; j += 4)
    {
        const auto* pairs = samples + 2 * knownPairs * j;
        const auto rgb = rgbBytesOfFour (colours + j);
        const auto first = _mm_or_si128 (_mm_unpacklo_epi32 (rgb, rgb), twoColumns<knownPairs> (pairs));
        const auto second = _mm_or_si128 (_mm_unpackhi_epi32 (rgb, rgb), twoColumns<knownPairs> (pairs + 4 * knownPairs));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (out + 2 * j), first);
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (out + 2 * j + 4), second);
    }

    return j;
}
#endif

#if TVL_WIDER_VECTORS
/** Four columns of 4 pairs: in each 128-bit half the values of two columns, in the top byte
    of each lane, worked out as twoColumns<4> does. */
__attribute__ ((target ("avx2"))) inline __m256i fourColumnsOfFourPairs (const int8_t* pairs) noexcept
{
    const auto biased = _mm256_xor_si256 (_mm256_loadu_si256 (reinterpret_cast<const __m256i*> (pairs)), _mm256_set1_epi8 ((char) 0x80));
    const auto ones = _mm256_set1_epi16 (1);
    auto first = _mm256_madd_epi16 (_mm256_and_si256 (biased, _mm256_set1_epi16 (0xff)), ones);
    auto second = _mm256_madd_epi16 (_mm256_srli_epi16 (biased, 8), ones);
    first = _mm256_add_epi32 (first, _mm256_srli_epi64 (first, 32));
    second = _mm256_add_epi32 (second, _mm256_srli_epi64 (second, 32));
    first = _mm256_shuffle_epi32 (first, _MM_SHUFFLE (3, 1, 2, 0));
    second = _mm256_shuffle_epi32 (second, _MM_SHUFFLE (3, 1, 2, 0));
    auto sums = _mm256_sub_epi32 (_mm256_unpacklo_epi32 (first, second), _mm256_set1_epi32 (4 * 128));
    sums = _mm256_add_epi32 (sums, _mm256_and_si256 (_mm256_srai_epi32 (sums, 31), _mm256_set1_epi32 (3)));
    return _mm256_slli_epi32 (_mm256_srai_epi32 (sums, 2), 24);
}

/** rgbBytes of four colours, each twice: both vertices of a column. */
__attribute__ ((target ("avx2"))) inline __m256i fourColoursTwice (const uint32_t* colours) noexcept
{
    const auto wide = _mm256_cvtepu32_epi64 (rgbBytesOfFour (colours));
    return _mm256_or_si256 (wide, _mm256_slli_epi64 (wide, 32));
}

/** packFourAtATime<4> eight columns at a time: each 128-bit half does what the SSE2 version
    does with two columns, so the halves never exchange anything. Returns where it stopped. */
__attribute__ ((target ("avx2"))) std::size_t packEightOfFourPairs (const int8_t* samples, const uint32_t* colours, std::size_t count,
                                                                    PackedVertex* out)
{
    std::size_t j = 0;

    for (; j + 8 <= count; j += 8)
    {
        const auto* pairs = samples + 8 * j;
        const auto low = _mm256_or_si256 (fourColoursTwice (colours + j), fourColumnsOfFourPairs (pairs));
        const auto high = _mm256_or_si256 (fourColoursTwice (colours + j + 4), fourColumnsOfFourPairs (pairs + 32));
        _mm256_storeu_si256 (reinterpret_cast<__m256i*> (out + 2 * j), low);
        _mm256_storeu_si256 (reinterpret_cast<__m256i*> (out + 2 * j + 8), high);
    }

    return j;
}
#endif

/** `count` columns from `samples` on into `out`: the first `coloured` of them in the colours
    from `colours` on, the rest in the default colour. */
template <int knownPairs>
void packAll (const int8_t* samples, const uint32_t* colours, std::size_t coloured, std::size_t count, std::size_t g, PackedVertex* out)
{
    coloured = std::min (coloured, count);
    std::size_t done = 0;

#if TVL_WIDER_VECTORS
    static const auto hasAvx2 = __builtin_cpu_supports ("avx2") != 0;
    if constexpr (knownPairs == 4)
        if (hasAvx2)
            done = packEightOfFourPairs (samples, colours, coloured, out);
#endif

#if defined(__SSE2__)
    if constexpr (knownPairs == 1 || knownPairs == 4)
        done += packFourAtATime<knownPairs> (samples + 2 * knownPairs * done, colours + done, coloured - done, out + 2 * done);
#endif

    packColumns<knownPairs> (samples, done, coloured, g, [colours] (std::size_t j) { return colours[j]; }, out);
    packColumns<knownPairs> (samples, coloured, count, g, [] (std::size_t) { return defaultColour; }, out);
}

void pack (const int8_t* samples, const std::vector<uint32_t>& colours, std::size_t first, std::size_t count, std::size_t g, PackedVertex* out)
{
    const auto coloured = colours.size() > first ? colours.size() - first : 0;
    const auto* table = colours.data() + std::min (first, colours.size());
    out += 2 * first;

    switch (g)
    {
        case 1: packAll<1> (samples, table, coloured, count, g, out); break;
        case 2: packAll<2> (samples, table, coloured, count, g, out); break;
        case 4: packAll<4> (samples, table, coloured, count, g, out); break;
        default: packAll<0> (samples, table, coloured, count, g, out); break;
    }
}
} // namespace

VertexArray buildVertices (const CacheFileContents& c)
{
    const auto n = (std::size_t) std::max (c.columnCount, 0);
    const auto g = (std::size_t) std::max (c.pairsPerColumn, 1);

    if (c.samples.size() < 2 * n * g)
        return {};

    // sized once and written in place: a one-hour track has a million vertices
    VertexArray vertices (2 * n);
    pack (c.samples.data(), c.colours, 0, n, g, vertices.data());
    return vertices;
}

bool readVertices (juce::InputStream& in, CacheFileContents& c, VertexArray& vertices, int32_t columnsPerRead)
{
    const auto totalLength = in.getTotalLength();
    const auto blockSize = readHeader (in, c, totalLength);

    if (blockSize < 0)
        return false;

    // Each column needs its colour, and the colours come after the samples: the two are
    // read side by side, a piece of each at a time, so that both are still in the cache
    // when the piece is packed. A new table replaces the old one once everything is read.
    const auto samplesAt = in.getPosition();
    ColourBlock block;

    if (samplesAt + blockSize < totalLength)
    {
        if (! in.setPosition (samplesAt + blockSize))
            return false;

        block = findColourBlock (in, totalLength);
    }

    const auto newColours = block.entriesAt >= 0;
    const auto n = (std::size_t) c.columnCount;
    const auto g = (std::size_t) c.pairsPerColumn;
    const auto perRead = (std::size_t) std::max (columnsPerRead, 1);
    std::vector<uint8_t> scratch;

    if (newColours)
        c.spareColours.resize (block.count);

    const auto& colours = newColours ? c.spareColours : c.colours;
    vertices.resize (2 * n);
    c.samples.resize (2 * g * std::min (n, perRead));

    for (std::size_t first = 0; first < n; first += perRead)
    {
        const auto count = std::min (perRead, n - first);

        if (newColours && first < block.count)
        {
            const auto entries = std::min (count, block.count - first);

            if (! in.setPosition (block.entriesAt + 3 * (int64_t) first) || ! readColourEntries (in, c.spareColours, first, entries, scratch))
                return false;
        }

        const auto bytes = (int) (2 * g * count);

        if (! in.setPosition (samplesAt + 2 * (int64_t) (g * first)) || in.read (c.samples.data(), bytes) != bytes)
            return false;

        pack (c.samples.data(), colours, first, count, g, vertices.data());
    }

    if (newColours)
    {
        // entries past the last column still belong to the table
        if (block.count > n
            && (! in.setPosition (block.entriesAt + 3 * (int64_t) n) || ! readColourEntries (in, c.spareColours, n, block.count - n, scratch)))
            return false;

        std::swap (c.colours, c.spareColours);
    }

    return true;
}

} // namespace cacheFile
