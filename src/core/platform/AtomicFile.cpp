#include "AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace
{
/** A hidden name beside `target`, random: two viewers (or two threads) replacing the same
    file never share one. */
juce::File temporaryFor (const juce::File& target)
{
    const auto suffix = juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())
        + juce::String::toHexString (juce::Time::getHighResolutionTicks());
    return target.getParentDirectory().getChildFile ("." + target.getFileName() + ".part-" + suffix);
}

/** rename() replaces the target in one step; JUCE's moveFileTo deletes it first. */
bool renameOver (const juce::File& temporary, const juce::File& target)
{
    std::error_code ec;
    std::filesystem::rename (temporary.getFullPathName().toStdString(), target.getFullPathName().toStdString(), ec);
    return ! ec;
}

bool writeAll (int fd, const char* bytes, std::size_t numBytes)
{
    while (numBytes > 0)
    {
        const auto n = ::write (fd, bytes, numBytes);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            return false;

        bytes += n;
        numBytes -= static_cast<std::size_t> (n);
    }

    return true;
}

constexpr std::size_t writebackPiece = std::size_t { 2 } * 1024 * 1024;
} // namespace

bool replaceFileAtomically (const juce::File& target, const void* data, std::size_t numBytes)
{
    if (! target.getParentDirectory().isDirectory())
        return false;

    const auto temporary = temporaryFor (target);

    // Opened on a name nobody else uses, so nothing is appended to an old file.
    const int fd = ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

    if (fd < 0)
        return false;

    // A piece at a time, each handed to the disk as soon as it is written: the disk works
    // while the next piece is copied, and the flush waits for the last one only.
    const auto* bytes = static_cast<const char*> (data);
    bool written = true;

    for (std::size_t done = 0; written && done < numBytes; done += std::min (numBytes - done, writebackPiece))
    {
        const auto piece = std::min (numBytes - done, writebackPiece);
        written = writeAll (fd, bytes + done, piece);

        if (written)
            ::sync_file_range (fd, static_cast<off_t> (done), static_cast<off_t> (piece), SYNC_FILE_RANGE_WRITE);
    }

    // A full disk can show only here (space is taken when the data goes out).
    written = written && ::fsync (fd) == 0;
    written = ::close (fd) == 0 && written;

    if (written && renameOver (temporary, target))
        return true;

    temporary.deleteFile();
    return false;
}

bool replaceFileAtomically (const juce::File& target, const std::function<bool (juce::OutputStream&)>& writeContent)
{
    const auto folder = target.getParentDirectory();

    if (! folder.isDirectory())
        return false;

    const auto temporary = temporaryFor (target);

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

    if (written && renameOver (temporary, target))
        return true;

    temporary.deleteFile();
    return false;
}
