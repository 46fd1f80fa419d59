#include "AtomicFile.h"

#include <filesystem>
#include <system_error>

bool replaceFileAtomically (const juce::File& target, const void* data, std::size_t numBytes)
{
    return replaceFileAtomically (target, [&] (juce::OutputStream& out) {
        return numBytes == 0 || out.write (data, numBytes);
    });
}

bool replaceFileAtomically (const juce::File& target, const std::function<bool (juce::OutputStream&)>& writeContent)
{
    const auto folder = target.getParentDirectory();

    if (! folder.isDirectory())
        return false;

    // A random name: two viewers (or two threads) replacing the same file never share one.
    const auto suffix = juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())
        + juce::String::toHexString (juce::Time::getHighResolutionTicks());
    const auto temporary = folder.getChildFile ("." + target.getFileName() + ".part-" + suffix);

    bool written = false;
    {
        // Opened on a name nobody else uses, so nothing is appended to an old file.
        juce::FileOutputStream out (temporary, 16384);

        if (out.openedOk())
        {
            written = writeContent (out);
            out.flush();
            // flush() reports neither a failed nor a short write of the buffered tail (a full
            // disk): the file on disk must hold every byte the stream took.
            written = written && out.getStatus().wasOk() && temporary.getSize() == out.getPosition();
        }
    }

    if (written)
    {
        // rename() replaces the target in one step; JUCE's moveFileTo deletes it first.
        std::error_code ec;
        std::filesystem::rename (temporary.getFullPathName().toStdString(), target.getFullPathName().toStdString(), ec);

        if (! ec)
            return true;
    }

    temporary.deleteFile();
    return false;
}
