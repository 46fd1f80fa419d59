/*
 * Builds whole datagrams, a type byte followed by a MessagePack map, and passes them through
 * storeRecordDatagram into a pair of slot stores. Type 1 fills a Deck and type 2 a Meta, and the
 * "Deck" value inside the body picks the slot: deck 1 goes to index 0, deck 2 to index 1. The
 * tests then copy the slots back to see what was written. A record replaces its slot whole,
 * whereas a rejected datagram returns false and leaves both stores as they were.
 */
#include "protocol/RecordDecoding.h"
#include "support/MsgPackBytes.h"

#include <gtest/gtest.h>

namespace
{
const Bytes float64_1_5 { 0xcb, 0x3f, 0xf8, 0, 0, 0, 0, 0, 0 };
const Bytes float32_0_25 { 0xca, 0x3e, 0x80, 0x00, 0x00 };

// Exact comparison is intended even for the floating-point fields, as the test values are exactly
// representable. A field added to Deck has to be added here too, or the whole-record checks will
// not notice it. GoogleTest's templates cannot find an operator in this unnamed namespace by
// argument lookup, which is why the tests write EXPECT_TRUE (a == b).
bool operator== (const Deck& a, const Deck& b)
{
    return a.pitch == b.pitch && a.position == b.position && a.position2 == b.position2
        && a.normalizedPosition == b.normalizedPosition && a.bpm == b.bpm && a.length == b.length
        && a.eqLow == b.eqLow && a.eqMid == b.eqMid && a.eqHigh == b.eqHigh
        && a.deck == b.deck && a.beat == b.beat;
}

bool operator== (const Meta& a, const Meta& b)
{
    return a.deck == b.deck && a.title == b.title && a.artist == b.artist && a.album == b.album
        && a.filePath == b.filePath;
}

// Holds both stores because storeRecordDatagram takes the two together, whichever type the
// datagram has. A test can thus also check that the other store stayed untouched.
struct Slots
{
    DeckSlots decks;
    MetaSlots metas;

    bool store (const Bytes& d) { return storeRecordDatagram (d.data(), d.size(), decks, metas); }
};

// The deck number is written as a raw byte, so it has to be a value that MessagePack encodes in
// one byte, such as 1 or 2. The fields use different number encodings on purpose: 0xcc 0xc8 is
// 200, 0xcd 0x01 0x00 is 256 and 0xff is -1.
Bytes fullDeckMap (uint8_t deck)
{
    return fixmap ({ { "Pitch", float64_1_5 },
                     { "Position", { 0x10 } },
                     { "Position2", { 0x11 } },
                     { "NormalizedPosition", float64_1_5 },
                     { "BPM", { 0xcc, 0xc8 } },
                     { "Length", { 0xcd, 0x01, 0x00 } },
                     { "EQLow", float32_0_25 },
                     { "EQMid", { 0x01 } },
                     { "EQHigh", { 0xff } },
                     { "Deck", { deck } },
                     { "Beat", { 0x03 } } });
}
} // namespace

TEST (RecordDecoding, DeckStateFillsEveryField)
{
    Slots s;
    ASSERT_TRUE (s.store (datagram (1, fullDeckMap (1))));

    const auto d = s.decks.copy (0);
    EXPECT_EQ (d.pitch, 1.5);
    EXPECT_EQ (d.position, 16.0);
    EXPECT_EQ (d.position2, 17.0);
    EXPECT_EQ (d.normalizedPosition, 1.5);
    EXPECT_EQ (d.bpm, 200.0);
    EXPECT_EQ (d.length, 256.0);
    EXPECT_EQ (d.eqLow, 0.25f);
    EXPECT_EQ (d.eqMid, 1.0f);
    EXPECT_EQ (d.eqHigh, -1.0f);
    EXPECT_EQ (d.deck, 1);
    EXPECT_EQ (d.beat, 3);
    EXPECT_TRUE (s.decks.copy (1) == Deck {});
}

TEST (RecordDecoding, TrackInfoFillsEveryText)
{
    Slots s;
    // The header 0xa6 counts bytes, not characters: the accented letter takes two, so five
    // characters make six bytes.
    const Bytes title { 0xa6, 'C', 'a', 'f', 0xc3, 0xa9, '!' }; // UTF-8 bytes kept as sent
    ASSERT_TRUE (s.store (datagram (2, fixmap ({ { "Deck", { 0x02 } }, { "Title", title }, { "Artist", fixstr ("Ann") }, { "Album", fixstr ("Alb") }, { "FilePath", fixstr ("/m/a.mp3") } }))));

    EXPECT_TRUE (s.metas.copy (1) == (Meta { 2, "Caf\xc3\xa9!", "Ann", "Alb", "/m/a.mp3" }));
    EXPECT_TRUE (s.metas.copy (0) == Meta {});
}

TEST (RecordDecoding, DeckNumberSelectsTheSlotOrDropsTheRecord)
{
    struct Case
    {
        const char* name;
        Bytes deckValue;
        int expectedSlot; // -1: dropped
    };

    // The number is converted by the int32 reader before the range check. So 2.9 becomes 2, and
    // 2^32 + 2 loses its high bits and also becomes 2. The string "2" and nil both read as 0,
    // which selects no slot.
    const std::vector<Case> cases {
        { "1", { 0x01 }, 0 },
        { "2", { 0x02 }, 1 },
        { "0", { 0x00 }, -1 },
        { "3", { 0x03 }, -1 },
        { "-1", { 0xff }, -1 },
        { "2.0 as float 64", { 0xcb, 0x40, 0x00, 0, 0, 0, 0, 0, 0 }, 1 },
        { "2.9 truncates to 2", { 0xcb, 0x40, 0x07, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33 }, 1 },
        { "2^32 + 2 keeps its low bits", { 0xcf, 0, 0, 0, 1, 0, 0, 0, 2 }, 1 },
        { "\"2\" as a string", fixstr ("2"), -1 },
        { "nil", { 0xc0 }, -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // The same body goes out under both type bytes. It carries both "Beat" and "Title", so a
        // record that landed in the wrong store would be visible there.
        for (const uint8_t type : { 1, 2 })
        {
            Slots s;
            const auto stored = s.store (datagram (type, fixmap ({ { "Deck", c.deckValue }, { "Beat", { 0x04 } }, { "Title", fixstr ("t") } })));
            EXPECT_EQ (stored, c.expectedSlot >= 0);

            // Looks beyond the expected slot, so a write to a neighbouring index, or one made for
            // a dropped record, is caught as well.
            for (size_t slot = 0; slot < 4; ++slot)
            {
                const bool filled = static_cast<int> (slot) == c.expectedSlot;
                EXPECT_EQ (s.decks.copy (slot).beat, (filled && type == 1) ? 4 : 0) << "slot " << slot;
                EXPECT_EQ (s.metas.copy (slot).title, (filled && type == 2) ? "t" : "") << "slot " << slot;
            }
        }
    }
}

TEST (RecordDecoding, MissingAndMistypedKeysResetTheirFields)
{
    Slots s;
    ASSERT_TRUE (s.store (datagram (1, fullDeckMap (2))));
    ASSERT_TRUE (s.store (datagram (2, fixmap ({ { "Deck", { 0x01 } }, { "Title", fixstr ("T") }, { "Artist", fixstr ("A") }, { "Album", fixstr ("B") } }))));

    // A later datagram replaces the slot whole: what it leaves out goes back to 0 or empty.
    ASSERT_TRUE (s.store (datagram (1, fixmap ({ { "Deck", { 0x02 } }, { "Beat", { 0xd1, 0x00, 0x03 } }, { "BPM", fixstr ("128") } }))));
    // The title arrives as binary data rather than a string, which reads as empty text and does
    // not keep the earlier "T". "Album" is left out and must lose its "B".
    ASSERT_TRUE (s.store (datagram (2, fixmap ({ { "Deck", { 0x01 } }, { "Title", { 0xc4, 0x01, 'X' } }, { "Artist", fixstr ("A2") } }))));

    // Starts from a default Deck and sets the two fields that the later datagram supplied. The
    // pitch of 1.5 from the first datagram must be gone, and the BPM sent as the string "128"
    // counts as 0.
    Deck expected;
    expected.deck = 2;
    expected.beat = 3;
    EXPECT_TRUE (s.decks.copy (1) == expected);
    EXPECT_TRUE (s.metas.copy (0) == (Meta { 1, "", "A2", "", "" }));
}

TEST (RecordDecoding, BeatReadsTheSameFromEveryNumericType)
{
    for (const auto& beat : std::vector<Bytes> { { 0x03 }, { 0xcc, 0x03 }, { 0xd1, 0x00, 0x03 }, { 0xca, 0x40, 0x40, 0x00, 0x00 } })
    {
        Slots s;
        ASSERT_TRUE (s.store (datagram (1, fixmap ({ { "Deck", { 0x01 } }, { "Beat", beat } }))));
        EXPECT_EQ (s.decks.copy (0).beat, 3);
    }
}

TEST (RecordDecoding, TrailingBytesAreIgnored)
{
    Slots s;
    auto d = datagram (1, fixmap ({ { "Deck", { 0x01 } }, { "Beat", { 0x02 } } }));
    d.insert (d.end(), { 0xc1, 0xde, 0xad });
    ASSERT_TRUE (s.store (d));
    EXPECT_EQ (s.decks.copy (0).beat, 2);
}

TEST (RecordDecoding, BadDatagramsChangeNothingAndDoNotAffectTheNext)
{
    // The cut-short map already holds a complete "Deck" of 1 before it breaks off in its second
    // key. It must still store nothing, so a record may not be written while its body is being
    // parsed.
    const std::vector<std::pair<const char*, Bytes>> bad {
        { "type byte alone (deck)", { 0x01 } },
        { "type byte alone (meta)", { 0x02 } },
        { "map cut short", datagram (1, { 0x82, 0xa4, 'D', 'e', 'c', 'k', 0x01, 0xa4, 'B' }) },
        { "not MessagePack", datagram (1, { 0xc1, 0x01 }) },
        { "body is an array", datagram (1, { 0x92, 0x01, 0x02 }) },
        { "body is a number", datagram (2, { 0x01 }) },
        { "body is a string", datagram (2, fixstr ("Deck")) },
        { "map without Deck", datagram (2, fixmap ({ { "Title", fixstr ("x") } })) },
        { "request echo", { 0x09 } },
        { "chunk type is not a record", datagram (3, fixmap ({ { "Deck", { 0x01 } } })) },
        { "unknown type", datagram (0x81, fixmap ({ { "Deck", { 0x01 } } })) },
    };

    for (const auto& [name, bytes] : bad)
    {
        SCOPED_TRACE (name);
        // Both stores are filled for deck 1 first. Empty slots would not show whether a bad
        // datagram had cleared or reset a record.
        Slots s;
        ASSERT_TRUE (s.store (datagram (1, fixmap ({ { "Deck", { 0x01 } }, { "Beat", { 0x01 } } }))));
        ASSERT_TRUE (s.store (datagram (2, fixmap ({ { "Deck", { 0x01 } }, { "Title", fixstr ("before") } }))));

        EXPECT_FALSE (s.store (bytes));
        EXPECT_EQ (s.decks.copy (0).beat, 1);
        EXPECT_EQ (s.metas.copy (0).title, "before");

        // The next well-formed datagram is decoded as if nothing had happened.
        EXPECT_TRUE (s.store (datagram (1, fixmap ({ { "Deck", { 0x01 } }, { "Beat", { 0x02 } } }))));
        EXPECT_EQ (s.decks.copy (0).beat, 2);
    }

    // An empty datagram has no type byte to read, so the length has to be checked before the null
    // pointer is used.
    Slots s;
    EXPECT_FALSE (storeRecordDatagram (nullptr, 0, s.decks, s.metas));
}
