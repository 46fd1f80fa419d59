#pragma once

#include "support/CacheFileBytes.h"
#include "waveform/CacheFile.h"

#include <juce_core/juce_core.h>

#include <vector>

/** Reading a cache file built in the test, and what the view makes of its vertices. */
namespace cacheFileVertices
{
struct Vertex
{
    float x, y, r, g, b, a;
};

// what the view makes of the packed vertices: x from the column's index, the rest from
// the tables its shaders get
inline std::vector<Vertex> verticesOf (const VertexArray& v)
{
    const auto columns = (int32_t) v.size() / 2;
    const auto* channel = cacheFile::channels();
    std::vector<Vertex> out;
    for (std::size_t i = 0; i < v.size(); ++i)
        out.push_back ({ cacheFile::columnX ((int32_t) i / 2, columns), cacheFile::levelY (v[i].level), channel[v[i].red],
                         channel[v[i].green], channel[v[i].blue], 1.0f });
    return out;
}

inline bool readBytes (const cacheFileBytes::Bytes& bytes, CacheFileContents& contents)
{
    juce::MemoryInputStream in (bytes.data(), bytes.size(), false);
    return cacheFile::read (in, contents);
}

} // namespace cacheFileVertices
