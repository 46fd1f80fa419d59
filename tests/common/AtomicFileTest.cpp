#include "common/AtomicFile.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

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
