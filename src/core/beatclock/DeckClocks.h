#pragma once

#include "BeatClock.h"
#include "DeckObservation.h"

#include <array>

/** The beat clocks of decks 1 and 2: what the click prediction, Link and the outputs
    read. observe() on the receiver thread alone; state() from any thread, never waiting. */
class DeckClocks
{
public:
    /** One deck-state datagram of deck 1 or 2; other decks are ignored. */
    void observe (int deck, const DeckObservation& observation);

    /** Deck 1 or 2's beat clock as it stands now (an empty state for other numbers). */
    BeatClockState state (int deck) const noexcept;

    /** Seconds deck 1 or 2's whole track lasts as its clock's TrackScale has learned it, 0
        while unknown. The writer thread alone (the thread that calls observe()). */
    double secondsPerTrack (int deck) const noexcept;

private:
    static void reportIgnored (int deck, const TrackScale& scale, unsigned hints);

    std::array<BeatClock, 2> clocks;
};
