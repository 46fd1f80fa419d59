#include "Futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <ctime>

static_assert (sizeof (std::atomic<uint32_t>) == sizeof (uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
               "the kernel reads the atomic's word as a plain 32-bit one");

namespace
{
uint32_t* address (const std::atomic<uint32_t>& word) noexcept
{
    return reinterpret_cast<uint32_t*> (const_cast<std::atomic<uint32_t>*> (&word));
}
} // namespace

void futex::waitUntil (const std::atomic<uint32_t>& word, uint32_t expected, double deadline) noexcept
{
    if (std::isnan (deadline))
        return;

    timespec at {};
    timespec* timeout = nullptr;

    // a deadline past what a timespec holds is none
    if (deadline < 1.0e15)
    {
        const auto seconds = std::max (deadline, 0.0); // one gone by: the call returns at once
        const auto whole = std::floor (seconds);
        at.tv_sec = (time_t) whole;
        at.tv_nsec = std::min (999999999L, (long) ((seconds - whole) * 1e9));
        timeout = &at;
    }

    // the bitset form takes an absolute time, on CLOCK_MONOTONIC unless told otherwise
    syscall (SYS_futex, address (word), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, expected, timeout, nullptr, FUTEX_BITSET_MATCH_ANY);
}

void futex::wakeAll (const std::atomic<uint32_t>& word) noexcept
{
    syscall (SYS_futex, address (word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, INT_MAX, nullptr, nullptr, 0);
}
