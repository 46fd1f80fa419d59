#include "outputs/link/LinkBridge.h"
#include "platform/MonotonicClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

namespace
{
bool inPrivateNetwork()
{
    const auto* flag = std::getenv ("TVL_PRIVATE_NET");
    return flag != nullptr && std::string (flag) == "1";
}

bool waitFor (const std::function<bool()>& condition, double seconds)
{
    const auto deadline = monotonicSeconds() + seconds;

    while (! condition())
    {
        if (monotonicSeconds() > deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    return true;
}

/** Deck 1 playing at 120 BPM from the start, as the receiver thread hands it on, 50 times a second. */
class PlayingDeck
{
public:
    explicit PlayingDeck (std::shared_ptr<BeatTracker> t) : tracker (std::move (t)),
                                                            thread ([this] { run(); }) {}

    ~PlayingDeck()
    {
        stop = true;
        thread.join();
    }

private:
    void run()
    {
        const auto start = monotonicSeconds();

        while (! stop)
        {
            const auto now = monotonicSeconds();
            DeckObservation deck;
            deck.time = now;
            deck.position = 10.0 + (now - start);
            deck.length = 240.0;
            deck.normalizedPosition = deck.position / deck.length;
            deck.bpm = 120.0;
            deck.beat = (int32_t) std::fmod (std::floor (deck.position / 0.5), 4.0) + 1;
            tracker->observe (1, deck);
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
    }

    std::shared_ptr<BeatTracker> tracker;
    std::atomic<bool> stop { false };
    std::thread thread;
};
} // namespace

// Link looks for peers by multicast on every interface: only inside the private network
// namespace (scripts/lib/netns.sh), where nothing leaves the machine.
TEST (LinkBridge, HandsTheBeatClockToLinkWhileSettingsAndSelectionChange)
{
    if (! inPrivateNetwork())
        GTEST_SKIP() << "needs the private network namespace (TVL_PRIVATE_NET=1)";

    auto tracker = std::make_shared<BeatTracker>();
    LinkBridge leading (tracker);
    LinkBridge listening (tracker); // another peer, with no deck selected
    EXPECT_EQ (leading.peers(), -1);

    PlayingDeck deck (tracker);
    tracker->deckFeed().setSelectedDeck (1);
    leading.setEnabled (true);
    listening.setEnabled (true);

    ASSERT_TRUE (waitFor ([&] { return leading.peers() == 1 && listening.peers() == 1; }, 15.0))
        << leading.peers() << " and " << listening.peers() << " peers";
    EXPECT_TRUE (waitFor ([&] { return tracker->clocks().state (1).locked; }, 15.0)) << "the deck's clock never locked";

    // the settings and the selection change while the clock leads the session
    for (int round = 0; round < 20; ++round)
    {
        tracker->deckFeed().setSelectedDeck (round % 3);
        if (round % 5 == 4)
            listening.setEnabled (round % 10 != 4);
        std::this_thread::sleep_for (std::chrono::milliseconds (25));
    }

    listening.setEnabled (true);
    tracker->deckFeed().setSelectedDeck (1);
    EXPECT_TRUE (waitFor ([&] { return leading.peers() == 1; }, 15.0));

    // disabled: off at once, and the other peer sees it go
    leading.setEnabled (false);
    EXPECT_TRUE (waitFor ([&] { return leading.peers() == -1; }, 5.0));
    EXPECT_TRUE (waitFor ([&] { return listening.peers() == 0; }, 15.0));
}
