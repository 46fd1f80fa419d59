/*
 * Builds the overlay's JSON by appending to strings, without a JSON library and without state kept
 * between calls. Texts pass through jsonString() and fractional values through jsonNumber(), while
 * integers and booleans are written directly. stateJson() joins two decks and the history array
 * into one object, and stateMessage() turns that finished object into a WebSocket message.
 */
#include "OverlayText.h"

#include "outputs/setlist/SetListText.h"
#include "text/TextFormat.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace overlayText
{
namespace
{

void appendDeck (std::string& out, const DeckView& d)
{
    out += "{\"deck\": " + std::to_string (d.deck);
    out += ", \"title\": " + jsonString (d.title);
    out += ", \"artist\": " + jsonString (d.artist);
    out += ", \"album\": " + jsonString (d.album);
    out += ", \"bpm\": " + jsonNumber (d.bpm);
    out += ", \"elapsed\": " + jsonNumber (d.elapsed);
    out += ", \"remaining\": " + jsonNumber (d.remaining);
    // The std::string is needed here: both operands would otherwise be C string pointers, which
    // cannot be added.
    out += std::string (", \"playing\": ") + (d.playing ? "true" : "false");
    out += ", \"beat\": " + std::to_string (d.beat) + "}";
}

// The members follow the order of the CSV columns in setListText::csvHeader().
void appendTrack (std::string& out, const PlayedTrack& t)
{
    out += "{\"playedAt\": " + jsonString (setListText::utcTimestamp (t.playedAt));
    out += ", \"deck\": " + std::to_string (t.deck);
    out += ", \"title\": " + jsonString (t.title);
    out += ", \"artist\": " + jsonString (t.artist);
    out += ", \"album\": " + jsonString (t.album);
    out += ", \"bpm\": " + jsonNumber (t.bpm) + "}";
}

} // namespace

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
                // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass as
                // control characters without the cast. They are copied unchanged, so the output is
                // valid UTF-8 only if the input is.
                if ((unsigned char) c < 0x20 || c == 0x7f)
                {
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
    return textFormat::decimal (value);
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

// The body must hold its opening brace and at least one member: substr (1) throws on an empty
// string, and "{}" would leave a comma before the closing brace. {"selected": 1} becomes {"type":
// "state", "selected": 1}.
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
        // The comma goes before every entry but the first, so an empty history gives "[]".
        if (i > 0)
            out += ", ";

        appendTrack (out, history[i]);
    }

    return out + "]";
}

} // namespace overlayText
