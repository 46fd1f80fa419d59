#include "outputs/osc/OscOutput.h"
#include "feed/BeatTracker.h"
#include "platform/MonotonicClock.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
/** A UDP socket on 127.0.0.1 at a port the kernel picks; the addresses of what it receives. */
struct Listener
{
    int fd = -1;
    int port = 0;

    Listener()
    {
        fd = socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        bind (fd, (sockaddr*) &a, sizeof a);
        socklen_t size = sizeof a;
        getsockname (fd, (sockaddr*) &a, &size);
        port = ntohs (a.sin_port);
    }

    ~Listener() { close (fd); }

    /** Addresses of the datagrams that come within `seconds`. */
    std::vector<std::string> receive (double seconds)
    {
        std::vector<std::string> addresses;
        const auto until = monotonicSeconds() + seconds;

        for (double now; (now = monotonicSeconds()) < until;)
        {
            pollfd p { fd, POLLIN, 0 };

            if (poll (&p, 1, (int) ((until - now) * 1000) + 1) <= 0)
                continue;

            char buffer[2048];
            const auto n = recv (fd, buffer, sizeof buffer, 0);

            if (n > 0)
                addresses.emplace_back (buffer, strnlen (buffer, (size_t) n));
        }

        return addresses;
    }
};

/** A port on 127.0.0.1 that nothing listens on (bound, then closed). */
int closedPort()
{
    Listener l;
    return l.port;
}

int count (const std::vector<std::string>& v, const std::string& s)
{
    return (int) std::count (v.begin(), v.end(), s);
}
} // namespace

TEST (OscOutput, SendsTracksAndTheSelectionToEveryGoodTargetAndHoldsBackOneThatRefuses)
{
    auto tracker = std::make_shared<BeatTracker>();
    tracker->observeTrack ({ 1, "Title", "Artist", "Album", "" });
    tracker->deckFeed().setSelectedDeck (1);

    Listener a, b;
    const auto refusing = closedPort();
    OscOutput output (std::shared_ptr<const DeckFeed> (tracker, &tracker->deckFeed()));
    output.apply ("127.0.0.1:" + std::to_string (a.port) + ", 127.0.0.1:" + std::to_string (refusing)
                      + ", 127.0.0.1:" + std::to_string (b.port) + ", bad",
                  0.0);

    const auto gotA = a.receive (0.5);
    const auto gotB = b.receive (0.1);

    for (const auto* got : { &gotA, &gotB })
    {
        EXPECT_EQ (count (*got, "/deck/1/track"), 1);
        EXPECT_EQ (count (*got, "/selected"), 1);
    }

    const auto skipped = output.skipped();
    // (a name that does not resolve is left to the e2e suite: looking it up would ask a
    // name server outside a private network)
    ASSERT_EQ (skipped.size(), 1u);
    EXPECT_EQ (skipped[0], "bad (no port)");
    EXPECT_EQ (output.activeTargets(), 3);

    // The refusing target: the selection changes every 50 ms for 2.5 s, 50 messages; its
    // socket is tried again once a second only, so a few go out and the rest are held back.
    const auto before = output.counters();

    for (int i = 0; i < 50; ++i)
    {
        tracker->deckFeed().setSelectedDeck (i % 2 + 1);
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }

    const auto after = output.counters();
    const auto toGood = count (a.receive (0.2), "/selected");
    EXPECT_GE (toGood, 45);
    const auto attempts = (after.sent - before.sent) - 2 * (uint64_t) toGood;
    EXPECT_LE (attempts, 8u) << "the refusing target was tried more than about once a second";
    EXPECT_GE (after.refused - before.refused, 35u);

    // new targets: the track again, to the new target only
    output.apply ("127.0.0.1:" + std::to_string (b.port), 0.0);
    EXPECT_EQ (count (b.receive (0.5), "/deck/1/track"), 1);
    EXPECT_EQ (count (a.receive (0.1), "/deck/1/track"), 0);

    // off: nothing runs, nothing is sent
    output.apply ("", 0.0);
    EXPECT_EQ (output.activeTargets(), 0);
    tracker->deckFeed().setSelectedDeck (0);
    EXPECT_TRUE (b.receive (0.2).empty());
}
