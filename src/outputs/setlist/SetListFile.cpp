/*
 * Keeps the set list in one CSV file whose path is fixed at construction, so a run past midnight
 * goes on in the same file. append() opens, writes, syncs and closes it for each entry, and load()
 * reads it back through the parser in setListText.
 */
#include "SetListFile.h"

#include "SetListText.h"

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

    // Reading is needed as well as appending, for the look at the last byte below.
    const auto fd = ::open (path.getFullPathName().toRawUTF8(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);

    if (fd < 0)
        return false;

    auto ok = true;
    // A write may take fewer bytes than asked, so the loop goes on from `done`. Once one fails,
    // `ok` keeps the later calls from writing.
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

    const auto size = ::lseek (fd, 0, SEEK_END);

    if (size == 0)
        write (setListText::csvHeader());
    else if (char last = 0; size > 0 && ::pread (fd, &last, 1, size - 1) == 1 && last != '\n')
        write ("\r\n");

    write (setListText::csvRecord (track));
    // fsync() stands first so that it runs even after a failed write.
    ok = ::fsync (fd) == 0 && ok;
    ::close (fd);
    return ok;
}

std::vector<PlayedTrack> SetListFile::load (std::size_t limit) const
{
    if (! path.existsAsFile())
        return {};

    juce::MemoryBlock bytes;

    // a day's list is some hundred lines; a file grown past this is not one of ours
    if (path.getSize() > 64 * 1024 * 1024 || ! path.loadFileAsData (bytes))
        return {};

    auto entries = setListText::parseCsvDocument ({ static_cast<const char*> (bytes.getData()), bytes.getSize() });

    // The oldest go: of 600 entries with a limit of 500, the first 100 are erased.
    if (entries.size() > limit)
        entries.erase (entries.begin(), entries.end() - (std::ptrdiff_t) limit);

    return entries;
}
