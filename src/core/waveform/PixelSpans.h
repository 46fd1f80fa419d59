#pragma once

#include <cstdint>
#include <vector>

/** A dense frame as a small texture: per pixel column of the view, the rows it lights and
    their colour, so that one quad draws the waveform instead of a triangle strip with two
    one-pixel-wide triangles per pixel column (what software rasterisers handle worst).

    The rows are those the strip would light: its triangles meet on the vertical line through
    each pixel column's centre, where the rasteriser samples, so a pixel column shows its own
    span in its own colour. Where a span's end falls exactly on a row's centre, the fill rule
    (left and top edges in, others out) decides, as it does for the strip. */
namespace pixelSpans
{
/** Two texture rows of `width` RGBA texels: row 0 the colour (alpha 255 where the column
    lights any row), row 1 the first and the last row lit, 16 bits each, big-endian, counted
    from the bottom. */
struct Texels
{
    std::vector<uint8_t> bytes;
    int width = 0;
    int lowestRow = 0, highestRow = -1; // the rows any column lights; none when highest < lowest
};

/** Fills `out` from a strip laid out as mergeColumnsPerPixel leaves it (per pixel column two
    vertices of x, y, red, green, blue, alpha: the low end, then the high end) for a view of
    `width` by `height` pixels. False, leaving `out` unusable, when the strip skips a pixel
    column: its triangles then cross pixel centres, which only the strip itself draws. */
bool fromStrip (const float* strip, int32_t vertexCount, int width, int height, Texels& out);

/** Where the rasteriser puts a vertex at normalised y in a view `height` pixels high: rows
    counted from the top, less the half-pixel centre, in 256ths of a pixel. */
int64_t snappedRow (float y, int height) noexcept;
} // namespace pixelSpans
