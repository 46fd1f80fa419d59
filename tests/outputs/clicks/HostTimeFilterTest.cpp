#include "outputs/clicks/HostTimeFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

// Callbacks of 512 frames whose device clock runs fast or slow against the monotonic one
// and that come late by a random amount: the line finds where each frame falls.
TEST (HostTimeFilter, FollowsDriftThroughJitter)
{
    struct Case
    {
        const char* what;
        double rate;        // the device's frames per monotonic second
        double jitterMs;    // callbacks late by up to this
        double toleranceMs; // on the time of a frame a block ahead
    };

    const Case cases[] = {
        { "exact", 48000.0, 0.0, 0.001 },
        { "100 ppm fast, 2 ms late at most", 48000.0 * 1.0001, 2.0, 0.25 },
        { "300 ppm slow, 4 ms late at most", 44100.0 * 0.9997, 4.0, 0.5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        HostTimeFilter filter;
        std::mt19937 random (3);
        std::uniform_real_distribution<double> late (0.0, c.jitterMs / 1000.0);
        const auto trueTime = [&c] (double frames) { return 50.0 + frames / c.rate; };

        double frames = 0.0;
        for (int k = 0; k < 400; ++k, frames += 512.0)
        {
            filter.add (trueTime (frames) + late (random), frames);

            if (k >= 100)
            {
                ASSERT_TRUE (filter.isReady());
                // the lateness averages into a constant shift: compare differences of times
                const auto ahead = frames + 512.0;
                const auto measured = filter.timeAtFrame (ahead) - filter.timeAtFrame (frames);
                EXPECT_NEAR (measured, 512.0 / c.rate, c.toleranceMs / 1000.0);
                EXPECT_NEAR (filter.frameAtTime (filter.timeAtFrame (ahead)), ahead, 1e-6);
                EXPECT_NEAR (filter.timeAtFrame (frames) - trueTime (frames), c.jitterMs / 2000.0, c.toleranceMs / 1000.0 + c.jitterMs / 2000.0);
            }
        }
    }
}

// A sound server that asks for audio in 10 ms grains while blocks are 11.6 ms long calls
// back in a sawtooth of +-5 ms around the true line. Where the line puts a frame 0.1 s
// ahead must not wander with the pattern: that wandering is the spread of the clicks.
TEST (HostTimeFilter, HoldsStillThroughACallbackSawtooth)
{
    HostTimeFilter filter;
    const double rate = 44100.0, grain = 0.010;
    double lowest = 1e9, highest = -1e9;

    for (int k = 0; k < 2000; ++k)
    {
        const auto frames = 512.0 * k;
        const auto due = frames / rate;
        filter.add (100.0 + (std::floor (due / grain) + 1.0) * grain, frames);

        if (due > HostTimeFilter::windowSeconds + 1.0)
        {
            const auto ahead = frames + 0.1 * rate;
            const auto error = filter.timeAtFrame (ahead) - (100.0 + ahead / rate);
            lowest = std::min (lowest, error);
            highest = std::max (highest, error);
        }
    }

    EXPECT_LT ((highest - lowest) * 1000.0, 0.4) << "ms the line wandered";
}

// A device that changes its rate is followed within the window, not averaged with what came
// before forever.
TEST (HostTimeFilter, ForgetsWhatIsOlderThanItsWindow)
{
    HostTimeFilter filter;
    double time = 10.0, frames = 0.0;

    for (int k = 0; k < 300; ++k, frames += 256.0, time += 256.0 / 48000.0)
        filter.add (time, frames);

    // until a little over the window has passed at the new rate
    for (const auto changed = time; time - changed < HostTimeFilter::windowSeconds + 0.1; frames += 256.0, time += 256.0 / 44100.0)
        filter.add (time, frames);

    EXPECT_NEAR (filter.secondsPerFrame(), 1.0 / 44100.0, 1e-12);
    EXPECT_FALSE (HostTimeFilter().isReady());
}

// A stream that stalls moves its frames against the clock for good: within a few callbacks
// the line is on the new mapping, not dragged along by the old one for a whole window, and
// a slope through those few callbacks does not send it off again. A move smaller than the
// callbacks' own sawtooth takes a quarter second to tell apart; left to the window it would
// be absorbed over seconds and then overshot, as a click 13 ms late decaying to 5 ms early.
TEST (HostTimeFilter, StartsAgainWhereTheStreamMoved)
{
    enum class Lateness
    {
        upTo4Ms,         // callbacks late by a random amount up to 4 ms
        serverSawtooth,  // a server asking in 10 ms grains: late by up to 10 ms in a sawtooth
    };

    struct Case
    {
        const char* what;
        int steadyBefore;   // callbacks on the first mapping
        double shift;       // seconds every later callback comes after it
        double nominalRate; // as the device reports it, 0 when not given
        Lateness lateness;
    };

    const double rate = 44100.0, grain = 0.010;
    const Case cases[] = {
        { "a 0.3 s stall after 5 s", 430, 0.3, rate, Lateness::upTo4Ms },
        { "a 0.3 s stall after 5 s, the nominal rate not given", 430, 0.3, 0.0, Lateness::upTo4Ms },
        { "held back 1.3 s after the first five callbacks", 5, 1.3, rate, Lateness::upTo4Ms },
        { "a 25 ms step", 430, 0.025, rate, Lateness::upTo4Ms },
        { "a 13 ms step through the sawtooth", 430, 0.013, rate, Lateness::serverSawtooth },
        { "a 13 ms step through the sawtooth, the nominal rate not given", 430, 0.013, 0.0, Lateness::serverSawtooth },
        { "8 ms earlier from then on", 430, -0.008, rate, Lateness::upTo4Ms },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        HostTimeFilter filter;
        filter.reset (c.nominalRate);
        std::mt19937 random (5);
        std::uniform_real_distribution<double> late (0.0, 0.004);
        const auto sawtooth = c.lateness == Lateness::serverSawtooth;
        const auto meanLateness = sawtooth ? grain / 2.0 : 0.002;
        const auto toldApartAfter = std::abs (c.shift) > HostTimeFilter::shiftSeconds ? HostTimeFilter::minimumPoints : HostTimeFilter::stepPoints;
        double frames = 0.0;
        double worst = 0.0;

        for (int k = 0; k < c.steadyBefore + 800; ++k, frames += 512.0)
        {
            const auto shift = k >= c.steadyBefore ? c.shift : 0.0;
            const auto due = frames / rate;
            const auto lateBy = sawtooth ? (std::floor (due / grain) + 1.0) * grain - due : late (random);
            filter.add (20.0 + due + shift + lateBy, frames);

            // once the move can be told apart and a few callbacks settled it, to the end
            if (k >= c.steadyBefore + toldApartAfter + HostTimeFilter::minimumPoints)
                worst = std::max (worst, std::abs (filter.timeAtFrame (frames + 4410.0) - (20.0 + (frames + 4410.0) / rate + shift + meanLateness)));
        }

        EXPECT_LT (worst * 1000.0, 1.5) << "ms off where a frame 0.1 s ahead falls";
    }
}
