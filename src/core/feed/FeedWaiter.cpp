/*
 * Pairs the feed generation last looked at with a wake flag, so that a publication or a wake()
 * arriving before the sleep begins still ends it.
 */
#include "FeedWaiter.h"

#include "platform/SoundThreads.h"

#include <pthread.h>

FeedWaiter::Owner FeedWaiter::enter (const char* threadName)
{
    pthread_setname_np (pthread_self(), threadName);
    return Owner (*this);
}

void FeedWaiter::raiseToRealTime()
{
    owner.check();
    soundThreads::guardAgainstRunaways();
    soundThreads::raiseCallingThread();
}

uint64_t FeedWaiter::look() noexcept
{
    owner.check();
    seen = feed.generation();
    return seen;
}

bool FeedWaiter::waitUntil (double deadline) noexcept
{
    owner.check();
    const auto moved = feed.waitForChange (seen, deadline, &woken);
    woken.store (false);
    return moved;
}

void FeedWaiter::wake() noexcept
{
    // A waiter roused before the flag is set would find nothing new and sleep again.
    woken.store (true);
    feed.wakeWaiters();
}
