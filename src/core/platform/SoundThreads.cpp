/*
 * Moves sound threads to SCHED_FIFO and back to normal scheduling. Each successful raise puts the
 * thread id in a shared table of atomic slots, which lowerRaisedThreads() empties. The SIGXCPU
 * handler takes that same path when a real-time thread exceeds the limit set by
 * guardAgainstRunaways(), so the table and the lowering must keep working without locks or
 * allocation.
 */
#include "SoundThreads.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace soundThreads
{
namespace
{
constexpr int niceWeight = -11;

// thread ids raised so far (0: free); a handful at most
std::array<std::atomic<pid_t>, 8> raised {};

pid_t callingThread() noexcept
{
    return (pid_t) ::syscall (SYS_gettid);
}

void remember (pid_t tid) noexcept
{
    // A thread raised twice keeps its one slot.
    for (auto& slot : raised)
        if (slot.load() == tid)
            return;

    for (auto& slot : raised)
    {
        pid_t expected = 0;

        // Claims the slot only if it is still 0, so two threads registering at once cannot
        // overwrite each other.
        if (slot.compare_exchange_strong (expected, tid))
            return;
    }
}

bool raise (pid_t tid, int priority) noexcept
{
    sched_param param {};
    param.sched_priority = priority;

    if (::syscall (SYS_sched_setscheduler, tid, SCHED_FIFO, &param) == 0)
    {
        remember (tid);
        return true;
    }

    // not allowed real time: the sound server's own weight, where that is allowed
    ::setpriority (PRIO_PROCESS, (id_t) tid, niceWeight);
    // False even where the nice weight was accepted: the result means real time only, and the
    // thread is not remembered.
    return false;
}

/** "/proc/self/task/<tid>" without the C library's formatting (from a signal handler). */
bool isOwnThread (pid_t tid) noexcept
{
    char path[40] = "/proc/self/task/";
    char digits[16];
    int n = 0;

    // Digits come out last first: 120 is stored as "021", and the loop below copies them
    // backwards.
    for (auto value = (unsigned long) tid; value > 0 && n < (int) sizeof (digits); value /= 10)
        digits[n++] = (char) ('0' + value % 10);

    auto length = std::strlen (path);

    while (n > 0 && length + 1 < sizeof (path))
        path[length++] = digits[--n];

    path[length] = 0;
    return ::access (path, F_OK) == 0;
}

void onRunaway (int)
{
    // The signal can land between a failed call and the interrupted code's look at errno, so its
    // value is put back at the end.
    const auto saved = errno;
    lowerRaisedThreads();
    constexpr char message[] = "A real-time sound thread ran past its limit without a pause: sound threads are back on normal scheduling\n";
    [[maybe_unused]] const auto written = ::write (STDERR_FILENO, message, sizeof (message) - 1);
    errno = saved;
}
} // namespace

void raiseCallingThread() noexcept
{
    raise (callingThread(), callbackPriority);
}

void raiseSoundServerThreads()
{
    auto* folder = ::opendir ("/proc/self/task");

    if (folder == nullptr)
        return;

    while (auto* entry = ::readdir (folder))
    {
        const auto tid = std::atoi (entry->d_name);

        // The "." and ".." entries convert to 0 and are skipped here.
        if (tid <= 0)
            continue;

        std::ifstream comm ("/proc/self/task/" + std::to_string (tid) + "/comm");
        std::string name;

        // One priority below the callback, so a callback that is ready to run preempts these
        // threads. If the thread has ended meanwhile, the read fails and it is passed over.
        if (std::getline (comm, name) && name == "threaded-ml")
            raise ((pid_t) tid, callbackPriority - 1);
    }

    ::closedir (folder);
}

int lowerRaisedThreads() noexcept
{
    int lowered = 0;

    for (auto& slot : raised)
    {
        // Taking the id and freeing the slot is one step, so a handler interrupting this loop
        // never handles the same entry twice.
        const auto tid = slot.exchange (0);

        // a thread that has ended may have left its id to another process's
        if (tid <= 0 || ! isOwnThread (tid))
            continue;

        // SCHED_OTHER accepts only priority 0, which the empty braces give.
        sched_param param {};

        if (::syscall (SYS_sched_setscheduler, tid, SCHED_OTHER, &param) == 0)
        {
            ::setpriority (PRIO_PROCESS, (id_t) tid, niceWeight);
            ++lowered;
        }
    }

    return lowered;
}

void guardAgainstRunaways (long limitMicroseconds)
{
    static std::atomic<bool> installed { false };

    if (! installed.exchange (true))
    {
        struct sigaction action {};
        action.sa_handler = onRunaway;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction (SIGXCPU, &action, nullptr);
    }

    rlimit limit {};

    if (::getrlimit (RLIMIT_RTTIME, &limit) != 0)
        return;

    // SIGXCPU at the soft limit; the hard limit (SIGKILL) stays as it is
    const auto wanted = (rlim_t) limitMicroseconds;

    // Only ever tightens the soft limit: with 200000 already set, asking for 500000 changes
    // nothing.
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > wanted)
    {
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min (wanted, limit.rlim_max);
        ::setrlimit (RLIMIT_RTTIME, &limit);
    }
}

bool isRealTime (pid_t tid) noexcept
{
    // A failed query returns -1, which matches neither policy and so reads as not real time.
    const auto policy = (int) ::syscall (SYS_sched_getscheduler, tid);
    return policy == SCHED_FIFO || policy == SCHED_RR;
}
} // namespace soundThreads
