/*
 * Appends played tracks to a CSV file named after the local day on which the object was built, so
 * a set that runs past midnight stays in one file.
 */
#include "SetListFile.h"

#include "OverlayText.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

namespace
{
juce::File dayFileIn (const juce::File& folder)
{
    const auto t = std::time (nullptr);
    std::tm local {};
    localtime_r (&t, &local);
    char name[32];
    std::strftime (name, sizeof (name), "%Y-%m-%d.csv", &local);
    return folder.getChildFile (name);
}
} // namespace

SetListFile::SetListFile (const juce::File& folder) : path (dayFileIn (folder))
{
}

bool SetListFile::append (const PlayedTrack& track) const
{
    if (! path.getParentDirectory().createDirectory())
        return false;

    const auto fd = ::open (path.getFullPathName().toRawUTF8(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);

    if (fd < 0)
        return false;

    auto ok = true;
    // One write may take only part of the bytes, so the loop goes on from `done`; after a failure
    // `ok` turns later calls into no-ops.
    const auto write = [&] (const std::string& bytes) {
        for (std::size_t done = 0; ok && done < bytes.size();)
        {
            const auto n = ::write (fd, bytes.data() + done, bytes.size() - done);

            if (n < 0 && errno == EINTR)
                continue;

            ok = n > 0;
            done += n > 0 ? (std::size_t) n : 0;
        }
    };

    // Only an empty file gets the header.
    if (::lseek (fd, 0, SEEK_END) == 0)
        write (overlayText::csvHeader());

    write (overlayText::csvRecord (track));
    // fsync stands first so that it runs even after a failed write.
    ok = ::fsync (fd) == 0 && ok;
    ::close (fd);
    return ok;
}
