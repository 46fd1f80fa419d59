/*
 * Runs the beat clocks of two decks side by side: a datagram's clock first takes over units the
 * other deck's clock has learned, then observes the datagram, and fields newly given up on are
 * printed to stderr.
 */
#include "DeckClocks.h"

#include <cstdio>
#include <utility>

void DeckClocks::observe (int deck, const DeckObservation& observation)
{
    receiverThread.check();

    if (deck != 1 && deck != 2)
        return;

    // For deck 1 this is slot 0 and the other deck's slot is 2 - 1 = 1; for deck 2 they are 1 and
    // 0.
    auto& clock = clocks[(std::size_t) deck - 1];
    // the units are the sender's: what the other deck's play showed holds here too
    clock.adoptUnits (clocks[(std::size_t) (2 - deck)]);
    // Comes after the adoption, so that units known from the other deck already count for this
    // datagram.
    clock.observe (observation);

    if (const auto ignored = clock.newlyIgnoredHints(); ignored != 0)
        reportIgnored (deck, clock.trackScale(), ignored);
}

BeatClockState DeckClocks::state (int deck) const noexcept
{
    return deck == 1 || deck == 2 ? clocks[(std::size_t) deck - 1].state() : BeatClockState {};
}

double DeckClocks::secondsPerTrack (int deck) const noexcept
{
    receiverThread.check();
    return deck == 1 || deck == 2 ? clocks[(std::size_t) deck - 1].trackScale().secondsPerTrack() : 0.0;
}

// The guard here and each clock's own are both let go, since the next run may observe from another
// thread.
void DeckClocks::releaseReceiverThread() noexcept
{
    receiverThread.release();

    for (auto& clock : clocks)
        clock.releaseWriterThread();
}

// The hints are a bit mask, so one call can print up to three lines.
void DeckClocks::reportIgnored (int deck, const TrackScale& scale, unsigned hints)
{
    static constexpr std::pair<TrackScale::Hint, const char*> names[] { { TrackScale::positionHint, "Position" },
                                                                        { TrackScale::lengthHint, "Length" },
                                                                        { TrackScale::bpmHint, "BPM" } };

    // once per hint and deck: the clock goes on without it
    for (const auto& [hint, name] : names)
        if ((hints & hint) != 0)
            std::fprintf (stderr, "Deck %d: the %s field %s; the beat clock goes on without it\n", deck, name, scale.reasonFor (hint));
}
