#include "HostTimeFilter.h"

#include "math/LineFit.h"

#include <cmath>

void HostTimeFilter::reset (double framesPerSecond) noexcept
{
    audioThread.release(); // a new stream may call back on a thread of its own
    newest = -1;
    count = 0;
    offLine = 0;
    sideRun = 0;
    sideRunSum = 0.0;
    originTime = originFrame = slope = lateness = heldSlope = slopeBeforeMove = slopeBeforeRun = 0.0;
    nominalSlope = framesPerSecond > 0.0 ? 1.0 / framesPerSecond : 0.0;
    slopeFitted = false;
}

void HostTimeFilter::add (double time, double frames) noexcept
{
    audioThread.check();
    const auto judged = isReady() && slopeKnown();
    const auto off = judged ? time - timeAtFrame (frames) : 0.0;

    if (! judged || std::abs (off) <= stepFloorSeconds)
    {
        sideRun = 0;
        sideRunSum = 0.0;
    }
    else
    {
        if (sideRun == 0 || (sideRun > 0) != (off > 0.0))
        {
            sideRun = 0;
            sideRunSum = 0.0;
            slopeBeforeRun = slopeFitted ? slope : 0.0;
        }

        sideRun += off > 0.0 ? 1 : -1;
        sideRunSum += off;
    }

    if (judged && std::abs (off) > shiftSeconds)
    {
        // the fits from here on take in the moved points: the slope before them is the device's
        if (offLine++ == 0)
            slopeBeforeMove = slopeFitted ? slope : 0.0;
    }
    else
    {
        offLine = 0;
    }

    newest = (newest + 1) % capacity;
    points[(std::size_t) newest] = { time, frames };
    count = count < capacity ? count + 1 : capacity;

    if (offLine >= minimumPoints)
    {
        // the mapping moved, the device's rate did not
        count = offLine;
        heldSlope = slopeBeforeMove;
        offLine = sideRun = 0;
        sideRunSum = 0.0;
        slopeFitted = false;
    }
    else if (std::abs (sideRun) >= stepPoints && std::abs (sideRunSum) / std::abs (sideRun) > stepSeconds)
    {
        // moved by less: the same, once enough callbacks show it is not the sawtooth
        count = std::abs (sideRun);
        heldSlope = slopeBeforeRun;
        offLine = sideRun = 0;
        sideRunSum = 0.0;
        slopeFitted = false;
    }

    // only the last few seconds count: older pairs carry drift the line should not average
    while (count > minimumPoints && time - points[(std::size_t) ((newest - count + 1 + capacity) % capacity)].time > windowSeconds)
        --count;

    fit();
    lateness = count >= minimumPoints && slope > 0.0 ? time - timeAtFrame (frames) : 0.0;
}

void HostTimeFilter::fit() noexcept
{
    if (count < 2)
        return;

    // least squares around the newest pair: the numbers stay small, so doubles keep their precision
    const auto& last = points[(std::size_t) newest];
    const auto line = CentredFit::of (count, [this, &last] (int i) {
        const auto& p = points[(std::size_t) ((newest - i + capacity) % capacity)];
        return std::pair { p.frames - last.frames, p.time - last.time };
    });
    const auto meanX = line.meanX, meanY = line.meanY;

    const auto span = spanSeconds();
    const auto fitted = line.slope();
    const auto plausible = fitted > 0.0 && (nominalSlope <= 0.0 || std::abs (fitted / nominalSlope - 1.0) <= maxRateError);
    const auto fallback = heldSlope > 0.0 ? heldSlope : nominalSlope;

    if (plausible && (span >= minimumSpanSeconds || fallback <= 0.0))
    {
        slope = fitted;
        slopeFitted = span >= minimumSpanSeconds;

        if (slopeFitted)
            heldSlope = 0.0;
    }
    else if (fallback > 0.0)
    {
        slope = fallback;
    }
    else
    {
        return;
    }

    // the line goes through the points' centre whichever slope it takes
    originFrame = last.frames + meanX;
    originTime = last.time + meanY;
}

double HostTimeFilter::spanSeconds() const noexcept
{
    if (count < 1)
        return 0.0;

    return points[(std::size_t) newest].time - points[(std::size_t) ((newest - count + 1 + capacity) % capacity)].time;
}
