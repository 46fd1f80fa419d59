#pragma once

#include <cerrno>
#include <cmath>
#include <ctime>

/** Seconds on any clock_gettime clock. */
inline double clockSeconds (clockid_t clock) noexcept
{
    timespec ts {};
    clock_gettime (clock, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1e-9;
}

/** Seconds on CLOCK_MONOTONIC: the one time base of the receiver's stamps, the beat clocks
    and the audio callback. */
inline double monotonicSeconds() noexcept
{
    return clockSeconds (CLOCK_MONOTONIC);
}

/** Sleeps until `seconds` on CLOCK_MONOTONIC with an absolute sleep: a timed output wakes at
    the time itself, not a rounded interval after it was asked. */
inline void sleepUntilMonotonic (double seconds) noexcept
{
    timespec at {};
    at.tv_sec = (time_t) std::floor (seconds);
    at.tv_nsec = (long) ((seconds - std::floor (seconds)) * 1e9);

    if (at.tv_nsec >= 1000000000L)
    {
        at.tv_sec += 1;
        at.tv_nsec -= 1000000000L;
    }

    while (clock_nanosleep (CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR)
    {
    }
}
