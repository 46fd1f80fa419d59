/*
 * Builds the overlay's JSON, CSV and plain text from deck views and played tracks, and reads CSV
 * set lists back into tracks. Larger texts are put together from smaller ones: stateJson() embeds
 * historyJson(), and csvDocument() joins csvHeader() with a csvRecord() per track. Texts pass
 * through jsonString() or csvField(), which escape but do not check the encoding, so JSON is valid
 * UTF-8 only if the texts went through cleanText() before. parseCsvDocument() does that for what
 * it reads. The functions share no state.
 */
#include "OverlayText.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace overlayText
{
namespace
{
constexpr const char* replacement = "\xef\xbf\xbd";

// the length of the well-formed UTF-8 sequence at `i`, or 0 (RFC 3629's table)
std::size_t sequenceLength (std::string_view s, std::size_t i)
{
    // Without the cast, bytes from 0x80 up would compare as negative numbers where char is signed.
    const auto byte = [&] (std::size_t k) { return (unsigned char) s[k]; };
    const auto b0 = byte (i);
    const auto left = s.size() - i;
    // The length test comes first, so a sequence cut off by the end of the text fails without a
    // read past it.
    const auto tail = [&] (std::size_t k, unsigned char low = 0x80, unsigned char high = 0xbf) {
        return k < left && byte (i + k) >= low && byte (i + k) <= high;
    };

    if (b0 < 0x80)
        return 1;
    if (b0 >= 0xc2 && b0 <= 0xdf)
        return tail (1) ? 2 : 0;
    // A second byte below 0xa0 would encode a value under U+0800, which has a shorter form; 0xf0
    // below has the same limit at 0x90.
    if (b0 == 0xe0)
        return tail (1, 0xa0) && tail (2) ? 3 : 0;
    if ((b0 >= 0xe1 && b0 <= 0xec) || b0 == 0xee || b0 == 0xef)
        return tail (1) && tail (2) ? 3 : 0;
    if (b0 == 0xed) // no surrogates
        return tail (1, 0x80, 0x9f) && tail (2) ? 3 : 0;
    if (b0 == 0xf0)
        return tail (1, 0x90) && tail (2) && tail (3) ? 4 : 0;
    if (b0 >= 0xf1 && b0 <= 0xf3)
        return tail (1) && tail (2) && tail (3) ? 4 : 0;
    // Unicode ends at U+10FFFF, which is f4 8f bf bf, so a second byte above 0x8f is refused.
    if (b0 == 0xf4)
        return tail (1, 0x80, 0x8f) && tail (2) && tail (3) ? 4 : 0;
    // Reached by a continuation byte without a lead (80 to bf), by c0 and c1, which could only
    // start overlong forms, and by f5 to ff.
    return 0;
}

void appendDeck (std::string& out, const DeckView& d)
{
    out += "{\"deck\": " + std::to_string (d.deck);
    out += ", \"title\": " + jsonString (d.title);
    out += ", \"artist\": " + jsonString (d.artist);
    out += ", \"album\": " + jsonString (d.album);
    out += ", \"bpm\": " + jsonNumber (d.bpm);
    out += ", \"elapsed\": " + jsonNumber (d.elapsed);
    out += ", \"remaining\": " + jsonNumber (d.remaining);
    // The std::string is needed: two character pointers cannot be added.
    out += std::string (", \"playing\": ") + (d.playing ? "true" : "false");
    out += ", \"beat\": " + std::to_string (d.beat) + "}";
}

void appendTrack (std::string& out, const PlayedTrack& t)
{
    out += "{\"playedAt\": " + jsonString (utcTimestamp (t.playedAt));
    out += ", \"deck\": " + std::to_string (t.deck);
    out += ", \"title\": " + jsonString (t.title);
    out += ", \"artist\": " + jsonString (t.artist);
    out += ", \"album\": " + jsonString (t.album);
    out += ", \"bpm\": " + jsonNumber (t.bpm) + "}";
}

// Replaces byte for byte, so CR LF becomes two spaces; bytes of multi-byte characters are 0x80 or
// more and stay as they are.
std::string oneLine (const std::string& text)
{
    auto line = text;

    for (auto& c : line)
        if ((unsigned char) c < 0x20 || c == 0x7f)
            c = ' ';

    return line;
}
} // namespace

std::string cleanText (std::string_view bytes)
{
    std::string out;
    out.reserve (bytes.size());

    for (std::size_t i = 0; i < bytes.size();)
    {
        if (const auto n = sequenceLength (bytes, i); n > 0)
        {
            out.append (bytes.substr (i, n));
            i += n;
        }
        else
        {
            // Moving on by one byte lets a good character right after a broken sequence survive:
            // e2 82 41 gives two replacements, then "A".
            out += replacement;
            ++i;
        }
    }

    return out;
}

std::string jsonString (std::string_view utf8)
{
    std::string out = "\"";

    for (const auto c : utf8)
    {
        switch (c)
        {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // The cast keeps UTF-8 bytes out of this branch; as negative chars they would pass
                // for control characters.
                if ((unsigned char) c < 0x20 || c == 0x7f)
                {
                    // Six characters and the terminator need seven bytes.
                    char escaped[8];
                    std::snprintf (escaped, sizeof (escaped), "\\u%04x", (unsigned) (unsigned char) c);
                    out += escaped;
                }
                else
                {
                    out += c;
                }
        }
    }

    return out + "\"";
}

std::string jsonNumber (double value)
{
    // JSON has no NaN or infinity, and the limit keeps the "%.3f" text to 18 characters at most,
    // well inside the buffer.
    if (! std::isfinite (value) || std::abs (value) > 1.0e12)
        return "0.0";

    char text[48];
    std::snprintf (text, sizeof (text), "%.3f", value);
    std::string s (text);

    // Drops trailing zeros but stops at the one after the point: "120.500" becomes "120.5" and
    // "120.000" becomes "120.0".
    while (s.size() > 1 && s.back() == '0' && s[s.size() - 2] != '.')
        s.pop_back();

    // Small negatives round to a signed zero: -0.0004 prints as "-0.000" and is trimmed to "-0.0".
    return s == "-0.0" ? "0.0" : s;
}

std::string utcTimestamp (int64_t unixSeconds)
{
    const auto t = (time_t) unixSeconds;
    std::tm parts {};

    // gmtime_r fails when the year does not fit its field; the epoch then keeps the text a
    // well-formed timestamp.
    if (gmtime_r (&t, &parts) == nullptr)
        return "1970-01-01T00:00:00Z";

    char text[32];
    std::strftime (text, sizeof (text), "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::string stateJson (int selected, int now, const DeckView& deck1, const DeckView& deck2, const std::vector<PlayedTrack>& history)
{
    std::string out = "{\"selected\": " + std::to_string (selected) + ", \"now\": " + std::to_string (now) + ", \"decks\": [";
    appendDeck (out, deck1);
    out += ", ";
    appendDeck (out, deck2);
    out += "], \"history\": " + historyJson (history) + "}";
    return out;
}

// `stateBody` must be an object with at least one member, as stateJson() returns: its opening
// brace is cut off and the comma before it needs something to follow. An empty body makes substr()
// throw.
std::string stateMessage (const std::string& stateBody)
{
    // the body is an object: the type goes in front of its first member
    return "{\"type\": \"state\", " + stateBody.substr (1);
}

std::string beatMessage (int deck, int beat)
{
    return "{\"type\": \"beat\", \"deck\": " + std::to_string (deck) + ", \"beat\": " + std::to_string (beat) + "}";
}

std::string timeMessage (int deck, double elapsed, double remaining)
{
    return "{\"type\": \"time\", \"deck\": " + std::to_string (deck) + ", \"elapsed\": " + jsonNumber (elapsed)
        + ", \"remaining\": " + jsonNumber (remaining) + "}";
}

std::string historyJson (const std::vector<PlayedTrack>& history)
{
    std::string out = "[";

    for (std::size_t i = 0; i < history.size(); ++i)
    {
        if (i > 0)
            out += ", ";

        appendTrack (out, history[i]);
    }

    return out + "]";
}

std::string csvField (std::string_view text)
{
    if (text.find_first_of (",\"\r\n") == std::string_view::npos)
        return std::string (text);

    std::string out = "\"";

    for (const auto c : text)
    {
        // The quote is added once here and once below, so `a "b"` comes out as `"a ""b"""`.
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
        + csvField (t.album) + "," + jsonNumber (t.bpm) + "\r\n";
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

    // Gives -1 at the first character that is not a digit; the range checks below turn that down
    // for every part, the month as -2 and the year as -1901.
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

    std::tm t {};
    t.tm_year = number (0, 4) - 1900;
    t.tm_mon = number (5, 2) - 1;
    t.tm_mday = number (8, 2);
    t.tm_hour = number (11, 2);
    t.tm_min = number (14, 2);
    t.tm_sec = number (17, 2);

    // Years before 1900 are refused with the negative ones; second 60 is let through for leap
    // seconds.
    if (t.tm_year < 0 || t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_mday > 31 || t.tm_hour < 0 || t.tm_hour > 23
        || t.tm_min < 0 || t.tm_min > 59 || t.tm_sec < 0 || t.tm_sec > 60)
        return std::nullopt;

    // timegm reads the parts as UTC, where mktime would apply the machine's time zone.
    return (int64_t) timegm (&t);
}

// Walks the text once, character by character. `inQuotes` is true between a field's quotes,
// `quoted` stays true until that field ends, and `broken` spoils the whole record. If the text
// runs out inside quotes, endRecord() is not called and that record is dropped too.
std::vector<PlayedTrack> parseCsvDocument (std::string_view text)
{
    // what follows the last line end is a record the writer did not finish
    const auto end = text.rfind ('\n');
    text = end == std::string_view::npos ? std::string_view() : text.substr (0, end + 1);

    std::vector<PlayedTrack> out;
    std::vector<std::string> fields;
    std::string field;
    auto quoted = false, inQuotes = false, broken = false;
    std::size_t i = 0;

    const auto endRecord = [&] {
        fields.push_back (std::move (field));
        // A moved-from string has no guaranteed content, so it is cleared before the next field.
        field.clear();

        if (! broken && fields.size() == 6)
        {
            const auto at = parseUtcTimestamp (fields[0]);
            char* stop = nullptr;
            const auto bpm = std::strtod (fields[5].c_str(), &stop);

            // strtod stops at the terminator for an empty field as well, hence the separate check;
            // it also accepts "inf" and "nan", which isfinite refuses. "120.5x" fails because
            // `stop` points at the "x".
            if (at && (fields[1] == "1" || fields[1] == "2") && ! fields[5].empty() && *stop == 0 && std::isfinite (bpm))
                out.push_back ({ *at, fields[1][0] - '0', cleanText (fields[2]), cleanText (fields[3]), cleanText (fields[4]), bpm });
        }

        fields.clear();
        broken = quoted = false;
    };

    while (i < text.size())
    {
        const auto c = text[i++];

        if (inQuotes)
        {
            // Inside quotes, commas and line ends are plain text, so a title may span lines.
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
            // `broken` is not reset here: one bad field costs the record, not just itself.
            fields.push_back (std::move (field));
            field.clear();
            // The next field may open with a quote again.
            quoted = false;
        }
        else if (c == '\r' && i < text.size() && text[i] == '\n')
        {
            // Skips the LF so that it does not end a second, empty record; a CR without LF is kept
            // as text.
            ++i;
            endRecord();
        }
        else if (c == '\n')
            endRecord();
        else
        {
            broken = broken || quoted; // text after a closing quote
            field += c;
        }
    }

    return out; // the header has no timestamp: it is left out with the rest that does not parse
}

std::string nowPlayingLine (const std::string& title, const std::string& artist)
{
    // Emptiness is tested after the replacement, so a title of one line break counts as a space,
    // not as missing.
    const auto t = oneLine (title), a = oneLine (artist);

    if (t.empty() && a.empty())
        return {};

    if (a.empty())
        return t + "\n";

    if (t.empty())
        return a + "\n";

    return a + " - " + t + "\n";
}
} // namespace overlayText
