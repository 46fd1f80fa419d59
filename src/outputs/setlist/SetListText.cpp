/*
 * Writes set-list entries as CSV and reads them back. csvDocument() is built from csvHeader() and
 * csvRecord(), so a file grown record by record has the same form as a document made whole.
 * parseCsvDocument() undoes the quoting in one pass over the bytes and keeps records of six fields
 * whose time, deck and bpm are valid; their texts are cleaned rather than checked.
 */
#include "SetListText.h"

#include "text/TextFormat.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace setListText
{
namespace
{
std::string oneLine (const std::string& text)
{
    auto line = text;

    // Bytes from 0x80 up stay as they are, so UTF-8 characters are not torn apart.
    for (auto& c : line)
        if ((unsigned char) c < 0x20 || c == 0x7f)
            c = ' ';

    return line;
}
} // namespace

std::string utcTimestamp (int64_t unixSeconds)
{
    const auto t = (time_t) unixSeconds;
    std::tm parts {};

    // gmtime_r() fails when the year does not fit its field; the fallback is still a text that
    // parseUtcTimestamp() accepts.
    if (gmtime_r (&t, &parts) == nullptr)
        return "1970-01-01T00:00:00Z";

    char text[32];
    std::strftime (text, sizeof (text), "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::string csvField (std::string_view text)
{
    if (text.find_first_of (",\"\r\n") == std::string_view::npos)
        return std::string (text);

    // Say "hi" becomes "Say ""hi""".
    std::string out = "\"";

    for (const auto c : text)
    {
        if (c == '"')
            out += '"';

        out += c;
    }

    return out + "\"";
}

std::string csvHeader()
{
    return "playedAt,deck,title,artist,album,bpm\r\n";
}

std::string csvRecord (const PlayedTrack& t)
{
    return utcTimestamp (t.playedAt) + "," + std::to_string (t.deck) + "," + csvField (t.title) + "," + csvField (t.artist) + ","
        + csvField (t.album) + "," + textFormat::decimal (t.bpm) + "\r\n";
}

std::string csvDocument (const std::vector<PlayedTrack>& history)
{
    auto out = csvHeader();

    for (const auto& t : history)
        out += csvRecord (t);

    return out;
}

std::optional<int64_t> parseUtcTimestamp (std::string_view text)
{
    // exactly YYYY-MM-DDTHH:MM:SSZ
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' || text[19] != 'Z')
        return std::nullopt;

    // A character that is no digit gives -1, which the range checks below turn away: a month of
    // "1x" makes tm_mon -2. The fixed positions rely on the length check above.
    const auto number = [&] (std::size_t at, std::size_t digits) -> int {
        auto n = 0;

        for (std::size_t i = at; i < at + digits; ++i)
        {
            if (text[i] < '0' || text[i] > '9')
                return -1;

            n = n * 10 + (text[i] - '0');
        }

        return n;
    };

    // tm_year counts from 1900 and tm_mon from 0, so 2026-12 is stored as 126 and 11.
    std::tm t {};
    t.tm_year = number (0, 4) - 1900;
    t.tm_mon = number (5, 2) - 1;
    t.tm_mday = number (8, 2);
    t.tm_hour = number (11, 2);
    t.tm_min = number (14, 2);
    t.tm_sec = number (17, 2);

    if (t.tm_year < 0 || t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_mday > 31 || t.tm_hour < 0 || t.tm_hour > 23
        || t.tm_min < 0 || t.tm_min > 59 || t.tm_sec < 0 || t.tm_sec > 60)
        return std::nullopt;

    // timegm() reads the parts as UTC, where mktime() would apply the local time zone.
    return (int64_t) timegm (&t);
}

std::vector<PlayedTrack> parseCsvDocument (std::string_view text)
{
    // what follows the last line end is a record the writer did not finish
    const auto end = text.rfind ('\n');
    text = end == std::string_view::npos ? std::string_view() : text.substr (0, end + 1);

    std::vector<PlayedTrack> out;
    std::vector<std::string> fields;
    std::string field;
    // `inQuotes` holds between an opening and a closing quote, `quoted` from the opening quote to
    // the end of the field, and `broken` to the end of the record.
    auto quoted = false, inQuotes = false, broken = false;
    std::size_t i = 0;

    const auto endRecord = [&] {
        // A moved-from string has no specified content, so it is cleared before the next field.
        fields.push_back (std::move (field));
        field.clear();

        if (! broken && fields.size() == 6)
        {
            const auto at = parseUtcTimestamp (fields[0]);
            char* stop = nullptr;
            const auto bpm = std::strtod (fields[5].c_str(), &stop);

            // strtod() must have used the whole field: "12x" stops at the x. An empty field also
            // stops at the terminator, hence its own check, and isfinite() refuses "inf" and
            // "nan", which strtod() accepts.
            if (at && (fields[1] == "1" || fields[1] == "2") && ! fields[5].empty() && *stop == 0 && std::isfinite (bpm))
                out.push_back ({ *at, fields[1][0] - '0', textFormat::cleanUtf8 (fields[2]), textFormat::cleanUtf8 (fields[3]), textFormat::cleanUtf8 (fields[4]), bpm });
        }

        fields.clear();
        broken = quoted = false;
    };

    while (i < text.size())
    {
        const auto c = text[i++];

        // Commas and line ends are plain text in here, so a quoted title may span lines. In "a""b"
        // the second quote is followed by another, so one is kept and the field goes on; the last
        // one closes it, leaving a"b.
        if (inQuotes)
        {
            if (c != '"')
                field += c;
            else if (i < text.size() && text[i] == '"')
                field += text[i++]; // a doubled quote is one
            else
                inQuotes = false;
        }
        else if (c == '"' && field.empty() && ! quoted)
            inQuotes = quoted = true;
        else if (c == '"')
            broken = true; // a quote opens a field only at its start: the record is not ours
        else if (c == ',')
        {
            fields.push_back (std::move (field));
            field.clear();
            quoted = false;
        }
        else if (c == '\r' && i < text.size() && text[i] == '\n')
        {
            // Skips the LF, so that CRLF ends one record and not two.
            ++i;
            endRecord();
        }
        else if (c == '\n')
            endRecord();
        else
        {
            // "ab"c marks the record as broken; it is dropped at its line end, and reading goes on
            // with the next.
            broken = broken || quoted; // text after a closing quote
            field += c;
        }
    }

    return out; // the header has no timestamp: it is left out with the rest that does not parse
}

std::string nowPlayingLine (const std::string& title, const std::string& artist)
{
    const auto t = oneLine (title), a = oneLine (artist);

    if (t.empty() && a.empty())
        return {};

    if (a.empty())
        return t + "\n";

    if (t.empty())
        return a + "\n";

    return a + " - " + t + "\n";
}
} // namespace setListText
