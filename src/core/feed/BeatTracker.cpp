/*
 * Feeds one datagram to four consumers in turn and releases their thread claims together.
 */
#include "BeatTracker.h"

void BeatTracker::observe (int deck, const DeckObservation& observation)
{
    receiverThread.check();

    if (deck != 1 && deck != 2)
        return;

    deckClocks.observe (deck, observation);
    deckMotions.observe (deck, observation.time, observation.normalizedPosition);
    ring.observe (deck, observation.beat, observation.time);
    // The feed comes last, so the clocks and motions it was built on already have this datagram.
    feed.observeDeck (deck, observation);
}

void BeatTracker::releaseReceiverThread() noexcept
{
    receiverThread.release();
    deckClocks.releaseReceiverThread();
    deckMotions.releaseReceiverThread();
    ring.releaseReceiverThread();
    feed.releaseReceiverThread();
}
