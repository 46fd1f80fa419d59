#pragma once

#include <cstdint>

/** One deck-state datagram as the beat clock reads it: where the deck is, as the protocol
    defines it (NormalizedPosition, 0 at the track's start and 1 at its end), the beat number,
    and the fields whose units the protocol leaves open. Those are hints: the clock learns
    their units from how they move against the normalised position (TrackScale). The pitch
    is not among them: the play rate is measured, and a pitch field's unit cannot be told
    without the track's length. */
struct DeckObservation
{
    double time = 0.0;               // arrival, seconds on the monotonic clock
    int32_t beat = 0;                // as sent; 1..4 are beats, anything else shows none
    double normalizedPosition = 0.0; // as sent

    // hints as sent, in the sender's units; 0 where the field is missing
    double position = 0.0;
    double length = 0.0;
    double bpm = 0.0;
};

/** 1..4 are beats; a beat field of anything else shows none. */
inline bool isBeatNumber (int32_t beat) noexcept
{
    return beat >= 1 && beat <= 4;
}

/** A beat as the metronome counts them: a beat number that differs from the last one seen
    (which may be none). */
inline bool isBeatChange (int32_t last, int32_t beat) noexcept
{
    return isBeatNumber (beat) && beat != last;
}

/** A beat passing between two datagrams: both show a beat number and they differ. A change
    from or to "no beat" shows the grid appearing or going, not a beat. */
inline bool isBeatBetween (int32_t previous, int32_t beat) noexcept
{
    return isBeatNumber (previous) && isBeatChange (previous, beat);
}

/** The one threshold of a stop: a deck whose normalised position holds this long (arrival
    time) while its datagrams come has stopped. A sender that moves its position once per
    audio block repeats it for a block at most (11.6 ms at 512 frames and 44.1 kHz); the beat
    clock (its play state, which the outputs follow) and the drawing motion both use it. */
constexpr double deckStopsAfterSeconds = 0.020;
