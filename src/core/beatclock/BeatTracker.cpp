/*
 * Feeds each datagram of deck 1 or 2 to that deck's clock and motion, then turns a change of beat
 * number into an event in a ring that popEvent() empties. Clocks, motions and last beats share one
 * index. The ring comes last, so a full one costs an event but no clock or motion update.
 */
#include "BeatTracker.h"

#include <cstdio>
#include <utility>

void BeatTracker::observe (const Deck& deck, double arrivalTime)
{
    if (deck.deck != 1 && deck.deck != 2)
        return;

    // The check above keeps deck 0 from wrapping to a huge unsigned index here.
    const auto index = (std::size_t) deck.deck - 1;
    auto& clock = clocks[index];
    clock.observe ({ arrivalTime, deck.beat, deck.normalizedPosition, deck.position, deck.length, deck.bpm });

    if (const auto ignored = clock.newlyIgnoredHints(); ignored != 0)
        reportIgnored (deck.deck, clock.trackScale(), ignored);

    motions[index].observe (arrivalTime, deck.normalizedPosition);

    // numbers other than 1 to 4 are no beat: the last one stays, as the metronome keeps it
    if (deck.beat < 1 || deck.beat > 4 || deck.beat == beats[index].load (std::memory_order_relaxed))
        return;

    // Stored before the ring is tried, so latestBeat() shows a beat even if its event is dropped.
    // After a 4, the beats 1, 1, 0, 1, 2 make two events: 1 and 2.
    beats[index].store (deck.beat);

    // a full ring (no audio device takes events) drops the newest: nothing waits for room
    const auto scope = fifo.write (1);

    if (scope.blockSize1 > 0)
        ring[(std::size_t) scope.startIndex1] = { deck.deck, (uint8_t) deck.beat, arrivalTime };
}

bool BeatTracker::popEvent (BeatEvent& event) noexcept
{
    const auto scope = fifo.read (1);

    if (scope.blockSize1 == 0)
        return false;

    // Copied while the scope still holds the slot; its destructor then frees it for the writer.
    event = ring[(std::size_t) scope.startIndex1];
    return true;
}

BeatClockState BeatTracker::clockState (int deck) const noexcept
{
    return deck == 1 || deck == 2 ? clocks[(std::size_t) deck - 1].state() : BeatClockState {};
}

int BeatTracker::latestBeat (int deck) const noexcept
{
    return deck == 1 || deck == 2 ? beats[(std::size_t) deck - 1].load() : 0;
}

DeckMotionState BeatTracker::motion (int deck) const noexcept
{
    return deck == 1 || deck == 2 ? motions[(std::size_t) deck - 1].state() : DeckMotionState {};
}

void BeatTracker::reportIgnored (int deck, const TrackScale& scale, unsigned hints)
{
    static constexpr std::pair<TrackScale::Hint, const char*> names[] { { TrackScale::positionHint, "Position" },
                                                                        { TrackScale::lengthHint, "Length" },
                                                                        { TrackScale::bpmHint, "BPM" } };

    // once per hint and deck: the clock goes on without it
    for (const auto& [hint, name] : names)
        if ((hints & hint) != 0)
            std::fprintf (stderr, "Deck %d: the %s field %s; the beat clock goes on without it\n", deck, name, scale.reasonFor (hint));
}
