/*
 * Turns a waveform cache stream into checked memory, then into drawable geometry, and works out
 * which part of it a play position shows. A successful read fills a CacheFileContents, which
 * buildVertices turns into two vertices per column. The two view functions need only the column
 * count and play position, and place columns by the same even spacing over the track as the
 * vertices. No state is kept between calls.
 */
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

    // Widened before multiplying: even two maximal 32-bit header values give a product that fits
    // 64 bits, so the limits below test the true size. 100 columns of 4 pairs need 800 bytes.
    const auto blockSize = 2 * (int64_t) c.columnCount * (int64_t) c.pairsPerColumn;

    if (blockSize > std::numeric_limits<int32_t>::max() || blockSize > totalLength - in.getPosition())
        return false;

    c.samples.resize ((std::size_t) blockSize);

    if (blockSize > 0 && in.read (c.samples.data(), (int) blockSize) != (int) blockSize)
        return false;

    if (in.getPosition() < totalLength)
    {
        // The fifth byte stays zero and ends the string for strcmp.
        char tag[5] = {};

        if (in.read (tag, 4) == 4 && std::strcmp (tag, "CLRS") == 0)
        {
            // a negative count is taken as none
            const auto count = (int64_t) std::max (in.readInt(), 0);
            const auto bytes = 3 * count;

            if (bytes <= totalLength - in.getPosition())
            {
                // Read into a temporary first, so a short read leaves the caller's colours as they
                // were.
                std::vector<uint8_t> entries ((std::size_t) bytes);

                if (bytes == 0 || in.read (entries.data(), (int) bytes) == (int) bytes)
                {
                    c.colours.resize ((std::size_t) count);

                    for (std::size_t j = 0; j < (std::size_t) count; ++j)
                        c.colours[j] = 0xff000000u | (uint32_t) entries[3 * j] << 16
                                       | (uint32_t) entries[3 * j + 1] << 8 | (uint32_t) entries[3 * j + 2];
                }
            }
        }
    }

    return true;
}

std::vector<float> buildVertices (const CacheFileContents& c)
{
    const auto n = (std::size_t) std::max (c.columnCount, 0);
    const auto g = (std::size_t) std::max (c.pairsPerColumn, 1);
    std::vector<float> vertices;

    // Guards the pointer arithmetic below against contents whose header and samples disagree; with
    // no columns the result is empty too.
    if (c.samples.size() < 2 * n * g)
        return vertices;

    vertices.reserve (12 * n);

    for (std::size_t j = 0; j < n; ++j)
    {
        const auto* pairs = c.samples.data() + 2 * g * j;
        int32_t a = pairs[0], b = pairs[1];

        if (g > 1)
        {
            // Each side of the pairs is averaged on its own: first values 3 and -10 sum to -7 and
            // give -3.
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
        // Negated, so positive samples get a negative y: 127 gives -0.9, and -128 slightly more
        // than +0.9.
        const auto y1 = -((float) (int8_t) a / 127.0f) * 0.9f;
        const auto y2 = -((float) (int8_t) b / 127.0f) * 0.9f;
        // The colour table may be shorter than the columns; those past its end get the default.
        const auto colour = j < c.colours.size() ? c.colours[j] : defaultColour;
        const auto red = (float) ((colour >> 16) & 0xff) / 255.0f;
        const auto green = (float) ((colour >> 8) & 0xff) / 255.0f;
        const auto blue = (float) (colour & 0xff) / 255.0f;
        const auto alpha = (float) ((colour >> 24) & 0xff) / 255.0f;

        vertices.insert (vertices.end(), { x, y1, red, green, blue, alpha, x, y2, red, green, blue, alpha });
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

    // The view spans (n - 1) / 100 columns either side of the play position; 2 % more
    // (about 8 pixels of a 760-pixel view) keeps smoothed lines at the edges drawn.
    const auto span = (double) (columnCount - 1);
    const auto centre = span * playPosition;
    const auto halfWidth = span / 100.0 * 1.02;
    // Rounding outwards plus one column keeps partly visible neighbours: 1001 columns at 0.5 give
    // 500 ± 10.2, so columns 488 to 512, a count of 25.
    const auto first = std::floor (centre - halfWidth) - 1.0;
    const auto last = std::ceil (centre + halfWidth) + 1.0;

    if (last < 0.0 || first > span)
        return {};

    // Clamped while still double, so the casts stay in range; the check above ensures at least one
    // column remains.
    const auto from = (int32_t) std::max (first, 0.0);
    const auto to = (int32_t) std::min (last, span);
    return { from, to - from + 1 };
}
} // namespace cacheFile
