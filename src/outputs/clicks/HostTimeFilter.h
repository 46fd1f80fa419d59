#pragma once

#include "platform/ThreadContract.h"

#include <array>
#include <cstdint>

/** Where the audio callback's frames fall on the monotonic clock: a straight line fitted
    through the (callback time, frames rendered before it) pairs of the last few seconds of
    callbacks, as Ableton Link's host-time filter does. The device's clock and the monotonic
    one drift apart and callbacks come late by varying amounts; the line follows the drift
    and averages the lateness out.

    The lateness is not random noise alone: a sound server that asks for audio in grains of
    its own (10 ms here) while blocks are 11.6 ms long calls back in a sawtooth of +-5 ms.
    A one-second window cuts that pattern at a different place each time and moved the line
    by 1.3 ms; eight seconds bring it near a tenth of a millisecond.

    A stream that stalls or starts late moves its frames against the clock for good. Once
    minimumPoints callbacks in a row fall farther than shiftSeconds off the line, or
    stepPoints in a row on one side of it and stepSeconds off on average (a smaller move,
    which the window would otherwise take seconds to absorb and then overshoot), the line
    starts again from them. Its slope then comes from the device's nominal rate (or the
    slope before the move) until the new points span minimumSpanSeconds: a slope through a
    few callbacks is mostly their jitter.

    One thread (the audio thread); nothing allocates after construction. */
class HostTimeFilter
{
public:
    /** Forgets every callback; `framesPerSecond` is the device's nominal rate (0: unknown). */
    void reset (double framesPerSecond = 0.0) noexcept;

    /** One callback: it ran at `time` (seconds) with `frames` frames rendered before it. */
    void add (double time, double frames) noexcept;

    /** True once enough callbacks were seen to trust the line. */
    bool isReady() const noexcept { return count >= minimumPoints && slope > 0.0; }

    double timeAtFrame (double frame) const noexcept { return originTime + slope * (frame - originFrame); }
    double frameAtTime (double time) const noexcept { return originFrame + (time - originTime) / slope; }

    /** Seconds per frame along the line. */
    double secondsPerFrame() const noexcept { return slope; }

    /** How late the latest callback ran against the line, in seconds (negative: early). */
    double latestLateness() const noexcept { return lateness; }

    static constexpr int capacity = 1024;
    static constexpr int minimumPoints = 8;
    static constexpr double windowSeconds = 8.0;
    static constexpr double shiftSeconds = 0.02;
    /** A quarter second of callbacks: the sawtooth crosses the line every few callbacks. */
    static constexpr int stepPoints = 24;
    static constexpr double stepSeconds = 0.005;
    /** Callbacks nearer the line than this break a run on one side: they are the line's own noise. */
    static constexpr double stepFloorSeconds = 0.002;
    static constexpr double minimumSpanSeconds = 1.0;
    /** A fitted rate this far from the nominal one is not the device's: devices keep within 0.1 %. */
    static constexpr double maxRateError = 0.005;

private:
    void fit() noexcept;
    double spanSeconds() const noexcept;
    /** Whether the slope can be trusted to tell a moved mapping from jitter. */
    bool slopeKnown() const noexcept { return nominalSlope > 0.0 || heldSlope > 0.0 || spanSeconds() >= minimumSpanSeconds; }

    struct Point
    {
        double time, frames;
    };

    std::array<Point, capacity> points {};
    int newest = -1;
    int count = 0;
    int offLine = 0; // callbacks in a row farther than shiftSeconds from the line
    int sideRun = 0; // callbacks in a row beyond stepFloorSeconds on one side; negative: early
    double sideRunSum = 0.0;
    double originTime = 0.0, originFrame = 0.0, slope = 0.0, lateness = 0.0;
    double nominalSlope = 0.0; // seconds per frame at the nominal rate, 0 when unknown
    double heldSlope = 0.0;    // a fitted slope from before the mapping moved, while the new points are few
    double slopeBeforeMove = 0.0; // the fitted slope when the first of the callbacks off the line came
    double slopeBeforeRun = 0.0;  // the same for the run on one side
    bool slopeFitted = false;     // the slope came from a long enough, plausible fit
    OneThread audioThread;
};
