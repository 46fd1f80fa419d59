#include "beatclock/TrackScale.h"

#include <array>
#include <cmath>

namespace
{
/** Units per second of the deck's own time that senders count their positions and lengths in:
    seconds, milliseconds, microseconds, and samples at the common rates. */
constexpr std::array<double, 7> timeUnits { 1.0, 1000.0, 1.0e6, 44100.0, 48000.0, 88200.0, 96000.0 };

/** Multiples of beats per minute a BPM field may be sent in (a tempo in hundredths, say). */
constexpr std::array<double, 4> bpmUnits { 1.0, 10.0, 100.0, 1000.0 };

/** The unit of `units` nearest to `reading` (by ratio) within `tolerance` either way, or 0. */
template <std::size_t n>
double snap (double reading, const std::array<double, n>& units, double tolerance) noexcept
{
    if (! (std::isfinite (reading) && reading > 0.0))
        return 0.0;

    double best = 0.0, bestDistance = std::log (tolerance);

    for (const auto u : units)
    {
        const auto distance = std::abs (std::log (reading / u));

        if (distance <= bestDistance)
        {
            best = u;
            bestDistance = distance;
        }
    }

    return best;
}

} // namespace

TrackScale::Reading TrackScale::read (const DeckObservation& o) noexcept
{
    Reading r;

    if (! std::isfinite (o.time) || ! std::isfinite (o.normalizedPosition))
        return r;

    const auto inOrder = ! hasPrevious || o.time >= previous.time;
    const auto bpmSent = std::isfinite (o.bpm) && o.bpm > 0.0;

    if (inOrder)
    {
        const auto shown = learn (o);

        if (shown.seconds > 0.0)
        {
            const auto off = scale > 0.0 ? std::abs (shown.seconds / scale - 1.0) : 0.0;
            const auto tolerance = shown.source == Source::hint ? (shown.exact ? hintRescale : matchTolerance) : motionRescale;
            const auto better = shown.source == Source::hint && scaleSource == Source::motion && off > hintRescale;

            if (scale == 0.0 || off > tolerance || better)
            {
                r.rescaled = scale > 0.0;
                scale = shown.seconds;
                scaleSource = shown.source;
            }
        }

        if (bpmSent && (ignored & bpmHint) == 0)
            learnBpmUnit (o);

        previous = o;
        hasPrevious = true;
    }

    r.position = o.normalizedPosition * scale;
    r.valid = scale > 0.0 && std::isfinite (r.position);

    if (bpmSent && (ignored & bpmHint) == 0)
        r.bpm = o.bpm / (bpmScale > 0.0 ? bpmScale : 1.0);

    r.newlyIgnored = ignored & ~reported;
    reported |= ignored;
    return r;
}

TrackScale::Shown TrackScale::learn (const DeckObservation& o) noexcept
{
    // Length in a known unit tells the track's length at once, also for a track just loaded
    double fromLength = 0.0;

    if (lenUnit > 0.0 && (ignored & lengthHint) == 0 && std::isfinite (o.length) && o.length > 0.0)
        fromLength = o.length / lenUnit;

    if (! hasPrevious)
    {
        stretch = true;
        anchor = o;
        heldSince = o.time;
        learnedStage = 0;
        beatChanges = 0;
        // a unit the other deck learned reads this deck's first datagram already
        return { fromLength, fromLength > 0.0 ? Source::hint : Source::none, true };
    }

    const auto step = o.normalizedPosition - previous.normalizedPosition;

    if (step == 0.0)
    {
        // repeats are a sender that moves its position once per audio block; a longer hold is a stop
        if (o.time - heldSince >= stopAfter)
            stretch = false;
    }
    else
    {
        heldSince = o.time;
        auto jumped = step < 0.0;
        const auto anchorSpan = previous.time - anchor.time;

        if (! jumped && stretch && anchorSpan > 0.0 && previous.normalizedPosition > anchor.normalizedPosition)
        {
            // in seconds of the deck's own motion, whatever the track's length
            const auto rate = (previous.normalizedPosition - anchor.normalizedPosition) / anchorSpan;
            const auto elapsed = o.time - previous.time;
            jumped = std::abs (step / rate - elapsed) > jumpTolerance + jumpSlackPerSecond * elapsed;
        }

        if (jumped || ! stretch)
        {
            stretch = true;
            anchor = o;
            learnedStage = 0;
            beatChanges = 0;
            return {};
        }
    }

    const auto span = o.time - anchor.time;
    const auto moved = o.normalizedPosition - anchor.normalizedPosition;

    // read at the first step, so the clock starts at once, and again over learnSpan, once jitter
    // has had time to even out
    const auto stage = span >= learnSpan ? 2 : 1;

    if (! stretch || learnedStage >= stage || ! (span > 0.0) || ! (moved > 0.0))
        return { fromLength, fromLength > 0.0 ? Source::hint : Source::none, true };

    learnedStage = stage;
    // one step may be one odd datagram: a hint is only given up over the whole span
    const auto judge = [this, stage] (Hint hint, const char* reason) {
        if (stage == 2)
            ignore (hint, reason);
    };
    const auto rate = moved / span; // whole tracks per second

    double fromPosition = 0.0;
    double positionTrack = 0.0; // the track's length in Position's unit
    double unitP = 0.0;

    if ((ignored & positionHint) == 0 && (o.position != 0.0 || anchor.position != 0.0))
    {
        const auto advance = o.position - anchor.position;

        if (! std::isfinite (advance))
            judge (positionHint, "is not a number");
        else if (advance == 0.0)
            judge (positionHint, "stands still while NormalizedPosition moves");
        else if (advance < 0.0)
            judge (positionHint, "runs against NormalizedPosition");
        else
        {
            positionTrack = advance / moved;
            const auto perSecond = positionTrack * rate;
            // once known, the unit only has to hold
            const auto unit = posUnit > 0.0 ? snap (perSecond, std::array<double, 1> { posUnit }, unitTolerance)
                                            : snap (perSecond, timeUnits, unitTolerance);

            if (unit > 0.0)
            {
                unitP = unit;

                if (stage == 2)
                    posUnit = unit;

                fromPosition = positionTrack / unit;
            }
            else
            {
                judge (positionHint, posUnit > 0.0 ? "changed its pace against NormalizedPosition" : "moves at a pace no unit of time explains");
                positionTrack = 0.0;
            }
        }
    }

    if (lenUnit == 0.0 && (ignored & lengthHint) == 0 && o.length != 0.0)
    {
        // units read from one step only hold for that step: they are kept from the span on
        auto unitL = 0.0;

        if (! (std::isfinite (o.length) && o.length > 0.0))
            judge (lengthHint, "is no length");
        else if (positionTrack > 0.0 && std::abs (o.length / positionTrack - 1.0) <= matchTolerance)
            unitL = unitP;
        else
        {
            const auto unit = snap (o.length * rate, timeUnits, unitTolerance);

            if (unit == 0.0)
                judge (lengthHint, "is in no unit of time the play rate explains");
            else if (fromPosition > 0.0 && std::abs (o.length / unit / fromPosition - 1.0) > matchTolerance)
                judge (lengthHint, "disagrees with Position");
            else
                unitL = unit;
        }

        if (unitL > 0.0)
            fromLength = o.length / unitL;

        if (stage == 2)
            lenUnit = unitL;
    }

    if (fromLength > 0.0)
        return { fromLength, Source::hint, true };

    if (fromPosition > 0.0)
        return { fromPosition, Source::hint, false };

    // as if the deck played at normal speed: read over the span only, one step's rate is rough
    if (stage < 2)
        return {};

    return { 1.0 / rate, Source::motion, false };
}

void TrackScale::learnBpmUnit (const DeckObservation& o) noexcept
{
    if (bpmScale > 0.0 || ! stretch || ! hasPrevious)
        return;

    if (! (isBeatBetween (previous.beat, o.beat) && o.normalizedPosition > previous.normalizedPosition))
        return;

    if (beatChanges == 0)
        firstBeatChange = o.time;

    lastBeatChange = o.time;
    ++beatChanges;

    if (beatChanges < bpmBeats || lastBeatChange - firstBeatChange < bpmSpan)
        return;

    const auto shown = 60.0 * (beatChanges - 1) / (lastBeatChange - firstBeatChange);
    const auto unit = snap (o.bpm / shown, bpmUnits, bpmTolerance);

    if (unit > 0.0)
        bpmScale = unit;
    else
        ignore (bpmHint, "shows no tempo the beat numbers bear out");
}

void TrackScale::adoptUnits (const TrackScale& other) noexcept
{
    // a unit the other deck gave up on tells nothing
    if (posUnit == 0.0 && (other.ignored & positionHint) == 0)
        posUnit = other.posUnit;

    if (lenUnit == 0.0 && (other.ignored & lengthHint) == 0)
        lenUnit = other.lenUnit;
}

void TrackScale::ignore (Hint hint, const char* reason) noexcept
{
    if ((ignored & hint) != 0)
        return;

    ignored |= hint;

    if (hint == positionHint)
        positionReason = reason;
    else if (hint == lengthHint)
        lengthReason = reason;
    else
        bpmReason = reason;
}

const char* TrackScale::reasonFor (Hint hint) const noexcept
{
    return hint == positionHint ? positionReason : hint == lengthHint ? lengthReason
                                                                      : bpmReason;
}

void TrackScale::clear() noexcept
{
    *this = TrackScale();
}
