#pragma once

#include <sys/types.h>

/** Scheduling of the threads that carry the sound to the device: the audio callback's and
    the sound server plug-in's ("threaded-ml", libpulse's loop inside ALSA's pulse plug-in).

    Both run real-time where the system allows it, the plug-in's one step below the
    callback's. Fairness between processes is what holds the plug-in's thread back on a busy
    machine: it is a thread of this process, which only gets its share of the CPUs, and a
    stream whose callback waits for it runs dry however high the callback's own priority.

    Real time is kept in bounds: a real-time thread that runs `runawayLimitMicroseconds`
    without blocking makes the kernel send SIGXCPU (RLIMIT_RTTIME), and the handler puts every
    thread raised here back to normal scheduling. Where real time is not allowed, the threads
    get the weight the sound server gives itself (nice -11) where that is allowed. */
namespace soundThreads
{
/** The callback's real-time priority; the plug-in's thread gets one less. */
constexpr int callbackPriority = 11;

/** How long a raised thread may run without blocking before all are lowered again. */
constexpr long runawayLimitMicroseconds = 200000;

/** Raises the calling thread (the audio callback). Lock- and allocation-free. */
void raiseCallingThread() noexcept;

/** Raises this process's "threaded-ml" threads. Not for the audio thread: reads /proc. */
void raiseSoundServerThreads();

/** Puts every raised thread that is still one of this process's back to normal scheduling
    (nice -11 where allowed) and forgets them. Async-signal-safe. Returns how many. */
int lowerRaisedThreads() noexcept;

/** Sets the runaway guard up: the SIGXCPU handler that lowers the raised threads (once per
    process) and the RLIMIT_RTTIME soft limit (never above a lower one already set). */
void guardAgainstRunaways (long limitMicroseconds = runawayLimitMicroseconds);

/** True when `tid`'s policy is SCHED_FIFO or SCHED_RR. */
bool isRealTime (pid_t tid) noexcept;
} // namespace soundThreads
