#include "CacheFile.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace cacheFile
{
bool read (juce::InputStream& in, CacheFileContents& c)
{
    const auto totalLength = in.getTotalLength();

    if (totalLength < headerSize)
        return false;

    c.headerValue0 = in.readInt();
    c.pairsPerColumn = in.readInt();
    c.headerValue2 = in.readInt();
    c.headerValue3 = in.readInt();
    c.headerValue4 = in.readInt();
    c.columnCount = in.readInt();

    // Headers that would need a negative, overflowing or larger-than-the-file sample block
    // are refused before anything is allocated.
    if (c.pairsPerColumn < 1 || c.columnCount < 0)
        return false;

    const auto blockSize = 2 * (int64_t) c.columnCount * (int64_t) c.pairsPerColumn;

    if (blockSize > std::numeric_limits<int32_t>::max() || blockSize > totalLength - in.getPosition())
        return false;

    c.samples.resize ((std::size_t) blockSize);

    if (blockSize > 0 && in.read (c.samples.data(), (int) blockSize) != (int) blockSize)
        return false;

    if (in.getPosition() < totalLength)
    {
        char tag[5] = {};

        if (in.read (tag, 4) == 4 && std::strcmp (tag, "CLRS") == 0)
        {
            // a negative count is taken as none
            const auto count = (int64_t) std::max (in.readInt(), 0);
            const auto bytes = 3 * count;

            if (bytes <= totalLength - in.getPosition())
            {
                auto& table = c.spareColours;
                table.resize ((std::size_t) count);
                uint8_t chunk[3 * 4096];
                std::size_t done = 0;

                while (done < table.size())
                {
                    const auto entries = std::min<std::size_t> (table.size() - done, 4096);

                    if (in.read (chunk, (int) (3 * entries)) != (int) (3 * entries))
                        break;

                    for (std::size_t k = 0; k < entries; ++k)
                        table[done + k] = 0xff000000u | (uint32_t) chunk[3 * k] << 16
                            | (uint32_t) chunk[3 * k + 1] << 8 | (uint32_t) chunk[3 * k + 2];

                    done += entries;
                }

                // only a complete block replaces the table
                if (done == table.size())
                    std::swap (c.colours, table);
            }
        }
    }

    return true;
}

namespace
{
/** Every value a column or a colour channel can take, converted once: the loop below then
    only looks up and stores, with results identical to converting each value in place. */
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

VertexArray buildVertices (const CacheFileContents& c)
{
    const auto& t = tables();
    const auto n = (std::size_t) std::max (c.columnCount, 0);
    const auto g = (std::size_t) std::max (c.pairsPerColumn, 1);

    if (c.samples.size() < 2 * n * g)
        return {};

    // sized once and written in place: a one-hour track has a million vertices
    VertexArray vertices (12 * n);
    auto* out = vertices.data();

    for (std::size_t j = 0; j < n; ++j)
    {
        const auto* pairs = c.samples.data() + 2 * g * j;
        int32_t a = pairs[0], b = pairs[1];

        if (g > 1)
        {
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

        // a single column has no span to spread over: it sits at the centre
        const auto x = n > 1 ? (2.0f * (float) j) / (float) (n - 1) - 1.0f : 0.0f;
        const auto colour = j < c.colours.size() ? c.colours[j] : defaultColour;
        const auto red = t.channel[(colour >> 16) & 0xff];
        const auto green = t.channel[(colour >> 8) & 0xff];
        const auto blue = t.channel[colour & 0xff];
        const auto alpha = t.channel[(colour >> 24) & 0xff];

        out[0] = x;
        out[1] = t.y[(int8_t) a + 128];
        out[2] = red;
        out[3] = green;
        out[4] = blue;
        out[5] = alpha;
        out[6] = x;
        out[7] = t.y[(int8_t) b + 128];
        out[8] = red;
        out[9] = green;
        out[10] = blue;
        out[11] = alpha;
        out += 12;
    }

    return vertices;
}

float scrollOffset (int32_t columnCount, double playPosition)
{
    if (columnCount == 1)
        return 1.0f; // the one column stays under the play-head

    const auto span = columnCount - 1;
    return (float) ((double) span * playPosition) / (float) span * 2.0f;
}

ColumnRange visibleColumns (int32_t columnCount, double playPosition)
{
    if (columnCount <= 0 || ! std::isfinite (playPosition))
        return {};

    if (columnCount == 1)
        return { 0, 1 };

    // The view spans (n - 1) / (2 * zoom) columns either side of the play position; 2 % more
    // (about 8 pixels of a 760-pixel view) keeps smoothed lines at the edges drawn.
    const auto span = (double) (columnCount - 1);
    const auto centre = span * playPosition;
    const auto halfWidth = span / (2.0 * (double) zoom) * 1.02;
    const auto first = std::floor (centre - halfWidth) - 1.0;
    const auto last = std::ceil (centre + halfWidth) + 1.0;

    if (last < 0.0 || first > span)
        return {};

    const auto from = (int32_t) std::max (first, 0.0);
    const auto to = (int32_t) std::min (last, span);
    return { from, to - from + 1 };
}
int32_t mergeColumnsPerPixel (const float* vertices, ColumnRange range, float scroll, int viewWidth, std::vector<float>& out)
{
    out.clear();

    if (viewWidth <= 0 || range.count <= 0)
        return 0;

    const auto width = (float) viewWidth;
    int current = std::numeric_limits<int>::min();
    float low = 0.0f, high = 0.0f;
    const float* colour = nullptr;

    const auto flush = [&] {
        if (colour == nullptr)
            return;

        // the centre of the pixel column, in the view's coordinates
        const auto x = ((float) current + 0.5f) / width * 2.0f - 1.0f;
        out.insert (out.end(), { x, low, colour[0], colour[1], colour[2], colour[3], x, high, colour[0], colour[1], colour[2], colour[3] });
    };

    for (int32_t j = range.first; j < range.first + range.count; ++j)
    {
        const auto* v = vertices + 12 * (std::size_t) j;
        // the shader's transform: x' = (x - (scroll - 1)) * zoom
        const auto onScreen = (v[0] - (scroll - 1.0f)) * zoom;
        const auto pixel = (int) std::floor ((onScreen + 1.0f) * 0.5f * width);
        const auto lo = std::min (v[1], v[7]);
        const auto hi = std::max (v[1], v[7]);

        if (pixel != current)
        {
            flush();
            current = pixel;
            low = lo;
            high = hi;
        }
        else
        {
            low = std::min (low, lo);
            high = std::max (high, hi);
        }

        colour = v + 2;
    }

    flush();
    return (int32_t) (out.size() / floatsPerVertex);
}
} // namespace cacheFile
