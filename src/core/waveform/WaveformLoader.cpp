/*
 * Finds a named cache file in the folders, parses it and publishes the result as one new shared
 * object.
 */
#include "WaveformLoader.h"

#include "platform/ThreadContract.h"

WaveformLoader::WaveformLoader (std::vector<juce::File> f)
    : folders (std::move (f))
{
    TVL_ASSERT_MESSAGE_THREAD
}

bool WaveformLoader::load (const juce::String& name, bool force)
{
    TVL_ASSERT_MESSAGE_THREAD

    if (! force && loaded != nullptr && name == loadedName)
        return true;

    // Gives up only this reference: whoever still holds the old pointer keeps its vertices.
    // `loadedName` may outlive a failed load, which is why the test above also checks `loaded`.
    loaded.reset();
    contents.samples.clear();

    juce::File file;
    bool found = false;

    for (const auto& folder : folders)
    {
        file = folder.getChildFile (name);
        found = file.existsAsFile();

        // The first existing file decides: if it cannot be read, the later folders are not tried.
        if (found)
            break;
    }

    if (! found)
        return false;

    juce::FileInputStream in (file);

    auto data = std::make_shared<WaveformVertices>();

    if (! in.openedOk() || ! cacheFile::readVertices (in, contents, data->vertices))
        return false;

    data->vertexCount = (int32_t) data->vertices.size();
    data->columnCount = contents.columnCount;

    loaded = std::move (data);
    loadedName = name;
    return true;
}
