#pragma once

#include "BeatRing.h"
#include "beatclock/DeckClocks.h"
#include "beatclock/DeckMotion.h"
#include "beatclock/DeckObservation.h"
#include "feed/DeckFeed.h"

#include <juce_core/juce_core.h>

/** The receiver's side of the beat: each deck-state datagram goes to the decks' beat clocks,
    their drawing motion, the beat ring to the audio thread and the deck feed; track info goes to
    the deck feed too. The readers take the part they need; observe() and observeTrack() run on
    the receiver thread alone. */
class BeatTracker
{
public:
    BeatTracker() = default;

    /** One deck-state datagram of deck 1 or 2; other decks are ignored. Receiver thread. */
    void observe (int deck, const DeckObservation& observation);

    /** One track-info record (any deck number; only 1 and 2 are kept). Receiver thread. */
    void observeTrack (const Meta& meta) { receiverThread.check(); feed.observeTrack (meta); }

    const DeckClocks& clocks() const noexcept { return deckClocks; }
    const DeckMotions& motions() const noexcept { return deckMotions; }
    BeatRing& beatRing() noexcept { return ring; }
    const BeatRing& beatRing() const noexcept { return ring; }
    /** What the outputs read; the selected deck is set through it. */
    DeckFeed& deckFeed() noexcept { return feed; }
    const DeckFeed& deckFeed() const noexcept { return feed; }

    /** The receiver's run has ended; the next one's thread takes over everything fed here. */
    void releaseReceiverThread() noexcept;

private:
    DeckClocks deckClocks;
    DeckMotions deckMotions;
    BeatRing ring;
    DeckFeed feed { deckClocks, deckMotions }; // after the clocks and the motions it reads
    OneThread receiverThread;

    JUCE_DECLARE_NON_COPYABLE (BeatTracker)
};
