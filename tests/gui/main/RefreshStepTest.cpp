#include "main/RefreshStep.h"
#include "common/AppFolders.h"
#include "support/CacheFileBytes.h"
#include "support/TempHome.h"
#include "waveform/CacheFileName.h"

#include <gtest/gtest.h>

using namespace cacheFileBytes;

namespace
{
struct Refresh : public testing::Test
{
    TempHome home;
    std::shared_ptr<DeckSlots> decks = std::make_shared<DeckSlots>();
    std::shared_ptr<MetaSlots> metas = std::make_shared<MetaSlots>();
    RefreshStep step { decks, metas, { appFolders::waveformCache(), appFolders::receivedCache() } };

    void put (const std::string& title, const Bytes& bytes, juce::File folder = appFolders::waveformCache())
    {
        ASSERT_TRUE (folder.createDirectory());
        ASSERT_TRUE (folder.getChildFile (cacheFileNameFor (title)).replaceWithData (bytes.data(), bytes.size()));
    }

    static int32_t columns (const RefreshStep::DeckFrame& d)
    {
        return d.vertices != nullptr ? d.vertices->columnCount : -1;
    }
};
} // namespace

TEST_F (Refresh, EachDeckShowsItsOwnSlots)
{
    decks->replace (0, Deck { 0, 0, 0, 0.25, 120, 0, 0, 0, 0, 1, 3 });
    decks->replace (1, Deck { 0, 0, 0, 0.75, 125, 0, 0, 0, 0, 2, 4 });

    const auto frame = step.next (false);
    EXPECT_EQ (frame.decks[0].state.normalizedPosition, 0.25);
    EXPECT_EQ (frame.decks[0].state.beat, 3);
    EXPECT_EQ (frame.decks[1].state.normalizedPosition, 0.75);
    EXPECT_EQ (frame.decks[1].state.beat, 4);
}

TEST_F (Refresh, TextsAreDecodedFromTheirBytes)
{
    metas->replace (1, Meta { 2, "Caf\xc3\xa9", "Artist", "Album", "/x" });

    const auto frame = step.next (false);
    EXPECT_EQ (frame.decks[1].title, juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9")));
    EXPECT_EQ (frame.decks[1].artist, "Artist");
    EXPECT_EQ (frame.decks[1].album, "Album");
    EXPECT_EQ (frame.decks[0].title, "");
}

// The waveform of a track follows its title: missing until the file appears, then kept;
// a completed transfer makes both decks read their files again.
TEST_F (Refresh, EachDeckLoadsTheCacheFileOfItsTitle)
{
    metas->replace (0, Meta { 1, "One", "", "", "" });
    metas->replace (1, Meta { 2, "Two", "", "", "" });

    auto frame = step.next (false);
    EXPECT_EQ (frame.decks[0].vertices, nullptr);

    put ("One", ramp (10, 0xff0000));
    put ("Two", ramp (3, 0x00ff00));
    frame = step.next (false);
    EXPECT_EQ (columns (frame.decks[0]), 10);
    EXPECT_EQ (columns (frame.decks[1]), 3);
    const auto first = frame.decks[0].vertices;

    // the file changes: not read again on an ordinary tick, read again after a transfer
    put ("One", ramp (20, 0xff0000));
    EXPECT_EQ (step.next (false).decks[0].vertices, first);
    frame = step.next (true);
    EXPECT_EQ (columns (frame.decks[0]), 20);
    EXPECT_EQ (columns (frame.decks[1]), 3);

    // a new title whose file is missing leaves the deck without a waveform
    metas->replace (0, Meta { 1, "Three", "", "", "" });
    EXPECT_EQ (step.next (false).decks[0].vertices, nullptr);
    EXPECT_EQ (step.loader (0).isLoaded(), false);
}

// On a machine without the controlling application, its cache folder does not exist: the
// files it sent, stored in the viewer's own cache folder, are shown. Where both hold the
// name, the controlling application's own file wins.
TEST_F (Refresh, ReceivedFilesAreShownWhereTheControllingApplicationsCacheHasNone)
{
    metas->replace (0, Meta { 1, "Sent", "", "", "" });
    metas->replace (1, Meta { 2, "Both", "", "", "" });
    put ("Sent", ramp (7, 0xff0000), appFolders::receivedCache());
    put ("Both", ramp (4, 0x00ff00), appFolders::receivedCache());

    auto frame = step.next (false);
    EXPECT_EQ (columns (frame.decks[0]), 7);
    EXPECT_EQ (columns (frame.decks[1]), 4);

    put ("Both", ramp (9, 0x00ff00));
    frame = step.next (true);
    EXPECT_EQ (columns (frame.decks[0]), 7);
    EXPECT_EQ (columns (frame.decks[1]), 9);
}
