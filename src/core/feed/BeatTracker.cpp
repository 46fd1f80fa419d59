#include "BeatTracker.h"

void BeatTracker::observe (int deck, const DeckObservation& observation)
{
    if (deck != 1 && deck != 2)
        return;

    deckClocks.observe (deck, observation);
    deckMotions.observe (deck, observation.time, observation.normalizedPosition);
    ring.observe (deck, observation.beat, observation.time);
    feed.observeDeck (deck, observation);
}
