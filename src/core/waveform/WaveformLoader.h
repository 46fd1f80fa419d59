#pragma once

#include "CacheFile.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

/** A vertex array as the loader hands it on, with its counts. Never changed once made, so
    the render thread can draw from it while the loader makes the next one. */
struct WaveformVertices
{
    VertexArray vertices;
    int32_t vertexCount = 0;
    int32_t columnCount = 0;
};

/** Reads one deck's waveform cache file and builds its vertex array. Message thread.

    A name that is loaded already is not read again unless forced; a failed attempt leaves
    nothing loaded, so the next call tries again. */
class WaveformLoader
{
public:
    /** Reads cache files from the first of `folders` that holds the name. */
    explicit WaveformLoader (std::vector<juce::File> folders);

    /** Loads "<folder>/<name>" unless that name is loaded already (or `force`). False when
        this attempt failed. */
    bool load (const juce::String& name, bool force);

    bool isLoaded() const noexcept { return loaded != nullptr; }
    const juce::String& getLoadedName() const noexcept { return loadedName; }

    /** The vertices of the last successful load: a new object for every load, null while
        nothing is loaded. */
    std::shared_ptr<const WaveformVertices> vertices() const noexcept { return loaded; }

private:
    std::vector<juce::File> folders;
    // kept between loads: a file without a colour block keeps the last table, and reloads
    // reuse its memory
    CacheFileContents contents;
    juce::String loadedName;
    std::shared_ptr<const WaveformVertices> loaded;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveformLoader)
};
