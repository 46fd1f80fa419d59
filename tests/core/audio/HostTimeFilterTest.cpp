#include "audio/HostTimeFilter.h"

#include <gtest/gtest.h>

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

// A device that changes its rate is followed within the window (about a second), not averaged
// with what came before forever.
TEST (HostTimeFilter, ForgetsWhatIsOlderThanItsWindow)
{
    HostTimeFilter filter;
    double time = 10.0, frames = 0.0;

    for (int k = 0; k < 300; ++k, frames += 256.0, time += 256.0 / 48000.0)
        filter.add (time, frames);

    for (int k = 0; k < 300; ++k, frames += 256.0, time += 256.0 / 44100.0)
        filter.add (time, frames);

    EXPECT_NEAR (filter.secondsPerFrame(), 1.0 / 44100.0, 1e-12);
    EXPECT_FALSE (HostTimeFilter().isReady());
}
