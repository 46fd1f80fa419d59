#pragma once

#include "OscMessage.h"

#include <string>

struct TrackTexts;

/** The messages the viewer sends, built from the deck feed's values (decks 1 and 2). */
namespace oscMessages
{
/** A text as OSC receivers take it: the bytes as received (UTF-8 from a well-behaved sender),
    less every byte below 0x20 and 0x7F, cut to at most `maxTextBytes` bytes on a character
    boundary (never inside a UTF-8 sequence). */
std::string cleanText (const std::string& bytes);

constexpr std::size_t maxTextBytes = 255;

/** "/beat" i i f: deck, beat 1-4, BPM (the selected deck's). */
OscMessage beat (int deck, int beat, double bpm);
/** "/deck/N/beat" i f: beat 1-4, BPM. */
OscMessage deckBeat (int deck, int beat, double bpm);
/** "/deck/N/tempo" f. */
OscMessage tempo (int deck, double bpm);
/** "/deck/N/track" s s s: title, artist, album, cleaned. */
OscMessage track (int deck, const TrackTexts& texts);
/** "/deck/N/play" i: 1 playing, 0 stopped. */
OscMessage play (int deck, bool playing);
/** "/deck/N/time" f f: seconds elapsed and left. */
OscMessage time (int deck, double elapsed, double left);
/** "/selected" i: 1, 2 or 0 for none. */
OscMessage selected (int deck);

/** True for "/deck/N/time": what a full queue drops first. */
bool isTimeAddress (const std::string& address);
} // namespace oscMessages

/** When "/deck/N/tempo" goes: the first value, then a value that differs from the last one
    sent by `minChange` or more, at most once every `minInterval` (a change held back goes
    at the first offer after that, with the latest value). A plain class fed the BPM and
    the time; one thread. */
class TempoGate
{
public:
    /** The deck's BPM as sent, at `now`; true: send `bpm` now. */
    bool offer (double bpm, double now) noexcept;

    /** When `bpm`, held back by offer(), may go (infinity: nothing held). */
    double heldUntil (double bpm) const noexcept;

    static constexpr double minChange = 0.01;
    static constexpr double minInterval = 0.1;

private:
    bool hasSent = false;
    double lastSent = 0.0;
    double lastSentAt = 0.0;
};
