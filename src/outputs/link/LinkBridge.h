#pragma once

#include "feed/BeatTracker.h"
#include "feed/FeedWaiter.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

/** The viewer as an Ableton Link peer: while enabled, the selected deck's beat clock leads
    the session's tempo, beat phase and start/stop (LinkLeader decides, this applies it).

    The only class that sees Link's headers. A thread of its own owns the Link object: it
    makes it when Link is enabled and destroys it when disabled, so a disabled viewer holds no
    Link socket, and it steps the session whenever the deck feed publishes and just after each
    deck beat, from the clock's snapshot, which the receiver thread publishes without waiting
    for anyone; in between it sleeps. No audio or receiver thread is involved. */
class LinkBridge
{
public:
    explicit LinkBridge (std::shared_ptr<const BeatTracker> tracker);
    ~LinkBridge();

    /** Any thread; takes effect at once. */
    void setEnabled (bool enabled);

    /** Other peers in the session, or -1 while Link is off. Any thread. */
    int peers() const noexcept { return peerCount.load(); }

    static constexpr double beatMargin = 0.0005; // seconds after a deck beat that the thread wakes

private:
    void run();

    struct Session;

    std::shared_ptr<const BeatTracker> tracker;
    std::atomic<int> peerCount { -1 };
    FeedWaiter waiter { tracker->deckFeed() };

    std::mutex mutex; // guards the two flags below, for the thread's waits
    std::condition_variable wake;
    bool wantEnabled = false;
    bool stopping = false;

    std::thread thread;

    LinkBridge (const LinkBridge&) = delete;
    LinkBridge& operator= (const LinkBridge&) = delete;
};
