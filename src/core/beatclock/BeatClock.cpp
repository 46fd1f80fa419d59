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

/** The spacing a BPM field stands for, or 0 when it is no usable tempo. */
double hintSpacingOf (double bpm) noexcept
{
    if (! std::isfinite (bpm) || bpm < 60.0 / BeatGrid::maxSpacing || bpm > 60.0 / BeatGrid::minSpacing)
        return 0.0;

    return 60.0 / bpm;
}
} // namespace

//==============================================================================
double BeatClockState::nextBeatAfter (double time, int32_t& number) const noexcept
{
    number = 0;

    if (! (period > 0.0) || ! isBeatNumber (beatNumber))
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
BeatClock::BeatClock() noexcept = default;

void BeatClock::observe (const DeckObservation& datagram)
{
    writerThread.check();
    const auto reading = scale.read (datagram);
    newlyIgnored = reading.newlyIgnored;

    if (! reading.valid)
        return;

    if (reading.rescaled)
    {
        // positions before this are in another track's seconds
        stop();
        hasPrevious = false;
    }

    observeOnTrack ({ datagram.time, datagram.beat, reading.position, reading.bpm });
}

void BeatClock::observeOnTrack (const TrackPoint& observation)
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
        // a seek or a loop: the beats stay where they are in the track (unless another track
        // was loaded as it played)
        forget (true);
        rateKnown = false;
        validSteps = 0;
        frozenSince = observation.time;
        line.add (observation.time, observation.position);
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

        // a new rate leaves the beats in the track where they were, but not those in time
        if (line.add (observation.time, observation.position) == PositionLine::Step::restarted)
        {
            dropLock();
            inTime.clear();
            trackDisagrees = false;
        }
    }
    else if (observation.time - frozenSince >= minStopTime)
    {
        // a single repeat may be a sender that sends faster than it moves its position;
        // two datagrams this far apart with no advance are a stop, and a stopped deck is
        // where another track gets loaded
        stop();
    }

    // a change from or to "no beat" shows the grid appearing or going, not a beat; a change
    // needs the deck moving over the step before too, or a cue-and-play could pass as a beat;
    // it may come with a position repeated (a sender that moves it once per block)
    const auto repeated = ! jumped && advance == 0.0 && moving;
    const auto changed = (advancing || repeated) && validSteps >= 2 && isBeatBetween (previous.beat, observation.beat);

    if (changed)
    {
        // The BPM field may or may not include the pitch: on the track the spacing is 60 / bpm
        // read one way and 60 * rate / bpm the other, in time those over the rate. A reading
        // through the rate is known only as well as the rate, and not at all while it changes.
        const auto r = line.steady (lockLinePoints, lockLineSpan) ? line.rate() : 0.0;
        const auto spacing = hintSpacingOf (observation.bpm);
        const auto throughRate = hintAgreement + line.rateUncertainty();

        // after a jump the first brackets tell whether the grid kept is this track's: if not,
        // it starts again
        const auto unconfirmed = trackConfirmations > 0;
        const auto added = ! advancing
            || onTrack.add (previous.position, observation.position, observation.beat, { spacing, hintAgreement, spacing * r, throughRate });

        if (advancing && unconfirmed)
            trackConfirmations = added ? trackConfirmations - 1 : 0;

        const auto onTrackAgreed = added || unconfirmed;

        const auto timeJudges = inTime.count() >= lockBrackets;
        const auto inTimeAgreed = inTime.add (previous.time, observation.time, observation.beat,
                                              { spacing, hintAgreement, r > 0.0 ? spacing / r : 0.0, throughRate });

        // Positions that do not bear the beats out (the beat number follows another position
        // than the one sent, say) cannot place them: a beat comes with the position unmoved,
        // or the beats keep time but move on the track, or need a wider margin there than
        // exact positions allow. The beats are then placed in time, until that grid starts
        // again.
        if (! advancing || (! onTrackAgreed && inTimeAgreed && timeJudges)
            || (onTrack.count() >= 2 && onTrack.margin() > trackMarginLimit))
            trackDisagrees = true;

        // the beats in use moved: what was predicted from them no longer holds
        if (placement.valid && ! (placement.onTrack ? onTrackAgreed : inTimeAgreed))
            dropLock();

        lastBeatSeen = observation.time;
        beatsFlowing = true;
    }
    else if (beatsFlowing)
    {
        // counted within the bar: after a gap in the datagrams the same number may be a bar on
        const auto overdue = placement.period > 0.0
            ? std::fmod (observation.time - placement.beatTime, 4.0 * placement.period) > overdueBeats * placement.period
            : observation.time - lastBeatSeen > unknownPeriodGap;

        if (overdue)
        {
            forget (false);
            beatsFlowing = false;
        }
    }

    previous = observation;

    const auto byTrack = placeOnTrack();
    const auto byTime = placeInTime();

    const auto next = byTrack.valid && ! trackDisagrees ? byTrack : byTime;

    // from one kind of placement to the other, the beats move
    if (next.valid && placement.valid && next.onTrack != placement.onTrack)
        dropLock();

    placement = next;

    if (! locked && placement.valid && moving && beatsFlowing && placement.period > 0.0 && placement.brackets >= lockBrackets
        && (! placement.onTrack || line.steady (lockLinePoints, lockLineSpan)))
    {
        // Close enough at once; or, from the 8th beat, far closer than clicking on arrival (up
        // to a bracket late) where the beat numbers leave more room: no BPM field to go by, or
        // beats at the same phases of the sender's clock.
        const auto close = placement.nextLikely <= lockHalfWidth;
        const auto patient = placement.brackets >= patientBrackets && placement.lineHalfWidth <= lockHalfWidth
            && placement.gridLikely <= patientShare * placement.resolution;

        locked = close || patient;
    }

    publish();
}

BeatClock::Placement BeatClock::placeOnTrack() const noexcept
{
    Placement p;
    const auto r = line.rate();

    if (onTrack.count() == 0 || trackConfirmations > 0 || ! (r > 0.0))
        return p;

    p.valid = p.onTrack = true;
    p.beatTime = line.timeAt (onTrack.latest());
    p.period = onTrack.spacing() / r;
    p.lineHalfWidth = line.uncertaintyAt (p.beatTime + p.period) / r;
    p.halfWidth = onTrack.halfWidth() / r + line.uncertaintyAt (p.beatTime) / r;
    p.gridLikely = onTrack.nextLikely() / r;
    p.nextLikely = p.gridLikely + p.lineHalfWidth;
    p.resolution = onTrack.bracketWidth() / r;
    p.beat = onTrack.beat();
    p.brackets = onTrack.count();
    return p;
}

BeatClock::Placement BeatClock::placeInTime() const noexcept
{
    Placement p;

    if (inTime.count() == 0)
        return p;

    p.valid = true;
    p.beatTime = inTime.latest();
    p.period = inTime.spacing();
    p.halfWidth = inTime.halfWidth();
    p.nextLikely = p.gridLikely = inTime.nextLikely();
    p.resolution = inTime.bracketWidth();
    p.beat = inTime.beat();
    p.brackets = inTime.count();
    return p;
}

void BeatClock::dropLock() noexcept
{
    if (locked)
        ++epoch;

    locked = false;
}

void BeatClock::stop() noexcept
{
    forget (false);
    moving = false;
    beatsFlowing = false;
    rateKnown = false;
    validSteps = 0;
}

void BeatClock::forget (bool keepTrackGrid) noexcept
{
    // a grid kept but not yet confirmed places nothing
    if (locked || inTime.count() > 0 || (onTrack.count() > 0 && trackConfirmations == 0))
        ++epoch;

    locked = false;
    line.clear();
    inTime.clear();
    placement = {};

    trackDisagrees = false;

    if (keepTrackGrid && onTrack.count() > 0)
        trackConfirmations = confirmingBrackets;
    else if (! keepTrackGrid)
        onTrack.clear();
}

//==============================================================================
void BeatClock::publish()
{
    BeatClockState s;
    s.playing = moving && beatsFlowing;
    s.locked = locked;
    s.period = placement.period;
    s.tempo = placement.period > 0.0 ? 60.0 / placement.period : 0.0;
    s.beatTime = placement.beatTime;
    s.beatNumber = placement.beat;
    s.phaseUncertainty = placement.halfWidth;
    s.lastObservation = previous.time;
    s.observationInterval = interval;
    s.epoch = epoch;

    snapshot.publish (s);
}

BeatClockState BeatClock::state() const noexcept
{
    return snapshot.read();
}
