#pragma once

#include "feed/DeckFeed.h"
#include "platform/ThreadContract.h"

#include <atomic>
#include <cstdint>
#include <limits>

/** How a output's sender thread sleeps: until the deck feed publishes, until its own next
    event (a beat, a time message, a ping) is due, or until another thread wakes it to stop it
    or hand it new settings. Never on a fixed period: a track change or a beat reaches the
    output as soon as the receiver publishes it.

    One sender thread owns the waiter at a time, from enter() to the end of the scope it
    returns (an output that starts again runs a thread of its own); wake() is for any thread. */
class FeedWaiter
{
public:
    static constexpr double never = std::numeric_limits<double>::infinity();

    explicit FeedWaiter (const DeckFeed& deckFeed) noexcept : feed (deckFeed) {}

    /** Keeps the sender thread as the owner until it goes. */
    class Owner
    {
    public:
        explicit Owner (FeedWaiter& w) noexcept : waiter (w) { waiter.owner.check(); }
        ~Owner() { waiter.owner.release(); }

        Owner (const Owner&) = delete;
        Owner& operator= (const Owner&) = delete;

    private:
        FeedWaiter& waiter;
    };

    /** Sender thread, first: names it (15 characters at most) and makes it the owner. */
    [[nodiscard]] Owner enter (const char* threadName);

    /** Sender thread: real time where the audio threads are allowed it, under their runaway
        guard. After starting any thread that should not inherit it. */
    void raiseToRealTime();

    /** Sender thread: the feed's generation, remembered for the next wait. Read the feed
        after it: what is published later wakes that wait. */
    uint64_t look() noexcept;

    /** Sender thread: sleeps until the feed published after the last look(), `deadline`
        (monotonic seconds) passes, or wake() was called since the last wait. True when the
        feed moved. */
    bool waitUntil (double deadline) noexcept;

    /** Any thread: the sender's current or next wait returns now. */
    void wake() noexcept;

private:
    const DeckFeed& feed;
    OneThread owner;
    uint64_t seen = 0;
    std::atomic<bool> woken { false };
};
