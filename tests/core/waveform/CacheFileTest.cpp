/*
 * Checks how cache file bytes become vertices: a header, pairs of signed samples averaged per
 * column, and an optional colour block at the end. Files are built in memory and read in two ways,
 * by readBytes() with buildVertices() and by readVertices() in one pass, and expectOnePassAgrees()
 * holds the two to the same result. The colour table is state that enters a read and may outlive
 * it, so tests fill it with a known colour beforehand. The last test covers sizes that must be
 * refused before memory is set aside for them.
 */
#include "waveform/CacheFile.h"
#include "support/CacheFileBytes.h"
#include "support/CacheFileVertices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <tuple>

using namespace cacheFileBytes;
using namespace cacheFileVertices;

namespace
{
// The scale runs downwards: 127 gives -0.9 and -128 gives about 0.907, a little further out
// because the divisor is 127.
float yOf (int value) { return -((float) value / 127.0f) * 0.9f; }

// The one-pass reading the loader uses against read() then buildVertices(): the same
// outcome, the same vertices, the same header and colour table afterwards.
void expectOnePassAgrees (const Bytes& bytes, const std::vector<uint32_t>& coloursBefore, int32_t columnsPerRead = 16384)
{
    CacheFileContents twoPass, onePass;
    // Both start from the same table, since some tails keep the colours that were there before.
    twoPass.colours = onePass.colours = coloursBefore;
    const auto ok = readBytes (bytes, twoPass);
    // Passing false means the stream does not copy the bytes; they outlive it here.
    juce::MemoryInputStream in (bytes.data(), bytes.size(), false);
    VertexArray vertices;
    ASSERT_EQ (cacheFile::readVertices (in, onePass, vertices, columnsPerRead), ok);
    // Compared before leaving on failure, because a refused file must treat the table alike in
    // both ways.
    EXPECT_EQ (onePass.colours, twoPass.colours);

    if (! ok)
        return;

    EXPECT_EQ (onePass.columnCount, twoPass.columnCount);
    EXPECT_EQ (onePass.pairsPerColumn, twoPass.pairsPerColumn);
    const auto expected = cacheFile::buildVertices (twoPass);
    ASSERT_EQ (vertices.size(), expected.size());
    // With no vertices data() may be null, which memcmp does not accept even for a length of 0.
    if (! vertices.empty())
        EXPECT_EQ (std::memcmp (vertices.data(), expected.data(), vertices.size() * sizeof (PackedVertex)), 0);
}

constexpr uint32_t previousColour = 0xff123456;
} // namespace

TEST (CacheFile, ReadsColumnsIntoVertices)
{
    struct Column
    {
        // The averages of the first and of the second values of a column's pairs.
        int a, b;
        uint32_t colour;
    };
    struct Case
    {
        const char* what;
        Bytes bytes;
        std::vector<Column> columns;            // expected, left to right
        std::optional<std::size_t> colourCount; // colours afterwards; nullopt: the previous table
    };

    // Averages are whole numbers: 10 + 11 + 13 = 34, and 34 / 3 gives 11; -1 - 2 = -3, and -3 / 2
    // gives -1. The table that stays in place has a single entry, so it colours column 0 and the
    // columns after it are green.
    const Case cases[] = {
        { "header only, no columns", header (1, 0), {}, std::nullopt },
        { "one pair per column, the extremes",
          file (1, 3, { 127, -128, 0, 0, -1, 1 }),
          { { 127, -128, previousColour }, { 0, 0, 0xff00ff00 }, { -1, 1, 0xff00ff00 } },
          std::nullopt },
        { "three pairs: sums divided by G",
          file (3, 1, { 10, -20, 11, -21, 13, -22 }),
          { { 11, -21, previousColour } },
          std::nullopt },
        { "two pairs: -3 / 2 truncates toward zero",
          file (2, 1, { -1, 5, -2, 5 }),
          { { -1, 5, previousColour } },
          std::nullopt },
        { "four colours for six columns: the rest are green",
          file (1, 6, { 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6 }, colourBlock (4, { 0xff0000, 0x00ff00, 0x0000ff, 0x102030 })),
          { { 1, 1, 0xffff0000 }, { 2, 2, 0xff00ff00 }, { 3, 3, 0xff0000ff }, { 4, 4, 0xff102030 }, { 5, 5, 0xff00ff00 }, { 6, 6, 0xff00ff00 } },
          4 },
        { "surplus colours are ignored",
          file (1, 2, { 1, 1, 2, 2 }, colourBlock (3, { 0xaa0000, 0x00bb00, 0x0000cc })),
          { { 1, 1, 0xffaa0000 }, { 2, 2, 0xff00bb00 } },
          3 },
        { "foreign tail: the previous colours stay",
          file (1, 2, { 1, 1, 2, 2 }, { 'C', 'L', 'R', 'X', 1, 0, 0, 0, 9, 9, 9 }),
          { { 1, 1, previousColour }, { 2, 2, 0xff00ff00 } },
          std::nullopt },
        { "colour entries cut short: the previous colours stay",
          file (1, 2, { 1, 1, 2, 2 }, colourBlock (2, { 0xff0000 })),
          { { 1, 1, previousColour }, { 2, 2, 0xff00ff00 } },
          std::nullopt },
        { "tag without a count: no colours at all",
          file (1, 1, { 1, 1 }, { 'C', 'L', 'R', 'S', 1 }),
          { { 1, 1, 0xff00ff00 } },
          0 },
        { "negative colour count: none",
          file (1, 1, { 1, 1 }, colourBlock (-5, {})),
          { { 1, 1, 0xff00ff00 } },
          0 },
        { "colour count far beyond the file: the previous colours stay",
          file (1, 1, { 1, 1 }, colourBlock (0x7fffffff, { 0xff0000 })),
          { { 1, 1, previousColour } },
          std::nullopt },
        { "a short tag is no tag", file (1, 1, { 1, 1 }, { 'C', 'L' }), { { 1, 1, previousColour } }, std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        CacheFileContents contents;
        contents.colours = { previousColour };
        ASSERT_TRUE (readBytes (c.bytes, contents));
        EXPECT_EQ (contents.headerValue0, 7);
        EXPECT_EQ (contents.headerValue4, 10);
        EXPECT_EQ (contents.columnCount, (int32_t) c.columns.size());
        // Where the previous table stays, its one entry is expected.
        EXPECT_EQ (contents.colours.size(), c.colourCount.value_or (1));

        // Two columns per read, so files with more columns have to be put together from several
        // reads.
        expectOnePassAgrees (c.bytes, { previousColour }, 2);
        const auto vertices = verticesOf (cacheFile::buildVertices (contents));
        ASSERT_EQ (vertices.size(), 2 * c.columns.size());
        const auto n = c.columns.size();

        for (std::size_t j = 0; j < n; ++j)
        {
            SCOPED_TRACE (testing::Message() << "column " << j);
            const auto& col = c.columns[j];
            const auto& v1 = vertices[2 * j];
            const auto& v2 = vertices[2 * j + 1];
            // Columns spread evenly from -1 to 1: three of them stand at -1, 0 and 1. A single
            // column goes to 0, as n - 1 would divide by zero.
            const auto x = n > 1 ? 2.0f * (float) j / (float) (n - 1) - 1.0f : 0.0f;
            EXPECT_FLOAT_EQ (v1.x, x);
            EXPECT_FLOAT_EQ (v2.x, x);
            EXPECT_FLOAT_EQ (v1.y, yOf (col.a));
            EXPECT_FLOAT_EQ (v2.y, yOf (col.b));

            for (const auto* v : { &v1, &v2 })
            {
                EXPECT_FLOAT_EQ (v->r, (float) ((col.colour >> 16) & 0xff) / 255.0f);
                EXPECT_FLOAT_EQ (v->g, (float) ((col.colour >> 8) & 0xff) / 255.0f);
                EXPECT_FLOAT_EQ (v->b, (float) (col.colour & 0xff) / 255.0f);
                EXPECT_FLOAT_EQ (v->a, 1.0f);
            }
        }
    }
}

// Long tracks are packed several columns at a time: every pair count, track lengths that
// end mid-step, colour tables shorter than the track, and every value at both ends.
TEST (CacheFile, LongTracksPackEveryColumnAsOneByOne)
{
    std::mt19937 random (11);
    for (const int32_t g : { 1, 2, 3, 4, 5 })
    {
        for (const int32_t n : { 4, 7, 1001, 4099 })
        {
            SCOPED_TRACE (testing::Message() << n << " columns of " << g << " pairs");
            std::vector<int8_t> samples ((std::size_t) (2 * n * g));
            // The first 512 samples, as far as the track reaches, run from -128 to 127 with each
            // value twice in a row, so with one pair per column both ends of a column take the
            // same value. The rest is random.
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = i < 512 ? (int8_t) (i / 2 - 128) : (int8_t) random();
            // About a third of the columns get no colour: 7 columns have 5 entries, and the last 2
            // fall back to green.
            std::vector<uint32_t> rgb ((std::size_t) (n - n / 3));
            for (auto& c : rgb)
                c = random() & 0xffffff;

            const auto bytes = file (g, n, samples, colourBlock ((int32_t) rgb.size(), rgb));
            // At 1000 columns a read, 4099 take five reads, the last of 99 columns; at 16384 one
            // is enough.
            for (const int32_t perRead : { 1000, 16384 })
                expectOnePassAgrees (bytes, { previousColour }, perRead);

            CacheFileContents contents;
            ASSERT_TRUE (readBytes (bytes, contents));
            const auto vertices = cacheFile::buildVertices (contents);
            ASSERT_EQ (vertices.size(), 2 * (std::size_t) n);

            for (int32_t j = 0; j < n; ++j)
            {
                int32_t sumA = 0, sumB = 0;
                for (int32_t k = 0; k < g; ++k)
                {
                    // Pair k of column j begins at sample 2 * (j * g + k): with g = 3, the last
                    // pair of column 1 is samples 10 and 11.
                    sumA += samples[(std::size_t) (2 * (j * g + k))];
                    sumB += samples[(std::size_t) (2 * (j * g + k) + 1)];
                }
                const auto colour = (std::size_t) j < rgb.size() ? rgb[(std::size_t) j] : 0x00ff00u;
                for (const auto& [v, value] : { std::pair { vertices[2 * (std::size_t) j], sumA / g },
                                                std::pair { vertices[2 * (std::size_t) j + 1], sumB / g } })
                {
                    ASSERT_EQ (v.level, value) << "column " << j;
                    ASSERT_EQ ((uint32_t) (v.red << 16 | v.green << 8 | v.blue), colour) << "column " << j;
                }
            }
        }
    }
}

TEST (CacheFile, ExtremeValuesReachTheEdges)
{
    CacheFileContents contents;
    ASSERT_TRUE (readBytes (file (1, 2, { 127, -128, 0, 0 }), contents));
    const auto v = verticesOf (cacheFile::buildVertices (contents));
    EXPECT_FLOAT_EQ (v[0].y, -0.9f);
    // 128 / 127 * 0.9 is about 0.9071, so this extreme goes slightly beyond 0.9.
    EXPECT_NEAR (v[1].y, 0.907, 0.0005);
    EXPECT_FLOAT_EQ (v[0].x, -1.0f);
    EXPECT_FLOAT_EQ (v[2].x, 1.0f);
}

TEST (CacheFile, RefusesFilesItCannotLoadSafely)
{
    struct Case
    {
        const char* what;
        Bytes bytes;
    };
    // The sample block needs 2nG bytes. For G = 2 and n = 0x40000001 that is 0x100000004, which
    // cut to 32 bits would be 4; for G = 1 and n = 0x60000000 it is 0xc0000000, negative as a
    // signed number.
    const Case cases[] = {
        { "empty", {} },
        { "shorter than the header", Bytes (23, 0) },
        { "one byte short of the sample block", file (1, 2, { 1, 1, 2 }) },
        { "sample block missing", header (4, 1000) },
        { "no pairs per column", file (0, 2, { 1, 1, 2, 2 }) },
        { "negative pairs per column", file (-1, 2, { 1, 1, 2, 2 }) },
        { "negative column count", file (1, -1, { 1, 1, 2, 2 }) },
        { "sample block beyond 32 bits", header (0x40000000, 0x40000000) },
        { "2nG wraps to a small positive 32-bit number", header (2, 0x40000001) },
        { "2nG wraps to a negative 32-bit number", header (1, 0x60000000) },
        { "largest sizes", header (0x7fffffff, 0x7fffffff) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        CacheFileContents contents;
        contents.colours = { previousColour };
        EXPECT_FALSE (readBytes (c.bytes, contents));
        // nothing was allocated for the block the header asked for
        EXPECT_LE (contents.samples.size(), c.bytes.size());
        // A refused file must leave the caller's colours as they were.
        EXPECT_EQ (contents.colours, std::vector<uint32_t> { previousColour });
        // whatever was left behind builds no vertices it does not have the samples for
        EXPECT_LE (cacheFile::buildVertices (contents).size(), 2 * contents.samples.size());
        expectOnePassAgrees (c.bytes, { previousColour });
    }
}
