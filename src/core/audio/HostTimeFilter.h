#pragma once

#include <array>
#include <cstdint>

/** Where the audio callback's frames fall on the monotonic clock: a straight line fitted
    through the (callback time, frames rendered before it) pairs of about the last second of
    callbacks, as Ableton Link's host-time filter does. The device's clock and the monotonic
    one drift apart and callbacks come late by varying amounts; the line follows the drift
    and averages the lateness out.

    One thread (the audio thread); nothing allocates after construction. */
class HostTimeFilter
{
public:
    void reset() noexcept;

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
    static constexpr double windowSeconds = 1.0;

private:
    void fit() noexcept;

    struct Point
    {
        double time, frames;
    };

    std::array<Point, capacity> points {};
    int newest = -1;
    int count = 0;
    double originTime = 0.0, originFrame = 0.0, slope = 0.0, lateness = 0.0;
};
