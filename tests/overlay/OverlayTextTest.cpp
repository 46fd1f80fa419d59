/*
 * Pins, byte for byte, the text that overlayText makes and reads: JSON, cleaned UTF-8, UTC
 * timestamps, CSV and a one-line track text. Small helpers are tested alone, and other tests cover
 * the documents and messages that nest their results. The CSV tests go both ways: what csvDocument
 * writes must parse back equal, and damaged text must lose only the damaged records. PlayedTrack
 * values are filled by position as time, deck, title, artist, album and BPM.
 */
#include "overlay/OverlayText.h"

#include <gtest/gtest.h>

using namespace overlayText;

TEST (OverlayText, JsonStringsOfOddTexts)
{
    const struct
    {
        std::string in, json;
    } rows[] = {
        { "", "\"\"" },
        { "plain", "\"plain\"" },
        { "say \"hi\"", "\"say \\\"hi\\\"\"" },
        { "back\\slash", "\"back\\\\slash\"" },
        { "line\nbreak\r\ttab", "\"line\\nbreak\\r\\ttab\"" },
        { std::string ("nul\0bell\x07", 9) + "\x1f\x7f", "\"nul\\u0000bell\\u0007\\u001f\\u007f\"" },
        { "</script>", "\"</script>\"" },
        // non-Latin text passes as its UTF-8 bytes
        { "\xe6\x9d\xb1\xe4\xba\xac \xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0 \xf0\x9f\x8e\xb5", "\"\xe6\x9d\xb1\xe4\xba\xac \xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0 \xf0\x9f\x8e\xb5\"" },
    };

    for (const auto& row : rows)
        EXPECT_EQ (jsonString (row.in), row.json) << row.in;
}

TEST (OverlayText, CleanTextKeepsValidUtf8AndReplacesEveryBadByte)
{
    // U+FFFD, the replacement character, as UTF-8.
    const std::string fffd = "\xef\xbf\xbd";
    const struct
    {
        // One replacement stands for each bad byte, not for each bad sequence: ED A0 80 would
        // decode to U+D800, a surrogate, and gives three. The "b" after 0xff is a separate literal
        // because the hex escape would take it as another digit.
        std::string in, out;
    } rows[] = {
        { "abc", "abc" },
        { "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5" },
        { std::string ("a\xff") + "b", "a" + fffd + "b" },
        { "\xc3", fffd },                                  // cut short at the end
        { "\xc3(", fffd + "(" },                           // a missing continuation
        { "\xc0\xaf", fffd + fffd },                       // overlong '/'
        { "\xe0\x80\xaf", fffd + fffd + fffd },            // overlong, three bytes
        { "\xed\xa0\x80", fffd + fffd + fffd },            // a UTF-16 surrogate
        { "\xf4\x90\x80\x80", fffd + fffd + fffd + fffd }, // beyond U+10FFFF
        { "\x80", fffd },                                  // a lone continuation
    };

    for (const auto& row : rows)
        EXPECT_EQ (cleanText (row.in), row.out) << row.in;
}

TEST (OverlayText, NumbersAndTimes)
{
    EXPECT_EQ (jsonNumber (0.0), "0.0");
    EXPECT_EQ (jsonNumber (-0.0), "0.0");
    EXPECT_EQ (jsonNumber (123.0), "123.0");
    // Rounded to three decimals, with trailing zeros dropped down to one: 123.0 keeps its .0 and
    // -1.5 gains nothing.
    EXPECT_EQ (jsonNumber (123.4567), "123.457");
    EXPECT_EQ (jsonNumber (-1.5), "-1.5");
    EXPECT_EQ (jsonNumber (std::numeric_limits<double>::quiet_NaN()), "0.0");
    EXPECT_EQ (jsonNumber (std::numeric_limits<double>::infinity()), "0.0");
    EXPECT_EQ (jsonNumber (1.0e300), "0.0");

    EXPECT_EQ (utcTimestamp (0), "1970-01-01T00:00:00Z");
    // 1797282185 is 20801 days of 86400 s plus 75785 s, and 75785 s is 21 h 3 min 5 s.
    EXPECT_EQ (utcTimestamp (1797282185), "2026-12-14T21:03:05Z");
}

TEST (OverlayText, CsvQuotingFollowsRfc4180)
{
    const struct
    {
        // A CR or LF alone is enough to quote a field, and it stays in the field as it is rather
        // than being escaped.
        std::string in, out;
    } rows[] = {
        { "", "" },
        { "plain text", "plain text" },
        { "a,b", "\"a,b\"" },
        { "say \"hi\"", "\"say \"\"hi\"\"\"" },
        { "two\nlines", "\"two\nlines\"" },
        { "cr\rhere", "\"cr\rhere\"" },
        { "\"", "\"\"\"\"" },
        { "\xe6\x9d\xb1\xe4\xba\xac", "\xe6\x9d\xb1\xe4\xba\xac" },
    };

    for (const auto& row : rows)
        EXPECT_EQ (csvField (row.in), row.out) << row.in;

    const PlayedTrack track { 1797282185, 2, "Title, with comma", "The \"Artist\"", "", 123.45 };
    EXPECT_EQ (csvHeader(), "playedAt,deck,title,artist,album,bpm\r\n");
    EXPECT_EQ (csvRecord (track), "2026-12-14T21:03:05Z,2,\"Title, with comma\",\"The \"\"Artist\"\"\",,123.45\r\n");
    EXPECT_EQ (csvDocument ({ track, track }), csvHeader() + csvRecord (track) + csvRecord (track));
}

TEST (OverlayText, StateHistoryAndMessages)
{
    DeckView one { 1, "T\"1", "A1", "Al1", 120.0, 10.5, 100.25, true, 3 };
    DeckView two;
    two.deck = 2;
    const PlayedTrack played { 1797282185, 1, "T", "", "", 128.0 };

    EXPECT_EQ (historyJson ({}), "[]");
    EXPECT_EQ (historyJson ({ played }),
               "[{\"playedAt\": \"2026-12-14T21:03:05Z\", \"deck\": 1, \"title\": \"T\", \"artist\": \"\", \"album\": \"\", \"bpm\": 128.0}]");

    // The first two arguments are the selected deck and the one playing now; they differ here so
    // that a swap would show.
    const auto state = stateJson (2, 1, one, two, { played });
    EXPECT_EQ (state,
               "{\"selected\": 2, \"now\": 1, \"decks\": ["
               "{\"deck\": 1, \"title\": \"T\\\"1\", \"artist\": \"A1\", \"album\": \"Al1\", \"bpm\": 120.0, \"elapsed\": 10.5, \"remaining\": 100.25, \"playing\": true, \"beat\": 3}, "
               "{\"deck\": 2, \"title\": \"\", \"artist\": \"\", \"album\": \"\", \"bpm\": 0.0, \"elapsed\": 0.0, \"remaining\": 0.0, \"playing\": false, \"beat\": 0}], "
               "\"history\": "
                   + historyJson ({ played }) + "}");
    // The type member is put in front of the state's own members, so the state isn't nested as an
    // object inside the message.
    EXPECT_EQ (stateMessage (state), "{\"type\": \"state\", " + state.substr (1));
    EXPECT_EQ (beatMessage (2, 4), "{\"type\": \"beat\", \"deck\": 2, \"beat\": 4}");
    EXPECT_EQ (timeMessage (1, 1.25, 2.0), "{\"type\": \"time\", \"deck\": 1, \"elapsed\": 1.25, \"remaining\": 2.0}");
}

TEST (OverlayText, NowPlayingLine)
{
    const struct
    {
        // With one part missing the other stands alone, without the dash; with both missing the
        // result is empty, without even a line end.
        std::string title, artist, line;
    } rows[] = {
        { "Title", "Artist", "Artist - Title\n" },
        { "Title", "", "Title\n" },
        { "", "Artist", "Artist\n" },
        { "", "", "" },
        { "Two\nlines", "Tab\tbed", "Tab bed - Two lines\n" },
    };

    for (const auto& row : rows)
        EXPECT_EQ (nowPlayingLine (row.title, row.artist), row.line) << row.title;
}

TEST (OverlayText, TheSetListReadsBackWhatItWrote)
{
    // Entries that are hard to read back: quotes, commas and a CRLF inside fields, and a last one
    // whose time 0 and empty texts are still valid values.
    const std::vector<PlayedTrack> written = {
        { 1797282185, 1, "One, \"quoted\"", "A", "", 120.0 },
        { 1797282485, 2, "two\r\nlines", "", "Al,bum", 128.5 },
        { 1797282785, 1, "\xe6\x9d\xb1\xe4\xba\xac", "\"", ",", 0.0 },
        { 0, 2, "", "", "", 99.99 },
    };
    EXPECT_EQ (overlayText::parseCsvDocument (overlayText::csvDocument (written)), written);

    const auto header = overlayText::csvHeader();
    const auto good = overlayText::csvRecord (written[0]);
    const struct
    {
        const char* what;
        std::string text;
        // A last line without its line end isn't counted. In the row cut inside quotes, the final
        // CRLF belongs to the open field, so that record never ended.
        std::size_t entries;
    } rows[] = {
        { "empty", "", 0 },
        { "the header alone", header, 0 },
        { "line ends of another program", "playedAt,deck,title,artist,album,bpm\n2026-12-14T21:03:05Z,1,T,A,,120\n", 1 },
        { "a last line cut short", header + good + "2026-12-14T21:03:05Z,1,Cut", 1 },
        { "cut inside a quoted line end", header + good + "2026-12-14T21:03:05Z,2,\"two\r\n", 1 },
        { "a field short", header + "2026-12-14T21:03:05Z,1,T,A,120\r\n" + good, 1 },
        { "a field over", header + "2026-12-14T21:03:05Z,1,T,A,,120,x\r\n" + good, 1 },
        { "deck 3", header + "2026-12-14T21:03:05Z,3,T,A,,120\r\n" + good, 1 },
        { "no time", header + "yesterday,1,T,A,,120\r\n" + good, 1 },
        { "a BPM that is no number", header + "2026-12-14T21:03:05Z,1,T,A,,fast\r\n" + good, 1 },
        { "an empty BPM", header + "2026-12-14T21:03:05Z,1,T,A,,\r\n" + good, 1 },
        { "a quote inside a bare field", header + "2026-12-14T21:03:05Z,1,T\"x,A,,120\r\n" + good, 1 },
        { "text after a closing quote", header + "2026-12-14T21:03:05Z,1,\"T\"x,A,,120\r\n" + good, 1 },
        { "bytes that are not UTF-8", header + "2026-12-14T21:03:05Z,1,\xff,A,,120\r\n", 1 },
    };

    for (const auto& row : rows)
    {
        const auto entries = overlayText::parseCsvDocument (row.text);
        EXPECT_EQ (entries.size(), row.entries) << row.what;

        // The 0xff title is kept as an entry but must come back cleaned; cleanText leaves valid
        // text alone, so it can serve as the check.
        for (const auto& e : entries)
            EXPECT_EQ (overlayText::cleanText (e.title), e.title) << row.what;
    }
}

TEST (OverlayText, UtcTimestampsParseOnlyInTheirOneForm)
{
    EXPECT_EQ (overlayText::parseUtcTimestamp ("2026-12-14T21:03:05Z"), std::optional<int64_t> (1797282185));
    EXPECT_EQ (overlayText::parseUtcTimestamp ("1970-01-01T00:00:00Z"), std::optional<int64_t> (0));
    EXPECT_EQ (overlayText::parseUtcTimestamp (overlayText::utcTimestamp (1797282485)), std::optional<int64_t> (1797282485));

    // The one form is 20 characters ending in Z. A space for the T, a missing Z or an offset is
    // refused, and so is a letter or a sign where a digit belongs.
    for (const char* bad : { "", "2026-12-14 21:03:05Z", "2026-12-14T21:03:05", "2026-12-14T21:03:05+01:00", "2026-13-14T21:03:05Z",
                             "2026-12-14T24:03:05Z", "2026-12-00T21:03:05Z", "2026-1a-14T21:03:05Z", "+026-12-14T21:03:05Z" })
        EXPECT_FALSE (overlayText::parseUtcTimestamp (bad).has_value()) << bad;
}
