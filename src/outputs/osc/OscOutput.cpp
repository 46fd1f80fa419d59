#include "OscOutput.h"

#include "OscMessages.h"
#include "feed/DeckWatch.h"
#include "platform/MonotonicClock.h"
#include "platform/ThreadContract.h"

#include <netdb.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <system_error>

namespace
{
/** The addresses a host name stands for, looked up on a thread of its own: a name server
    that does not answer must keep neither the sender nor whoever stops it waiting. The
    sender gives up on it after `lookUpSeconds`; the lookup's thread ends on its own. */
struct Lookup
{
    struct Address
    {
        int family = 0, socktype = 0, protocol = 0;
        sockaddr_storage address {};
        socklen_t length = 0;
    };

    std::mutex mutex;
    bool done = false;
    std::vector<Address> found;
};

constexpr double lookUpSeconds = 5.0;

std::shared_ptr<Lookup> lookUp (const OscTarget& target)
{
    auto lookup = std::make_shared<Lookup>();

    const auto resolve = [lookup, host = target.host, port = std::to_string (target.port)] {
        addrinfo hints {};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_DGRAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* list = nullptr;
        std::vector<Lookup::Address> found;

        if (getaddrinfo (host.c_str(), port.c_str(), &hints, &list) == 0)
        {
            for (auto* a = list; a != nullptr; a = a->ai_next)
            {
                if (a->ai_addrlen > sizeof (sockaddr_storage))
                    continue;

                Lookup::Address address;
                address.family = a->ai_family;
                address.socktype = a->ai_socktype;
                address.protocol = a->ai_protocol;
                std::memcpy (&address.address, a->ai_addr, a->ai_addrlen);
                address.length = a->ai_addrlen;
                found.push_back (address);
            }

            freeaddrinfo (list);
        }

        const std::lock_guard<std::mutex> lock (lookup->mutex);
        lookup->found = std::move (found);
        lookup->done = true;
    };

    try
    {
        std::thread (resolve).detach();
    }
    catch (const std::system_error&)
    {
        // no thread to be had: the name counts as not resolving
        const std::lock_guard<std::mutex> lock (lookup->mutex);
        lookup->done = true;
    }

    return lookup;
}

/** A connected UDP socket to the first of `addresses` that takes one, or -1. */
int connectTo (const std::vector<Lookup::Address>& addresses)
{
    for (const auto& a : addresses)
    {
        const auto fd = socket (a.family, a.socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.protocol);

        if (fd >= 0 && connect (fd, (const sockaddr*) &a.address, a.length) == 0)
            return fd;

        if (fd >= 0)
            close (fd);
    }

    return -1;
}
} // namespace

struct OscOutput::Target
{
    int fd = -1;
    OscSendQueue queue;
    double refusedUntil = -1.0;
};

OscOutput::OscOutput (std::shared_ptr<const DeckFeed> f) : feed (std::move (f)) {}

OscOutput::~OscOutput()
{
    stop();
}

void OscOutput::apply (const std::string& targets, double offsetMs)
{
    TVL_ASSERT_MESSAGE_THREAD
    offsetSeconds.store (std::isfinite (offsetMs) ? offsetMs / 1000.0 : 0.0);
    waiter.wake(); // a beat waited for moves with the offset

    if (targets == targetsText && (thread.joinable() || targets.empty()))
        return;

    stop();
    targetsText = targets;
    const auto list = parseOscTargets (targets);
    publishSkipped (list.skipped);

    if (! list.targets.empty())
        start (list);
}

std::vector<std::string> OscOutput::skipped() const
{
    TVL_ASSERT_MESSAGE_THREAD
    const std::lock_guard<std::mutex> lock (skippedMutex);
    return skippedEntries;
}

void OscOutput::publishSkipped (std::vector<std::string> entries)
{
    const std::lock_guard<std::mutex> lock (skippedMutex);
    std::swap (skippedEntries, entries);
}

void OscOutput::start (const OscTargetList& list)
{
    stopping.store (false);
    thread = std::thread ([this, list] { run (list); });
}

void OscOutput::stop()
{
    if (! thread.joinable())
        return;

    stopping.store (true);
    waiter.wake();
    thread.join();
    active.store (0);
}

void OscOutput::run (OscTargetList list)
{
    const auto sender = waiter.enter ("OSC out");

    std::vector<Target> targets;
    auto skipped = list.skipped;
    std::vector<std::shared_ptr<Lookup>> lookups;

    for (const auto& t : list.targets)
        lookups.push_back (lookUp (t));

    const auto lookUpUntil = monotonicSeconds() + lookUpSeconds;

    for (std::size_t i = 0; i < lookups.size(); ++i)
    {
        std::vector<Lookup::Address> found;
        bool done = false;

        while (! stopping.load())
        {
            {
                const std::lock_guard<std::mutex> lock (lookups[i]->mutex);
                done = lookups[i]->done;
                found = lookups[i]->found;
            }

            if (done || monotonicSeconds() > lookUpUntil)
                break;

            sleepUntilMonotonic (monotonicSeconds() + 0.01);
        }

        if (stopping.load())
            return;

        const auto fd = found.empty() ? -1 : connectTo (found);

        if (fd < 0)
            skipped.push_back (list.targets[i].entry + (! done ? " (no answer from the name server)" : found.empty() ? " (does not resolve)"
                                                                                                                     : " (cannot be reached)"));
        else
            targets.push_back ({ fd, OscSendQueue(), -1.0 });
    }

    publishSkipped (skipped);
    active.store ((int) targets.size());

    if (targets.empty())
        return; // nothing to send to: the thread ends until other targets come

    // raised once the lookups' threads are started, which would inherit it
    waiter.raiseToRealTime();

    const auto queue = [&] (const OscMessage& message) {
        const auto bytes = encodeOscMessage (message);

        if (bytes.empty())
            return;

        const auto isTime = oscMessages::isTimeAddress (message.address);

        for (auto& t : targets)
        {
            const auto before = t.queue.dropped();
            t.queue.push (bytes, isTime);
            droppedCount.fetch_add (t.queue.dropped() - before);
        }
    };

    auto retryAt = FeedWaiter::never;

    const auto flush = [&] (double now) {
        retryAt = FeedWaiter::never;

        for (auto& t : targets)
        {
            if (t.refusedUntil > now)
            {
                // nothing reaches a target whose port is closed: no more tries than one a second
                refusedCount.fetch_add (t.queue.size());
                t.queue.clear();
                continue;
            }

            while (! t.queue.empty())
            {
                const auto& bytes = t.queue.front();

                if (send (t.fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0)
                {
                    t.queue.pop();
                    sentCount.fetch_add (1);
                    continue;
                }

                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS || errno == EINTR)
                {
                    // the socket's buffer is full: the rest goes a little later
                    retryAt = std::min (retryAt, now + busyRetrySeconds);
                    break;
                }

                // refused (an ICMP port-unreachable to an earlier datagram), or no route
                t.refusedUntil = now + refusedHoldSeconds;
                refusedCount.fetch_add (t.queue.size());
                t.queue.clear();
            }
        }
    };

    struct DeckOut
    {
        DeckWatch watch;
        TempoGate tempo;
        double nextTimeAt = 0.0;
    };

    std::array<DeckOut, 2> decks;
    int selected = -1;

    for (int d = 1; d <= 2; ++d)
    {
        auto& out = decks[(std::size_t) d - 1];
        // changes from before the start are no beats to send now
        out.watch.start (*feed, d);
        // woken by each publication, a beat on its datagram's arrival goes at once
        out.watch.beats.setEventDelaySeconds (0.0);
    }

    while (! stopping.load())
    {
        waiter.look();
        const auto now = monotonicSeconds();
        const auto offset = offsetSeconds.load();
        // the next message due on its own, with no news from the feed
        auto wake = FeedWaiter::never;

        if (const auto s = feed->selectedDeck(); s != selected)
        {
            selected = s;
            queue (oscMessages::selected (s));
        }

        for (int d = 1; d <= 2; ++d)
        {
            auto& out = decks[(std::size_t) d - 1];

            const auto news = out.watch.look (*feed);
            const auto& state = news.state;

            // a track may come before any deck state
            if (news.trackChanged && news.texts != nullptr)
                queue (oscMessages::track (d, *news.texts));

            if (state.datagrams == 0)
                continue;

            if (out.tempo.offer (state.sent.bpm, now))
                queue (oscMessages::tempo (d, state.sent.bpm));
            else
                wake = std::min (wake, out.tempo.heldUntil (state.sent.bpm));

            if (news.playChanged)
            {
                // both decks on one tenth-of-a-second grid: one wake-up for the two
                out.nextTimeAt = std::ceil (now / timeInterval) * timeInterval;
                queue (oscMessages::play (d, state.clock.playing));
            }

            if (state.clock.playing && state.timeKnown)
            {
                if (now >= out.nextTimeAt)
                {
                    queue (oscMessages::time (d, state.elapsed, state.left));
                    // on the grid; after a stall, from the next point of it
                    out.nextTimeAt = std::max (out.nextTimeAt + timeInterval, std::ceil (now / timeInterval) * timeInterval);
                }

                wake = std::min (wake, out.nextTimeAt);
            }
        }

        // the beats last: nothing queued before them in this pass delays them by more than a send
        for (int d = 1; d <= 2; ++d)
        {
            auto& out = decks[(std::size_t) d - 1];
            out.watch.beats.setOffsetSeconds (offset);
            const auto clock = feed->clockOf (d);
            const auto bpm = feed->deck (d).sent.bpm;
            ScheduledBeat due;

            for (int guard = 0; out.watch.beats.next (clock, now, due); ++guard)
            {
                if (due.sendAt > now)
                {
                    wake = std::min (wake, due.sendAt);
                    break;
                }

                if (guard == 4)
                {
                    // more due at once than a pass sends (after a stall): the rest soon after
                    wake = std::min (wake, now + busyRetrySeconds);
                    break;
                }

                if (d == selected)
                    queue (oscMessages::beat (d, due.beat, bpm));

                queue (oscMessages::deckBeat (d, due.beat, bpm));
                out.watch.beats.sent (due);
            }
        }

        flush (now);
        waiter.waitUntil (std::min (wake, retryAt));
    }

    for (auto& t : targets)
        close (t.fd);
}
