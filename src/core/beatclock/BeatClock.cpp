#include "beatclock/BeatClock.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

static_assert (std::is_trivially_copyable_v<BeatClockState>, "the snapshot is copied as raw words");
static_assert (std::atomic<uint64_t>::is_always_lock_free, "readers must never wait");

namespace
{
constexpr double rateSmoothing = 0.3;
constexpr double intervalSmoothing = 0.1;

bool isBeat (int32_t beat) noexcept
{
    return beat >= 1 && beat <= 4;
}

/** The period a BPM field stands for, or 0 when it is no usable tempo. */
double hintPeriodOf (double bpm) noexcept
{
    if (! std::isfinite (bpm) || bpm < 60.0 / BeatClock::maxPeriod || bpm > 60.0 / BeatClock::minPeriod)
        return 0.0;

    return 60.0 / bpm;
}
} // namespace

//==============================================================================
double BeatClockState::nextBeatAfter (double time, int32_t& number) const noexcept
{
    number = 0;

    if (! (period > 0.0) || ! isBeat (beatNumber))
        return 0.0;

    auto beats = std::floor ((time - beatTime) / period) + 1.0;

    if (! std::isfinite (beats) || std::abs (beats) > 1.0e12)
        return 0.0;

    // the division may have rounded across a beat either way
    if (beatTime + beats * period <= time)
        beats += 1.0;
    else if (beatTime + (beats - 1.0) * period > time)
        beats -= 1.0;

    const auto count = static_cast<int64_t> (beats);
    number = static_cast<int32_t> (((beatNumber - 1 + count) % 4 + 4) % 4) + 1;
    return beatTime + beats * period;
}

bool BeatClockState::predictsAt (double now) const noexcept
{
    return locked && playing && now - lastObservation <= std::max (3.0 * observationInterval, 0.1);
}

//==============================================================================
/** A convex polygon in the plane of (latest beat time less the latest bracket's end, period):
    the pairs that agree with every bracket. */
class BeatClock::Polygon
{
public:
    Polygon (double x0, double x1, double y0, double y1) noexcept
    {
        points[0] = { x0, y0 };
        points[1] = { x1, y0 };
        points[2] = { x1, y1 };
        points[3] = { x0, y1 };
        count = 4;
    }

    /** Keeps the part where a x + b y <= c (one Sutherland-Hodgman pass). */
    void clip (double a, double b, double c) noexcept
    {
        std::array<Point, capacity> kept;
        int keptCount = 0;

        const auto keep = [&] (Point p) {
            if (keptCount < capacity)
                kept[(size_t) keptCount++] = p;
        };

        for (int i = 0; i < count; ++i)
        {
            const auto p = points[(size_t) i];
            const auto q = points[(size_t) ((i + 1) % count)];
            const auto dp = a * p.x + b * p.y - c;
            const auto dq = a * q.x + b * q.y - c;

            if (dp <= 0.0)
                keep (p);

            if ((dp < 0.0 && dq > 0.0) || (dp > 0.0 && dq < 0.0))
            {
                const auto f = dp / (dp - dq);
                keep ({ p.x + f * (q.x - p.x), p.y + f * (q.y - p.y) });
            }
        }

        std::copy (kept.begin(), kept.begin() + keptCount, points.begin());
        count = keptCount;
    }

    bool isEmpty() const noexcept { return count == 0; }

    /** The least and greatest a x + b y over the polygon (0 when it is empty). */
    void range (double a, double b, double& lowest, double& highest) const noexcept
    {
        lowest = highest = count > 0 ? a * points[0].x + b * points[0].y : 0.0;

        for (int i = 1; i < count; ++i)
        {
            const auto v = a * points[(size_t) i].x + b * points[(size_t) i].y;
            lowest = std::min (lowest, v);
            highest = std::max (highest, v);
        }
    }

    /** The centre of mass; the mean of the corners when the polygon has no area (a bracket
        edge just touching). */
    void centroid (double& x, double& y) const noexcept
    {
        double xLow, xHigh, yLow, yHigh;
        range (1.0, 0.0, xLow, xHigh);
        range (0.0, 1.0, yLow, yHigh);

        const auto o = points[0];
        double twiceArea = 0.0, sx = 0.0, sy = 0.0;

        for (int i = 1; i + 1 < count; ++i)
        {
            const auto p = points[(size_t) i];
            const auto q = points[(size_t) i + 1];
            const auto cross = (p.x - o.x) * (q.y - o.y) - (q.x - o.x) * (p.y - o.y);
            twiceArea += cross;
            sx += cross * (o.x + p.x + q.x);
            sy += cross * (o.y + p.y + q.y);
        }

        if (std::abs (twiceArea) > 1.0e-9 * (xHigh - xLow) * (yHigh - yLow) && twiceArea != 0.0)
        {
            x = sx / (3.0 * twiceArea);
            y = sy / (3.0 * twiceArea);
            return;
        }

        x = y = 0.0; // stays 0 for an empty polygon

        for (int i = 0; i < count; ++i)
        {
            x += points[(size_t) i].x / count;
            y += points[(size_t) i].y / count;
        }
    }

private:
    struct Point // no initialisers: the scratch arrays are filled before they are read
    {
        double x, y;
    };

    // a convex polygon gains at most one corner per cut: 4 + 2 per bracket + 2 for the hint
    static constexpr int capacity = 4 + 2 * BeatClock::maxWindows + 2 + 4;
    std::array<Point, capacity> points;
    int count = 0;
};

//==============================================================================
BeatClock::BeatClock() noexcept
{
    std::array<uint64_t, stateWords> words {};
    const BeatClockState empty;
    std::memcpy (words.data(), &empty, sizeof (empty));

    for (auto& copy : copies)
        for (size_t i = 0; i < stateWords; ++i)
            copy[i].store (words[i], std::memory_order_relaxed);
}

void BeatClock::observe (const DeckObservation& observation)
{
    if (! std::isfinite (observation.time) || ! std::isfinite (observation.position))
        return;

    if (! hasPrevious)
    {
        hasPrevious = true;
        previous = observation;
        frozenSince = observation.time;
        publish();
        return;
    }

    // the clock only moves forward
    if (observation.time < previous.time)
        return;

    const auto elapsed = observation.time - previous.time;

    // a long gap (lost datagrams) is not the sender slowing down
    if (elapsed > 0.0)
        interval = interval > 0.0 ? interval + intervalSmoothing * (std::min (elapsed, 4.0 * interval) - interval)
                                  : elapsed;

    const auto advance = observation.position - previous.position;
    // a position that stays put is a stop (or a sender repeating itself), not a jump
    const auto jumped = rateKnown && advance != 0.0
        && std::abs (advance - rate * elapsed) > jumpTolerance + jumpSlackPerSecond * elapsed;
    const auto advancing = ! jumped && advance > 0.0;

    if (jumped)
    {
        // a seek or a loop: the beats before it say nothing about the ones after it
        restart();
        rateKnown = false;
        validSteps = 0;
        frozenSince = observation.time;
    }
    else if (advancing)
    {
        if (elapsed > 0.0)
        {
            const auto stepRate = advance / elapsed;
            rate = rateKnown ? rate + rateSmoothing * (stepRate - rate) : stepRate;
            rateKnown = true;
        }

        ++validSteps;
        moving = true;
        frozenSince = observation.time;
    }
    else if (observation.time - frozenSince >= minStopTime)
    {
        // a single repeat may be a sender that sends faster than it moves its position;
        // two datagrams this far apart with no advance are a stop
        restart();
        moving = false;
        beatsFlowing = false;
        rateKnown = false;
        validSteps = 0;
    }

    // a change from or to "no beat" shows the grid appearing or going, not a beat; a change
    // needs the deck moving over the step before too, or a cue-and-play could pass as a beat
    const auto changed = advancing && validSteps >= 2 && isBeat (previous.beat) && isBeat (observation.beat)
        && observation.beat != previous.beat;

    if (changed)
    {
        addWindow (previous.time, observation.time, observation.beat, observation.bpm);
        lastBeatSeen = observation.time;
    }
    else if (beatsFlowing)
    {
        // counted within the bar: after a gap in the datagrams the same number may be a bar on
        const auto overdue = estimate.period > 0.0 ? std::fmod (observation.time - estimate.beatTime, 4.0 * estimate.period) > overdueBeats * estimate.period
                                                   : observation.time - lastBeatSeen > unknownPeriodGap;

        if (overdue)
        {
            restart();
            beatsFlowing = false;
        }
    }

    previous = observation;
    publish();
}

void BeatClock::reset()
{
    const auto nextEpoch = epoch + 1;

    hasPrevious = false;
    previous = {};
    frozenSince = 0.0;
    moving = false;
    validSteps = 0;
    rateKnown = false;
    rate = 0.0;
    interval = 0.0;
    windowCount = 0;
    estimate = {};
    beatsFlowing = false;
    lastBeatSeen = 0.0;
    locked = false;
    epoch = nextEpoch;

    publish();
}

//==============================================================================
void BeatClock::addWindow (double lo, double hi, int32_t beat, double bpm)
{
    int64_t index = 0;

    if (windowCount > 0)
    {
        const auto step = stepTo (lo, hi, beat, bpm);

        // a tempo jump: this bracket already belongs to the new tempo, so it starts the new history
        if (windowCount >= 2 && ! agreesWithPrediction (lo, hi, step))
            restart();
        else
            index = windows[(size_t) windowCount - 1].index + step;
    }

    if (windowCount == maxWindows)
    {
        std::move (windows.begin() + 1, windows.end(), windows.begin());
        --windowCount;
    }

    windows[(size_t) windowCount++] = { lo, hi, index, beat };
    refit (bpm);
    beatsFlowing = true;
}

int64_t BeatClock::stepTo (double lo, double hi, int32_t beat, double bpm) const
{
    // the numbers differ, so this is 1..3; whole bars more may have passed unseen
    const auto& last = windows[(size_t) windowCount - 1];
    const int64_t byNumber = ((beat - last.beat) % 4 + 4) % 4;

    const auto period = estimate.period > 0.0 ? estimate.period : hintPeriodOf (bpm);

    if (period <= 0.0)
        return byNumber;

    // after a gap longer than a beat, the beat shown began within a period before `hi`
    const auto beats = (std::max (0.5 * (lo + hi), hi - 0.5 * period) - estimate.beatTime) / period;
    const auto bars = std::clamp (std::round ((beats - (double) byNumber) / 4.0), 0.0, 1.0e6);
    return byNumber + 4 * (int64_t) bars;
}

bool BeatClock::agreesWithPrediction (double lo, double hi, int64_t step) const
{
    // the beats alone: a BPM hint that narrowed the estimate must not make a beat look wrong
    const auto shape = polygon (estimate.margin, 0.0);

    if (shape.isEmpty())
        return true;

    double earliest, latest;
    shape.range (1.0, (double) step, earliest, latest);

    const auto reference = windows[(size_t) windowCount - 1].hi;
    return hi >= reference + earliest - outsideTolerance && lo <= reference + latest + outsideTolerance;
}

BeatClock::Polygon BeatClock::polygon (double margin, double hintPeriod) const
{
    // times relative to the latest bracket's end keep the numbers small
    const auto& last = windows[(size_t) windowCount - 1];
    const auto reference = last.hi;
    Polygon shape (last.lo - reference - margin, margin, minPeriod, maxPeriod);

    for (int i = 0; i < windowCount - 1 && ! shape.isEmpty(); ++i)
    {
        // that beat fell at (latest beat) - beatsBack * period, inside its bracket
        const auto& w = windows[(size_t) i];
        const auto beatsBack = (double) (last.index - w.index);
        shape.clip (1.0, -beatsBack, w.hi - reference + margin);
        shape.clip (-1.0, beatsBack, reference - w.lo + margin);
    }

    if (hintPeriod > 0.0)
    {
        shape.clip (0.0, 1.0, hintPeriod * (1.0 + hintAgreement));
        shape.clip (0.0, -1.0, -hintPeriod * (1.0 - hintAgreement));
    }

    return shape;
}

double BeatClock::leastAgreeingMargin() const
{
    if (! polygon (0.0, 0.0).isEmpty())
        return 0.0;

    auto agreeing = outsideTolerance;

    while (polygon (agreeing, 0.0).isEmpty() && agreeing < maxPeriod)
        agreeing *= 2.0;

    auto disagreeing = 0.0;

    for (int i = 0; i < 24; ++i)
    {
        const auto middle = 0.5 * (agreeing + disagreeing);
        (polygon (middle, 0.0).isEmpty() ? disagreeing : agreeing) = middle;
    }

    return agreeing;
}

void BeatClock::refit (double bpm)
{
    const auto& last = windows[(size_t) windowCount - 1];

    if (windowCount < 2)
    {
        estimate = { 0.5 * (last.lo + last.hi), 0.0, 0.5 * (last.hi - last.lo), marginFloor };
        return;
    }

    // brackets that cannot all hold at once (jitter) are widened just enough, with room to spare
    const auto margin = std::max (marginFloor, marginGain * leastAgreeingMargin());
    const auto byBeats = polygon (margin, 0.0);

    // only rounding could leave nothing at a margin found to agree: start again from this bracket
    if (byBeats.isEmpty())
    {
        const auto latest = last;
        restart();
        windows[0] = { latest.lo, latest.hi, 0, latest.beat };
        windowCount = 1;
        refit (bpm);
        return;
    }

    double shortest, longest;
    byBeats.range (0.0, 1.0, shortest, longest);
    const auto spread = (longest - shortest) / (longest + shortest);

    double x, y;
    byBeats.centroid (x, y);

    // The BPM field may or may not include the pitch. Near what the beats say, and where they
    // allow it, it narrows the estimate; the uncertainty stays what the beats alone say, in
    // case it is a little off. Far from it (a pitch left out, half or double tempo) it is
    // ignored even while the first few brackets cannot rule it out.
    auto hintPeriod = hintPeriodOf (bpm);

    if (hintPeriod > 0.0 && std::abs (y - hintPeriod) <= hintedSpread * hintPeriod)
    {
        const auto banded = polygon (margin, hintPeriod);

        if (banded.isEmpty())
            hintPeriod = 0.0;
        else
            banded.centroid (x, y);
    }
    else
    {
        hintPeriod = 0.0;
    }

    double earliest, latest;
    byBeats.range (1.0, 0.0, earliest, latest);

    estimate = { x + last.hi, y, std::max (latest - x, x - earliest), margin };

    const auto span = last.index - windows[0].index;

    if ((span >= steadyBeats && spread <= steadySpread)
        || (span >= hintedBeats && hintPeriod > 0.0 && spread <= hintedSpread))
        locked = true;
}

void BeatClock::restart()
{
    if (windowCount > 0 || locked)
        ++epoch;

    windowCount = 0;
    estimate = {};
    locked = false;
}

//==============================================================================
void BeatClock::publish()
{
    BeatClockState s;
    s.playing = moving && beatsFlowing;
    s.locked = locked;
    s.period = estimate.period;
    s.tempo = estimate.period > 0.0 ? 60.0 / estimate.period : 0.0;
    s.beatTime = estimate.beatTime;
    s.beatNumber = windowCount > 0 ? windows[(size_t) windowCount - 1].beat : 0;
    s.phaseUncertainty = estimate.halfWidth;
    s.lastObservation = previous.time;
    s.observationInterval = interval;
    s.epoch = epoch;

    std::array<uint64_t, stateWords> words {};
    std::memcpy (words.data(), &s, sizeof (s));

    // Readers use the copy the sequence points at; this writes the other one, then points
    // at it. The fence keeps these stores after the previous sequence store, so a reader
    // that still reads this copy from two publications ago sees the sequence move and retries.
    const auto next = sequence.load (std::memory_order_relaxed) + 1;
    auto& target = copies[next & 1];
    std::atomic_thread_fence (std::memory_order_release);

    for (size_t i = 0; i < stateWords; ++i)
        target[i].store (words[i], std::memory_order_relaxed);

    sequence.store (next, std::memory_order_release);
}

BeatClockState BeatClock::state() const noexcept
{
    // Never waits for the writer: the copy read is not the one being written. The copy is
    // repeated only when a publication completed meanwhile, once per datagram at most.
    std::array<uint64_t, stateWords> words;

    for (;;)
    {
        const auto seen = sequence.load (std::memory_order_acquire);
        const auto& source = copies[seen & 1];

        for (size_t i = 0; i < stateWords; ++i)
            words[i] = source[i].load (std::memory_order_relaxed);

        std::atomic_thread_fence (std::memory_order_acquire);

        if (sequence.load (std::memory_order_relaxed) == seen)
            break;
    }

    BeatClockState s;
    std::memcpy (static_cast<void*> (&s), words.data(), sizeof (s)); // trivially copyable
    return s;
}
