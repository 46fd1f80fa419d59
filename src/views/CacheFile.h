#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

/** What a waveform cache file read leaves behind: its header, its sample block and the
    colour table. A failed read may leave the header and a partial sample block; the colour
    table changes only when a file has a complete colour block. */
struct CacheFileContents
{
    int32_t headerValue0 = 0;
    int32_t pairsPerColumn = 0;
    int32_t headerValue2 = 0;
    int32_t headerValue3 = 0;
    int32_t headerValue4 = 0;
    int32_t columnCount = 0;
    std::vector<int8_t> samples;
    std::vector<uint32_t> colours;
};

namespace cacheFile
{
constexpr int headerSize = 24;
constexpr uint32_t defaultColour = 0xff00ff00;
constexpr int floatsPerVertex = 6;

/** Reads a cache file from `in` into `contents`. False when the file is shorter than its
    header, its header cannot describe a loadable file (no pairs per column, a negative
    column count, a sample block too big for 32 bits or for the file), or its sample block
    is cut short. A missing, foreign or short colour block is no failure. */
bool read (juce::InputStream& in, CacheFileContents& contents);

/** The vertex array of a file read successfully: per column two vertices of
    (x, y, red, green, blue, alpha), x from -1 to +1 across the track, y = -value / 127 * 0.9. */
std::vector<float> buildVertices (const CacheFileContents& contents);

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
} // namespace cacheFile
