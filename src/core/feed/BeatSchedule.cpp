#include "BeatSchedule.h"

#include "DeckFeed.h"
#include "beatclock/BeatClock.h"

#include <algorithm>
#include <cmath>

namespace
{
template <typename Array>
void dropFirst (Array& items, int& count) noexcept
{
    std::move (items.begin() + 1, items.begin() + count, items.begin());
    --count;
}
} // namespace

void BeatSchedule::reset() noexcept
{
    eventCount = queueCount = 0;
    handOver.reset();
}

void BeatSchedule::observe (int32_t beat, double arrival) noexcept
{
    if (beat < 1 || beat > 4 || ! std::isfinite (arrival))
        return;

    // never more than a few between two asks: the oldest goes rather than memory grow
    if (eventCount == capacity)
        dropFirst (events, eventCount);

    events[(std::size_t) eventCount++] = { beat, arrival };
}

void BeatSchedule::observe (const DeckSnapshot& deck) noexcept
{
    if (deck.beatChanges > 0 && ! deck.beatStanding)
        observe (deck.beat, deck.beatChangedAt);
}

void BeatSchedule::sendAsEvent (int32_t beat, double arrival) noexcept
{
    if (queueCount == capacity)
        dropFirst (queue, queueCount);

    handOver.sentAsEvent (arrival);
    // a negative offset needs prediction: nothing goes before its datagram came
    const auto at = arrival + eventDelay + std::max (offset, 0.0);
    auto i = queueCount++;

    for (; i > 0 && queue[(std::size_t) i - 1].sendAt > at; --i)
        queue[(std::size_t) i] = queue[(std::size_t) i - 1];

    queue[(std::size_t) i] = { beat, arrival, at };
}

void BeatSchedule::classify (const BeatClockState& clock, bool predicting, double now) noexcept
{
    const auto send = [this] (int32_t beat, double arrival) { sendAsEvent (beat, arrival); };

    for (int i = 0; i < eventCount; ++i)
    {
        const auto& e = events[(std::size_t) i];

        if (handOver.wasPlaced (e.arrival))
            continue; // its beat went out on the clock already

        // the beat this datagram shows: the clock sends it, unless it is due already
        if (predicting && handOver.promise (clock, e.beat, e.arrival, now - offset, send))
            continue;

        sendAsEvent (e.beat, e.arrival);
    }

    eventCount = 0;
}

bool BeatSchedule::next (const BeatClockState& clock, double now, ScheduledBeat& out) noexcept
{
    const auto predicting = clock.predictsAt (now);

    classify (clock, predicting, now);
    handOver.keepPromises (
        predicting, [this, now] (const BeatHandOver::Promise& p) { return p.beatTime + offset >= now - lateReach; },
        [this] (int32_t beat, double arrival) { sendAsEvent (beat, arrival); });

    bool found = false;

    if (queueCount > 0)
    {
        const auto& q = queue[0];
        out = { q.sendAt, q.beat, false, q.arrival, 0.0 };
        found = true;
    }

    if (predicting)
    {
        const auto period = clock.period;
        // Half a period past the last beat sent: a grid that refines the same beat by a few
        // ms does not send it twice. A quarter past the latest datagram sent as an event: the
        // beat it showed lies before it (or, from a sender running ahead, just after it).
        const auto from = std::max ({ now - offset - lateReach, handOver.lastPlaced() + showsBeatBefore * period,
                                      handOver.lastEvent() + showsBeatAfter * period });
        int32_t number = 0;
        const auto beatTime = clock.nextBeatAfter (from, number);

        if (std::isfinite (beatTime) && number >= 1 && number <= 4 && (! found || beatTime + offset < out.sendAt))
        {
            out = { beatTime + offset, number, true, beatTime, period };
            found = true;
        }
    }

    return found;
}

void BeatSchedule::sent (const ScheduledBeat& beat) noexcept
{
    if (beat.predicted)
    {
        handOver.placed (beat.beatTime, beat.period);
        return;
    }

    for (int i = 0; i < queueCount; ++i)
    {
        if (queue[(std::size_t) i].arrival == beat.beatTime && queue[(std::size_t) i].beat == beat.beat)
        {
            std::move (queue.begin() + i + 1, queue.begin() + queueCount, queue.begin() + i);
            --queueCount;
            return;
        }
    }
}
