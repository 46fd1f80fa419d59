#include "outputs/clicks/ClickScheduler.h"
#include "outputs/clicks/HostTimeFilter.h"
#include "beatclock/BeatClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 480; // 10 ms
constexpr double period = block / rate;
constexpr double start = 100.0;

/** Where a click landed: the callback that rendered it and the frame inside its block. */
struct Landed
{
    int callback = -1;
    int frame = -1;
    uint8_t beat = 0;
};

/** Drives a scheduler with callbacks every 10 ms (callback k at start + k * period + jitter[k])
    and hands it each event in the first callback after its arrival. */
struct Device
{
    ClickScheduler scheduler;
    std::vector<double> jitter;

    Device() { scheduler.prepare (rate, block); }

    double callbackTime (int k) const
    {
        return start + k * period + (k < (int) jitter.size() ? jitter[(std::size_t) k] : 0.0);
    }

    /** Runs callbacks 0..count-1; `events` are (arrival time, beat); `clockAt`, where given,
        is the selected deck's beat clock as each callback sees it. */
    std::vector<Landed> run (int count, const std::vector<std::pair<double, uint8_t>>& events,
                             const std::function<BeatClockState (double now)>& clockAt = {})
    {
        std::vector<Landed> landed;
        std::size_t next = 0;

        for (int k = 0; k < count; ++k)
        {
            const auto now = callbackTime (k);
            std::vector<ObservedBeat> observed;

            while (next < events.size() && events[next].first <= now)
            {
                observed.push_back ({ events[next].second, events[next].first });
                ++next;
            }

            BeatClockState clock;
            if (clockAt)
                clock = clockAt (now);

            ClickOnset onsets[16];
            ClickBlock input;
            input.now = now;
            input.numFrames = block;
            input.events = observed.data();
            input.numEvents = (int) observed.size();
            input.clock = clockAt ? &clock : nullptr;
            const auto n = scheduler.schedule (input, onsets, 16);

            for (int i = 0; i < n; ++i)
                landed.push_back ({ k, onsets[i].frame, onsets[i].beat });
        }

        return landed;
    }

    /** The time of a landed click on the device's own (exact) timeline. */
    static double timeOf (const Landed& l) { return start + l.callback * period + l.frame / rate; }
};
} // namespace

// Steady callbacks: a click lands one block period plus the margin after its datagram,
// wherever in the block it arrived, across block boundaries.
TEST (ClickScheduler, EventsLandAConstantDelayAfterTheirArrival)
{
    struct Case
    {
        const char* what;
        double arrivalInBlock; // seconds after callback 30
        double offsetMs;
        int callback;
        int frame;
    };

    const Case cases[] = {
        { "right at a callback", 0.0, 0.0, 31, 48 },
        { "mid-block", 0.005, 0.0, 31, 288 },
        { "late in the block: the next one", 0.0095, 0.0, 32, 24 },
        { "an offset of +100 ms", 0.005, 100.0, 41, 288 },
        { "a negative offset without prediction plays at the delay", 0.005, -100.0, 31, 288 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Device device;
        device.scheduler.setOffsetSeconds (c.offsetMs / 1000.0);
        const auto arrival = start + 30 * period + c.arrivalInBlock;
        const auto landed = device.run (60, { { arrival, 2 } });

        ASSERT_EQ (landed.size(), 1u);
        EXPECT_EQ (landed[0].callback, c.callback);
        EXPECT_EQ (landed[0].frame, c.frame);
        EXPECT_EQ (landed[0].beat, 2);
        EXPECT_NEAR (device.scheduler.eventDelay(), period + ClickScheduler::margin, 1e-9);
    }
}

// Callbacks that come late by up to 4 ms, and now and then in pairs: the delay grows to
// cover the worst gap, and from then on every click keeps the same delay to the frame.
TEST (ClickScheduler, JitteredCallbacksKeepTheDelayConstant)
{
    Device device;
    std::mt19937 random (7);
    std::uniform_real_distribution<double> late (0.0, 0.004);

    for (int k = 0; k < 2000; ++k)
        device.jitter.push_back (k % 50 == 25 ? period * 0.9 : late (random));

    // beats every 0.5 s at arrival phases that wander through the block
    std::vector<std::pair<double, uint8_t>> events;
    for (int b = 0; b < 36; ++b)
        events.push_back ({ start + 1.5 + b * 0.5 + (b * 0.00173), (uint8_t) (b % 4 + 1) });

    const auto landed = device.run (2000, events);
    ASSERT_EQ (landed.size(), events.size());

    double lowest = 1e9, highest = -1e9;
    for (std::size_t i = 4; i < landed.size(); ++i) // the delay settles within the first gaps
    {
        const auto delay = Device::timeOf (landed[i]) - events[i].first;
        lowest = std::min (lowest, delay);
        highest = std::max (highest, delay);
    }

    // the device timeline here is exact, so the spread is the line fit's error alone
    EXPECT_LT (highest - lowest, 0.001);
    EXPECT_LT (highest, 0.025);
    EXPECT_EQ (device.scheduler.lateClicks(), 0);
}

// A device that stalls for 30 ms and goes on shifted: its line is wrong for a while, but no
// click is lost or played before its datagram arrived.
TEST (ClickScheduler, AStalledDeviceLosesNoClick)
{
    Device device;
    device.jitter.assign (300, 0.0);
    for (int k = 100; k < 300; ++k)
        device.jitter[(std::size_t) k] = 0.030;

    const std::vector<std::pair<double, uint8_t>> events { { start + 99 * period + 0.0001, 3 }, { start + 150 * period + 0.031, 4 }, { start + 280 * period + 0.031, 1 } };
    const auto landed = device.run (300, events);

    ASSERT_EQ (landed.size(), 3u);
    for (std::size_t i = 0; i < landed.size(); ++i)
    {
        EXPECT_EQ (landed[i].beat, events[i].second);
        EXPECT_GE (device.callbackTime (landed[i].callback) + landed[i].frame / rate, events[i].first);
    }

    EXPECT_LE (device.scheduler.eventDelay(), ClickScheduler::maxDelay);
}

TEST (ClickScheduler, StaleEventsAndTheFirstCallbacksAreHandledApart)
{
    Device device;
    // before the timeline is known clicks start with their block; an event older than
    // half a second (no device was running) is dropped
    const auto landed = device.run (100, { { start + 0.001, 1 }, { start + 0.5, 2 }, { start + 0.9, 3 } });

    std::vector<uint8_t> beats;
    for (const auto& l : landed)
        beats.push_back (l.beat);

    ASSERT_EQ (beats, (std::vector<uint8_t> { 1, 2, 3 }));
    EXPECT_EQ (landed[0].frame, 0);
    EXPECT_EQ (landed[0].callback, 1);

    Device later;
    const auto none = later.run (100, { { start - 2.0, 1 } });
    EXPECT_TRUE (none.empty());
}

// With a locked clock the click is placed on the predicted beat, less the output latency,
// plus the offset; events of beats the clock placed make no second click.
TEST (ClickScheduler, PredictedBeatsLandOnTheBeatLessTheOutputLatency)
{
    BeatClockState clock;
    clock.playing = true;
    clock.locked = true;
    clock.period = 0.5;
    clock.tempo = 120.0;
    clock.beatTime = start + 0.25; // beat 1 there, beat 2 at +0.75, ...
    clock.beatNumber = 1;
    clock.observationInterval = 1.0 / 30.0;

    struct Case
    {
        const char* what;
        double offsetMs;
        double latency;
    };

    for (const auto& c : { Case { "no offset", 0.0, 0.02 }, Case { "-30 ms", -30.0, 0.02 }, Case { "+40 ms", 40.0, 0.0 } })
    {
        SCOPED_TRACE (c.what);
        Device device;
        device.scheduler.setPredict (true);
        device.scheduler.setOffsetSeconds (c.offsetMs / 1000.0);
        device.scheduler.setOutputLatencySeconds (c.latency);

        // the clock stays fresh: a datagram "arrived" just before every callback; the events
        // of the beats it placed come too, and must not click again
        std::vector<std::pair<double, uint8_t>> events;
        for (int b = 0; b < 5; ++b)
            events.push_back ({ start + 0.27 + b * 0.5, (uint8_t) (b % 4 + 1) });

        const auto landed = device.run (250, events, [&] (double now) {
            auto fresh = clock;
            fresh.lastObservation = now;
            return fresh;
        });

        ASSERT_EQ (landed.size(), 5u);
        for (std::size_t i = 0; i < landed.size(); ++i)
        {
            const auto expected = start + 0.25 + (double) i * 0.5 + c.offsetMs / 1000.0 - c.latency;
            EXPECT_NEAR (Device::timeOf (landed[i]), expected, 1.5 / rate) << "beat " << i;
            EXPECT_EQ (landed[i].beat, (uint8_t) (i % 4 + 1));
        }
    }
}

// Callbacks that come in pairs raise D; once the device has run steadily for the scheduler's
// memory, D comes back to one block plus the margin, so a bad patch does not delay every
// click after it. A stall while the stream starts (a sound server holding its first
// callbacks back) does not raise it at all.
TEST (ClickScheduler, TheDelayComesBackAfterABadPatchAndIgnoresTheStart)
{
    const auto settled = (int) std::ceil (ClickScheduler::settleSeconds / period) + 10;

    // the bad patch leaves the clock's line, then D's memory, after the line's window
    const auto steady = (int) std::ceil ((HostTimeFilter::windowSeconds + 2.0) / period);

    Device device;
    device.jitter.assign ((std::size_t) (settled + 200 + steady), 0.0);
    for (int k = settled; k < settled + 200; k += 2)
        device.jitter[(std::size_t) k] = period * 0.9; // every other callback 9 ms late

    device.run (settled + 200, {});
    EXPECT_GT (device.scheduler.eventDelay(), period + 0.003);

    Device later;
    later.jitter = device.jitter;
    later.run (settled + 200 + steady, {});
    EXPECT_NEAR (later.scheduler.eventDelay(), period + ClickScheduler::margin, 1e-6);

    // a 1.3 s hold-up after the first few callbacks, then a steady device
    Device starting;
    starting.jitter.assign (400, 1.3);
    std::fill_n (starting.jitter.begin(), 5, 0.0);
    const auto arrival = starting.callbackTime (300) + 0.0002;
    const auto landed = starting.run (400, { { arrival, 2 } });
    EXPECT_NEAR (starting.scheduler.eventDelay(), period + ClickScheduler::margin, 1e-6);
    ASSERT_EQ (landed.size(), 1u);
    EXPECT_NEAR (Device::timeOf (landed[0]) + 1.3 - arrival, period + ClickScheduler::margin, 1.5 / rate);
}

// Where prediction takes over or lets go, each beat clicks once: the datagram that completes
// the lock clicks (its beat is past for the clock), and a beat the clock clicked is not
// clicked again by its datagram once the clock has let go.
TEST (ClickScheduler, EachBeatClicksOnceWherePredictionTakesOverOrLetsGo)
{
    Device device;
    device.scheduler.setPredict (true);

    BeatClockState clock;
    clock.playing = true;
    clock.period = 0.5;
    clock.tempo = 120.0;
    clock.beatTime = start + 0.5;
    clock.beatNumber = 1;
    clock.observationInterval = 1.0 / 30.0;

    std::vector<std::pair<double, uint8_t>> events;
    for (int b = 0; b < 5; ++b)
        events.push_back ({ start + 0.52 + b * 0.5, (uint8_t) (b % 4 + 1) });

    const auto landed = device.run (260, events, [&] (double now) {
        auto state = clock;
        state.lastObservation = now;
        // locked from the moment beat 2's datagram arrives (at +1.02 s) until beat 4's (at +2.02 s)
        state.locked = now >= start + 1.02 && now < start + 2.02;
        return state;
    });

    // beats at +0.5 (event), +1.0 (its datagram completed the lock: event), +1.5 (predicted),
    // +2.0 (predicted; its datagram comes after the lock is gone), +2.5 (event)
    std::vector<uint8_t> beats;
    for (const auto& l : landed)
        beats.push_back (l.beat);
    EXPECT_EQ (beats, (std::vector<uint8_t> { 1, 2, 3, 4, 1 }));
    ASSERT_EQ (landed.size(), 5u);
    EXPECT_NEAR (Device::timeOf (landed[2]), start + 1.5, 1.5 / rate);
    EXPECT_NEAR (Device::timeOf (landed[3]), start + 2.0, 1.5 / rate);
}

// An event the clock was about to place (it lies ahead on the grid: here by a +200 ms
// offset) still clicks once when prediction stops before the clock placed it, as an event;
// and a datagram held up on its way, up to most of a beat, does not click its beat again
// (it shows the beat the clock has already placed, or is about to).
TEST (ClickScheduler, EveryBeatClicksOnceWhenDatagramsPauseOrComeLate)
{
    struct Case
    {
        const char* what;
        double offsetMs;
        double freshUntil;   // datagrams stop coming after this (seconds after start)
        double arrivalDelay; // each beat's datagram arrives this long after its beat
    };

    const std::vector<Case> cases {
        // clang-format off
        { "prediction places every beat",                200.0, 10.0, 0.02 },
        { "no datagram after beat 2's for over 0.1 s",   200.0, 1.02, 0.02 },
        { "no datagram after beat 3's for over 0.1 s",   200.0, 1.52, 0.02 },
        { "datagrams held up 0.3 s (0.6 of a beat)",     0.0,   10.0, 0.30 },
        { "datagrams held up 0.4 s (0.8 of a beat)",     0.0,   10.0, 0.40 },
        // clang-format on
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Device device;
        device.scheduler.setPredict (true);
        device.scheduler.setOffsetSeconds (c.offsetMs / 1000.0);

        BeatClockState clock;
        clock.playing = true;
        clock.locked = true;
        clock.period = 0.5;
        clock.tempo = 120.0;
        clock.beatTime = start + 0.5; // beat 1
        clock.beatNumber = 1;
        clock.observationInterval = 1.0 / 30.0;

        std::vector<std::pair<double, uint8_t>> arrivals;
        for (int b = 2; b <= 4; ++b)
            arrivals.push_back ({ start + 0.5 * b + c.arrivalDelay, (uint8_t) b });

        const auto landed = device.run (260, arrivals, [&] (double now) {
            auto state = clock;
            state.lastObservation = std::min (now, start + c.freshUntil);
            return state;
        });

        // beats 2, 3 and 4 at +1.0, +1.5 and +2.0 s, one click each; prediction also places
        // beats 1 and 5 (at +0.5 and +2.5) while the clock is fresh
        std::vector<Landed> ofBeats;
        for (const auto& l : landed)
            if (const auto t = Device::timeOf (l) - c.offsetMs / 1000.0; t > start + 0.75 && t < start + 2.35)
                ofBeats.push_back (l);

        EXPECT_EQ (ofBeats.size(), 3u);
        if (ofBeats.size() != 3u)
            continue;
        for (std::size_t i = 0; i < ofBeats.size(); ++i)
        {
            const auto beatTime = start + 1.0 + 0.5 * (double) i;
            // the clock predicts while its latest datagram is under 0.1 s old (30 Hz)
            const auto predicted = beatTime + c.offsetMs / 1000.0 < start + c.freshUntil + 0.1;
            const auto expected = (predicted ? beatTime : beatTime + c.arrivalDelay + device.scheduler.eventDelay()) + c.offsetMs / 1000.0;
            EXPECT_NEAR (Device::timeOf (ofBeats[i]), expected, 1.5 / rate) << "beat " << i + 2;
            EXPECT_EQ (ofBeats[i].beat, (uint8_t) (i + 2));
        }
    }
}
