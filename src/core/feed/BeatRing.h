#pragma once

#include "platform/ThreadContract.h"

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

/** The latest beat number of decks 1 and 2, and their changes on the way to the audio thread
    through a fixed-size single-producer, single-consumer ring. observe() on the receiver
    thread alone, pop() on the audio thread alone; neither locks, allocates or waits. */
class BeatRing
{
public:
    BeatRing() = default;

    /** A deck's beat field as sent at `time`: a number 1 to 4 that differs from the last one
        is a change. Anything else is no beat, and the last number stays, as the metronome
        keeps it. Decks other than 1 and 2 are ignored. */
    void observe (int deck, int32_t beat, double time) noexcept;

    /** The oldest change not taken yet. Audio thread. */
    bool pop (BeatEvent& event) noexcept;

    /** The last beat number 1 to 4 deck 1 or 2 showed (0 before any). Any thread. */
    int latestBeat (int deck) const noexcept;

    /** The receiver's run, or the device, has ended; the next thread of that side takes over. */
    void releaseReceiverThread() noexcept { receiverThread.release(); }
    void releaseAudioThread() noexcept { audioThread.release(); }

    static constexpr int capacity = 64;

private:
    std::array<std::atomic<int>, 2> beats {};
    juce::AbstractFifo fifo { capacity };
    std::array<BeatEvent, capacity> ring {};
    OneThread receiverThread, audioThread;

    JUCE_DECLARE_NON_COPYABLE (BeatRing)
};
