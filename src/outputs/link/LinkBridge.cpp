#include "LinkBridge.h"

#include "LinkLeader.h"
#include "platform/ClockOffset.h"
#include "platform/MonotonicClock.h"

#include <ableton/Link.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

namespace
{
std::chrono::microseconds micros (double seconds)
{
    return std::chrono::microseconds (std::llround (seconds * 1.0e6));
}

/** Link's clock (CLOCK_MONOTONIC_RAW on Linux) less the monotonic one, measured afresh at
    each step (the two run at slightly different rates); a reading pre-empted in between
    keeps the last good one. */
double linkMinusMonotonic (const ableton::Link& link, std::optional<double>& lastGood)
{
    const auto linkNow = [&link] { return (double) link.clock().micros().count() * 1.0e-6; };

    // the first reading has nothing to fall back on: a few tries, then any reading at all
    for (int tries = lastGood ? 1 : 8; tries > 0; --tries)
        if (const auto offset = clockOffsetSeconds (linkNow, clockOffsetMaxSpreadSeconds))
            return *(lastGood = offset);

    if (! lastGood)
        lastGood = clockOffsetSeconds (linkNow, 1.0);

    return lastGood.value_or (0.0);
}
} // namespace

struct LinkBridge::Session
{
    explicit Session (std::atomic<int>& peers)
    {
        // counted as peers come and go, on Link's thread: the bridge's sleeps no longer for it
        link.setNumPeersCallback ([&peers] (std::size_t count) { peers.store ((int) count); });
        link.enableStartStopSync (true);
        link.enable (true);
    }

    ~Session() { link.enable (false); }

    /** Returns when the deck's next beat is due (monotonic seconds), or 0 without one. */
    double step (const BeatTracker& tracker, int deck)
    {
        if (deck != lastDeck)
        {
            leader.reset();
            lastDeck = deck;
        }

        if (deck != 1 && deck != 2)
            return 0.0;

        const auto clock = tracker.clocks().state (deck);
        const auto offset = linkMinusMonotonic (link, lastOffset);
        const auto now = monotonicSeconds();
        const auto anchor = LinkLeader::anchorFor (clock, now, offset);

        auto state = link.captureAppSessionState();
        const auto at = micros (anchor ? anchor->time : now + offset);
        const LinkSessionView view { state.tempo(), state.beatAtTime (at, LinkLeader::quantum), state.isPlaying() };
        const auto change = leader.step (&clock, anchor, view);
        const auto nextBeat = anchor ? anchor->deckTime + 60.0 / anchor->tempo : 0.0;

        if (! change.any())
            return nextBeat;

        if (change.lead)
        {
            // the tempo first: setTempo keeps the beat at that time, which is then put in place
            state.setTempo (change.tempo, micros (change.time));
            state.forceBeatAtTime (change.beat, micros (change.time), LinkLeader::quantum);
        }

        if (change.setPlaying)
            state.setIsPlaying (change.playing, link.clock().micros());

        link.commitAppSessionState (state);
        return nextBeat;
    }

    ableton::Link link { 120.0 };
    LinkLeader leader;
    int lastDeck = 0;
    std::optional<double> lastOffset; // Link's clock less the monotonic one
};

LinkBridge::LinkBridge (std::shared_ptr<const BeatTracker> beatTracker)
    : tracker (std::move (beatTracker)),
      thread ([this] { run(); })
{
}

LinkBridge::~LinkBridge()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        stopping = true;
    }

    wake.notify_all();
    waiter.wake();
    thread.join();
}

void LinkBridge::setEnabled (bool enabled)
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        wantEnabled = enabled;
    }

    wake.notify_all();
    waiter.wake();
}

void LinkBridge::run()
{
    const auto sender = waiter.enter ("Link bridge");
    std::unique_ptr<Session> session;
    std::unique_lock<std::mutex> lock (mutex);

    while (! stopping)
    {
        if (wantEnabled != (session != nullptr))
        {
            // making or destroying Link opens or closes its sockets and joins its threads:
            // not under the lock setEnabled takes
            lock.unlock();
            if (session != nullptr)
                session.reset();
            else
                session = std::make_unique<Session> (peerCount);

            peerCount.store (session != nullptr ? 0 : -1);
            lock.lock();
            continue;
        }

        if (session == nullptr)
        {
            wake.wait (lock);
            continue;
        }

        lock.unlock();
        waiter.look();
        peerCount.store ((int) session->link.numPeers());
        const auto nextBeat = session->step (*tracker, tracker->deckFeed().selectedDeck());

        // The session is compared at each deck beat: wake just after the next one. Without
        // one (no deck predicts) only news can change what is led: a datagram, another deck,
        // the switch.
        const auto until = nextBeat > 0.0 ? std::max (nextBeat, monotonicSeconds()) + beatMargin : FeedWaiter::never;
        waiter.waitUntil (until);
        lock.lock();
    }

    lock.unlock();
    session.reset();
}
