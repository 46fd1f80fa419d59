#include "platform/SoundThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
pid_t ownId()
{
    return (pid_t) ::syscall (SYS_gettid);
}

/** Real time where this process may have it (root, or an rtprio limit): else the test skips. */
bool realTimeAllowed()
{
    bool allowed = false;
    std::thread probe ([&] {
        soundThreads::raiseCallingThread();
        allowed = soundThreads::isRealTime (ownId());
        soundThreads::lowerRaisedThreads();
    });
    probe.join();
    return allowed;
}
} // namespace

// The callback's thread runs real-time; lowered, it is back on normal scheduling with the
// sound server's weight, and a second lowering finds nothing left to do.
TEST (SoundThreads, RaisedThreadsGoBackToNormalScheduling)
{
    if (! realTimeAllowed())
        GTEST_SKIP() << "this process may not use real-time scheduling";

    std::atomic<int> step { 0 };
    bool raised = false, loweredAfter = true;
    int niceAfter = 0;

    std::thread callback ([&] {
        soundThreads::raiseCallingThread();
        raised = soundThreads::isRealTime (ownId());
        step = 1;
        while (step.load() != 2)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        loweredAfter = soundThreads::isRealTime (ownId());
        niceAfter = getpriority (PRIO_PROCESS, (id_t) ownId());
    });

    while (step.load() != 1)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    EXPECT_EQ (soundThreads::lowerRaisedThreads(), 1);
    EXPECT_EQ (soundThreads::lowerRaisedThreads(), 0);
    step = 2;
    callback.join();

    EXPECT_TRUE (raised);
    EXPECT_FALSE (loweredAfter);
    EXPECT_EQ (niceAfter, -11);
}

// A raised thread that never blocks gets SIGXCPU from the kernel at the guard's limit, and
// the handler lowers it: it cannot hold a CPU for good.
TEST (SoundThreads, ARunawayThreadIsLoweredByTheGuard)
{
    if (! realTimeAllowed())
        GTEST_SKIP() << "this process may not use real-time scheduling";

    rlimit before {};
    ASSERT_EQ (getrlimit (RLIMIT_RTTIME, &before), 0);
    soundThreads::guardAgainstRunaways (50000);

    bool raised = false, lowered = false;
    std::thread runaway ([&] {
        soundThreads::raiseCallingThread();
        raised = soundThreads::isRealTime (ownId());
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (5);

        // busy without blocking, as a runaway loop would be
        while (std::chrono::steady_clock::now() < giveUp)
            if (! soundThreads::isRealTime (ownId()))
            {
                lowered = true;
                break;
            }
    });
    runaway.join();
    setrlimit (RLIMIT_RTTIME, &before);

    EXPECT_TRUE (raised);
    EXPECT_TRUE (lowered) << "still real-time after 5 s of running without a pause";
}
