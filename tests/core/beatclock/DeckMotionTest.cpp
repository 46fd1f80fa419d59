#include "beatclock/DeckMotion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <thread>

namespace
{
constexpr double length = 240.0;         // seconds: a normalised second is 1 / 240
constexpr double playRate = 1.0 / length; // normalised position per second at pitch 0
constexpr double px = 2.0 / (50.0 * 760); // two pixels of a 760-pixel view

/** Feeds datagrams every `interval` s from `from` to `to`, with the true position `truth(t)`
    quantised to `quantum` seconds of track (0: exact) and arrival jitter up to `jitter`. */
template <typename Truth>
void feed (DeckMotion& m, double from, double to, double interval, Truth truth, double quantum = 0.0, double jitter = 0.0, unsigned seed = 1)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> late (0.0, jitter);

    for (double t = from; t < to; t += interval)
    {
        auto p = truth (t);
        if (quantum > 0.0)
            p = std::floor (p * length / quantum) * quantum / length;
        m.observe (t + late (random), p);
    }
}
} // namespace

// Between datagrams the position moves on at the deck's rate, from exact, block-quantised
// and jittered positions alike, within a pixel of the truth.
TEST (DeckMotion, MovesOnBetweenDatagramsAtTheMeasuredRate)
{
    struct Case
    {
        const char* what;
        double interval, quantum, jitter, pitch;
    };
    const Case cases[] = {
        { "30 Hz, exact", 1.0 / 30, 0.0, 0.0, 1.0 },
        { "60 Hz, jittered 0.5 ms", 1.0 / 60, 0.0, 0.0005, 1.0 },
        { "30 Hz, +8 %", 1.0 / 30, 0.0, 0.0, 1.08 },
        { "30 Hz, positions per 512-frame block", 1.0 / 30, 512.0 / 44100, 0.0005, 1.0 },
        { "5 Hz", 0.2, 0.0, 0.0, 1.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        DeckMotion m;
        const auto truth = [&] (double t) { return 0.1 + c.pitch * playRate * (t - 100.0); };
        feed (m, 100.0, 102.0, c.interval, truth, c.quantum, c.jitter);

        const auto s = m.state();
        ASSERT_TRUE (s.known);
        EXPECT_NEAR (s.rate, c.pitch * playRate, 0.02 * playRate);

        // half-way to the next datagram the picture has moved on, within a pixel of the truth
        // (a block-quantised position lags its truth by up to a block)
        const auto now = s.anchorTime + 0.5 * c.interval;
        const auto lag = c.quantum / length;
        EXPECT_GT (s.positionAt (now, px), s.anchorPosition);
        EXPECT_NEAR (s.positionAt (now, px), truth (now) - lag / 2, px / 2 + lag / 2 + c.jitter * playRate);
    }
}

// A stop, a seek, a loop: the picture snaps to what the datagram says and never runs more
// than the allowed overshoot past a deck that stopped.
TEST (DeckMotion, SnapsOnJumpsAndStopsWithinTheOvershoot)
{
    const auto interval = 1.0 / 30;
    DeckMotion m;
    feed (m, 100.0, 101.0, interval, [] (double t) { return 0.2 + playRate * (t - 100.0); });
    const auto rate = m.state().rate;

    // it stops: the last datagram's position repeats; before the next one comes the picture
    // runs at most the overshoot past it
    const auto stopTime = 101.0;
    const auto stopAt = 0.2 + playRate * 1.0;
    m.observe (stopTime, stopAt);
    EXPECT_LE (m.state().positionAt (stopTime + 10.0, px), stopAt + rate * interval * 1.1 + px);
    m.observe (stopTime + interval, stopAt);
    EXPECT_EQ (m.state().rate, 0.0);
    EXPECT_EQ (m.state().positionAt (stopTime + 5.0, px), stopAt);

    // it plays again from there
    feed (m, 102.0, 103.0, interval, [&] (double t) { return stopAt + playRate * (t - 102.0); });
    EXPECT_NEAR (m.state().rate, playRate, 0.02 * playRate);

    // a seek ahead and a loop back: drawn where the deck is now, the rate kept
    for (const auto target : { 0.7, 0.15 })
    {
        SCOPED_TRACE (target);
        const auto t = m.state().anchorTime + interval;
        m.observe (t, target);
        const auto s = m.state();
        EXPECT_EQ (s.anchorPosition, target);
        EXPECT_NEAR (s.rate, playRate, 0.02 * playRate);
        EXPECT_NEAR (s.positionAt (t + interval / 2, px), target + playRate * interval / 2, 1e-9);
        m.observe (t + interval, target + playRate * interval);
    }

    // moves of a deck that stands still (a seek, cueing) are no rate, however they fall
    DeckMotion still;
    // (arrival, position)
    const std::pair<double, double> moves[] = { { 1.0, 0.3 }, { 1.0 + interval, 0.3 }, { 1.0 + 2 * interval, 0.6 },
                                                { 1.5, 0.5002 }, { 1.8, 0.4998 }, { 2.2, 0.5005 } };
    for (const auto& [t, p] : moves)
    {
        still.observe (t, p);
        EXPECT_EQ (still.state().positionAt (t + 0.1, px), p) << "at " << t;
    }
}

TEST (DeckMotion, ALongSilenceOrABadValueStartsOver)
{
    DeckMotion m;
    feed (m, 100.0, 101.0, 1.0 / 30, [] (double t) { return 0.2 + playRate * (t - 100.0); });
    ASSERT_TRUE (m.state().known);

    m.observe (105.0, 0.5); // four seconds later
    EXPECT_FALSE (m.state().known);
    EXPECT_EQ (m.state().positionAt (106.0, px), 0.5);

    m.observe (105.1, std::nan (""));
    m.observe (std::numeric_limits<double>::infinity(), 0.5);
    EXPECT_EQ (m.state().anchorPosition, 0.5);
    EXPECT_EQ (m.state().anchorTime, 105.0);
}

// A reader on another thread sees whole states only (run under ThreadSanitizer too).
TEST (DeckMotion, AReaderOnAnotherThreadSeesWholeStates)
{
    DeckMotion m;
    std::atomic<bool> done { false };
    std::atomic<int> torn { 0 };

    std::thread reader ([&] {
        while (! done.load())
        {
            const auto s = m.state();
            // every published anchor lies on the line the writer follows
            if (s.anchorTime > 0.0 && std::abs (s.anchorPosition - 0.001 * s.anchorTime) > 1e-12)
                ++torn;
        }
    });

    for (int i = 1; i < 200000; ++i)
        m.observe (i * 0.01, 0.001 * (i * 0.01));

    done = true;
    reader.join();
    EXPECT_EQ (torn.load(), 0);
}
