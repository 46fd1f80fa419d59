/*
 * Turns deck values into OSC messages and limits how often a tempo goes out. The message builders
 * keep no state; only a track's texts are filtered on the way. TempoGate does keep state, and its
 * two methods work as a pair: offer() decides and records, and after a refusal heldUntil() gives
 * the time to offer again.
 */
#include "OscMessages.h"

#include "feed/DeckFeed.h"

#include <cmath>
#include <limits>

namespace oscMessages
{
std::string cleanText (const std::string& bytes)
{
    std::string text;
    text.reserve (std::min (bytes.size(), maxTextBytes + 4));

    for (const auto c : bytes)
    {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would be dropped as
        // below 0x20 without the cast.
        const auto b = (unsigned char) c;

        if (b < 0x20 || b == 0x7f)
            continue;

        text.push_back (c);

        if (text.size() > maxTextBytes)
            break;
    }

    if (text.size() > maxTextBytes)
    {
        // the first byte cut off a continuation byte: its character goes whole
        auto cut = maxTextBytes;

        // With 254 ASCII bytes and then a three-byte character, text[255] is a continuation byte,
        // so cut steps back to the lead byte at 254 and 254 bytes stay.
        while (cut > 0 && ((unsigned char) text[cut] & 0xc0) == 0x80)
            --cut;

        text.resize (cut);
    }

    return text;
}

static std::string deckAddress (int deck, const char* leaf)
{
    return "/deck/" + std::to_string (deck) + "/" + leaf;
}

OscMessage beat (int deck, int beatNumber, double bpm)
{
    return { "/beat", { OscArgument::int32 (deck), OscArgument::int32 (beatNumber), OscArgument::float32 ((float) bpm) } };
}

OscMessage deckBeat (int deck, int beatNumber, double bpm)
{
    return { deckAddress (deck, "beat"), { OscArgument::int32 (beatNumber), OscArgument::float32 ((float) bpm) } };
}

OscMessage tempo (int deck, double bpm)
{
    return { deckAddress (deck, "tempo"), { OscArgument::float32 ((float) bpm) } };
}

OscMessage track (int deck, const TrackTexts& texts)
{
    return { deckAddress (deck, "track"),
             { OscArgument::string (cleanText (texts.title)), OscArgument::string (cleanText (texts.artist)),
               OscArgument::string (cleanText (texts.album)) } };
}

OscMessage play (int deck, bool playing)
{
    return { deckAddress (deck, "play"), { OscArgument::int32 (playing ? 1 : 0) } };
}

OscMessage time (int deck, double elapsed, double left)
{
    return { deckAddress (deck, "time"), { OscArgument::float32 ((float) elapsed), OscArgument::float32 ((float) left) } };
}

OscMessage selected (int deck)
{
    return { "/selected", { OscArgument::int32 (deck == 1 || deck == 2 ? deck : 0) } };
}

bool isTimeAddress (const std::string& address)
{
    return address.size() > 5 && address.compare (0, 6, "/deck/") == 0 && address.size() >= 5
        && address.compare (address.size() - 5, 5, "/time") == 0;
}
} // namespace oscMessages

bool TempoGate::offer (double bpm, double now) noexcept
{
    if (! std::isfinite (bpm))
        return false;

    if (! hasSent)
    {
        hasSent = true;
        lastSent = bpm;
        lastSentAt = now;
        return true;
    }

    // 0.01 apart as sent (122.60 and 122.61 are 0.00999... apart in binary)
    if (std::abs (bpm - lastSent) < minChange - 1.0e-9 || now - lastSentAt < minInterval - 1.0e-9)
        return false;

    // Moves only on a send, so slow drift adds up: after 120.000, 120.004 and 120.008 are held and
    // 120.012 goes.
    lastSent = bpm;
    lastSentAt = now;
    return true;
}

double TempoGate::heldUntil (double bpm) const noexcept
{
    // The same threshold as in offer(), so a value too close to the last one sent causes no
    // wake-up.
    if (! hasSent || ! std::isfinite (bpm) || std::abs (bpm - lastSent) < minChange - 1.0e-9)
        return std::numeric_limits<double>::infinity();

    // Sent at 10.0, the next may go at 10.1; offer()'s 1.0e-9 margin accepts that time even when
    // the subtraction rounds just under 0.1.
    return lastSentAt + minInterval;
}
