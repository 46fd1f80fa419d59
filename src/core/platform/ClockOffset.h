#pragma once

#include "MonotonicClock.h"

#include <optional>

/** Another clock (JACK's, Link's) less the monotonic one, in seconds, read back to back:
    the other clock, the monotonic one, the other again. Nothing when the two readings of the
    other lie more than `maxSpreadSeconds` apart: the thread was pre-empted in between, and
    the reading could be off by as much. The clocks run at slightly different rates, so
    callers measure afresh now and then. Any thread; lock-free where `otherNow` is. */
template <typename OtherSeconds>
std::optional<double> clockOffsetSeconds (OtherSeconds&& otherNow, double maxSpreadSeconds) noexcept
{
    const double before = otherNow();
    const double monotonic = monotonicSeconds();
    const double after = otherNow();

    if (after - before > maxSpreadSeconds)
        return std::nullopt;

    return 0.5 * (before + after) - monotonic;
}

/** How far apart two readings of the other clock may lie: a few microseconds unless the
    thread was pre-empted. */
constexpr double clockOffsetMaxSpreadSeconds = 50.0e-6;
