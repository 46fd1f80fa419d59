#pragma once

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
