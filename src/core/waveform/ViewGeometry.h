#pragma once

#include "CacheFile.h"

#include <cstdint>
#include <vector>

/** How the waveform view lays a cache file's columns out: the zoom, where the play position
    puts them, which can be visible, and the lines it draws where columns are denser than
    pixels. Pure geometry, without OpenGL, so that it is tested and benchmarked alone. */
namespace waveformView
{
/** The lines mergeColumnsPerPixel makes: x, y, red, green, blue, alpha per vertex. */
constexpr int floatsPerVertex = 6;

/** The view shows 1 / zoom of the track: the shader maps x to (x - offset) * zoom. */
constexpr float zoom = 50.0f;

/** The horizontal scroll, in normalised device units, that puts the column at play position
    `playPosition` (0 to 1) at the centre: the shader's offset is this minus 1. */
float scrollOffset (int32_t columnCount, double playPosition);

/** The columns that can be visible at a play position: a fiftieth of the track around it,
    with a margin of 2 % of that and one column more on each side. */
struct ColumnRange
{
    int32_t first = 0;
    int32_t count = 0;
};

ColumnRange visibleColumns (int32_t columnCount, double playPosition);

/** Where there are more visible columns than pixels, one line per pixel column of a view
    `viewWidth` pixels wide, from the lowest to the highest point of the columns that fall
    into it, in the colour of the last of them (the one drawn on top); vertices in the
    view's own coordinates, `floatsPerVertex` floats each, the low end first. `vertices`
    holds `columnCount` columns. Writes into `out` (cleared first) and returns the number
    of vertices. */
int32_t mergeColumnsPerPixel (const PackedVertex* vertices, int32_t columnCount, ColumnRange range, float scroll, int viewWidth,
                              std::vector<float>& out);
} // namespace waveformView
