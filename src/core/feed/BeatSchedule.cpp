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
    eventCount = queueCount = promiseCount = predictedCount = 0;
    predictedBeats = {};
    lastPredictedBeat = lastEventHandled = -1.0e300;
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

bool BeatSchedule::wasPredicted (double arrival) const noexcept
{
    for (const auto& b : predictedBeats)
        if (b.period > 0.0 && b.time > arrival - showsBeatBefore * b.period && b.time <= arrival + showsBeatAfter * b.period)
            return true;

    return false;
}

void BeatSchedule::sendAsEvent (int32_t beat, double arrival) noexcept
{
    if (queueCount == capacity)
        dropFirst (queue, queueCount);

    lastEventHandled = std::max (lastEventHandled, arrival);
    // a negative offset needs prediction: nothing goes before its datagram came
    const auto at = arrival + eventDelay + std::max (offset, 0.0);
    auto i = queueCount++;

    for (; i > 0 && queue[(std::size_t) i - 1].sendAt > at; --i)
        queue[(std::size_t) i] = queue[(std::size_t) i - 1];

    queue[(std::size_t) i] = { beat, arrival, at };
}

void BeatSchedule::classify (const BeatClockState& clock, bool predicting, double now) noexcept
{
    for (int i = 0; i < eventCount; ++i)
    {
        const auto& e = events[(std::size_t) i];

        if (wasPredicted (e.arrival))
            continue; // its beat went out on the clock already

        if (predicting)
        {
            // the beat this datagram shows: the clock sends it, unless it is due already
            int32_t number = 0;
            const auto beat = clock.nextBeatAfter (e.arrival - showsBeatBefore * clock.period, number);

            if (beat > lastPredictedBeat && beat + offset >= now)
            {
                if (promiseCount == capacity)
                {
                    sendAsEvent (promises[0].beat, promises[0].arrival);
                    dropFirst (promises, promiseCount);
                }

                promises[(std::size_t) promiseCount++] = { e.beat, e.arrival, beat, clock.period };
                continue;
            }
        }

        sendAsEvent (e.beat, e.arrival);
    }

    eventCount = 0;
}

void BeatSchedule::keepPromises (bool predicting, double now) noexcept
{
    int kept = 0;

    for (int i = 0; i < promiseCount; ++i)
    {
        const auto& p = promises[(std::size_t) i];

        // placed by the clock (a refined grid may have moved it a little)
        if (lastPredictedBeat >= p.beatTime - promiseReach * p.period)
            continue;

        if (predicting && p.beatTime + offset >= now - lateReach)
        {
            promises[(std::size_t) kept++] = p;
            continue;
        }

        sendAsEvent (p.beat, p.arrival);
    }

    promiseCount = kept;
}

bool BeatSchedule::next (const BeatClockState& clock, double now, ScheduledBeat& out) noexcept
{
    const auto predicting = clock.predictsAt (now);

    classify (clock, predicting, now);
    keepPromises (predicting, now);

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
        const auto from = std::max ({ now - offset - lateReach, lastPredictedBeat + showsBeatBefore * period,
                                      lastEventHandled + showsBeatAfter * period });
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
        lastPredictedBeat = std::max (lastPredictedBeat, beat.beatTime);
        predictedBeats[(std::size_t) (predictedCount++ % (int) predictedBeats.size())] = { beat.beatTime, beat.period };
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
