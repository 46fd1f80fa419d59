// Waveform cache files: reading (header, sample block, colour block), vertex building, and
// the per-frame range and merge arithmetic on what was built.
#include "waveform/CacheFile.h"
#include "waveform/ViewGeometry.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, std::size_t size)
{
    if (size < 8)
        return 0;

    // the first eight bytes pick a play position and a view width; the rest is the file
    double position = 0.0;
    std::memcpy (&position, data, sizeof (position));
    const auto width = (int) (data[0] % 200) * 8;
    data += 8;
    size -= 8;

    CacheFileContents contents, onePass;
    contents.colours = onePass.colours = { 0xff112233u };
    juce::MemoryInputStream in (data, size, false);
    const auto ok = cacheFile::read (in, contents);

    // the loader's one-pass reading agrees with reading and building apart
    juce::MemoryInputStream again (data, size, false);
    VertexArray read;
    if (cacheFile::readVertices (again, onePass, read, 7) != ok || onePass.colours != contents.colours)
        __builtin_trap();

    if (! ok)
        return 0;

    const auto vertices = cacheFile::buildVertices (contents);

    if (read.size() != vertices.size() || (! read.empty() && std::memcmp (read.data(), vertices.data(), read.size() * sizeof (PackedVertex)) != 0))
        __builtin_trap();

    if (vertices.size() != (std::size_t) std::max (contents.columnCount, 0) * 2)
        __builtin_trap();

    for (const auto v : vertices)
        if (const auto y = cacheFile::levelY (v.level); ! std::isfinite (y) || y < -1.0f || y > 1.0f)
            __builtin_trap();

    const auto range = waveformView::visibleColumns (contents.columnCount, position);

    if (range.count < 0 || range.first < 0 || (int64_t) range.first + range.count > std::max (contents.columnCount, 0))
        __builtin_trap();

    std::vector<float> merged;
    const auto count = waveformView::mergeColumnsPerPixel (vertices.data(), contents.columnCount, range,
                                                        waveformView::scrollOffset (contents.columnCount, position),
                                                        width, merged);
    if (count < 0 || (std::size_t) count * 6 != merged.size() || count > 2 * std::max (range.count, 0))
        __builtin_trap();

    return 0;
}
