#include "ViewGeometry.h"

#include <algorithm>
#include <cmath>

namespace waveformView
{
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

int32_t mergeColumnsPerPixel (const PackedVertex* vertices, int32_t columnCount, ColumnRange range, float scroll, int viewWidth,
                              std::vector<float>& out)
{
    out.clear();

    if (viewWidth <= 0 || range.count <= 0)
        return 0;

    const auto width = (float) viewWidth;
    const auto* ys = cacheFile::levelYs();
    const auto* channel = cacheFile::channels();
    const auto end = range.first + range.count;

    // the shader's transform, x' = (x - (scroll - 1)) * zoom, then the pixel column
    const auto pixelOf = [&] (int32_t j) {
        const auto onScreen = (cacheFile::columnX (j, columnCount) - (scroll - 1.0f)) * zoom;
        return (int) std::floor ((onScreen + 1.0f) * 0.5f * width);
    };

    // Columns are evenly spaced: where the next pixel column starts is guessed from the
    // spacing and settled with a step or two, so a frame costs its pixels, not its columns.
    const auto perPixel = columnCount > 1 ? (double) (columnCount - 1) / ((double) zoom * (double) viewWidth) : 1.0;
    const auto guess = (int32_t) std::clamp (std::floor (perPixel), 0.0, (double) range.count);

    for (int32_t j = range.first; j < end;)
    {
        const auto pixel = pixelOf (j);
        auto next = std::clamp (j + guess, j + 1, end);

        while (next > j + 1 && pixelOf (next - 1) != pixel)
            --next;

        while (next < end && pixelOf (next) == pixel)
            ++next;

        int lowest = 127, highest = -128;

        for (const auto* v = vertices + 2 * (std::size_t) j; v != vertices + 2 * (std::size_t) next; ++v)
        {
            lowest = std::min (lowest, (int) v->level);
            highest = std::max (highest, (int) v->level);
        }

        // y falls as the value rises; the colour is the last column's, drawn on top
        const auto& last = vertices[2 * (std::size_t) next - 1];
        const auto x = ((float) pixel + 0.5f) / width * 2.0f - 1.0f;
        const auto red = channel[last.red], green = channel[last.green], blue = channel[last.blue];
        out.insert (out.end(), { x, ys[highest + 128], red, green, blue, 1.0f, x, ys[lowest + 128], red, green, blue, 1.0f });
        j = next;
    }

    return (int32_t) (out.size() / floatsPerVertex);
}
} // namespace waveformView
