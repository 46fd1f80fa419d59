#include "main/RefreshStep.h"
#include "platform/AppFolders.h"
#include "support/CacheFileBytes.h"
#include "support/TempHome.h"
#include "waveform/CacheFileName.h"

#include <gtest/gtest.h>

#include <algorithm>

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

// A deck without its waveform shows its file arriving; every other file arriving (one a
// deck already shows, one of no deck) counts for the status line; stalled ones count nowhere.
TEST_F (Refresh, ADeckWithoutItsWaveformShowsItsFileArriving)
{
    metas->replace (0, Meta { 1, "Missing", "", "", "" });
    metas->replace (1, Meta { 2, "Loaded", "", "", "" });
    put ("Loaded", ramp (5, 0x00ff00));

    const auto transfer = [] (const std::string& title, uint64_t received, uint64_t total, double lastArrival) {
        FileTransfer t;
        const auto name = cacheFileNameFor (title).toStdString();
        std::copy (name.begin(), name.end(), t.name);
        t.receivedBytes = received;
        t.totalBytes = total;
        t.lastArrival = lastArrival;
        return t;
    };

    struct Case
    {
        const char* what;
        std::vector<FileTransfer> files;
        std::optional<int> deck1;
        int others;
    };

    const Case cases[] = {
        { "nothing arriving", {}, std::nullopt, 0 },
        { "deck 1's file", { transfer ("Missing", 420, 1000, 99.0) }, 42, 0 },
        { "deck 1's file stalled", { transfer ("Missing", 420, 1000, 96.0) }, std::nullopt, 0 },
        { "deck 2 has its waveform", { transfer ("Loaded", 10, 1000, 99.0) }, std::nullopt, 1 },
        { "a file of no deck", { transfer ("Elsewhere", 10, 1000, 99.0) }, std::nullopt, 1 },
        { "all three",
          { transfer ("Elsewhere", 10, 1000, 99.5), transfer ("Missing", 999, 1000, 99.0), transfer ("Loaded", 1, 2, 98.0) },
          99,
          2 },
    };

    for (const auto& c : cases)
    {
        FileTransfers published;
        for (const auto& f : c.files)
            published.listed[published.listedCount++] = f;

        const auto frame = step.next (false, published, 100.0);
        EXPECT_EQ (frame.decks[0].transferPercent, c.deck1) << c.what;
        EXPECT_EQ (frame.decks[1].transferPercent, std::nullopt) << c.what;
        EXPECT_NE (frame.decks[1].vertices, nullptr) << c.what;
        EXPECT_EQ (frame.otherTransfers, c.others) << c.what;
    }

    // once the file is there the waveform shows, and the bar goes though the record lingers
    put ("Missing", ramp (8, 0xff0000));
    FileTransfers lingering;
    lingering.listed[lingering.listedCount++] = transfer ("Missing", 1000, 1000, 99.9);
    const auto frame = step.next (true, lingering, 100.0);
    EXPECT_EQ (columns (frame.decks[0]), 8);
    EXPECT_EQ (frame.decks[0].transferPercent, std::nullopt);
}
