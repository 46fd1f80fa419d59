#pragma once

#include "BeatClock.h"
#include "DeckMotion.h"
#include "net/Deck.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>

/** A change of one deck's beat number, stamped with its datagram's arrival. */
struct BeatEvent
{
    int32_t deck = 0;
    uint8_t beat = 0;
    double time = 0.0;
};

/** The receiver's side of the beat: each deck's beat clock, the latest beat number of each
    deck, and the beat changes on their way to the audio thread through a fixed-size
    single-producer, single-consumer ring.

    observe() runs on the receiver thread alone, popEvent() on the audio thread alone; the
    readers never lock, allocate or wait. */
class BeatTracker
{
public:
    BeatTracker() = default;

    /** One deck-state record and the time (monotonic seconds) its datagram arrived. Records
        of decks other than 1 and 2 are ignored. Receiver thread. */
    void observe (const Deck& deck, double arrivalTime);

    /** The oldest beat change not taken yet. Audio thread. */
    bool popEvent (BeatEvent& event) noexcept;

    /** Deck 1 or 2's beat clock, as it stands now. Any thread. */
    BeatClockState clockState (int deck) const noexcept;

    /** How deck 1 or 2's play position moves, for drawing between datagrams. Any thread. */
    DeckMotionState motion (int deck) const noexcept;

    /** The last beat number 1 to 4 deck 1 or 2 showed (0 before any). Any thread. */
    int latestBeat (int deck) const noexcept;

    static constexpr int capacity = 64;

private:
    static void reportIgnored (int deck, const TrackScale& scale, unsigned hints);

    std::array<BeatClock, 2> clocks;
    std::array<DeckMotion, 2> motions;
    std::array<std::atomic<int>, 2> beats {};
    juce::AbstractFifo fifo { capacity };
    std::array<BeatEvent, capacity> ring {};

    JUCE_DECLARE_NON_COPYABLE (BeatTracker)
};
