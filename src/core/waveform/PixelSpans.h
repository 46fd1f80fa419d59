#pragma once

#include <cstdint>
#include <vector>

/** A dense frame as numbers per pixel column of the view: the rows it lights and their
    colour, so that a fragment shader over the view draws the waveform instead of a triangle
    strip with two one-pixel-wide triangles per pixel column (what software rasterisers
    handle worst).

    The rows are those the strip would light: its triangles meet on the vertical line through
    each pixel column's centre, where the rasteriser samples, so a pixel column shows its own
    span in its own colour. Where a span's end falls exactly on a row's centre, the fill rule
    (left and top edges in, others out) decides, as it does for the strip. */
namespace pixelSpans
{
/** Per pixel column two floats, as the fragment shader takes them: first * 4096 + last,
    the first and the last row lit counted from the bottom (first above last where none is),
    then red << 16 | green << 8 | blue. Whole numbers below 2^24, so floats hold them
    exactly. And per band of `bandWidth` pixel columns (what one draw covers) the rows any
    of them lights, so that no fragment outside is shaded. */
struct Spans
{
    static constexpr int bandWidth = 512;
    static constexpr int rowLimit = 4096; // rows from here on do not fit the packing

    std::vector<float> columns;
    int width = 0;
    std::vector<int> bandLowest, bandHighest; // none lit where highest < lowest
};

/** Fills `out` from a strip laid out as mergeColumnsPerPixel leaves it (per pixel column two
    vertices of x, y, red, green, blue, alpha: the low end, then the high end) for a view of
    `width` by `height` pixels. False, leaving `out` unusable, when the strip skips a pixel
    column (its triangles then cross pixel centres, which only the strip itself draws) or
    the view has `Spans::rowLimit` rows or more. */
bool fromStrip (const float* strip, int32_t vertexCount, int width, int height, Spans& out);

/** Maps each colour channel of every lit column through `encode`: what the framebuffer would
    have made of the shader's output of that value (an sRGB one encodes it), so the spans can
    be written with the framebuffer's own conversion off, which llvmpipe does per pixel. */
void encodeColours (Spans& spans, const uint8_t (&encode)[256]);

/** Where the rasteriser puts a vertex at normalised y in a view `height` pixels high: rows
    counted from the top, less the half-pixel centre, in 256ths of a pixel. */
int64_t snappedRow (float y, int height) noexcept;
} // namespace pixelSpans
