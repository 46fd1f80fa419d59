/*
 * Checks the plain-text forms of played tracks: UTC timestamps, CSV and a one-line track text,
 * with the parsers that read the first two back. The writers are pinned to exact bytes first, so
 * later tests can use csvHeader and csvRecord to build their input. The reader is then given
 * damaged documents and must lose only the damaged records.
 */
#include "outputs/setlist/SetListText.h"
#include "text/TextFormat.h"

#include <gtest/gtest.h>

using namespace setListText;

TEST (SetListText, UtcTimestamps)
{
    EXPECT_EQ (utcTimestamp (0), "1970-01-01T00:00:00Z");
    EXPECT_EQ (utcTimestamp (1797282185), "2026-12-14T21:03:05Z");
}

TEST (SetListText, CsvQuotingFollowsRfc4180)
{
    const struct
    {
        // A comma, a quote, a CR or an LF makes the field quoted, with each inner quote doubled,
        // so a lone quote becomes four. Other text, UTF-8 included, stays bare.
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
    // No separator is added between records, as each ends with its own CRLF.
    EXPECT_EQ (csvDocument ({ track, track }), csvHeader() + csvRecord (track) + csvRecord (track));
}

TEST (SetListText, NowPlayingLine)
{
    const struct
    {
        // The dash appears only when both parts are there. Line breaks and tabs within a part turn
        // to spaces, so the result stays on one line.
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

TEST (SetListText, TheSetListReadsBackWhatItWrote)
{
    const std::vector<PlayedTrack> written = {
        { 1797282185, 1, "One, \"quoted\"", "A", "", 120.0 },
        { 1797282485, 2, "two\r\nlines", "", "Al,bum", 128.5 },
        { 1797282785, 1, "\xe6\x9d\xb1\xe4\xba\xac", "\"", ",", 0.0 },
        { 0, 2, "", "", "", 99.99 },
    };
    // The second entry holds a CRLF inside its title, so the reader can't split on line ends
    // before it has dealt with quotes.
    EXPECT_EQ (setListText::parseCsvDocument (setListText::csvDocument (written)), written);

    const auto header = setListText::csvHeader();
    const auto good = setListText::csvRecord (written[0]);
    const struct
    {
        const char* what;
        std::string text;
        // In the rows that add `good` to a bad record, the 1 is the good one: the bad record is
        // dropped whether it comes first or last, and reading goes on past it.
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
        const auto entries = setListText::parseCsvDocument (row.text);
        EXPECT_EQ (entries.size(), row.entries) << row.what;

        // Valid text passes cleanUtf8 unchanged, so equality shows that the title came back with
        // no bad bytes. The 0xff row still yields its entry; bad bytes alone don't reject a
        // record.
        for (const auto& e : entries)
            EXPECT_EQ (textFormat::cleanUtf8 (e.title), e.title) << row.what;
    }
}

TEST (SetListText, UtcTimestampsParseOnlyInTheirOneForm)
{
    EXPECT_EQ (setListText::parseUtcTimestamp ("2026-12-14T21:03:05Z"), std::optional<int64_t> (1797282185));
    EXPECT_EQ (setListText::parseUtcTimestamp ("1970-01-01T00:00:00Z"), std::optional<int64_t> (0));
    EXPECT_EQ (setListText::parseUtcTimestamp (setListText::utcTimestamp (1797282485)), std::optional<int64_t> (1797282485));

    // Besides wrong shapes, these hold values out of range (month 13, hour 24, day 0) and "+026",
    // which a general integer parser would take as 26.
    for (const char* bad : { "", "2026-12-14 21:03:05Z", "2026-12-14T21:03:05", "2026-12-14T21:03:05+01:00", "2026-13-14T21:03:05Z",
                             "2026-12-14T24:03:05Z", "2026-12-00T21:03:05Z", "2026-1a-14T21:03:05Z", "+026-12-14T21:03:05Z" })
        EXPECT_FALSE (setListText::parseUtcTimestamp (bad).has_value()) << bad;
}
