#include "platform/AtomicFile.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

TEST (AtomicFile, WritesNewReplacesOldAndWritesEmptyFiles)
{
    TempHome temp;
    const auto target = temp.home().getChildFile ("f.bin");

    const std::string first (10000, 'x');
    ASSERT_TRUE (replaceFileAtomically (target, first.data(), first.size()));
    EXPECT_EQ (target.getSize(), 10000);

    ASSERT_TRUE (replaceFileAtomically (target, "abc", 3));
    EXPECT_EQ (target.loadFileAsString(), "abc");

    // An empty file is written as an empty file, not deleted.
    ASSERT_TRUE (replaceFileAtomically (target, nullptr, 0));
    EXPECT_TRUE (target.existsAsFile());
    EXPECT_EQ (target.getSize(), 0);

    EXPECT_EQ (temp.home().findChildFiles (juce::File::findFilesAndDirectories, false).size(), 1);
}

TEST (AtomicFile, FailuresLeaveNothingBehind)
{
    TempHome temp;

    // The folder does not exist.
    EXPECT_FALSE (replaceFileAtomically (temp.home().getChildFile ("missing/f.bin"), "a", 1));

    // A folder stands where the file should go: the rename fails and the temporary goes.
    const auto blocked = temp.home().getChildFile ("blocked");
    blocked.getChildFile ("inside").create();
    EXPECT_FALSE (replaceFileAtomically (blocked, "a", 1));
    EXPECT_TRUE (blocked.getChildFile ("inside").existsAsFile());
    EXPECT_EQ (temp.home().findChildFiles (juce::File::findFilesAndDirectories, false).size(), 1);
}

namespace
{
/** A 64 KiB tmpfs mounted on `folder`, seen by this process alone (a mount namespace of
    its own). Needs the right to mount; reports why not otherwise. */
juce::String mountSmallFileSystem (const juce::File& folder)
{
    if (::unshare (CLONE_NEWNS) != 0)
        return "no mount namespace: " + juce::String (std::strerror (errno));

    if (::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || ::mount ("tvl-small", folder.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=64k") != 0)
        return "no tmpfs: " + juce::String (std::strerror (errno));

    return {};
}

/** Fills the file system holding `folder` until `leaveBytes` are left (a multiple of the page size). */
void fillUpTo (const juce::File& folder, std::int64_t leaveBytes)
{
    juce::FileOutputStream filler (folder.getChildFile ("filler"));
    const std::string page (4096, 'f');

    while (true)
    {
        struct statvfs fs
        {};
        ASSERT_EQ (::statvfs (folder.getFullPathName().toRawUTF8(), &fs), 0);

        if ((std::int64_t) fs.f_bavail * (std::int64_t) fs.f_frsize <= leaveBytes)
            break;

        ASSERT_TRUE (filler.write (page.data(), page.size()));
        filler.flush();
    }
}
} // namespace

TEST (AtomicFile, AFullFileSystemLeavesTheOldFileWhole)
{
    // The last buffered bytes of a file reach the disk in the stream's flush, which reports
    // neither a failed nor a short write: a full disk must still fail the replacement.
    struct Case
    {
        const char* name;
        std::int64_t freeBytes;
        std::size_t newSize;
        bool fits;
    };

    const Case cases[] = {
        { "no room at all, small file", 0, 300, false },
        { "one page free, file beyond it, within the buffer", 4096, 10000, false },
        { "one page free, file beyond the buffer", 4096, 100000, false },
        { "two pages free, one file page", 8192, 4000, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempHome temp;
        const auto folder = temp.home().getChildFile ("small");
        ASSERT_TRUE (folder.createDirectory());

        if (const auto why = mountSmallFileSystem (folder); why.isNotEmpty())
            GTEST_SKIP() << why;

        const auto target = folder.getChildFile ("settings_lite.json");
        const std::string old (100, 'o');
        ASSERT_TRUE (replaceFileAtomically (target, old.data(), old.size()));
        fillUpTo (folder, c.freeBytes);

        const std::string next (c.newSize, 'n');
        EXPECT_EQ (replaceFileAtomically (target, next.data(), next.size()), c.fits);
        const auto& expected = c.fits ? next : old;
        EXPECT_EQ (target.getSize(), (juce::int64) expected.size());
        EXPECT_TRUE (target.loadFileAsString().toStdString() == expected);
        EXPECT_EQ (folder.findChildFiles (juce::File::findFilesAndDirectories, false).size(), 2); // and the filler

        ::umount2 (folder.getFullPathName().toRawUTF8(), MNT_DETACH);
    }
}
