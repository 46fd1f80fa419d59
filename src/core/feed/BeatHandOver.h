#pragma once

#include "beatclock/BeatClock.h"

#include <algorithm>
#include <array>
#include <cstdint>

/** The hand-over between one deck's predicted beats and the beats its datagrams show, for an
    output that plays or sends each beat once (the clicks, the beat schedule of OSC and the
    overlay).

    A datagram that shows a beat the clock placed already is not sent again. One that shows a
    beat the clock is still to place is left to it (promised), and goes as an event after all
    should prediction stop first. Once a datagram's beat went as an event, the clock places
    none before it.

    A plain class with no clock of its own, fed the times its owner works with; the owner's
    one thread. Nothing here locks or allocates. */
class BeatHandOver
{
public:
    struct Promise
    {
        int32_t beat = 0;
        double arrival = 0.0;
        double beatTime = 0.0;
        double period = 0.0;
    };

    void reset() noexcept
    {
        placedBeats = {};
        placedCount = promiseCount = 0;
        lastPlacedBeat = lastEventArrival = -1.0e300;
    }

    /** The clock's beat at `beatTime` was played or sent. */
    void placed (double beatTime, double period) noexcept
    {
        lastPlacedBeat = std::max (lastPlacedBeat, beatTime);
        placedBeats[(std::size_t) (placedCount++ % (int) placedBeats.size())] = { beatTime, period };
    }

    /** A datagram's beat, arrived at `arrival`, went as an event. */
    void sentAsEvent (double arrival) noexcept { lastEventArrival = std::max (lastEventArrival, arrival); }

    double lastPlaced() const noexcept { return lastPlacedBeat; }
    double lastEvent() const noexcept { return lastEventArrival; }

    /** The datagram that arrived at `arrival` shows a beat the clock placed already: it
        arrives after its beat, within half a beat (or a quarter before it, from a sender
        running ahead). */
    bool wasPlaced (double arrival) const noexcept
    {
        for (const auto& b : placedBeats)
            if (b.period > 0.0 && b.time > arrival - showsBeatBefore * b.period && b.time <= arrival + showsBeatAfter * b.period)
                return true;

        return false;
    }

    /** While the clock predicts: leaves the datagram's beat to the clock when the beat it shows
        is still to be placed, at or after `earliestBeatTime`; true then. When promises are
        full, the oldest goes through `sendAsEvent (beat, arrival)` first. False: the owner
        sends the beat as an event itself. */
    template <typename SendAsEvent>
    bool promise (const BeatClockState& clock, int32_t beat, double arrival, double earliestBeatTime, SendAsEvent&& sendAsEvent) noexcept
    {
        int32_t number = 0;
        const auto beatTime = clock.nextBeatAfter (arrival - showsBeatBefore * clock.period, number);

        if (! (beatTime > lastPlacedBeat && beatTime >= earliestBeatTime))
            return false;

        if (promiseCount == capacity)
        {
            // never more than a few: the oldest goes now rather than be forgotten
            const auto oldest = promises[0];
            std::move (promises.begin() + 1, promises.begin() + promiseCount, promises.begin());
            --promiseCount;
            sendAsEvent (oldest.beat, oldest.arrival);
        }

        promises[(std::size_t) promiseCount++] = { beat, arrival, beatTime, clock.period };
        return true;
    }

    /** Promises the clock kept leave (a refined grid may have moved their beat a little);
        those it can still keep (`keepable (promise)`, while it predicts) wait; the others go
        through `sendAsEvent (beat, arrival)`. */
    template <typename Keepable, typename SendAsEvent>
    void keepPromises (bool predicting, Keepable&& keepable, SendAsEvent&& sendAsEvent) noexcept
    {
        int kept = 0;

        for (int i = 0; i < promiseCount; ++i)
        {
            const auto p = promises[(std::size_t) i];

            if (lastPlacedBeat >= p.beatTime - promiseReach * p.period)
                continue;

            if (predicting && keepable (p))
            {
                promises[(std::size_t) kept++] = p;
                continue;
            }

            sendAsEvent (p.beat, p.arrival);
        }

        promiseCount = kept;
    }

    // Windows, in beat periods. A beat change's datagram leaves at the sender's next tick
    // after the beat, so it arrives after its beat by up to a send interval and some network
    // delay: well within half a beat at any tempo a DJ plays.
    /** A datagram shows a beat that lies up to this many periods before its arrival... */
    static constexpr double showsBeatBefore = 0.5;
    /** ...or this many after it (a sender whose clock runs a little ahead). */
    static constexpr double showsBeatAfter = 0.25;
    /** A promised beat the clock placed within this many periods of it was kept. */
    static constexpr double promiseReach = 0.25;

    static constexpr int capacity = 8;

private:
    struct PlacedBeat
    {
        double time = -1.0e300;
        double period = 0.0;
    };

    std::array<PlacedBeat, 4> placedBeats {};
    int placedCount = 0;
    std::array<Promise, capacity> promises {};
    int promiseCount = 0;
    double lastPlacedBeat = -1.0e300;
    double lastEventArrival = -1.0e300;
};
