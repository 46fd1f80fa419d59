#include "waveform/ViewGeometry.h"
#include "support/CacheFileBytes.h"
#include "support/CacheFileVertices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <tuple>

using namespace cacheFileBytes;
using namespace cacheFileVertices;

TEST (ViewGeometry, ScrollOffsetPutsThePlayPositionAtTheCentre)
{
    struct Case
    {
        int32_t n;
        double p;
        float offset;
    };
    const Case cases[] = {
        { 1001, 0.0, 0.0f },
        { 1001, 0.5, 1.0f },
        { 1001, 1.0, 2.0f },
        { 3, 0.25, 0.5f },
        { 1, 0.3, 1.0f }, // one column: always under the play-head
        { 10001, 0.12345, 0.2469f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (waveformView::scrollOffset (c.n, c.p), c.offset, 1e-4) << c.n << " columns at " << c.p;
}

TEST (ViewGeometry, VisibleColumnsCoverEverythingOnScreen)
{
    struct Case
    {
        int32_t n;
        double p;
        int32_t first, count;
    };
    const Case cases[] = {
        { 10001, 0.5, 4897, 207 }, // 100 columns each side, 2 more of margin and one
        { 10001, 0.0, 0, 104 },    // the start at the centre: nothing to the left
        { 10001, 1.0, 9897, 104 },
        { 10001, -0.005, 0, 54 }, // only the start reaches into the view
        { 10001, -0.02, 0, 0 },   // out of sight
        { 10001, 1.02, 0, 0 },
        { 2, 0.5, 0, 2 },
        { 1, 0.7, 0, 1 },
        { 0, 0.5, 0, 0 },
        { 1000, std::nan (""), 0, 0 },
        { 1000, 1e300, 0, 0 },
    };

    for (const auto& c : cases)
    {
        const auto r = waveformView::visibleColumns (c.n, c.p);
        EXPECT_EQ (r.first, c.first) << c.n << " columns at " << c.p;
        EXPECT_EQ (r.count, c.count) << c.n << " columns at " << c.p;
    }

    // Every column the shader puts inside the view (|x'| <= 1, plus a pixel's worth of
    // line smoothing) is in the range drawn, for track lengths and positions of all kinds.
    for (const int32_t n : { 2, 3, 57, 1000, 10001, 540000 })
    {
        for (double p = -0.03; p <= 1.03; p += 0.00731)
        {
            const auto range = waveformView::visibleColumns (n, p);
            const auto offset = waveformView::scrollOffset (n, p) - 1.0f;

            // columns further than a fiftieth of the track are off screen by far
            const auto centre = (int64_t) std::llround ((n - 1) * p);
            const auto reach = (int64_t) n / 50 + 3;
            const auto from = (int32_t) std::max<int64_t> (0, centre - reach);
            const auto to = (int32_t) std::min<int64_t> (n, centre + reach);

            for (int32_t j = from; j < to; ++j)
            {
                const auto x = 2.0f * (float) j / (float) (n - 1) - 1.0f;
                // a smoothed line touches the view up to a pixel or two beyond its edge
                const auto onScreen = std::abs ((x - offset) * 50.0f) <= 1.01f;

                if (onScreen)
                    ASSERT_TRUE (j >= range.first && j < range.first + range.count)
                        << "column " << j << " of " << n << " at " << p;
            }

            ASSERT_GE (range.first, 0);
            ASSERT_LE (range.first + range.count, n);
        }
    }
}

TEST (ViewGeometry, DenseColumnsMergeIntoOneLinePerPixel)
{
    // 1001 columns, G = 1, column j at x = j / 500 - 1; values j % 7 - 3 and its negation,
    // colour by column. At position 0.5 and a 10-pixel view, the view spans columns 495 to
    // 505, a pixel every column.
    std::vector<int8_t> samples;
    std::vector<uint32_t> colours;
    for (int j = 0; j < 1001; ++j)
    {
        samples.insert (samples.end(), { (int8_t) (j % 7 - 3), (int8_t) - (j % 7 - 3) });
        colours.push_back ((uint32_t) j);
    }

    CacheFileContents contents;
    const auto bytes = file (1, 1001, samples);
    ASSERT_TRUE (readBytes (bytes, contents));
    contents.colours = colours;
    const auto packed = cacheFile::buildVertices (contents);
    const auto vertices = verticesOf (packed);
    const auto scroll = waveformView::scrollOffset (1001, 0.5);

    struct Case
    {
        int width;
        int32_t first, count;
    };
    const Case cases[] = { { 10, 400, 201 }, { 3, 490, 21 }, { 1, 0, 1001 }, { 0, 400, 10 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "view " << c.width << " pixels wide");
        std::vector<float> out { 99.0f };
        const auto count = waveformView::mergeColumnsPerPixel (packed.data(), 1001, { c.first, c.count }, scroll, c.width, out);
        ASSERT_EQ ((std::size_t) count * 6, out.size());

        if (c.width == 0)
        {
            EXPECT_EQ (count, 0);
            continue;
        }

        // expected: the pixel of each column as the shader would place it, then per pixel
        // the lowest and highest y and the colour of the last column
        std::map<int, std::tuple<float, float, float>> pixels;
        for (int32_t j = c.first; j < c.first + c.count; ++j)
        {
            const auto& v = vertices[2 * (std::size_t) j];
            const auto& w = vertices[2 * (std::size_t) j + 1];
            const auto px = (int) std::floor (((v.x - (scroll - 1.0f)) * 50.0f + 1.0f) * 0.5f * (float) c.width);
            const auto lo = std::min (v.y, w.y), hi = std::max (v.y, w.y);
            auto it = pixels.find (px);
            if (it == pixels.end())
                pixels[px] = { lo, hi, v.b };
            else
                it->second = { std::min (std::get<0> (it->second), lo), std::max (std::get<1> (it->second), hi), v.b };
        }

        ASSERT_EQ ((std::size_t) count, 2 * pixels.size());
        std::size_t i = 0;
        for (const auto& [px, expected] : pixels)
        {
            const auto* a = out.data() + 12 * i;
            const auto x = ((float) px + 0.5f) / (float) c.width * 2.0f - 1.0f;
            EXPECT_FLOAT_EQ (a[0], x);
            EXPECT_FLOAT_EQ (a[6], x);
            EXPECT_FLOAT_EQ (a[1], std::get<0> (expected));
            EXPECT_FLOAT_EQ (a[7], std::get<1> (expected));
            EXPECT_FLOAT_EQ (a[4], std::get<2> (expected)) << "colour of the last column in pixel " << px;
            ++i;
        }
    }
}
