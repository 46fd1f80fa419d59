/*
 * These tests send what the simulator builds through the viewer's own code and compare the result
 * with the input. Deck and track records go through storeRecordDatagram into DeckSlots and
 * MetaSlots, while file chunks go through a CacheFileAssembler that hands finished files to a
 * CacheFileWriter. The writer has to be idle before a test looks at the disk. Tests that write
 * files do so under a TempHome, and the random generators have fixed seeds, so a failure can be
 * repeated.
 */
#include "Datagrams.h"
#include "TrackSynth.h"
#include "net/CacheFileAssembler.h"
#include "protocol/MsgPack.h"
#include "protocol/RecordDecoding.h"
#include "support/TempHome.h"
#include "waveform/CacheFile.h"

#include <gtest/gtest.h>

namespace
{
// Compares exactly, without a tolerance, so a value that was rounded or rescaled on the way
// through the datagram counts as a difference.
bool sameDeck (const Deck& a, const Deck& b)
{
    return a.pitch == b.pitch && a.position == b.position && a.position2 == b.position2
        && a.normalizedPosition == b.normalizedPosition && a.bpm == b.bpm && a.length == b.length
        && a.eqLow == b.eqLow && a.eqMid == b.eqMid && a.eqHigh == b.eqHigh && a.deck == b.deck && a.beat == b.beat;
}
} // namespace

TEST (DeckSim, WhatItSendsDecodesIntoTheRecordsItMeant)
{
    DeckSlots decks;
    MetaSlots metas;

    // Decks are numbered from 1 and slots from 0: deck 1 is read back from slot 0 and deck 2 from
    // slot 1. Pitch, normalized position and beat differ between the two, so a record stored in
    // the wrong slot would show.
    for (int i = 0; i < 2; ++i)
    {
        Deck d;
        d.deck = i + 1;
        d.pitch = -2.5 + i;
        d.position = 93.25;
        d.position2 = 93250.0;
        d.normalizedPosition = 0.4375 + i * 0.1;
        d.bpm = 126.0;
        d.length = 213.5;
        d.eqLow = 0.25f;
        d.eqMid = 0.5f;
        d.eqHigh = 0.75f;
        d.beat = 3 + i;
        const auto bytes = simDatagrams::deckState (d);
        ASSERT_TRUE (storeRecordDatagram (bytes.data(), bytes.size(), decks, metas));
        EXPECT_TRUE (sameDeck (decks.copy ((std::size_t) i), d)) << "deck " << i + 1;

        // The second argument is the number of waveform columns per second, as the loader test
        // further down shows. A low 10 is enough here, where only the names are used.
        const auto track = makeTrack (i + 3, 10);
        Meta m;
        m.deck = i + 1;
        m.title = track.title;
        m.artist = track.artist;
        m.album = track.album;
        m.filePath = track.filePath;
        const auto info = simDatagrams::trackInfo (m);
        ASSERT_TRUE (storeRecordDatagram (info.data(), info.size(), decks, metas));
        const auto stored = metas.copy ((std::size_t) i);
        EXPECT_EQ (stored.deck, i + 1);
        EXPECT_EQ (stored.title, track.title);
        EXPECT_EQ (stored.artist, track.artist);
        EXPECT_EQ (stored.album, track.album);
        EXPECT_EQ (stored.filePath, track.filePath);
    }
}

// Parses the body directly instead of storing it, because only the parsed map can tell a key that
// is absent from one that holds 0.
TEST (DeckSim, SendsPositionAndLengthInTheUnitAskedAndLeavesOutWhatIsNotSent)
{
    struct Case
    {
        const char* what;
        simDatagrams::DeckFields fields;
        bool hasPosition;
        // Expected values as sent, so already multiplied by the unit: 93.25 s in milliseconds is
        // 93250. With a unit of 0 there is no Position, which then reads as 0.0, and Length stays
        // in seconds.
        double position, length;
        bool hasBpm;
    };

    const std::vector<Case> cases {
        // clang-format off
        { "seconds",      { 1.0, true },     true,  93.25,         213.5,         true  },
        { "milliseconds", { 1000.0, true },  true,  93250.0,       213500.0,      true  },
        { "samples",      { 44100.0, true }, true,  93.25 * 44100, 213.5 * 44100, true  },
        { "no Position",  { 0.0, true },     false, 0.0,           213.5,         true  },
        { "no BPM",       { 1.0, false },    true,  93.25,         213.5,         false },
        // clang-format on
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Deck d;
        d.deck = 1;
        d.position = 93.25;
        d.normalizedPosition = 93.25 / 213.5;
        d.length = 213.5;
        d.bpm = 126.0;
        const auto bytes = simDatagrams::deckState (d, c.fields);
        std::string error;
        // The first byte is the datagram type, not MessagePack, so parsing starts one byte in.
        const auto body = MsgPack::parse (bytes.data() + 1, bytes.size() - 1, error);
        ASSERT_TRUE (error.empty());
        EXPECT_EQ (body["Position"].isNull(), ! c.hasPosition);
        EXPECT_EQ (body["BPM"].isNull(), ! c.hasBpm);
        EXPECT_DOUBLE_EQ (body["Position"].float64Value(), c.position);
        EXPECT_DOUBLE_EQ (body["Length"].float64Value(), c.length);
        // A fraction of the track has no unit, so it must come out the same in each case.
        EXPECT_DOUBLE_EQ (body["NormalizedPosition"].float64Value(), d.normalizedPosition);
        EXPECT_DOUBLE_EQ (body["BPM"].float64Value(), c.hasBpm ? 126.0 : 0.0);
        EXPECT_EQ (body["Beat"].int32Value(), 0);
    }
}

TEST (DeckSim, ShuffledChunksReassembleByteForByte)
{
    // Declared first so that it is destroyed last: the assembler and the writer are gone before
    // the folder is deleted.
    TempHome home;
    const auto folder = home.home().getChildFile ("cache");
    CacheFileWriter writer;
    CacheFileAssembler assembler (folder, writer);
    std::mt19937 random (7);

    const auto track = makeTrack (0, 150);
    // With datagrams of at most 8192 bytes, more than 100000 bytes means at least 13 chunks,
    // enough for the shuffle to matter.
    ASSERT_GT (track.cacheFile.size(), 100000u);

    struct Case
    {
        std::string name;
        std::vector<uint8_t> bytes;
    };
    // The empty file still has to arrive and be created, so it depends on chunks() sending one
    // header without payload.
    const Case cases[] = {
        { "0123456789abcdef0123456789abcdef", track.cacheFile }, // a 32-character name fills the field
        { "tiny", { 1, 2, 3 } },
        { "empty", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        for (const auto& d : simDatagrams::shuffledWithDuplicates (simDatagrams::chunks (c.name, c.bytes), random, 3))
        {
            EXPECT_LE (d.size(), 8192u);
            assembler.handleChunk (d.data(), d.size());
        }

        // Files are written behind the assembler's back by the writer, so reading before it is
        // idle could find no file or half of one.
        writer.waitUntilIdle();
        juce::MemoryBlock stored;
        ASSERT_TRUE (folder.getChildFile (c.name).loadFileAsData (stored));
        EXPECT_EQ (std::vector<uint8_t> ((const uint8_t*) stored.getData(), (const uint8_t*) stored.getData() + stored.getSize()), c.bytes);
    }
}

TEST (DeckSim, ItsCacheFilesLoadWithTheViewersLoader)
{
    for (int index = 0; index < 6; ++index)
    {
        const auto track = makeTrack (index, 150);
        SCOPED_TRACE (track.title);
        // The last argument makes the stream read the track's bytes in place, so the track has to
        // outlive the stream.
        juce::MemoryInputStream in (track.cacheFile.data(), track.cacheFile.size(), false);
        CacheFileContents contents;
        ASSERT_TRUE (cacheFile::read (in, contents));
        EXPECT_EQ (contents.pairsPerColumn, 4);
        // One column for each 1/150 s: a track of 200 s would have 30000. The vertices checked
        // below come in twos, one pair to a column.
        EXPECT_EQ (contents.columnCount, (int32_t) std::lround (track.lengthSeconds * 150));
        EXPECT_EQ (contents.colours.size(), (std::size_t) contents.columnCount);
        EXPECT_EQ (cacheFile::buildVertices (contents).size(), (std::size_t) contents.columnCount * 2);
        EXPECT_GT (track.bpm, 60.0);
        EXPECT_FALSE (track.title.empty());
    }

    // titles differ, so each track has its own cache file name
    EXPECT_NE (makeTrack (0, 10).title, makeTrack (1, 10).title);
}

TEST (DeckSim, HostileDatagramsLeaveTheRecordsAndTheDiskAlone)
{
    TempHome home;
    // The cache folder lies one level below the home, so a file named ../escape would land inside
    // the temporary home, where the search at the end looks.
    const auto folder = home.home().getChildFile ("cache");
    CacheFileWriter writer;
    CacheFileAssembler assembler (folder, writer);
    DeckSlots decks;
    MetaSlots metas;
    std::mt19937 random (99);

    // With twelve kinds to draw from, each comes up about 1700 times.
    for (int i = 0; i < 20000; ++i)
    {
        const auto d = simDatagrams::hostile (random);
        // Has to come before the look at d[0], which an empty datagram does not have.
        ASSERT_FALSE (d.empty());
        if (d[0] == 3)
            assembler.handleChunk (d.data(), d.size());
        else if (d.size() <= 8192)
            storeRecordDatagram (d.data(), d.size(), decks, metas);
    }

    // The track records among these datagrams that decode carry the title "ghost" and deck 0 or 7,
    // so a title in a slot means a wrong deck number was taken.
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_TRUE (metas.copy (i).title.empty()) << "slot " << i;

    // nothing was written anywhere but plain files in the cache folder
    writer.waitUntilIdle();
    for (const auto& f : home.home().findChildFiles (juce::File::findFilesAndDirectories, true))
        EXPECT_EQ (f.getParentDirectory(), folder) << f.getFullPathName();
}
