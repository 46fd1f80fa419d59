#pragma once

#include <cstdint>
#include <string>
#include <vector>

/** Waveform cache files built in the test: a header, the sample block and an optional tail
    (a colour block or anything else). */
namespace cacheFileBytes
{
using Bytes = std::vector<uint8_t>;

inline void appendInt (Bytes& b, int32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back ((uint8_t) ((uint32_t) v >> (8 * i)));
}

inline Bytes header (int32_t pairsPerColumn, int32_t columnCount)
{
    Bytes b;
    for (const auto v : { 7, pairsPerColumn, 8, 9, 10, columnCount })
        appendInt (b, v);
    return b;
}

/** A file with the given samples (two signed values per pair, G pairs per column). */
inline Bytes file (int32_t pairsPerColumn, int32_t columnCount, const std::vector<int8_t>& samples, const Bytes& tail = {})
{
    auto b = header (pairsPerColumn, columnCount);
    for (const auto s : samples)
        b.push_back ((uint8_t) s);
    b.insert (b.end(), tail.begin(), tail.end());
    return b;
}

/** A "CLRS" block: the count, then red, green, blue for each entry. */
inline Bytes colourBlock (int32_t count, const std::vector<uint32_t>& rgb)
{
    Bytes b { 'C', 'L', 'R', 'S' };
    appendInt (b, count);
    for (const auto c : rgb)
        b.insert (b.end(), { (uint8_t) (c >> 16), (uint8_t) (c >> 8), (uint8_t) c });
    return b;
}

/** n columns of G = 1 whose values are (i % 100, -(i % 100)), all in one colour. */
inline Bytes ramp (int32_t columnCount, uint32_t rgb)
{
    std::vector<int8_t> samples;
    for (int32_t i = 0; i < columnCount; ++i)
        samples.insert (samples.end(), { (int8_t) (i % 100), (int8_t) - (i % 100) });
    return file (1, columnCount, samples, colourBlock (columnCount, std::vector<uint32_t> ((std::size_t) columnCount, rgb)));
}
} // namespace cacheFileBytes
