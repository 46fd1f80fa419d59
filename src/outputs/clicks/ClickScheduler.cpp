#include "ClickScheduler.h"

#include "beatclock/BeatClock.h"

#include <algorithm>
#include <cmath>

void ClickScheduler::prepare (double sampleRate, int blockSize) noexcept
{
    audioThread.release(); // a device started again calls back on a thread of its own
    filter.reset (sampleRate);
    pendingCount = 0;
    renderedFrames = 0;
    blockPeriod = sampleRate > 0.0 ? std::max (blockSize, 1) / sampleRate : 0.0;
    delay = blockPeriod + margin;
    needNow = needBefore = 0.0;
    needSince = -1.0;
    previousCallback = -1.0;
    firstCallback = -1.0;
    handOver.reset();
    late = 0;
}

void ClickScheduler::push (uint8_t beat, bool predicted, double time) noexcept
{
    if (pendingCount == maxPending)
    {
        // full: the oldest goes, it would have been cut off by the next ones anyway
        std::move (pending.begin() + 1, pending.end(), pending.begin());
        --pendingCount;
    }

    pending[(std::size_t) pendingCount++] = { beat, predicted, time };
}

void ClickScheduler::pushEvent (uint8_t beat, double arrival) noexcept
{
    // a negative offset needs prediction: an event cannot click before its datagram
    push (beat, false, arrival + delay + std::max (offset, 0.0));
}

void ClickScheduler::clickAsEvent (uint8_t beat, double arrival) noexcept
{
    handOver.sentAsEvent (arrival);
    pushEvent (beat, arrival);
}

void ClickScheduler::needDelay (double seconds, double now) noexcept
{
    if (needSince < 0.0 || now - needSince > delayMemorySeconds / 2)
    {
        needBefore = needSince < 0.0 ? 0.0 : needNow;
        needNow = 0.0;
        needSince = now;
    }

    needNow = std::max (needNow, seconds);
    delay = std::min (maxDelay, std::max ({ blockPeriod + margin, needNow, needBefore }));
}

void ClickScheduler::predictInto (const BeatClockState& clock, double blockStartTime, double blockEndTime) noexcept
{
    // a click sounds outputLatency after its frame is rendered: the beat at T needs its frame at T + offset - latency
    const auto shift = offset - outputLatency;
    // half a frame early: a beat that falls right on the block's first frame belongs to it
    auto from = std::max (blockStartTime - shift - 0.5 * filter.secondsPerFrame(), handOver.lastPlaced());

    // a beat whose datagram was already clicked is not clicked again (the moment prediction takes over)
    from = std::max (from, handOver.lastEvent());

    for (int guard = 0; guard < 8; ++guard)
    {
        int32_t number = 0;
        const auto beatTime = clock.nextBeatAfter (from, number);

        if (! std::isfinite (beatTime) || beatTime + shift >= blockEndTime || number < 1 || number > 4)
            return;

        push ((uint8_t) number, true, beatTime + shift);
        handOver.placed (beatTime, clock.period);
        from = beatTime;
    }
}

int ClickScheduler::schedule (const ClickBlock& block, ClickOnset* out, int maxOnsets) noexcept
{
    audioThread.check();
    const auto now = block.now;
    const auto numFrames = block.numFrames;
    const auto* clock = block.clock;

    const auto blockStart = renderedFrames;
    const auto blockEnd = blockStart + std::max (numFrames, 0);
    renderedFrames = blockEnd;
    filter.add (now, (double) blockStart);

    if (firstCallback < 0.0)
        firstCallback = now;

    int count = 0;
    const auto emit = [&] (int frame, uint8_t beat) {
        if (count < maxOnsets)
            out[count++] = { frame, beat };
    };

    if (block.atOnce != 0)
        emit (0, block.atOnce);

    if (! filter.isReady())
    {
        // no timeline yet (the device just started): clicks at the block's start, as they came
        for (int i = 0; i < block.numEvents; ++i)
            if (now - block.events[i].arrival <= staleAfter)
                emit (0, block.events[i].beat);

        previousCallback = now;
        return count;
    }

    // An event that arrived just after the previous callback waits a whole gap for this one,
    // whose first frame lies `lateness` before now on the line: D must cover that.
    if (previousCallback >= 0.0 && now - firstCallback >= settleSeconds)
        needDelay ((now - previousCallback) - filter.latestLateness() + margin, now);

    previousCallback = now;

    const auto predicting = predict && clock != nullptr && clock->predictsAt (now);
    const auto blockStartTime = filter.timeAtFrame ((double) blockStart);

    const auto shift = offset - outputLatency;
    const auto clickEvent = [this] (int32_t beat, double arrival) { clickAsEvent ((uint8_t) beat, arrival); };

    for (int i = 0; i < block.numEvents; ++i)
    {
        const auto& event = block.events[i];

        if (now - event.arrival > staleAfter || handOver.wasPlaced (event.arrival))
            continue; // long past, or its beat clicked already: a datagram comes after its beat

        // the beat this datagram shows: the clock places it, unless that is too late
        if (predicting && handOver.promise (*clock, event.beat, event.arrival, blockStartTime - shift, clickEvent))
            continue;

        clickAsEvent (event.beat, event.arrival);
    }

    if (predicting)
        predictInto (*clock, blockStartTime, filter.timeAtFrame ((double) blockEnd));

    // a promise the clock can still keep, a little behind the block's start at most
    handOver.keepPromises (
        predicting, [&] (const BeatHandOver::Promise& p) { return p.beatTime + shift >= blockStartTime - promiseReach * p.period; },
        clickEvent);

    // what falls into this block starts there; what is due later waits
    int kept = 0;

    for (int i = 0; i < pendingCount; ++i)
    {
        const auto& p = pending[(std::size_t) i];
        const auto frame = (int64_t) std::llround (filter.frameAtTime (p.time));

        if (frame >= blockEnd)
        {
            pending[(std::size_t) kept++] = p;
            continue;
        }

        if (frame < blockStart)
        {
            // due in a block already rendered: play it now, and wait longer from now on
            if (! p.predicted)
            {
                ++late;
                needDelay (delay + (double) (blockStart - frame) * filter.secondsPerFrame() + margin, now);
            }

            emit (0, p.beat);
        }
        else
        {
            emit ((int) (frame - blockStart), p.beat);
        }
    }

    pendingCount = kept;
    // a few onsets at most: an insertion sort keeps equal frames in order and allocates nothing
    for (int i = 1; i < count; ++i)
        for (int j = i; j > 0 && out[j - 1].frame > out[j].frame; --j)
            std::swap (out[j - 1], out[j]);

    return count;
}
