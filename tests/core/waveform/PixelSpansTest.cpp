#include "waveform/PixelSpans.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

namespace
{
struct Column
{
    float low, high; // normalised y of the two ends
    uint32_t rgb;
};

/** A strip as the per-pixel merge lays it out: one column per pixel from `firstPixel` on. */
std::vector<float> stripOf (const std::vector<Column>& columns, int firstPixel, int width)
{
    std::vector<float> out;
    for (std::size_t i = 0; i < columns.size(); ++i)
    {
        const auto& c = columns[i];
        const auto x = ((float) (firstPixel + (int) i) + 0.5f) / (float) width * 2.0f - 1.0f;
        const auto r = (float) ((c.rgb >> 16) & 0xff) / 255.0f, g = (float) ((c.rgb >> 8) & 0xff) / 255.0f,
                   b = (float) (c.rgb & 0xff) / 255.0f;
        out.insert (out.end(), { x, c.low, r, g, b, 1.0f, x, c.high, r, g, b, 1.0f });
    }
    return out;
}

struct Lit
{
    int first, last; // rows from the bottom; first > last: none
    uint32_t rgb;
};

Lit litAt (const pixelSpans::Spans& t, int pixel)
{
    const auto* span = t.columns.data() + 2 * pixel;
    const auto rows = (int) span[0];
    constexpr auto limit = pixelSpans::Spans::rowLimit;
    Lit lit { rows / limit, rows % limit, 0 };

    // where a column lights anything: its colour, and its band's rows cover it
    if (lit.first <= lit.last)
    {
        lit.rgb = (uint32_t) span[1];
        const auto band = (std::size_t) (pixel / pixelSpans::Spans::bandWidth);
        EXPECT_LE (t.bandLowest[band], lit.first) << "pixel " << pixel;
        EXPECT_GE (t.bandHighest[band], lit.last) << "pixel " << pixel;
    }
    return lit;
}

// A triangle rasterised the textbook way, sample by sample: inside every edge, or on an edge
// that is a left edge or a top one (rows from the top). Used to check the spans against
// every triangle of the strip.
struct Point
{
    int64_t x, y;
};

bool covers (Point a, Point b, Point c, Point s)
{
    const auto area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    if (area == 0)
        return false;

    const std::array<std::array<Point, 3>, 3> edges { { { a, b, c }, { b, c, a }, { c, a, b } } };
    for (const auto& [p, q, other] : edges)
    {
        // the normal of the edge that points into the triangle
        auto nx = -(q.y - p.y), ny = q.x - p.x;
        if (nx * (other.x - p.x) + ny * (other.y - p.y) < 0)
        {
            nx = -nx;
            ny = -ny;
        }
        const auto e = nx * (s.x - p.x) + ny * (s.y - p.y);
        const auto leftOrTop = (q.y != p.y && nx > 0) || (q.y == p.y && ny > 0);
        if (e < 0 || (e == 0 && ! leftOrTop))
            return false;
    }
    return true;
}
} // namespace

TEST (PixelSpans, EachColumnLightsItsOwnSpanAsTheStripWould)
{
    // 125 rows: y = 0 falls exactly on the centre of row 62, so spans of no height and ends
    // on a row's centre occur
    constexpr int width = 6, height = 125;
    const auto row62 = 0.0f;
    struct Case
    {
        const char* what;
        std::vector<Column> columns; // from pixel 0 on
        std::vector<Lit> expected;   // per pixel
    };
    const Case cases[] = {
        { "spans between row centres: the rows whose centres they cover",
          { { -0.5f, 0.5f, 0x102030 }, { -0.1f, 0.3f, 0x405060 }, { -0.5f, 0.5f, 0x708090 } },
          { { 31, 93, 0x102030 }, { 56, 80, 0x405060 }, { 0, -1, 0 }, { 0, -1, 0 } } },
        { "the last column of the strip is never lit",
          { { -0.5f, 0.5f, 0xff0000 } },
          { { 0, -1, 0 } } },
        { "low end on a row centre: lit where the next column reaches lower",
          { { row62, 0.5f, 0x0000ff }, { -0.2f, 0.5f, 0x0000ff }, { row62, 0.5f, 0x00ff00 }, { row62, 0.5f, 0x00ff00 }, { 0.1f, 0.5f, 0xff0000 }, { -1.0f, 1.0f, 0 } },
          { { 62, 93, 0x0000ff }, { 50, 93, 0x0000ff }, { 63, 93, 0x00ff00 }, { 63, 93, 0x00ff00 }, { 69, 93, 0xff0000 } } },
        { "high end on a row centre: lit where the next column's top is no lower",
          { { -0.5f, row62, 0x0000ff }, { -0.5f, 0.2f, 0x0000ff }, { -0.5f, row62, 0x00ff00 }, { -0.5f, row62, 0x00ff00 }, { -0.5f, -0.1f, 0xff0000 }, { -1.0f, 1.0f, 0 } },
          { { 31, 62, 0x0000ff }, { 31, 74, 0x0000ff }, { 31, 62, 0x00ff00 }, { 31, 61, 0x00ff00 }, { 31, 55, 0xff0000 } } },
        { "no height on a row centre: lit only as the tip of the next column's span",
          { { row62, row62, 0x111111 }, { -0.3f, 0.3f, 0x222222 }, { row62, row62, 0x333333 }, { 0.1f, 0.3f, 0x444444 }, { row62, row62, 0x555555 }, { row62, row62, 0x666666 } },
          { { 62, 62, 0x111111 }, { 44, 80, 0x222222 }, { 0, -1, 0 }, { 69, 80, 0x444444 }, { 0, -1, 0 }, { 0, -1, 0 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto strip = stripOf (c.columns, 0, width);
        pixelSpans::Spans t;
        ASSERT_TRUE (pixelSpans::fromStrip (strip.data(), (int32_t) strip.size() / 6, width, height, t));
        ASSERT_EQ (t.columns.size(), 2u * width);

        for (std::size_t p = 0; p < c.expected.size(); ++p)
        {
            SCOPED_TRACE (testing::Message() << "pixel " << p);
            const auto lit = litAt (t, (int) p);
            const auto& e = c.expected[p];
            if (e.first > e.last)
            {
                EXPECT_GT (lit.first, lit.last);
                continue;
            }
            EXPECT_EQ (lit.first, e.first);
            EXPECT_EQ (lit.last, e.last);
            EXPECT_EQ (lit.rgb, e.rgb);
        }
    }
}

TEST (PixelSpans, AgreesWithEveryTriangleOfTheStripSampleBySample)
{
    std::mt19937 random (7);
    for (const int height : { 125, 124, 7, 300 })
    {
        // ends drawn from a few values, some on row centres, so that ties are common
        std::vector<float> values;
        for (int k = 0; k < 9; ++k)
            values.push_back (((float) random() / (float) random.max()) * 1.9f - 0.95f);
        for (const int row : { 2, height / 2, height - 3 })
            values.push_back (((float) row + 0.5f) / (float) height * 2.0f - 1.0f);

        constexpr int width = 40;
        for (int round = 0; round < 40; ++round)
        {
            std::vector<Column> columns;
            const auto firstPixel = (int) (random() % 5) - 2; // may start left of the view
            for (int p = firstPixel; p < width - (int) (random() % 4); ++p)
            {
                auto a = values[random() % values.size()], b = values[random() % values.size()];
                columns.push_back ({ std::min (a, b), std::max (a, b), (uint32_t) random() & 0xffffff });
            }

            const auto strip = stripOf (columns, firstPixel, width);
            const auto vertices = (int32_t) strip.size() / 6;
            pixelSpans::Spans t;
            ASSERT_TRUE (pixelSpans::fromStrip (strip.data(), vertices, width, height, t));

            std::vector<Point> points;
            for (int32_t v = 0; v < vertices; ++v)
                points.push_back ({ (int64_t) (firstPixel + v / 2) * 256, pixelSpans::snappedRow (strip[6 * (std::size_t) v + 1], height) });

            for (int p = 0; p < width; ++p)
            {
                const auto lit = litAt (t, p);
                for (int row = 0; row < height; ++row)
                {
                    // samples on whole 256ths, rows counted from the top
                    const Point s { (int64_t) p * 256, (int64_t) (height - 1 - row) * 256 };
                    auto covered = false;
                    for (int32_t v = 0; v + 2 < vertices && ! covered; ++v)
                        covered = covers (points[(std::size_t) v], points[(std::size_t) v + 1], points[(std::size_t) v + 2], s);

                    ASSERT_EQ (covered, row >= lit.first && row <= lit.last)
                        << "height " << height << ", round " << round << ", pixel " << p << ", row " << row;
                }
            }
        }
    }
}

TEST (PixelSpans, StripsThatSkipAPixelColumnAreLeftToTheStrip)
{
    auto strip = stripOf ({ { -0.5f, 0.5f, 1 }, { -0.5f, 0.5f, 2 } }, 3, 10);
    const auto twoOn = stripOf ({ { -0.5f, 0.5f, 3 } }, 6, 10);
    strip.insert (strip.end(), twoOn.begin(), twoOn.end());
    pixelSpans::Spans t;
    EXPECT_FALSE (pixelSpans::fromStrip (strip.data(), (int32_t) strip.size() / 6, 10, 50, t));
}

TEST (PixelSpans, ColoursAreEncodedChannelByChannelAndRowsKept)
{
    // an encoding that tells the channels apart and moves every value: a swapped or skipped
    // channel, or a carry between them, shows
    uint8_t encode[256];
    for (int v = 0; v < 256; ++v)
        encode[v] = (uint8_t) (255 - v);

    // the strip's last column only closes the one before it
    const std::vector<Column> columns { { -0.5f, 0.5f, 0x000000 }, { -0.2f, 0.1f, 0x102030 }, { 0.0f, 0.9f, 0xff80ff }, { -1.0f, 1.0f, 0x0100fe } };
    const auto strip = stripOf (columns, 0, 5);
    pixelSpans::Spans t;
    ASSERT_TRUE (pixelSpans::fromStrip (strip.data(), (int32_t) strip.size() / 6, 5, 40, t));
    const auto before = t;
    pixelSpans::encodeColours (t, encode);

    const uint32_t expected[] { 0xffffff, 0xefdfcf, 0x007f00 };
    for (int p = 0; p < 3; ++p)
    {
        SCOPED_TRACE (p);
        EXPECT_EQ (t.columns[2 * (std::size_t) p], before.columns[2 * (std::size_t) p]);
        EXPECT_EQ (litAt (t, p).rgb, expected[p]);
    }
    EXPECT_EQ (t.bandLowest, before.bandLowest);
    EXPECT_EQ (t.bandHighest, before.bandHighest);
}
