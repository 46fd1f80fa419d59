#include "outputs/midi/MidiClockGrid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double cycle = 256.0 / 48000.0; // a JACK period: render() runs once per cycle

struct TrueBeat
{
    double time = 0.0;
    int32_t number = 0;
};

/** One deck: its tempo over time, when its clock predicts, and the beats that follow. */
struct SyntheticDeck
{
    struct Tempo
    {
        double from = 0.0;
        double bpm = 0.0;
        double rampTo = 0.0; // BPM reached linearly by the next segment's start (0: steady)
    };

    std::vector<Tempo> tempi { { 0.0, 122.6 } };
    double firstBeat = 0.37;
    int32_t firstNumber = 3;
    double lockedFrom = 2.0;                         // the clock locks here...
    std::vector<std::pair<double, double>> unlocked; // ...and drops the lock in these spans
    double stopAt = 1.0e9;                           // playing until here
    double phaseJumpAt = 1.0e9;                      // the beats move by phaseJump from here
    double phaseJump = 0.0;
    double noise = 0.0; // the clock's beat placement, +- seconds

    double bpmAt (double t) const
    {
        auto i = tempi.size() - 1;
        while (i > 0 && tempi[i].from > t)
            --i;
        const auto& s = tempi[i];
        if (s.rampTo == 0.0 || i + 1 == tempi.size())
            return s.bpm;
        const auto share = (t - s.from) / (tempi[i + 1].from - s.from);
        return s.bpm + share * (s.rampTo - s.bpm);
    }

    std::vector<TrueBeat> beats (double end) const
    {
        std::vector<TrueBeat> out;
        auto t = firstBeat;
        auto number = firstNumber;
        bool jumped = false;

        while (t < std::min (end, stopAt))
        {
            out.push_back ({ t, number });
            // small steps through a ramp
            double phase = 0.0;
            while (phase < 1.0)
            {
                const auto step = std::min (0.001, (1.0 - phase) * 60.0 / bpmAt (t));
                phase += step * bpmAt (t) / 60.0;
                t += step;
            }
            if (! jumped && t >= phaseJumpAt)
            {
                t += phaseJump;
                jumped = true;
            }
            number = number % 4 + 1;
        }
        return out;
    }

    BeatClockState stateAt (double now, const std::vector<TrueBeat>& truth, std::mt19937& random) const
    {
        BeatClockState s;
        s.playing = now < stopAt;
        s.lastObservation = now;
        s.observationInterval = 1.0 / 30.0;

        const TrueBeat* latest = nullptr;
        for (const auto& b : truth)
            if (b.time <= now)
                latest = &b;

        if (latest == nullptr || now < lockedFrom - 1.0)
            return s;

        std::uniform_real_distribution<double> off (-noise, noise);
        s.period = 60.0 / bpmAt (now);
        s.tempo = 60.0 / s.period;
        s.beatTime = latest->time + off (random);
        s.beatNumber = latest->number;
        s.locked = s.playing && now >= lockedFrom;
        for (const auto& [from, to] : unlocked)
            if (now >= from && now < to)
                s.locked = false;
        return s;
    }
};

struct Sent
{
    double time;
    std::vector<uint8_t> bytes;
};

struct Run
{
    std::vector<Sent> sent;
    std::vector<TrueBeat> truth[2];
};

/** Renders cycle by cycle from 0 to `end`, the selected deck switching from 1 to 2 at `switchAt`. */
Run render (const SyntheticDeck& deck1, double end, MidiClockSettings settings = {}, const SyntheticDeck* deck2 = nullptr,
            double switchAt = 1.0e9)
{
    Run run;
    run.truth[0] = deck1.beats (end);
    if (deck2 != nullptr)
        run.truth[1] = deck2->beats (end);

    MidiClockGrid grid;
    std::mt19937 random (7);

    for (double now = 0.0; now < end; now += cycle)
    {
        const auto second = deck2 != nullptr && now >= switchAt;
        const auto state = (second ? *deck2 : deck1).stateAt (now, run.truth[second ? 1 : 0], random);
        grid.render (now, now + cycle, second ? 2 : 1, &state, settings, [&] (const TimedMidiMessage& m) {
            run.sent.push_back ({ m.time, std::vector<uint8_t> (m.bytes, m.bytes + m.size) });
        });
    }
    return run;
}

MidiClockSettings clockAndNotes()
{
    MidiClockSettings s;
    s.clock = true;
    s.beatNotes = true;
    return s;
}

std::vector<double> timesOf (const Run& run, uint8_t status)
{
    std::vector<double> out;
    for (const auto& s : run.sent)
        if (s.bytes[0] == status)
            out.push_back (s.time);
    return out;
}

/** The beat pulses as a receiver counts them: every 24th pulse from the first after `start`. */
std::vector<double> beatPulsesAfter (const Run& run, double start)
{
    std::vector<double> out;
    int count = 0;
    for (const auto& s : run.sent)
        if (s.bytes[0] == MidiClockGrid::clockPulse && s.time >= start)
            if (count++ % MidiClockGrid::pulsesPerBeat == 0)
                out.push_back (s.time);
    return out;
}

const TrueBeat* nearestBeat (const std::vector<TrueBeat>& truth, double time)
{
    const TrueBeat* best = nullptr;
    for (const auto& b : truth)
        if (best == nullptr || std::abs (b.time - time) < std::abs (best->time - time))
            best = &b;
    return best;
}
} // namespace

// Pulses in order, 24 a beat, Start just before a downbeat's pulse, each settled beat pulse
// on its true beat, for every kind of clock a deck gives.
TEST (MidiClockGrid, KeepsTheDecksTempoAndBarThroughEveryKindOfChange)
{
    struct Case
    {
        std::string name;
        SyntheticDeck deck;
        double settledFrom; // beats after this are judged to the microsecond
        double within;      // how close a settled beat pulse is to its beat
    };

    std::vector<Case> cases;
    cases.push_back ({ "steady", {}, 0.0, 1e-6 });
    {
        SyntheticDeck d;
        d.noise = 0.0003;
        cases.push_back ({ "steady, clock jitters 0.3 ms", d, 0.0, 0.0006 });
    }
    {
        SyntheticDeck d;
        d.tempi = { { 0.0, 122.6 }, { 12.0, 127.3 } };
        d.unlocked = { { 12.0, 13.5 } };
        cases.push_back ({ "tempo step, relock after 3 beats", d, 15.5, 1e-6 });
    }
    {
        SyntheticDeck d;
        d.tempi = { { 0.0, 122.6 }, { 10.0, 122.6, 130.0 }, { 20.0, 130.0 } };
        cases.push_back ({ "tempo ramp", d, 22.0, 1e-6 });
    }
    {
        SyntheticDeck d;
        d.phaseJumpAt = 12.0;
        d.phaseJump = 0.030;
        cases.push_back ({ "phase moves 30 ms", d, 14.0, 1e-6 });
    }
    {
        SyntheticDeck d;
        d.phaseJumpAt = 12.0;
        d.phaseJump = 0.21; // nearly half a beat
        d.unlocked = { { 12.0, 14.0 } };
        cases.push_back ({ "lock lost, found on another phase", d, 16.5, 1e-6 });
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto run = render (c.deck, 30.0, clockAndNotes());

        for (std::size_t i = 1; i < run.sent.size(); ++i)
            ASSERT_GE (run.sent[i].time, run.sent[i - 1].time);
        const auto pulses = timesOf (run, MidiClockGrid::clockPulse);
        for (std::size_t i = 1; i < pulses.size(); ++i)
            ASSERT_GT (pulses[i], pulses[i - 1]);

        const auto starts = timesOf (run, MidiClockGrid::start);
        ASSERT_EQ (starts.size(), 1u);
        EXPECT_TRUE (timesOf (run, MidiClockGrid::stop).empty());

        const auto beats = beatPulsesAfter (run, starts[0]);
        ASSERT_GT (beats.size(), 20u);
        // the first pulse after Start is a downbeat's, a millisecond after Start
        EXPECT_NEAR (beats[0] - starts[0], MidiClockGrid::startLead, 1e-9);
        EXPECT_EQ (nearestBeat (run.truth[0], beats[0])->number, 1);
        EXPECT_NEAR (beats[0], nearestBeat (run.truth[0], beats[0])->time, c.within);

        // every 24th pulse lies on the next true beat: 24 a beat, never one more or less
        const auto first = nearestBeat (run.truth[0], beats[0]) - run.truth[0].data();
        int judged = 0;
        for (std::size_t k = 0; k < beats.size() && first + k < run.truth[0].size(); ++k)
        {
            const auto& beat = run.truth[0][first + k];
            EXPECT_LT (std::abs (beats[k] - beat.time), 0.5 * 60.0 / 122.6) << "beat " << k;
            if (beat.time >= c.settledFrom)
            {
                EXPECT_NEAR (beats[k], beat.time, c.within) << "beat " << k << " at " << beat.time;
                ++judged;
            }
        }
        EXPECT_GT (judged, 10);
    }
}

// A beat corrected in phase stretches its pulses evenly (none faster than half or slower
// than one and a half times the clock's own), and a steady clock gives even pulses.
TEST (MidiClockGrid, ACorrectionIsSpreadOverOneBeat)
{
    SyntheticDeck d;
    d.phaseJumpAt = 12.0;
    d.phaseJump = 0.030;
    const auto run = render (d, 20.0, clockAndNotes());
    const auto pulses = timesOf (run, MidiClockGrid::clockPulse);
    const auto nominal = 60.0 / 122.6 / MidiClockGrid::pulsesPerBeat;

    int stretched = 0;
    for (std::size_t i = 1; i < pulses.size(); ++i)
    {
        const auto interval = pulses[i] - pulses[i - 1];
        EXPECT_GT (interval, 0.5 * nominal);
        EXPECT_LT (interval, 1.5 * nominal);
        stretched += std::abs (interval - nominal) > 1e-7 ? 1 : 0;
    }
    // one beat of 24 pulses carries the 30 ms
    EXPECT_EQ (stretched, MidiClockGrid::pulsesPerBeat);
}

// Stop once when the deck stops, the pulses going on at its tempo; Start again after the
// next lock, on a downbeat.
TEST (MidiClockGrid, StopsOnceWhenTheDeckStopsAndGoesOnPulsing)
{
    SyntheticDeck d;
    d.stopAt = 15.0;
    auto run = render (d, 25.0, clockAndNotes());

    const auto stops = timesOf (run, MidiClockGrid::stop);
    ASSERT_EQ (stops.size(), 1u);
    EXPECT_GE (stops[0], 15.0);
    EXPECT_LT (stops[0], 15.0 + 2 * cycle);
    EXPECT_EQ (timesOf (run, MidiClockGrid::start).size(), 1u);

    // pulses go on at the last tempo, no notes
    const auto nominal = 60.0 / 122.6 / MidiClockGrid::pulsesPerBeat;
    const auto pulses = timesOf (run, MidiClockGrid::clockPulse);
    int after = 0;
    for (std::size_t i = 1; i < pulses.size(); ++i)
        if (pulses[i - 1] > stops[0])
        {
            EXPECT_NEAR (pulses[i] - pulses[i - 1], nominal, 1e-9);
            ++after;
        }
    EXPECT_GT (after, 400);
    for (const auto t : timesOf (run, MidiClockGrid::noteOn))
        EXPECT_LT (t, 15.0);
}

// Another deck selected: Stop at once, Start on that deck's next downbeat, its beats from then.
TEST (MidiClockGrid, SelectingAnotherDeckStopsAndStartsOnItsDownbeat)
{
    SyntheticDeck one;
    SyntheticDeck two;
    two.tempi = { { 0.0, 127.3 } };
    two.firstBeat = 0.11;
    two.firstNumber = 1;
    const auto run = render (one, 25.0, clockAndNotes(), &two, 12.0);

    const auto starts = timesOf (run, MidiClockGrid::start);
    const auto stops = timesOf (run, MidiClockGrid::stop);
    ASSERT_EQ (starts.size(), 2u);
    ASSERT_EQ (stops.size(), 1u);
    EXPECT_NEAR (stops[0], 12.0, cycle);
    EXPECT_GT (starts[1], stops[0]);

    const auto beats = beatPulsesAfter (run, starts[1]);
    const auto* first = nearestBeat (run.truth[1], beats[0]);
    EXPECT_EQ (first->number, 1);
    EXPECT_NEAR (beats[0], first->time, 1e-6);
    // the second deck's first downbeat that its clock could be trusted for
    EXPECT_LT (first->time - 12.0, 2 * 4 * 60.0 / 127.3);
    for (std::size_t k = 0; k < beats.size() && k + (first - run.truth[1].data()) < run.truth[1].size(); ++k)
        EXPECT_NEAR (beats[k], (first + k)->time, 1e-6);
}

// Notes: the downbeat's and the other beats' notes on the channel, each on its beat's pulse
// and off a quarter of a beat later; the offset moves every message.
TEST (MidiClockGrid, BeatNotesAndTheOffset)
{
    struct Case
    {
        std::string name;
        double shift;
        bool clock;
    };

    for (const auto& c : std::vector<Case> { { "clock and notes", 0.0, true }, { "notes alone", 0.0, false },
                                             { "100 ms later", 0.1, true }, { "250 ms earlier", -0.25, true } })
    {
        SCOPED_TRACE (c.name);
        SyntheticDeck d;
        auto settings = clockAndNotes();
        settings.clock = c.clock;
        settings.channel = 3;
        settings.downbeatNote = 40;
        settings.beatNote = 41;
        settings.shiftSeconds = c.shift;
        const auto run = render (d, 20.0, settings);

        EXPECT_EQ (timesOf (run, MidiClockGrid::clockPulse).empty(), ! c.clock);
        int ons = 0;
        for (std::size_t i = 0; i < run.sent.size(); ++i)
        {
            const auto& m = run.sent[i];
            if (m.bytes[0] != (MidiClockGrid::noteOn | 2))
                continue;
            ++ons;
            ASSERT_EQ (m.bytes.size(), 3u);
            EXPECT_EQ (m.bytes[2], MidiClockGrid::noteVelocity);
            const auto* beat = nearestBeat (run.truth[0], m.time - c.shift);
            if (m.time > 4.0)
                EXPECT_NEAR (m.time - c.shift, beat->time, 1e-6);
            EXPECT_EQ (m.bytes[1], beat->number == 1 ? 40 : 41);

            // its note-off, a quarter of a beat later
            bool off = false;
            for (auto j = i + 1; j < run.sent.size() && ! off; ++j)
                if (run.sent[j].bytes[0] == (MidiClockGrid::noteOff | 2) && run.sent[j].bytes[1] == m.bytes[1])
                {
                    EXPECT_NEAR (run.sent[j].time - m.time, 0.25 * 60.0 / 122.6, 1e-6);
                    off = true;
                }
            EXPECT_TRUE (off || m.time > 19.5);
        }
        EXPECT_GT (ons, 30);
    }
}

// Switched off: Stop and the sounding note's off at once, nothing after; nothing at all
// before the clock knows a tempo.
TEST (MidiClockGrid, SwitchedOffItEndsCleanlyAndWithoutATempoItSendsNothing)
{
    SyntheticDeck d;
    std::vector<TrueBeat> truth = d.beats (20.0);
    MidiClockGrid grid;
    std::mt19937 random (1);
    std::vector<Sent> sent;
    const auto collect = [&] (const TimedMidiMessage& m) { sent.push_back ({ m.time, { m.bytes, m.bytes + m.size } }); };

    // before the first beat: no tempo, nothing
    for (double now = 0.0; now < 0.3; now += cycle)
    {
        const auto state = d.stateAt (now, truth, random);
        grid.render (now, now + cycle, 1, &state, clockAndNotes(), collect);
    }
    EXPECT_TRUE (sent.empty());

    double now = 0.3;
    for (; now < 10.0; now += cycle)
    {
        const auto state = d.stateAt (now, truth, random);
        grid.render (now, now + cycle, 1, &state, clockAndNotes(), collect);
        // stop just after a note-on, while it sounds
        if (now > 8.0 && ! sent.empty() && (sent.back().bytes[0] & 0xf0) == MidiClockGrid::noteOn)
            break;
    }
    ASSERT_TRUE (grid.started());
    ASSERT_TRUE (grid.clockRunning());
    sent.clear();

    const auto state = d.stateAt (now + cycle, truth, random);
    for (int i = 0; i < 100; ++i)
        grid.render (now + cycle * (i + 1), now + cycle * (i + 2), 1, &state, MidiClockSettings {}, collect);

    ASSERT_EQ (sent.size(), 2u);
    EXPECT_EQ (sent[0].bytes[0], MidiClockGrid::stop);
    EXPECT_EQ (sent[1].bytes[0] & 0xf0, MidiClockGrid::noteOff);
    EXPECT_FALSE (grid.clockRunning());
}

// A sender thread renders a window, then sleeps to nextPulseAt() less Start's lead, or to the
// next datagram's news: it gets what a caller rendering every cycle gets, at the same times,
// and nothing it would have had to send before it woke.
TEST (MidiClockGrid, ASenderThatSleepsToTheNextPulseGetsEveryMessageInTime)
{
    SyntheticDeck d;
    d.tempi = { { 0.0, 122.6 }, { 6.0, 122.6, 130.0 }, { 8.0, 130.0 } };
    constexpr double end = 12.0, window = 0.010, lead = 0.002;
    const auto everyCycle = render (d, end, clockAndNotes());
    const auto truth = d.beats (end);
    MidiClockGrid grid;
    std::mt19937 random (7);
    std::vector<Sent> sent;
    int late = 0;

    for (double now = 0.0; now < end;)
    {
        const auto state = d.stateAt (now, truth, random);
        grid.render (now, now + window, 1, &state, clockAndNotes(), [&] (const TimedMidiMessage& m) {
            late += m.time < now ? 1 : 0;
            sent.push_back ({ m.time, { m.bytes, m.bytes + m.size } });
        });
        now = std::min (grid.nextPulseAt() - MidiClockGrid::startLead - lead, now + 1.0 / 30.0);
    }

    EXPECT_EQ (late, 0);
    std::size_t compared = 0;

    for (; compared < everyCycle.sent.size() && compared < sent.size(); ++compared)
    {
        ASSERT_EQ (sent[compared].bytes, everyCycle.sent[compared].bytes) << compared;
        // in the ramp the clock is read a few milliseconds apart: its tempo differs a hair
        ASSERT_NEAR (sent[compared].time, everyCycle.sent[compared].time, 1.0e-4) << compared;
    }

    EXPECT_GT (compared, 500u);
    EXPECT_LE (std::max (sent.size(), everyCycle.sent.size()) - compared, 4u) << "only the end's last window may differ";
}

// Overdue pulses (a stalled caller) go out at once and in order, up to half a second; a
// longer gap is skipped and the grid takes up the clock again.
TEST (MidiClockGrid, AStalledCallerCatchesUpOrSkipsALongGap)
{
    const auto pulsesWithAGap = [] (double gap) {
        SyntheticDeck d;
        const auto truth = d.beats (30.0);
        MidiClockGrid grid;
        std::mt19937 random (1);
        std::vector<double> pulses;

        for (double now = 0.0; now < 20.0;)
        {
            const auto state = d.stateAt (now, truth, random);
            grid.render (now, now + cycle, 1, &state, clockAndNotes(), [&] (const TimedMidiMessage& m) {
                if (m.bytes[0] == MidiClockGrid::clockPulse)
                {
                    EXPECT_GE (m.time, now);
                    pulses.push_back (m.time);
                }
            });
            now += now > 10.0 && now < 10.0 + cycle ? gap : cycle;
        }

        for (std::size_t i = 1; i < pulses.size(); ++i)
            EXPECT_GE (pulses[i], pulses[i - 1]);
        return pulses;
    };

    const auto nominal = 60.0 / 122.6 / MidiClockGrid::pulsesPerBeat;
    const auto steady = pulsesWithAGap (cycle).size();
    const auto caughtUp = pulsesWithAGap (0.2);
    const auto skipped = pulsesWithAGap (3.0);

    EXPECT_NEAR ((double) caughtUp.size(), (double) steady, 1.0);
    // the pulses of the stall, at once
    EXPECT_GT (std::count_if (caughtUp.begin(), caughtUp.end(), [] (double t) { return std::abs (t - 10.2) < 0.01; }),
               0.15 / nominal);
    EXPECT_NEAR ((double) (steady - skipped.size()), 3.0 / nominal, 30.0);
    // on the true beats again after the gap
    SyntheticDeck d;
    const auto truth = d.beats (30.0);
    for (const auto& beat : truth)
        if (beat.time > 14.0 && beat.time < 19.0)
            EXPECT_TRUE (std::any_of (skipped.begin(), skipped.end(), [&] (double t) { return std::abs (t - beat.time) < 1e-6; }))
                << beat.time;
}
