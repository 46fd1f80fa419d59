/*
 * Reduces a deck's beat field to its changes, keeping the latest number for any thread and
 * queueing changes for the audio thread.
 */
#include "BeatRing.h"

#include "beatclock/DeckObservation.h"

void BeatRing::observe (int deck, int32_t beat, double time) noexcept
{
    receiverThread.check();

    if (deck != 1 && deck != 2)
        return;

    auto& latest = beats[(std::size_t) deck - 1];

    if (! isBeatChange (latest.load (std::memory_order_relaxed), beat))
        return;

    // Stored ahead of the push, so latestBeat() stays right even when a full ring drops the
    // change.
    latest.store (beat);

    // a full ring (no audio device takes events) drops the newest: nothing waits for room
    const auto scope = fifo.write (1);

    if (scope.blockSize1 > 0)
        ring[(std::size_t) scope.startIndex1] = { deck, (uint8_t) beat, time };
}

bool BeatRing::pop (BeatEvent& event) noexcept
{
    audioThread.check();
    const auto scope = fifo.read (1);

    if (scope.blockSize1 == 0)
        return false;

    // Copied before `scope` ends and frees the slot for the writer.
    event = ring[(std::size_t) scope.startIndex1];
    return true;
}

int BeatRing::latestBeat (int deck) const noexcept
{
    return deck == 1 || deck == 2 ? beats[(std::size_t) deck - 1].load() : 0;
}
