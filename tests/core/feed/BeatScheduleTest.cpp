#include "feed/BeatSchedule.h"
#include "beatclock/BeatClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{
/** A deck whose true beats are known, a sender that shows them in datagrams at its own rate
    with jittered arrivals, and a beat clock that predicts them within `clockError` while
    locked. A sender thread (Sender) drives the schedule and wakes `wakeLate` after each time
    it sleeps to. */
struct Scenario
{
    std::string name;
    double bpm = 122.6;
    double stepAt = 1.0e300; // the tempo changes to `stepBpm` here
    double stepBpm = 0.0;
    double stopAt = 1.0e300; // the deck stops here: no more beats, the clock stops playing
    double sendRate = 30.0;
    double jitter = 0.0005;                        // arrival, uniform within +-
    std::vector<std::pair<double, double>> locked; // spans in which the clock predicts
    double offset = 0.0;
    double clockError = 0.0005; // the clock's beats lie within +- this of the true ones

    static constexpr double start = 1000.0;
    static constexpr double length = 20.0;
    static constexpr double poll = 0.004;
    static constexpr double wakeLate = 0.00005;
};

/** How the sender thread learns of the datagrams: by looking every `poll`, with as long an
    event delay (and a millisecond), or woken by the feed at each one (poll 0), with none. */
struct Sender
{
    const char* name;
    double poll;

    double eventDelay() const noexcept { return poll > 0.0 ? poll + 0.001 : 0.0; }
};

const Sender senders[] = { { "polling every 4 ms", Scenario::poll }, { "woken at each datagram", 0.0 } };

struct TrueBeat
{
    double time = 0.0;
    int32_t number = 0;
};

struct Sent
{
    double time = 0.0;
    ScheduledBeat beat;
};

struct Outcome
{
    std::vector<TrueBeat> beats;
    std::vector<double> arrivalOf; // the arrival of the datagram that showed each beat
    std::vector<Sent> sent;
};

std::vector<TrueBeat> trueBeats (const Scenario& r)
{
    std::vector<TrueBeat> beats;
    auto t = Scenario::start + 0.013;
    int32_t number = 1;

    // past the end too: a clock still locked there predicts them
    while (t < Scenario::start + Scenario::length + 1.0 && t < r.stopAt)
    {
        beats.push_back ({ t, number });
        number = number % 4 + 1;
        t += 60.0 / (t >= r.stepAt ? r.stepBpm : r.bpm);
    }

    return beats;
}

bool lockedAt (const Scenario& r, double t)
{
    return std::any_of (r.locked.begin(), r.locked.end(), [t] (auto span) { return t >= span.first && t < span.second; });
}

Outcome simulate (const Scenario& r, const Sender& sender)
{
    Outcome out;
    out.beats = trueBeats (r);
    std::mt19937 random (7);
    std::uniform_real_distribution<double> jitter (-r.jitter, r.jitter);
    std::uniform_real_distribution<double> error (-r.clockError, r.clockError);

    // the datagrams: each shows the latest beat begun before it was sent
    struct Datagram
    {
        double arrival;
        int32_t beat;
        int index; // of the true beat it shows
    };
    std::vector<Datagram> datagrams;
    std::vector<double> clockError (out.beats.size());

    for (auto& e : clockError)
        e = error (random);

    for (auto s = Scenario::start; s < Scenario::start + Scenario::length; s += 1.0 / r.sendRate)
    {
        int index = -1;
        for (std::size_t i = 0; i < out.beats.size(); ++i)
            if (out.beats[i].time <= s)
                index = (int) i;

        if (index >= 0)
            datagrams.push_back ({ s + 0.001 + jitter (random), out.beats[(std::size_t) index].number, index });
    }

    std::sort (datagrams.begin(), datagrams.end(), [] (auto a, auto b) { return a.arrival < b.arrival; });

    out.arrivalOf.assign (out.beats.size(), 0.0);
    std::vector<std::pair<double, int32_t>> changes;
    int32_t last = 0;

    for (const auto& d : datagrams)
    {
        if (d.beat == last)
            continue;

        last = d.beat;
        changes.push_back ({ d.arrival, d.beat });
        out.arrivalOf[(std::size_t) d.index] = d.arrival;
    }

    const auto clockAt = [&] (double now) {
        BeatClockState c;
        c.playing = now < r.stopAt;
        c.locked = lockedAt (r, now);
        c.observationInterval = 1.0 / r.sendRate;

        for (const auto& d : datagrams)
            if (d.arrival <= now)
                c.lastObservation = d.arrival;

        // the clock knows the latest beat a datagram showed, and the tempo it plays at
        for (std::size_t i = 0; i < out.beats.size(); ++i)
        {
            if (out.arrivalOf[i] == 0.0 || out.arrivalOf[i] > now)
                continue;

            c.beatTime = out.beats[i].time + clockError[i];
            c.beatNumber = out.beats[i].number;
            c.period = i + 1 < out.beats.size() ? out.beats[i + 1].time - out.beats[i].time : 60.0 / r.bpm;
        }

        c.tempo = c.period > 0.0 ? 60.0 / c.period : 0.0;
        return c;
    };

    BeatSchedule schedule;
    schedule.setOffsetSeconds (r.offset);
    schedule.setEventDelaySeconds (sender.eventDelay());

    std::size_t nextChange = 0, nextDatagram = 0;
    auto now = Scenario::start;

    while (now < Scenario::start + Scenario::length)
    {
        // what a poll of the feed shows: the latest change only
        int32_t beat = 0;
        double arrival = 0.0;

        for (; nextChange < changes.size() && changes[nextChange].first <= now; ++nextChange)
            std::tie (arrival, beat) = changes[nextChange];

        if (beat != 0)
            schedule.observe (beat, arrival);

        while (nextDatagram < datagrams.size() && datagrams[nextDatagram].arrival <= now)
            ++nextDatagram;

        // the next poll, or the next datagram, whose publication wakes the sender
        auto wake = Scenario::start + Scenario::length;
        if (sender.poll > 0.0)
            wake = now + sender.poll;
        else if (nextDatagram < datagrams.size())
            wake = datagrams[nextDatagram].arrival;
        ScheduledBeat due;

        for (int guard = 0; guard < 8 && schedule.next (clockAt (now), now, due); ++guard)
        {
            if (due.sendAt > now)
            {
                wake = std::min (wake, due.sendAt);
                break;
            }

            out.sent.push_back ({ now, due });
            schedule.sent (due);
        }

        now = wake + Scenario::wakeLate;
    }

    return out;
}

/** The true beat a send stands for: the nearest to the clock's time, or the one its datagram showed. */
int beatOf (const Outcome& o, const Sent& s)
{
    int best = -1;

    for (std::size_t i = 0; i < o.beats.size(); ++i)
    {
        if (s.beat.predicted)
        {
            if (best < 0 || std::abs (o.beats[i].time - s.beat.beatTime) < std::abs (o.beats[(std::size_t) best].time - s.beat.beatTime))
                best = (int) i;
        }
        else if (o.arrivalOf[i] == s.beat.beatTime)
        {
            best = (int) i;
        }
    }

    return best;
}
} // namespace

TEST (BeatSchedule, SendsEachBeatOnceOnTheClockWhileItPredictsAndOnArrivalOtherwise)
{
    const auto s = Scenario::start;
    const std::vector<Scenario> runs {
        { "steady, locked from the 8th beat", 122.6, 1.0e300, 0.0, 1.0e300, 30.0, 0.0005, { { s + 3.5, s + 99.0 } } },
        { "never locked, 60 Hz with 4 ms jitter", 122.6, 1.0e300, 0.0, 1.0e300, 60.0, 0.004, {} },
        { "lock found and lost over and over", 122.6, 1.0e300, 0.0, 1.0e300, 30.0, 0.002, { { s + 2.0, s + 3.3 }, { s + 4.71, s + 6.0 }, { s + 7.2, s + 7.45 }, { s + 9.0, s + 14.02 }, { s + 15.5, s + 99.0 } } },
        { "tempo step: the lock drops, then holds the new tempo", 122.6, s + 8.0, 140.0, 1.0e300, 30.0, 0.001, { { s + 3.0, s + 8.0 }, { s + 11.0, s + 99.0 } } },
        { "stop while locked", 122.6, 1.0e300, 0.0, s + 12.0, 30.0, 0.001, { { s + 3.0, s + 99.0 } } },
        { "negative offset", 122.6, 1.0e300, 0.0, 1.0e300, 30.0, 0.001, { { s + 3.0, s + 9.0 }, { s + 11.0, s + 99.0 } }, -0.1 },
        { "positive offset past the datagrams", 122.6, 1.0e300, 0.0, 1.0e300, 30.0, 0.001, { { s + 3.0, s + 9.0 }, { s + 11.0, s + 99.0 } }, 0.2 },
    };

    // every run with each way of learning of the datagrams
    std::vector<std::pair<Scenario, Sender>> cases;
    for (const auto& sender : senders)
        for (const auto& run : runs)
            cases.push_back ({ run, sender });

    for (const auto& [run, sender] : cases)
    {
        SCOPED_TRACE (std::string (run.name) + ", " + sender.name);
        const auto o = simulate (run, sender);
        std::vector<int> count (o.beats.size(), 0);
        int predicted = 0, onTime = 0;

        for (const auto& sent : o.sent)
        {
            const auto b = beatOf (o, sent);
            ASSERT_GE (b, 0) << "a send at " << sent.time - Scenario::start << " stands for no beat";
            const auto& beat = o.beats[(std::size_t) b];
            ++count[(std::size_t) b];
            EXPECT_EQ (sent.beat.beat, beat.number) << "beat at " << beat.time - Scenario::start;

            if (sent.beat.predicted)
            {
                ++predicted;
                const auto error = sent.time - (beat.time + run.offset);
                // the clock's own error and the sender's wake-up; a lock found just after a beat sends it late
                EXPECT_LE (std::abs (error), BeatSchedule::lateReach + 0.001) << "beat at " << beat.time - Scenario::start;
                onTime += std::abs (error) <= run.clockError + 2 * Scenario::wakeLate + 1.0e-9 ? 1 : 0;
            }
            else
            {
                const auto delay = sent.time - (o.arrivalOf[(std::size_t) b] + sender.eventDelay() + std::max (run.offset, 0.0));
                EXPECT_GE (delay, -1.0e-9) << "beat at " << beat.time - Scenario::start;
                EXPECT_LE (delay, 2 * Scenario::wakeLate + 1.0e-9) << "beat at " << beat.time - Scenario::start;
            }
        }

        for (std::size_t i = 0; i < o.beats.size() && o.beats[i].time < Scenario::start + Scenario::length - 0.1; ++i)
            if (o.arrivalOf[i] > 0.0 || lockedAt (run, o.beats[i].time))
                EXPECT_EQ (count[i], 1) << "beat at " << o.beats[i].time - Scenario::start;

        if (! run.locked.empty())
        {
            EXPECT_GT (predicted, 10);
            EXPECT_GE (onTime, predicted * 9 / 10);
        }
        else
        {
            EXPECT_EQ (predicted, 0);
        }

        if (run.stopAt < 1.0e300)
            for (const auto& sent : o.sent)
                EXPECT_LT (sent.time, run.stopAt + 0.05);
    }
}

TEST (BeatSchedule, ADatagramThatShowsABeatTheClockSentIsNotSentAgainWhenTheLockGoesBetween)
{
    // locked: the beat at 10.0 goes on the clock; its datagram arrives at 10.02 with the lock gone
    BeatClockState clock;
    clock.playing = clock.locked = true;
    clock.period = 0.5;
    clock.tempo = 120.0;
    clock.beatTime = 9.5;
    clock.beatNumber = 4;
    clock.lastObservation = 9.99;
    clock.observationInterval = 1.0 / 30;

    BeatSchedule schedule;
    schedule.setEventDelaySeconds (0.005);
    ScheduledBeat due;
    ASSERT_TRUE (schedule.next (clock, 9.9, due));
    EXPECT_TRUE (due.predicted);
    EXPECT_DOUBLE_EQ (due.sendAt, 10.0);
    EXPECT_EQ (due.beat, 1);
    schedule.sent (due);

    clock.locked = false;
    schedule.observe (1, 10.02);
    EXPECT_FALSE (schedule.next (clock, 10.03, due));

    // the next beat's datagram goes on arrival, once
    schedule.observe (2, 10.52);
    ASSERT_TRUE (schedule.next (clock, 10.53, due));
    EXPECT_FALSE (due.predicted);
    EXPECT_EQ (due.beat, 2);
    EXPECT_DOUBLE_EQ (due.sendAt, 10.525);
    schedule.sent (due);
    EXPECT_FALSE (schedule.next (clock, 10.6, due));
}

TEST (BeatSchedule, APromisedBeatGoesOnArrivalWhenPredictionStopsBeforeItsTime)
{
    // offset +0.2: the datagram of the beat at 10.0 comes before the clock's send at 10.2
    BeatClockState clock;
    clock.playing = clock.locked = true;
    clock.period = 0.5;
    clock.beatTime = 10.0;
    clock.beatNumber = 1;
    clock.lastObservation = 10.01;
    clock.observationInterval = 1.0 / 30;

    BeatSchedule schedule;
    schedule.setOffsetSeconds (0.2);
    schedule.setEventDelaySeconds (0.005);
    schedule.observe (1, 10.01);
    ScheduledBeat due;
    ASSERT_TRUE (schedule.next (clock, 10.012, due));
    EXPECT_TRUE (due.predicted);
    EXPECT_DOUBLE_EQ (due.sendAt, 10.2);

    // the datagrams stop: the clock no longer predicts at 10.15, the promise goes as an event
    ASSERT_TRUE (schedule.next (clock, 10.15, due));
    EXPECT_FALSE (due.predicted);
    EXPECT_EQ (due.beat, 1);
    EXPECT_DOUBLE_EQ (due.sendAt, 10.01 + 0.005 + 0.2);
    schedule.sent (due);
    EXPECT_FALSE (schedule.next (clock, 10.3, due));
}

TEST (BeatSchedule, ResetForgetsEveryBeatAndBadBeatsAreIgnored)
{
    BeatClockState unlocked;
    BeatSchedule schedule;
    schedule.setEventDelaySeconds (0.005);
    schedule.observe (0, 1.0);
    schedule.observe (5, 1.0);
    schedule.observe (2, std::nan (""));
    ScheduledBeat due;
    EXPECT_FALSE (schedule.next (unlocked, 1.1, due));

    // far more changes than it holds between two asks: the latest are kept
    for (int i = 0; i < 3 * BeatSchedule::capacity; ++i)
        schedule.observe (i % 4 + 1, 2.0 + i * 0.001);

    int sent = 0;
    while (schedule.next (unlocked, 3.0, due) && sent < 100)
    {
        schedule.sent (due);
        ++sent;
    }
    EXPECT_EQ (sent, BeatSchedule::capacity);

    schedule.observe (3, 4.0);
    schedule.reset();
    EXPECT_FALSE (schedule.next (unlocked, 4.1, due));
}
