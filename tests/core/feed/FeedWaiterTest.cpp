#include "feed/FeedWaiter.h"
#include "feed/BeatTracker.h"
#include "platform/MonotonicClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
constexpr double farOff = 10.0;

void publishTrack (BeatTracker& tracker, const char* title)
{
    tracker.observeTrack ({ 1, title, "Artist", "", "" });
}
} // namespace

TEST (FeedWaiter, WaitsForWhatWasPublishedAfterItsLastLook)
{
    BeatTracker tracker;
    FeedWaiter waiter (tracker.deckFeed());
    std::thread ([&] {
        const auto sender = waiter.enter ("feed test");

        // published before the look: already read, no news
        publishTrack (tracker, "One");
        waiter.look();
        auto deadline = monotonicSeconds() + 0.01;
        EXPECT_FALSE (waiter.waitUntil (deadline));
        EXPECT_GE (monotonicSeconds(), deadline);

        // published after it: the wait returns at once
        publishTrack (tracker, "Two");
        EXPECT_TRUE (waiter.waitUntil (monotonicSeconds() + farOff));

        // a wake before the wait is not lost, and is used up by it
        waiter.look();
        waiter.wake();
        deadline = monotonicSeconds() + farOff;
        EXPECT_FALSE (waiter.waitUntil (deadline));
        EXPECT_LT (monotonicSeconds(), deadline - farOff / 2);
        deadline = monotonicSeconds() + 0.01;
        EXPECT_FALSE (waiter.waitUntil (deadline));
        EXPECT_GE (monotonicSeconds(), deadline);

        // no deadline at all: only news ends the wait, and a look takes the generation
        publishTrack (tracker, "Three");
        EXPECT_TRUE (waiter.waitUntil (FeedWaiter::never));
        EXPECT_EQ (waiter.look(), tracker.deckFeed().generation());
    }).join();
}

TEST (FeedWaiter, WaitEndsWhenAnotherThreadWakesTheSenderOrThePublisherPublishes)
{
    BeatTracker tracker;
    FeedWaiter first (tracker.deckFeed()), second (tracker.deckFeed());
    std::atomic<int> started { 0 };
    std::atomic<bool> stop { false };
    std::atomic<int> wokenEarly { 0 }, news { 0 };

    // the way an output stops its sender: a flag, then a wake; the other sender waits on
    const auto sender = [&] (FeedWaiter& waiter, bool stopsOnWake) {
        const auto owner = waiter.enter ("feed test");
        const auto deadline = monotonicSeconds() + farOff;
        waiter.look();
        ++started;

        while (! (stopsOnWake && stop.load()))
        {
            if (waiter.waitUntil (deadline))
            {
                ++news;
                if (! stopsOnWake)
                    break;
                waiter.look();
            }
        }

        if (monotonicSeconds() < deadline - farOff / 2)
            ++wokenEarly;
    };

    std::thread a (sender, std::ref (first), true), b (sender, std::ref (second), false);

    while (started.load() < 2)
        std::this_thread::yield();

    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    stop.store (true);
    first.wake();
    a.join();
    EXPECT_EQ (news.load(), 0) << "a wake is no news";

    publishTrack (tracker, "News");
    b.join();
    EXPECT_EQ (news.load(), 1);
    EXPECT_EQ (wokenEarly.load(), 2);
}
