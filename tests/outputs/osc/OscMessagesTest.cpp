/*
 * Checks how OSC messages are built and turned into bytes, and how tempo updates are thinned out
 * before they are sent. The encoding test takes messages from the oscMessages builders through
 * encodeOscMessage and compares them with wire bytes written by hand, both sides as hex so that
 * NULs show in a failure. The text test runs the cleaning step alone, then once through a track
 * message. The tempo test feeds a single gate a timed series of offers, so each row depends on
 * those before it.
 */
#include "outputs/osc/OscMessages.h"
#include "feed/DeckFeed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
// Copies the whole std::string, embedded NULs included, since the padding under test is made of
// them.
std::vector<uint8_t> bytes (const std::string& s)
{
    return { s.begin(), s.end() };
}

std::string hex (const std::vector<uint8_t>& b)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const auto c : b)
    {
        // The elements are unsigned, so the shift gives 0 to 15 even for bytes from 0x80 up: 0xf5
        // becomes "f5".
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}
} // namespace

TEST (OscEncoding, EachMessageIsItsAddressTypeTagsAndBigEndianArgumentsPaddedToFourBytes)
{
    TrackTexts texts { "Ti", "Artist", "" };
    const std::string nul (1, '\0');
    struct Row
    {
        const char* name;
        OscMessage message;
        std::string wire; // as bytes
    };
    // Each wire literal has its length spelled out, because a plain C string would stop at the
    // first NUL. For beat, "/beat" is 5 + 3 NULs and ",iif" is 4 + 4, which makes 16; then 1, 3
    // and 122.5 (0x42f50000) take 4 bytes each, 28 in all.
    const std::vector<Row> rows {
        { "/beat i i f", oscMessages::beat (1, 3, 122.5),
          std::string ("/beat\0\0\0,iif\0\0\0\0", 16) + std::string ("\0\0\0\x01\0\0\0\x03\x42\xf5\0\0", 12) },
        { "/deck/2/beat i f", oscMessages::deckBeat (2, 4, 120.0),
          std::string ("/deck/2/beat\0\0\0\0,if\0", 20) + std::string ("\0\0\0\x04\x42\xf0\0\0", 8) },
        { "/deck/1/tempo f", oscMessages::tempo (1, -1.0), std::string ("/deck/1/tempo\0\0\0,f\0\0\xbf\x80\0\0", 24) },
        { "/deck/1/play i", oscMessages::play (1, true), std::string ("/deck/1/play\0\0\0\0,i\0\0\0\0\0\x01", 24) },
        { "/deck/2/time f f", oscMessages::time (2, 1.0, 0.0),
          std::string ("/deck/2/time\0\0\0\0,ff\0\x3f\x80\0\0\0\0\0\0", 28) },
        { "/selected 0 for a deck that is none", oscMessages::selected (3), std::string ("/selected\0\0\0,i\0\0\0\0\0\0", 20) },
        // strings: a NUL always, then to four bytes ("Artist" is 6 + 2; "" is 4 NULs)
        { "/deck/1/track s s s", oscMessages::track (1, texts),
          std::string ("/deck/1/track\0\0\0,sss\0\0\0\0Ti\0\0Artist\0\0\0\0\0\0", 40) },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto encoded = encodeOscMessage (row.message);
        EXPECT_EQ (encoded.size() % 4, 0u);
        EXPECT_EQ (hex (encoded), hex (bytes (row.wire)));
    }

    // An empty result is how the encoder refuses a message: here no address, a NUL inside the
    // address, and an argument with an unknown type tag.
    EXPECT_TRUE (encodeOscMessage ({ "", {} }).empty());
    EXPECT_TRUE (encodeOscMessage ({ std::string ("/a\0b", 4), {} }).empty());
    EXPECT_TRUE (encodeOscMessage ({ "/a", { OscArgument { 'x', 0, 0.0f, {} } } }).empty());
}

TEST (OscText, ControlCharactersGoAndLongTextsAreCutAt255BytesOnACharacterBoundary)
{
    const std::string e = "\xc3\xa9";            // é, 2 bytes
    const std::string note = "\xe2\x99\xab";     // ♫, 3 bytes
    const std::string clef = "\xf0\x9d\x84\x9e"; // 𝄞, 4 bytes
    struct Row
    {
        const char* name;
        std::string in, out;
    };
    // The limit counts the bytes left after removal. 254 + 2 would be 256, so the é goes and 254
    // remain; 252 + 3 is exactly 255, so the ♫ stays and the b goes. The control character row's
    // length of 11 takes in the literal's own closing NUL, and that literal is split after \x7f
    // because the e would otherwise be read as a further hex digit.
    const std::vector<Row> rows {
        { "plain", "Title", "Title" },
        { "UTF-8 kept as received", "Caf" + e + " " + note + clef, "Caf" + e + " " + note + clef },
        { "tabs, newlines, NUL and DEL removed", std::string ("a\tb\nc\0d\x7f"
                                                              "e\x1f",
                                                              11),
          "abcde" },
        { "bytes that are no UTF-8 are passed on", "\xff\xfe"
                                                   "x",
          "\xff\xfe"
          "x" },
        { "255 bytes kept whole", std::string (255, 'a'), std::string (255, 'a') },
        { "256 cut to 255", std::string (256, 'a'), std::string (255, 'a') },
        { "a 2-byte character across 255 goes whole", std::string (254, 'a') + e, std::string (254, 'a') },
        { "a 3-byte character ending at 255 stays", std::string (252, 'a') + note + "b", std::string (252, 'a') + note },
        { "a 4-byte character across 255 goes whole", std::string (253, 'a') + clef, std::string (253, 'a') },
        { "removed characters do not count", std::string (300, '\n') + std::string (255, 'b') + "c", std::string (255, 'b') },
        { "empty", "", "" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EXPECT_EQ (hex (bytes (oscMessages::cleanText (row.in))), hex (bytes (row.out)));
    }

    // what goes on the wire: the cut text, a NUL, padding to four
    const auto message = oscMessages::track (1, { std::string (400, 'x'), "", "" });
    // The address is 13 bytes padded to 16, ",sss" with its NULs is 8, the cut title is 255 + 1,
    // and each empty string is 4: 288 in all.
    EXPECT_EQ (encodeOscMessage (message).size(), 16u + 8u + 256u + 4u + 4u);
}

TEST (OscAddresses, OnlyDeckTimeIsATimeMessage)
{
    EXPECT_TRUE (oscMessages::isTimeAddress ("/deck/1/time"));
    EXPECT_TRUE (oscMessages::isTimeAddress ("/deck/2/time"));
    // Matches the time address as far as "/deck/1/t", so a test on the start of the address would
    // not be enough.
    EXPECT_FALSE (oscMessages::isTimeAddress ("/deck/1/tempo"));
    EXPECT_FALSE (oscMessages::isTimeAddress ("/time"));
    EXPECT_FALSE (oscMessages::isTimeAddress ("/beat"));
}

TEST (TempoGate, SendsTheFirstValueThenChangesOfAHundredthAtMostTenTimesASecond)
{
    // Infinity stands for "nothing is held back", so no wake-up is needed.
    constexpr auto never = std::numeric_limits<double>::infinity();

    struct Row
    {
        double bpm, now;
        bool sends;
        double heldUntil; // when the value held back may go: the sender's wake-up for it
    };
    // a stream of offers as the sender makes them, every few milliseconds
    const std::vector<Row> rows {
        { 122.60, 10.000, true, never },   // the first
        { 122.60, 10.004, false, never },  // the same
        { 122.605, 10.200, false, never }, // under a hundredth
        { 122.61, 10.300, true, never },   // a hundredth (in binary a hair under)
        { 124.00, 10.320, false, 10.400 }, // held back: 0.1 s since the last...
        { 125.00, 10.396, false, 10.400 },
        { 125.00, 10.400, true, never }, // ...then the latest value
        { 125.00, 10.600, false, never },
        { 124.995, 10.700, false, never },
        { 0.0, 10.800, true, never }, // a deck without a tempo says so
        { std::nan (""), 11.0, false, never },
    };

    // One gate for all rows: it compares with the last value sent, not the last one offered.
    // 122.61 goes at 10.300, so 124.00 at 10.320 must wait until 10.400; by then 125.00 has
    // replaced it, and 124.00 is never sent.
    TempoGate gate;

    for (const auto& row : rows)
    {
        // The offer comes first because heldUntil is asked about the state it leaves: once a value
        // is sent, that same value is no longer waiting.
        EXPECT_EQ (gate.offer (row.bpm, row.now), row.sends) << row.bpm << " at " << row.now;
        EXPECT_DOUBLE_EQ (gate.heldUntil (row.bpm), row.heldUntil) << row.bpm << " at " << row.now;
    }
}
