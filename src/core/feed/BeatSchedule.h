#pragma once

#include "BeatHandOver.h"

#include <array>
#include <cstdint>

struct BeatClockState;
struct DeckSnapshot;

/** One beat as a schedule gives it: when to send it and which it is. */
struct ScheduledBeat
{
    double sendAt = 0.0;   // monotonic seconds; at or before now: send it now
    int32_t beat = 0;      // 1..4
    bool predicted = false; // placed by the beat clock, or else by its datagram's arrival
    double beatTime = 0.0; // predicted: the clock's time of the beat; observed: the datagram's arrival
    double period = 0.0;   // predicted: the clock's beat period then
};

/** Says when each beat of one deck is to be sent by an output that sends at a time of its own
    choosing (a sender thread that sleeps until then): each beat once.

    While the deck's beat clock predicts, a beat goes at its predicted time plus the offset;
    otherwise at its datagram's arrival plus a constant delay (none for a reader the feed
    wakes at each publication; a polling reader's lag, so every such beat has the same delay)
    plus the offset where that is positive (a negative offset needs prediction). The hand-over follows the click scheduler's: a datagram that
    shows a beat the clock placed already is not sent again; one that shows a beat the clock
    is about to place is left to it (promised), and sent after all should prediction stop
    first; once a datagram's beat was sent, the clock places none before the next.

    A plain class with no clock of its own, fed the times it works with; one thread. */
class BeatSchedule
{
public:
    /** Forget every beat (the output starts again). Keeps the offset and the delay. */
    void reset() noexcept;

    void setOffsetSeconds (double seconds) noexcept { offset = seconds; }
    /** From a datagram's arrival to its beat's send, less the offset. */
    void setEventDelaySeconds (double seconds) noexcept { eventDelay = seconds > 0.0 ? seconds : 0.0; }

    /** A change of the deck's beat number (1..4) seen in a datagram that arrived at `arrival`. */
    void observe (int32_t beat, double arrival) noexcept;

    /** The latest change of the deck's beat number as the deck feed published it. One that came
        while the deck stood still (a track loaded, a seek) is no beat: nothing is sent for it. */
    void observe (const DeckSnapshot& deck) noexcept;

    /** The next beat to send as things stand at `now`, with the deck's clock as it stands
        then; false while none is known. Ask again after each send and after each wait: the
        clock moves. */
    bool next (const BeatClockState& clock, double now, ScheduledBeat& out) noexcept;

    /** `beat`, as next() gave it, went out. */
    void sent (const ScheduledBeat& beat) noexcept;

    // the hand-over's windows, in beat periods, as the clicks have them
    static constexpr double showsBeatBefore = BeatHandOver::showsBeatBefore;
    static constexpr double showsBeatAfter = BeatHandOver::showsBeatAfter;
    /** A predicted beat still goes this long after its time (a sender thread woken late);
        later than that, its datagram sends it instead. */
    static constexpr double lateReach = 0.020;

    static constexpr int capacity = 8;

private:
    struct Event
    {
        int32_t beat = 0;
        double arrival = 0.0;
    };

    struct Queued
    {
        int32_t beat = 0;
        double arrival = 0.0;
        double sendAt = 0.0;
    };

    void classify (const BeatClockState& clock, bool predicting, double now) noexcept;
    void sendAsEvent (int32_t beat, double arrival) noexcept;

    double offset = 0.0;
    double eventDelay = 0.0;

    std::array<Event, capacity> events {}; // seen, not yet judged
    int eventCount = 0;
    std::array<Queued, capacity> queue {}; // to be sent at their arrival's time, in order
    int queueCount = 0;
    BeatHandOver handOver;
};
