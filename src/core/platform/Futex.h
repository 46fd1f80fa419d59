#pragma once

#include <atomic>
#include <cstdint>

/** Linux futexes on a 32-bit atomic: a thread sleeps while the word holds a value, and a
    writer wakes it with one system call, none at all while no one sleeps (the caller counts
    its sleepers). What C++20 gives as std::atomic<T>::wait, with a deadline. */
namespace futex
{
/** Sleeps while `word` holds `expected`, until woken or `deadline` (CLOCK_MONOTONIC seconds,
    absolute; infinity for none). May return early (a signal, a wake meant for another value):
    the caller looks again. */
void waitUntil (const std::atomic<uint32_t>& word, uint32_t expected, double deadline) noexcept;

/** Wakes every thread sleeping on `word`. */
void wakeAll (const std::atomic<uint32_t>& word) noexcept;
} // namespace futex
