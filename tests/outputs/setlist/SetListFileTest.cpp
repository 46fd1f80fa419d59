/*
 * Writes set list entries to a dated CSV file in a temporary home and reads them back. The
 * expected file text is built with setListText, so these tests cover when the header is written,
 * how appends join up and how failures end, not the CSV format itself. Fresh SetListFile objects
 * on the same folder stand for a restart.
 */
#include "outputs/setlist/SetListFile.h"
#include "outputs/setlist/SetListText.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

TEST (SetListFile, OneHeaderPerDayFileAndEachEntryAppendedWhole)
{
    TempHome temp;
    const auto folder = temp.home().getChildFile ("data/history");
    const PlayedTrack one { 1797282185, 1, "One, \"quoted\"", "A", "", 120.0 };
    const PlayedTrack two { 1797282485, 2, "\xe6\x9d\xb1\xe4\xba\xac", "", "Al", 128.5 };

    SetListFile first (folder);
    const auto name = first.file().getFileName(); // YYYY-MM-DD.csv
    // For example 2026-12-14.csv: ten characters of date and four of extension make 14, and
    // removing every '-', '.', 'c', 's' and 'v' must leave digits alone.
    EXPECT_TRUE (name.length() == 14 && name[4] == '-' && name[7] == '-' && name.endsWith (".csv")
                 && name.removeCharacters ("-.csv").containsOnly ("0123456789"))
        << name;
    EXPECT_EQ (first.file().getParentDirectory(), folder);
    ASSERT_TRUE (first.append (one)); // the folders are made as needed
    ASSERT_TRUE (first.append (two));

    // a second run on the same day goes on under the first one's header
    SetListFile again (folder);
    ASSERT_EQ (again.file(), first.file());
    ASSERT_TRUE (again.append (one));

    const auto text = first.file().loadFileAsString().toStdString();
    EXPECT_EQ (text, setListText::csvHeader() + setListText::csvRecord (one) + setListText::csvRecord (two) + setListText::csvRecord (one));

    // an empty file (a crash right after it was made) gets the header too
    ASSERT_TRUE (first.file().replaceWithText (""));
    // An empty file and a missing one must both lead to a header, so either state will do before
    // the next append.
    ASSERT_TRUE (first.file().getSize() == 0 || first.file().deleteFile());
    ASSERT_TRUE (first.append (two));
    EXPECT_EQ (first.file().loadFileAsString().toStdString(), setListText::csvHeader() + setListText::csvRecord (two));
}

TEST (SetListFile, AFolderThatCannotBeMadeFailsAndTheNextEntryTriesAgain)
{
    TempHome temp;
    const auto blocked = temp.home().getChildFile ("history");
    ASSERT_TRUE (blocked.replaceWithText ("a file where the folder goes"));

    SetListFile list (blocked);
    const PlayedTrack track { 1797282185, 1, "T", "A", "", 120.0 };
    EXPECT_FALSE (list.append (track));
    EXPECT_EQ (blocked.loadFileAsString(), "a file where the folder goes");

    ASSERT_TRUE (blocked.deleteFile());
    // The same object succeeds once the path is free, so one failure doesn't stop later appends.
    EXPECT_TRUE (list.append (track));
    EXPECT_EQ (list.file().loadFileAsString().toStdString(), setListText::csvHeader() + setListText::csvRecord (track));
}

TEST (SetListFile, ARestartReadsTheDaysEntriesAndALineCutShortIsEndedFirst)
{
    TempHome temp;
    const auto folder = temp.home().getChildFile ("history");
    const PlayedTrack one { 1797282185, 1, "One, \"quoted\"", "A", "", 120.0 };
    const PlayedTrack two { 1797282485, 2, "Two", "B", "C", 128.5 };

    SetListFile list (folder);
    EXPECT_TRUE (list.load (500).empty()); // no file yet
    ASSERT_TRUE (list.append (one));
    ASSERT_TRUE (list.append (two));
    EXPECT_EQ (SetListFile (folder).load (500), (std::vector<PlayedTrack> { one, two }));
    EXPECT_EQ (SetListFile (folder).load (1), (std::vector<PlayedTrack> { two })); // the latest

    // a crash in the middle of a line: the next entry starts on a line of its own
    ASSERT_TRUE (list.file().appendText ("2026-12-14T21:13:05Z,1,Cut", false, false, nullptr));
    // The cut line has no line end and only three of the six fields. Appending straight on would
    // merge it with this record into one of eight fields and lose both; ended first, it is skipped
    // alone on reading.
    ASSERT_TRUE (list.append (one));
    EXPECT_EQ (SetListFile (folder).load (500), (std::vector<PlayedTrack> { one, two, one }));
}
