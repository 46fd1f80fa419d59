#include "PixelSpans.h"

#include <algorithm>
#include <cmath>

namespace pixelSpans
{
namespace
{
constexpr int64_t subpixels = 256;

int64_t floorDiv (int64_t a, int64_t b) noexcept
{
    const auto q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

int64_t ceilDiv (int64_t a, int64_t b) noexcept
{
    return -floorDiv (-a, b);
}

int channel (float c) noexcept
{
    return std::clamp ((int) std::lrint (c * 255.0f), 0, 255);
}
} // namespace

int64_t snappedRow (float y, int height) noexcept
{
    // the viewport transform of a framebuffer whose origin is at the top, then the sample
    // grid: centres on whole 256ths once the half pixel is taken off
    const auto half = (float) height * 0.5f;
    const auto window = y * -half + half;
    return (int64_t) std::lrint ((window - 0.5f) * (float) subpixels);
}

bool fromStrip (const float* strip, int32_t vertexCount, int width, int height, Spans& out)
{
    if (height >= Spans::rowLimit)
        return false;

    out.width = std::max (width, 0);
    // unlit columns: a first row above the last
    constexpr auto unlit = (float) ((Spans::rowLimit - 1) * Spans::rowLimit);
    out.columns.assign (2 * (std::size_t) out.width, 0.0f);
    for (std::size_t p = 0; p < (std::size_t) out.width; ++p)
        out.columns[2 * p] = unlit;
    const auto bands = (std::size_t) (out.width + Spans::bandWidth - 1) / Spans::bandWidth;
    out.bandLowest.assign (bands, height);
    out.bandHighest.assign (bands, -1);

    const auto columns = vertexCount / 2;

    for (int32_t i = 0; i < columns; ++i)
    {
        const auto* v = strip + 12 * (std::size_t) i;
        const auto pixel = (int) std::floor ((v[0] + 1.0f) * 0.5f * (float) width);

        // the next pixel column's span: the strip's triangles reach this column's centre
        // only from the right
        if (i + 1 >= columns)
            break;

        const auto* next = v + 12;
        const auto nextPixel = (int) std::floor ((next[0] + 1.0f) * 0.5f * (float) width);

        if (nextPixel != pixel + 1)
            return false;

        if (pixel < 0 || pixel >= width)
            continue;

        // in rows from the top: the low end is the larger number
        const auto low = snappedRow (v[1], height), high = snappedRow (v[7], height);
        const auto nextLow = snappedRow (next[1], height), nextHigh = snappedRow (next[7], height);
        int64_t top = 0, bottom = -1;

        if (low != high)
        {
            // Between the ends, the sample lies on the left edge of the triangle to the
            // right: in. On the high end it is in where the next column's top is no lower;
            // on the low end where the next column's bottom is lower still.
            top = ceilDiv (high, subpixels);
            if (top * subpixels == high && nextHigh > high)
                ++top;
            bottom = floorDiv (low, subpixels);
            if (bottom * subpixels == low && ! (nextLow > low))
                --bottom;
        }
        else if (high % subpixels == 0 && nextLow > high && nextHigh <= high)
        {
            // a span of no height is only the tip of the next triangle
            top = bottom = high / subpixels;
        }

        top = std::max<int64_t> (top, 0);
        bottom = std::min<int64_t> (bottom, height - 1);

        if (top > bottom)
            continue;

        // counted from the bottom, as the fragment's window position is
        const auto first = (int) (height - 1 - bottom), last = (int) (height - 1 - top);
        auto* t = out.columns.data() + 2 * pixel;
        t[0] = (float) (first * Spans::rowLimit + last);
        t[1] = (float) (channel (v[2]) << 16 | channel (v[3]) << 8 | channel (v[4]));
        const auto band = (std::size_t) pixel / Spans::bandWidth;
        out.bandLowest[band] = std::min (out.bandLowest[band], first);
        out.bandHighest[band] = std::max (out.bandHighest[band], last);
    }

    return true;
}

void encodeColours (Spans& spans, const uint8_t (&encode)[256])
{
    for (std::size_t p = 0; p < (std::size_t) spans.width; ++p)
    {
        const auto rgb = (uint32_t) spans.columns[2 * p + 1];
        spans.columns[2 * p + 1] = (float) ((uint32_t) encode[(rgb >> 16) & 0xff] << 16
                                            | (uint32_t) encode[(rgb >> 8) & 0xff] << 8 | encode[rgb & 0xff]);
    }
}
} // namespace pixelSpans
