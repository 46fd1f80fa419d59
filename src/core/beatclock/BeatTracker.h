#pragma once

#include "BeatRing.h"
#include "DeckClocks.h"
#include "DeckMotion.h"
#include "DeckObservation.h"

#include <juce_core/juce_core.h>

/** The receiver's side of the beat: each deck-state datagram goes to the decks' beat clocks,
    their drawing motion and the beat ring to the audio thread. The readers take the part they
    need; observe() runs on the receiver thread alone. */
class BeatTracker
{
public:
    BeatTracker() = default;

    /** One deck-state datagram of deck 1 or 2; other decks are ignored. Receiver thread. */
    void observe (int deck, const DeckObservation& observation);

    const DeckClocks& clocks() const noexcept { return deckClocks; }
    const DeckMotions& motions() const noexcept { return deckMotions; }
    BeatRing& beatRing() noexcept { return ring; }
    const BeatRing& beatRing() const noexcept { return ring; }

private:
    DeckClocks deckClocks;
    DeckMotions deckMotions;
    BeatRing ring;

    JUCE_DECLARE_NON_COPYABLE (BeatTracker)
};
