#include "beatclock/BeatClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr double noPosition = std::numeric_limits<double>::quiet_NaN();

/** A deck playing a track with a steady beat grid, and a sender that reports it at its own
    steady rate: the true beats are known exactly, the datagrams show them as the receiver
    would see them. */
struct SyntheticDeck
{
    /** From `time` on the deck plays at `rate` (0 stops it); a finite `position` is jumped to
        first, and a `gridBpm` other than 0 loads another track, whose grid is that tempo from
        `gridOffset`. */
    struct Change
    {
        double time = 0.0;
        double rate = 1.0;
        double position = noPosition;
        double gridBpm = 0.0;
        double gridOffset = 0.0;
    };

    struct Grid
    {
        double bpm = 0.0;
        double offset = 0.0;

        double period() const { return 60.0 / bpm; }
    };

    struct Beat
    {
        double time = 0.0;
        int32_t number = 0;
    };

    struct Sent
    {
        double sendTime = 0.0;
        DeckObservation observation;
    };

    enum class BpmField
    {
        played, // the grid's tempo times the rate
        grid,   // the grid's tempo, pitch left out
        fixed,  // `fixedBpm` whatever plays
    };

    double gridBpm = 123.0;  // at rate 1
    double gridOffset = 0.1; // track position of a downbeat
    double start = 5000.0;   // receiver clock
    double end = 5060.0;
    double startPosition = 30.0;
    std::vector<Change> changes; // in time order; before the first the deck plays at rate 1

    double sendRate = 30.0;
    double senderPhase = 0.0;                    // when the sender's first send falls, in send intervals
    double jitter = 0.001;                       // arrival, uniform within +-
    double lateShare = 0.0;                      // share of datagrams that arrive `lateBy` later still
    double lateBy = 0.002;
    double lossRate = 0.0;                       // share of datagrams lost at random
    std::vector<std::pair<double, double>> lost; // nothing sent in these spans arrives
    double positionTick = 0.0;                   // the sender moves its position on this tick (an audio block), 0: always
    bool beatFromTickedPosition = true;          // the beat number follows the position sent, or else the true one
    double beatlessFrom = 1.0e300;               // from here on the beat field shows no beat
    BpmField bpmField = BpmField::played;
    double fixedBpm = 0.0;

    // how the sender writes what the protocol leaves open
    double trackLength = 600.0; // seconds; NormalizedPosition is the position over this
    double positionUnit = 1.0;  // Position in this many units a second; 0: not sent
    double lengthUnit = 1.0;    // Length likewise
    bool sendsBpm = true;
    double lateUpTo = 0.0; // arrival up to this much after sending, besides `jitter`

    /** The first track's beat period at rate 1. */
    double gridPeriod() const { return 60.0 / gridBpm; }

    /** Plays from `fromRate` to `toRate` evenly over `seconds` from `time` on, in 10 ms steps
        (the position stays continuous; the rate moves as a pitch fader's would). */
    void ramp (double time, double seconds, double fromRate, double toRate)
    {
        const auto steps = (int) std::lround (seconds / 0.01);

        for (int i = 1; i <= steps; ++i)
            changes.push_back ({ time + 0.01 * i, fromRate + (toRate - fromRate) * i / steps });
    }

    /** Calls visit (from, to, position at from, rate, grid) for each stretch of steady play. */
    template <typename Visit>
    void stretches (Visit&& visit) const
    {
        auto t = start;
        auto p = startPosition;
        auto r = 1.0;
        Grid grid { gridBpm, gridOffset };

        for (const auto& c : changes)
        {
            const auto to = std::min (c.time, end);

            if (to > t)
            {
                visit (t, to, p, r, grid);
                p += r * (to - t);
                t = to;
            }

            if (std::isfinite (c.position))
                p = c.position;

            if (c.gridBpm > 0.0)
                grid = { c.gridBpm, c.gridOffset };

            r = c.rate;
        }

        if (end > t)
            visit (t, end, p, r, grid);
    }

    double positionAt (double time) const
    {
        auto result = startPosition;
        stretches ([&] (double from, double to, double p, double r, Grid) {
            if (time >= from && (time < to || to == end))
                result = p + r * (std::min (time, to) - from);
        });
        return result;
    }

    double rateAt (double time) const
    {
        auto result = 1.0;
        stretches ([&] (double from, double to, double, double r, Grid) {
            if (time >= from && time < to)
                result = r;
        });
        return result;
    }

    Grid gridAt (double time) const
    {
        Grid result { gridBpm, gridOffset };
        stretches ([&] (double from, double to, double, double, Grid g) {
            if (time >= from && (time < to || to == end))
                result = g;
        });
        return result;
    }

    /** Seconds per beat as played at `time`. */
    double periodAt (double time) const { return gridAt (time).period() / rateAt (time); }

    static int32_t numberOf (int64_t line) { return (int32_t) (((line % 4) + 4) % 4) + 1; }

    static int32_t beatAt (double position, Grid grid)
    {
        return numberOf ((int64_t) std::floor ((position - grid.offset) / grid.period()));
    }

    /** Where the position crosses a grid line playing forward; a jump crosses none. */
    std::vector<Beat> trueBeats() const
    {
        std::vector<Beat> beats;
        stretches ([&] (double from, double to, double p, double r, Grid grid) {
            if (r <= 0.0)
                return;

            const auto last = p + r * (to - from);

            for (auto line = (int64_t) std::floor ((p - grid.offset) / grid.period()) + 1;; ++line)
            {
                const auto linePosition = grid.offset + (double) line * grid.period();

                if (linePosition > last)
                    break;

                const auto time = from + (linePosition - p) / r;

                if (time < beatlessFrom)
                    beats.push_back ({ time, numberOf (line) });
            }
        });
        return beats;
    }

    std::vector<Sent> send (uint32_t seed) const
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<double> delay (-jitter, jitter);
        std::uniform_real_distribution<double> unit (0.0, 1.0);
        std::vector<Sent> sent;

        for (int64_t k = 0;; ++k)
        {
            const auto s = start + (senderPhase + (double) k) / sendRate;

            if (s >= end)
                break;

            auto arrival = s + delay (random);

            if (lateUpTo > 0.0)
                arrival += lateUpTo * unit (random);

            if (lateShare > 0.0 && unit (random) < lateShare)
                arrival += lateBy;

            const auto dropped = unit (random) < lossRate
                || std::any_of (lost.begin(), lost.end(), [s] (auto span) { return s >= span.first && s < span.second; });

            if (dropped)
                continue;

            const auto sampled = positionTick > 0.0 ? start + std::floor ((s - start) / positionTick) * positionTick : s;
            const auto position = positionAt (sampled);
            const auto grid = gridAt (s);
            const auto bpm = bpmField == BpmField::played ? grid.bpm * rateAt (s)
                : bpmField == BpmField::grid              ? grid.bpm
                                                          : fixedBpm;

            const auto beat = s >= beatlessFrom ? 0 : beatAt (beatFromTickedPosition ? position : positionAt (s), grid);
            sent.push_back ({ s, { arrival, beat, position / trackLength, position * positionUnit, trackLength * lengthUnit,
                                   sendsBpm ? bpm : 0.0 } });
        }

        return sent;
    }
};

/** A deck with a random sender phase: the same seed gives the same deck and datagrams. */
SyntheticDeck withSenderPhase (SyntheticDeck deck, uint32_t seed)
{
    std::mt19937 random (seed * 7919u);
    deck.senderPhase = std::uniform_real_distribution<double> (0.0, 1.0) (random);
    return deck;
}

/** A sender on loopback: arrival within 0.3 ms of sending either way, and now and then a
    datagram 2 ms late (a busy receiver). */
SyntheticDeck loopbackDeck (double bpm, double sendRate)
{
    SyntheticDeck deck;
    deck.gridBpm = bpm;
    deck.sendRate = sendRate;
    deck.jitter = 0.0003;
    deck.lateShare = 0.03;
    deck.lateBy = 0.002;
    return deck;
}

constexpr double audioBlock = 512.0 / 44100.0; // a sender that moves its position once per block

/** One clock fed a deck's datagrams, with the state after each. */
struct ClockRun
{
    ClockRun (const SyntheticDeck& d, uint32_t seed)
        : deck (d),
          sent (d.send (seed)),
          beats (d.trueBeats())
    {
        BeatClock clock;

        for (const auto& s : sent)
        {
            clock.observe (s.observation);
            states.push_back (clock.state());
        }
    }

    /** What a reader sees at `time`: the state after the latest datagram that arrived by then. */
    BeatClockState at (double time) const
    {
        const auto i = arrivedBy (time);
        return i == 0 ? BeatClockState {} : states[i - 1];
    }

    /** How many datagrams arrived by `time`. */
    size_t arrivedBy (double time) const
    {
        return (size_t) (std::upper_bound (sent.begin(), sent.end(), time, [] (double t, const auto& s) { return t < s.observation.time; })
                         - sent.begin());
    }

    /** The first datagram sent at or after `time`, or sent.size(). */
    size_t firstSentFrom (double time) const
    {
        return (size_t) (std::find_if (sent.begin(), sent.end(), [time] (const auto& s) { return s.sendTime >= time; }) - sent.begin());
    }

    /** True beats in (from, to]. */
    int beatsBetween (double from, double to) const
    {
        return (int) std::count_if (beats.begin(), beats.end(), [=] (const auto& b) { return b.time > from && b.time <= to; });
    }

    /** The first true beat after `time`, counted from 0. */
    size_t firstBeatAfter (double time) const
    {
        return (size_t) (std::find_if (beats.begin(), beats.end(), [time] (const auto& b) { return b.time > time; }) - beats.begin());
    }

    SyntheticDeck deck;
    std::vector<SyntheticDeck::Sent> sent;
    std::vector<SyntheticDeck::Beat> beats;
    std::vector<BeatClockState> states;
};

/** How well a clock placed and predicted a run of true beats. */
struct Accuracy
{
    std::vector<double> placed;    // beatTime less the true time, once a datagram shows the beat's number
    std::vector<double> predicted; // the prediction a quarter beat ahead less the true time
    int wrongNumbers = 0;
    int unpredicted = 0;        // no usable prediction a quarter beat ahead
    int outsideUncertainty = 0; // placed further off than the clock said it might be

    /** Beats [first, last) of a run. */
    void add (const ClockRun& run, size_t first, size_t last)
    {
        for (auto n = first; n < std::min (last, run.beats.size()); ++n)
        {
            const auto& beat = run.beats[n];
            auto showing = run.firstSentFrom (beat.time);

            if (showing == run.sent.size())
                break;

            // a lost datagram may hide a beat altogether; a position moved once per audio block
            // shows it up to a block later
            const auto nextBeat = n + 1 < run.beats.size() ? run.beats[n + 1].time : run.deck.end;

            while (showing + 1 < run.sent.size() && run.sent[showing].observation.beat != beat.number && run.sent[showing + 1].sendTime < nextBeat)
                ++showing;

            if (run.sent[showing].sendTime < nextBeat && run.sent[showing].observation.beat == beat.number)
            {
                const auto& s = run.states[showing];
                wrongNumbers += s.beatNumber != beat.number ? 1 : 0;
                placed.push_back (s.beatTime - beat.time);
                outsideUncertainty += std::abs (s.beatTime - beat.time) > s.phaseUncertainty ? 1 : 0;
            }

            const auto ahead = beat.time - 0.25 * run.deck.periodAt (beat.time);
            const auto s = run.at (ahead);

            if (! s.predictsAt (ahead))
            {
                ++unpredicted;
                continue;
            }

            int32_t number = 0;
            predicted.push_back (s.nextBeatAfter (ahead, number) - beat.time);
            wrongNumbers += number != beat.number ? 1 : 0;
        }
    }

    static double largest (const std::vector<double>& errors)
    {
        double most = 0.0;

        for (const auto e : errors)
            most = std::max (most, std::abs (e));

        return most;
    }

    static double shareWithin (const std::vector<double>& errors, double limit)
    {
        if (errors.empty())
            return 0.0;

        return (double) std::count_if (errors.begin(), errors.end(), [limit] (double e) { return std::abs (e) <= limit; })
            / (double) errors.size();
    }

    static double median (std::vector<double> errors)
    {
        if (errors.empty())
            return 0.0;

        std::nth_element (errors.begin(), errors.begin() + (long) errors.size() / 2, errors.end());
        return errors[errors.size() / 2];
    }

    /** Median, 95th percentile and largest of the errors' size, for failure messages. */
    static std::string describe (const std::vector<double>& errors)
    {
        if (errors.empty())
            return "no errors";

        auto sizes = errors;

        for (auto& e : sizes)
            e = std::abs (e);

        std::sort (sizes.begin(), sizes.end());
        auto sorted = errors;
        std::sort (sorted.begin(), sorted.end());

        char text[160];
        std::snprintf (text, sizeof (text), "%zu errors: median %+.2f ms, 95 %% within %.2f ms, largest %.2f ms", errors.size(),
                       1.0e3 * sorted[sorted.size() / 2], 1.0e3 * sizes[sizes.size() * 95 / 100], 1.0e3 * sizes.back());
        return text;
    }
};

/** The state after which datagram first shows `condition`, from datagram `from` on, or -1. */
template <typename Condition>
int firstState (const ClockRun& run, size_t from, Condition&& condition)
{
    for (auto i = from; i < run.states.size(); ++i)
        if (condition (run.states[i]))
            return (int) i;

    return -1;
}

constexpr int repeats = 8; // seeds per case: sender phases and jitter
} // namespace

//==============================================================================
TEST (BeatClockState, NextBeatAfterCountsPeriodsFromThePlacedBeatAndWrapsTheBar)
{
    struct Case
    {
        double beatTime;
        double period;
        int32_t beatNumber;
        double time;
        double beat;
        int32_t number;
    };

    const std::vector<Case> cases {
        // clang-format off
        { 100.0, 0.5, 3, 100.0,  100.5, 4 }, // strictly after: the placed beat itself is not next
        { 100.0, 0.5, 3, 100.2,  100.5, 4 },
        { 100.0, 0.5, 3, 100.5,  101.0, 1 },
        { 100.0, 0.5, 3, 101.25, 101.5, 2 },
        { 100.0, 0.5, 3, 102.4,  102.5, 4 },
        { 100.0, 0.5, 3, 99.9,   100.0, 3 }, // before the placed beat
        { 100.0, 0.5, 3, 99.0,   99.5,  2 },
        { 100.0, 0.5, 3, 98.1,   98.5,  4 },
        { 100.0, 0.5, 3, 599.9,  600.0, 3 }, // a thousand periods on
        // (2.0 - 0.1) / 0.1 comes out just below 19, yet 0.1 + 19 * 0.1 is exactly 2.0
        { 0.1,   0.1, 1, 2.0,    2.1,   1 },
        // (1.8 - 0.1) / 0.1 comes out just above 17, yet 0.1 + 17 * 0.1 is just above 1.8
        { 0.1,   0.1, 1, 1.8,    1.8,   2 },
        // clang-format on
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.time);
        BeatClockState s;
        s.beatTime = c.beatTime;
        s.period = c.period;
        s.beatNumber = c.beatNumber;

        int32_t number = 0;
        const auto beat = s.nextBeatAfter (c.time, number);
        EXPECT_GT (beat, c.time);
        EXPECT_NEAR (beat, c.beat, 1.0e-9);
        EXPECT_EQ (number, c.number);
    }

    BeatClockState unknown;
    unknown.beatNumber = 2;
    int32_t number = 7;
    EXPECT_EQ (unknown.nextBeatAfter (100.2, number), 0.0);
    EXPECT_EQ (number, 0);
}

TEST (BeatClockState, PredictsOnlyWhileLockedPlayingAndFreshlyFed)
{
    struct Case
    {
        const char* what;
        bool locked;
        bool playing;
        double interval;
        double age; // since the latest datagram
        bool predicts;
    };

    const std::vector<Case> cases {
        // clang-format off
        { "fresh",                          true,  true,  1.0 / 30, 0.05,  true  },
        { "within 0.1 s at 30 Hz",          true,  true,  1.0 / 30, 0.099, true  },
        { "past 0.1 s at 30 Hz",            true,  true,  1.0 / 30, 0.101, false },
        { "three intervals at 10 Hz",       true,  true,  0.1,      0.29,  true  },
        { "past three intervals at 10 Hz",  true,  true,  0.1,      0.31,  false },
        { "not locked",                     false, true,  1.0 / 30, 0.01,  false },
        { "not playing",                    true,  false, 1.0 / 30, 0.01,  false },
        // clang-format on
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        BeatClockState s;
        s.locked = c.locked;
        s.playing = c.playing;
        s.observationInterval = c.interval;
        s.lastObservation = 200.0;
        EXPECT_EQ (s.predictsAt (200.0 + c.age), c.predicts);
    }
}

//==============================================================================
TEST (BeatClock, PlacesSteadyBeatsWellBelowTheDatagramInterval)
{
    struct Case
    {
        const char* what;
        double bpm;
        double sendRate;
        double limit;       // seconds
        double placedShare; // of beats placed within the limit
        double predictedShare;
    };

    // 123 BPM is 14.63 intervals at 30 Hz: successive beats fall at different phases of the
    // sender's clock, but every 8th comes back within 0.07 intervals of the same phase; the
    // beats alone would take some 25 beats to narrow the phase to a few ms, the BPM field's
    // spacing takes a handful. The shares are over the first minute from the 8th beat; a
    // prediction a beat ahead carries the period's error too.
    const std::vector<Case> cases {
        // clang-format off
        { "123 BPM at 30 Hz",   123.0, 30.0,  0.003, 0.98, 0.98 },
        { "123 BPM at 60 Hz",   123.0, 60.0,  0.003, 0.98, 0.98 },
        { "123 BPM at 120 Hz",  123.0, 120.0, 0.003, 0.98, 0.98 },
        { "123 BPM at 10 Hz",   123.0, 10.0,  0.008, 0.98, 0.98 },
        { "174 BPM at 30 Hz",   174.0, 30.0,  0.005, 0.98, 0.98 },
        { "91.7 BPM at 30 Hz",   91.7, 30.0,  0.005, 0.98, 0.98 },
        // clang-format on
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Accuracy accuracy;
        double worstPeriodError = 0.0;

        for (uint32_t seed = 1; seed <= repeats; ++seed)
        {
            SyntheticDeck deck;
            deck.gridBpm = c.bpm;
            deck.sendRate = c.sendRate;
            const ClockRun run (withSenderPhase (deck, seed), seed);

            EXPECT_EQ (run.states.back().epoch, 0u) << "a steady deck never drops the lock";
            accuracy.add (run, 8, run.beats.size());

            for (auto i = run.firstSentFrom (run.beats[8].time); i < run.states.size(); ++i)
                worstPeriodError = std::max (worstPeriodError, std::abs (run.states[i].period / deck.gridPeriod() - 1.0));
        }

        EXPECT_EQ (accuracy.wrongNumbers, 0);
        EXPECT_EQ (accuracy.unpredicted, 0) << "locked from the 8th beat on";
        EXPECT_GE (Accuracy::shareWithin (accuracy.placed, c.limit), c.placedShare);
        EXPECT_GE (Accuracy::shareWithin (accuracy.predicted, c.limit), c.predictedShare);
        EXPECT_LE (accuracy.outsideUncertainty, (int) accuracy.placed.size() / 20) << "the uncertainty is honest";
        EXPECT_LE (worstPeriodError, 0.001);
    }
}

TEST (BeatClock, PredictsSteadyBeatsWithinThreeMillisecondsFromTheEighthBeat)
{
    struct Case
    {
        const char* what;
        double bpm;
        double sendRate;
        double positionTick;
        double rate;
        SyntheticDeck::BpmField bpmField;
        double fixedBpm;
        double within; // 95 % of predicted beats
        double atMost; // all of them
    };

    using Field = SyntheticDeck::BpmField;

    // Without a BPM field to go by, the beats alone leave the tempo to a few tenths of a percent
    // at the 8th beat at 30 Hz, the next beat some 15 ms either way: the clock locks then (far
    // closer than clicking on arrival) and closes in over the next ten beats or so.
    const std::vector<Case> cases {
        // clang-format off
        { "123 BPM at 30 Hz",                      123.0, 30.0,  0.0,        1.0,  Field::played, 0.0,   0.003, 0.006 },
        { "127.1 BPM at 30 Hz",                    127.1, 30.0,  0.0,        1.0,  Field::played, 0.0,   0.003, 0.006 },
        { "123 BPM at 60 Hz",                      123.0, 60.0,  0.0,        1.0,  Field::played, 0.0,   0.003, 0.006 },
        { "127.1 BPM at 60 Hz",                    127.1, 60.0,  0.0,        1.0,  Field::played, 0.0,   0.003, 0.006 },
        { "position per audio block, 30 Hz",       127.1, 30.0,  audioBlock, 1.0,  Field::played, 0.0,   0.003, 0.006 },
        { "position per audio block, 120 Hz",      127.1, 120.0, audioBlock, 1.0,  Field::played, 0.0,   0.003, 0.006 },
        { "pitch +6 %, BPM field leaves it out",   127.1, 30.0,  0.0,        1.06, Field::grid,   0.0,   0.003, 0.006 },
        { "BPM field says 140",                    127.1, 30.0,  0.0,        1.0,  Field::fixed,  140.0, 0.004, 0.015 },
        // clang-format on
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Accuracy accuracy;

        for (uint32_t seed = 1; seed <= repeats; ++seed)
        {
            SCOPED_TRACE (seed);
            auto deck = withSenderPhase (loopbackDeck (c.bpm, c.sendRate), seed);
            deck.positionTick = c.positionTick;
            deck.bpmField = c.bpmField;
            deck.fixedBpm = c.fixedBpm;
            deck.changes = { { deck.start, c.rate } };
            const ClockRun run (deck, seed);

            EXPECT_EQ (run.states.back().epoch, 0u);
            accuracy.add (run, 8, run.beats.size());
        }

        EXPECT_EQ (accuracy.unpredicted, 0) << "locked from the 8th beat on";
        EXPECT_EQ (accuracy.wrongNumbers, 0);
        EXPECT_GE (Accuracy::shareWithin (accuracy.predicted, c.within), 0.95) << Accuracy::describe (accuracy.predicted);
        EXPECT_LE (Accuracy::largest (accuracy.predicted), c.atMost) << Accuracy::describe (accuracy.predicted);
    }
}

TEST (BeatClock, HoldsTheBeatOnEverySenderThatFollowsTheProtocol)
{
    // Senders differ in what the protocol leaves open: Position's unit (or no Position),
    // whether a BPM field comes, how often and how late datagrams come. Each plays 123 BPM at
    // +2.5 %, then +8 %, with the BPM field leaving the pitch out, as deck-sim does.
    struct Sender
    {
        const char* what;
        double positionUnit; // 0: no Position
        double lengthUnit;   // 0: no Length
        bool sendsBpm;
        double sendRate;
        double lateUpTo;
        double steadyWithin; // 95 % of predictions from the 8th beat to the change
        double afterWithin;  // and from the 4th beat after it
        size_t judgedFrom = 8;
        double bpmSent = 0.0; // the BPM field, fixed (0: the grid's tempo exactly)
    };

    const std::vector<Sender> senders {
        // clang-format off
        // After the change the grid is known from some 25 beats at many phases of the sender's
        // clock: with the spacing the BPM field reads, the beats stay within a millisecond.
        { "Position in seconds",         1.0,     1.0,     true,  30.0, 0.002, 0.0015, 0.001 },
        { "Position in milliseconds",    1000.0,  1000.0,  true,  30.0, 0.002, 0.0015, 0.001 },
        { "Position in samples",         44100.0, 44100.0, true,  30.0, 0.002, 0.0015, 0.001 },
        { "no Position",                 0.0,     1.0,     true,  30.0, 0.002, 0.0015, 0.001 },
        { "60 Hz, up to 4 ms late",      1.0,     1.0,     true,  60.0, 0.004, 0.0015, 0.001 },
        // a field rounded to hundredths of a BPM carries the spacing to some 4e-5 of itself
        { "BPM rounded (123.004 sent)",  1.0,     1.0,     true,  30.0, 0.002, 0.0015, 0.0012, 8, 123.004 },
        { "BPM rounded (122.996 sent)",  1.0,     1.0,     true,  30.0, 0.002, 0.0015, 0.0012, 8, 122.996 },
        // The beats alone narrow the grid by about a bracket over the number of beats: some
        // 4 ms at the 8th beat at 30 Hz, 2 ms by the 24th. A tempo change keeps the grid.
        { "no BPM",                      1.0,     1.0,     false, 30.0, 0.002, 0.0025, 0.0015, 24 },
        // Nor does a BPM field help where no hint tells the track's length: the clock takes the
        // first play rate for normal speed, and the field for the base tempo then matches nothing
        { "only NormalizedPosition, BPM", 0.0,    0.0,     true,  30.0, 0.002, 0.0025, 0.0015, 24 },
        // clang-format on
    };

    for (const auto& c : senders)
    {
        SCOPED_TRACE (c.what);
        Accuracy steady, after;
        int latestRelock = 0;

        for (uint32_t seed = 1; seed <= repeats; ++seed)
        {
            SCOPED_TRACE (seed);
            auto deck = withSenderPhase ({}, seed);
            deck.gridBpm = 123.0;
            deck.jitter = 0.0003;
            deck.positionUnit = c.positionUnit;
            deck.lengthUnit = c.lengthUnit;
            deck.sendsBpm = c.sendsBpm;
            deck.sendRate = c.sendRate;
            deck.lateUpTo = c.lateUpTo;
            deck.bpmField = c.bpmSent > 0.0 ? SyntheticDeck::BpmField::fixed : SyntheticDeck::BpmField::grid;
            deck.fixedBpm = c.bpmSent;
            deck.end = deck.start + 50.0;
            const auto when = deck.start + 25.0 + 0.1 * seed;
            deck.changes = { { deck.start, 1.025 }, { when, 1.08 } };
            const ClockRun run (deck, seed);

            const auto change = run.firstBeatAfter (when);
            ASSERT_GT (change, 20u);
            steady.add (run, c.judgedFrom, change);

            // relocked: predicting again, within 3 ms, by the Nth beat after the change
            int relock = 0;

            for (auto n = change; n < run.beats.size(); ++n)
            {
                Accuracy one;
                one.add (run, n, n + 1);

                if (one.unpredicted == 0 && ! one.predicted.empty() && std::abs (one.predicted[0]) <= 0.003)
                {
                    relock = (int) (n - change) + 1;
                    break;
                }
            }

            latestRelock = std::max (latestRelock, relock == 0 ? 1000 : relock);
            after.add (run, change + 4, run.beats.size());
        }

        std::printf ("%-28s steady: %s\n%-28s after the change (relocked by beat %d): %s\n", c.what,
                     Accuracy::describe (steady.predicted).c_str(), "", latestRelock, Accuracy::describe (after.predicted).c_str());
        EXPECT_EQ (steady.unpredicted, 0);
        EXPECT_EQ (steady.wrongNumbers + after.wrongNumbers, 0);
        EXPECT_GE (Accuracy::shareWithin (steady.predicted, c.steadyWithin), 0.95) << Accuracy::describe (steady.predicted);
        EXPECT_LE (latestRelock, 4);
        EXPECT_EQ (after.unpredicted, 0);
        EXPECT_GE (Accuracy::shareWithin (after.predicted, c.afterWithin), 0.95) << Accuracy::describe (after.predicted);
    }
}

TEST (BeatClock, BeatsAtOneFixedPhaseOfTheSenderLeaveTheUncertaintyAnIntervalWide)
{
    // 120 BPM at exactly 30 Hz: every beat is 15 intervals after the last, so every change is
    // seen at the same phase and no number of beats narrows the window. The same on the track:
    // a 120 BPM grid played 15/14 as fast is 14 datagrams per beat, in time and in position.
    // The clock locks at the 8th beat all the same, placing each beat in the middle of its
    // window: every prediction is off by the same amount, less than half an interval.
    for (const auto rate : { 1.0, 15.0 / 14.0 })
    {
        for (const auto phase : { 0.02, 0.5, 0.98 })
        {
            SCOPED_TRACE (rate);
            SCOPED_TRACE (phase);
            SyntheticDeck deck;
            deck.gridBpm = 120.0;
            deck.senderPhase = phase;
            deck.changes = { { deck.start, rate } };
            const ClockRun run (deck, 1);

            int checked = 0;

            for (auto n = (size_t) 8; n < run.beats.size(); ++n)
            {
                const auto showing = run.firstSentFrom (run.beats[n].time);

                if (showing == run.sent.size())
                    break;

                const auto& s = run.states[showing];
                EXPECT_TRUE (s.locked);
                EXPECT_NEAR (s.period, 0.5 / rate, 0.005);
                EXPECT_GE (s.phaseUncertainty, 0.4 / 30.0);
                EXPECT_LE (s.phaseUncertainty, 0.75 / 30.0);
                EXPECT_LE (std::abs (s.beatTime - run.beats[n].time), s.phaseUncertainty);
                ++checked;
            }

            EXPECT_GT (checked, 100);

            Accuracy accuracy;
            accuracy.add (run, 8, run.beats.size());
            EXPECT_EQ (accuracy.unpredicted, 0);
            ASSERT_FALSE (accuracy.predicted.empty());
            const auto [least, most] = std::minmax_element (accuracy.predicted.begin(), accuracy.predicted.end());
            EXPECT_LE (*most - *least, 0.003) << Accuracy::describe (accuracy.predicted);
            EXPECT_LE (Accuracy::largest (accuracy.predicted), 0.5 / 30.0 + 0.002);
        }
    }
}

TEST (BeatClock, ATempoChangeDropsTheLockAtOnceAndRelocksOnTheNewTempo)
{
    struct Case
    {
        const char* what;
        double rate;
        SyntheticDeck::BpmField bpmField;
        double bpm = 123.0;
        double sendRate = 30.0;
        double positionTick = 0.0;
        int relockedBy = 2; // beats after the change
    };

    // The beats stay where they are on the track: only the line of position against time
    // starts again, and it is settled within a second, before the second beat at the new tempo
    // (a position moved once per audio block scatters more, and takes a beat longer).

    using Field = SyntheticDeck::BpmField;

    const std::vector<Case> cases {
        // clang-format off
        { "8 % faster, BPM field follows",            1.08, Field::played },
        { "8 % slower, BPM field follows",            0.92, Field::played },
        { "8 % faster, BPM field leaves pitch out",   1.08, Field::grid   },
        { "8 % slower, BPM field leaves pitch out",   0.92, Field::grid   },
        { "8 % faster, no BPM field",                 1.08, Field::fixed  },
        { "127.1 BPM 8 % faster at 30 Hz",            1.08, Field::played, 127.1 },
        { "127.1 BPM 8 % slower at 60 Hz",            0.92, Field::played, 127.1, 60.0 },
        { "8 % faster, position per audio block",     1.08, Field::played, 127.1, 30.0, audioBlock, 3 },
        // clang-format on
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        for (uint32_t seed = 1; seed <= repeats; ++seed)
        {
            SCOPED_TRACE (seed);
            SyntheticDeck deck = withSenderPhase ({}, seed);
            deck.bpmField = c.bpmField;
            deck.gridBpm = c.bpm;
            deck.sendRate = c.sendRate;
            deck.positionTick = c.positionTick;
            deck.end = deck.start + 70.0;

            // half-way between two beats, somewhere after the 30th
            const auto when = deck.start + (30.5 + seed) * deck.gridPeriod() + deck.gridOffset;
            deck.changes = { { when, c.rate } };
            const ClockRun run (deck, seed);

            const auto change = run.firstSentFrom (when);
            const auto before = run.states[change - 1];
            ASSERT_TRUE (before.locked);
            EXPECT_EQ (before.epoch, 0u);

            // The lock goes with the first beat whose bracket lies clearly (20 ms) off where the
            // old tempo puts it: the first or the second after the change.
            const auto lastBefore = run.firstBeatAfter (when) - 1;
            auto clearlyOff = run.sent.size();

            for (auto n = lastBefore + 1; n < run.beats.size() && clearlyOff == run.sent.size(); ++n)
            {
                const auto expected = run.beats[lastBefore].time + (double) (n - lastBefore) * deck.gridPeriod();
                const auto showing = run.firstSentFrom (run.beats[n].time);

                if (run.sent[showing].observation.time < expected - 0.02 || run.sent[showing - 1].observation.time > expected + 0.02)
                    clearlyOff = showing;
            }

            ASSERT_LE (run.beatsBetween (when, run.sent[clearlyOff].sendTime), 2);

            const auto dropped = firstState (run, change, [&] (const auto& s) { return ! s.locked; });
            ASSERT_GE (dropped, 0);
            EXPECT_LE (dropped, (int) clearlyOff);
            EXPECT_GT (run.states[(size_t) dropped].epoch, before.epoch);

            const auto relocked = firstState (run, (size_t) dropped, [&] (const auto& s) { return s.locked; });
            ASSERT_GE (relocked, 0);
            EXPECT_LE (run.beatsBetween (when, run.sent[(size_t) relocked].sendTime), c.relockedBy);
            EXPECT_EQ (run.states.back().epoch, run.states[(size_t) dropped].epoch) << "one drop per change";

            const auto newPeriod = deck.gridPeriod() / c.rate;
            EXPECT_NEAR (run.states[(size_t) relocked].period, newPeriod, 0.02 * newPeriod);
            EXPECT_NEAR (run.states.back().period, newPeriod, 0.002 * newPeriod);

            // on the new tempo's beats again from the first the lock is back for
            Accuracy accuracy;
            const auto first = run.firstBeatAfter (run.sent[(size_t) relocked].observation.time + 0.25 * newPeriod);
            accuracy.add (run, first, run.beats.size());
            EXPECT_EQ (accuracy.wrongNumbers, 0);
            EXPECT_EQ (accuracy.unpredicted, 0);
            EXPECT_GE (Accuracy::shareWithin (accuracy.predicted, 0.003), 0.95) << Accuracy::describe (accuracy.predicted);
            EXPECT_LE (Accuracy::largest (accuracy.predicted), 0.006) << Accuracy::describe (accuracy.predicted);

            accuracy = {};
            accuracy.add (run, first + 24, run.beats.size());
            EXPECT_GE (Accuracy::shareWithin (accuracy.placed, 0.003), 0.9);
        }
    }
}

TEST (BeatClock, ASmallRateChangeOrARampNeverLeavesALockedClockOff)
{
    struct Case
    {
        const char* what;
        double rate;    // from 1 to this...
        double seconds; // ...evenly over this long (0: at once)
        int relockedBy; // beats after the rate is steady again
    };

    // A change too small to show at once shows as the newest positions drifting off the line
    // (0.1 % takes a few beats); a ramp bends the line, and the clock waits for it to straighten
    // (a line that spans the ramp's end may lock and then find the bend, and start again).
    const std::vector<Case> cases {
        // clang-format off
        { "0.1 % faster",           1.001, 0.0, 8 },
        { "0.5 % slower",           0.995, 0.0, 4 },
        { "ramp to +8 % over 4 s",  1.08,  4.0, 6 },
        { "ramp to -4 % over 2 s",  0.96,  2.0, 6 },
        { "ramp to +2 % over 8 s",  1.02,  8.0, 6 },
        // clang-format on
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Accuracy whileLocked;

        for (uint32_t seed = 1; seed <= repeats; ++seed)
        {
            SCOPED_TRACE (seed);
            auto deck = withSenderPhase (loopbackDeck (127.1, 30.0), seed);
            deck.end = deck.start + 40.0;
            const auto from = deck.start + 12.0 + 0.1 * seed;

            if (c.seconds > 0.0)
                deck.ramp (from, c.seconds, 1.0, c.rate);
            else
                deck.changes = { { from, c.rate } };

            const ClockRun run (deck, seed);
            whileLocked.add (run, 8, run.beats.size());

            Accuracy after;
            after.add (run, run.firstBeatAfter (from + c.seconds) + (size_t) c.relockedBy, run.beats.size());
            EXPECT_EQ (after.unpredicted, 0);
            EXPECT_EQ (after.wrongNumbers, 0);
        }

        EXPECT_GE (Accuracy::shareWithin (whileLocked.predicted, 0.003), 0.95) << Accuracy::describe (whileLocked.predicted);
        EXPECT_LE (Accuracy::largest (whileLocked.predicted), 0.006) << Accuracy::describe (whileLocked.predicted);
    }
}

TEST (BeatClock, BeatNumbersThatDoNotFollowThePositionSentArePlacedInTime)
{
    struct Case
    {
        double sendRate;
        double positionTick;
        double within; // 95 % of the predicted beats late in the run
    };

    // The sender moves its position once per tick (an audio block, say), but takes the beat
    // number from where the deck really is: a number changes up to a tick before the position
    // shows the beat, and even with the position unmoved. Once the brackets on the track need
    // a wider margin than exact positions allow, or move where the beats keep time (which
    // takes as many beats as the tick's phases take to spread), the beats are placed in
    // arrival time, as the clock did before it used positions.
    const std::vector<Case> cases {
        // clang-format off
        { 30.0,  audioBlock, 0.003 },
        { 60.0,  audioBlock, 0.003 },
        { 120.0, audioBlock, 0.003 }, // positions repeat: a number changes with one unmoved
        { 30.0,  0.006,      0.004 }, // too little off for any bracket to start the grid again
        // clang-format on
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sendRate);
        SCOPED_TRACE (c.positionTick);
        Accuracy fromTheStart, late;

        for (uint32_t seed = 1; seed <= repeats; ++seed)
        {
            SCOPED_TRACE (seed);
            auto deck = withSenderPhase (loopbackDeck (127.1, c.sendRate), seed);
            deck.positionTick = c.positionTick;
            deck.beatFromTickedPosition = false;
            const ClockRun run (deck, seed);

            // at most a drop where the placement moves from the track to arrival times
            EXPECT_LE (run.states.back().epoch, 1u);
            fromTheStart.add (run, 8, run.beats.size());
            late.add (run, run.firstBeatAfter (deck.start + 40.0), run.beats.size());
        }

        EXPECT_EQ (fromTheStart.unpredicted, 0);
        EXPECT_EQ (fromTheStart.wrongNumbers, 0);
        EXPECT_LE (Accuracy::largest (fromTheStart.predicted), 1.5 * audioBlock) << Accuracy::describe (fromTheStart.predicted);
        EXPECT_GE (Accuracy::shareWithin (late.predicted, c.within), 0.95) << Accuracy::describe (late.predicted);
        EXPECT_NEAR (Accuracy::median (late.predicted), 0.0, 0.001) << "not a tick early, as placing them on the track would be";
    }
}

TEST (BeatClock, AStopEndsPlayAndPredictionWithinTwoDatagrams)
{
    struct Case
    {
        double sendRate;
        size_t within;   // datagrams sent after the stop
        bool cueAndPlay; // resumes from a cue point further on, in one step
    };

    // Faster senders need one more: a position repeated for less than 20 ms may be a sender
    // that moves its position once per audio block.
    const std::vector<Case> cases {
        // clang-format off
        { 10.0,  2, false },
        { 30.0,  2, false },
        { 60.0,  3, false },
        { 120.0, 4, false },
        { 30.0,  2, true  },
        { 60.0,  3, true  },
        // clang-format on
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sendRate);
        SCOPED_TRACE (c.cueAndPlay ? "cue and play" : "play on");

        for (uint32_t seed = 1; seed <= repeats; ++seed)
        {
            SyntheticDeck deck = withSenderPhase ({}, seed);
            deck.sendRate = c.sendRate;
            deck.end = deck.start + 40.0;
            const auto stop = deck.start + 20.0 + 0.1 * seed;
            const auto resume = stop + 5.0;
            deck.changes = { { stop, 0.0 }, { resume, 1.0, c.cueAndPlay ? deck.positionAt (stop) + 7.0 + 0.1 * seed : noPosition } };
            const ClockRun run (deck, seed);

            const auto first = run.firstSentFrom (stop);
            const auto before = run.states[first - 1];
            ASSERT_TRUE (before.locked && before.playing);

            const auto stopped = run.states[first + c.within - 1];
            EXPECT_FALSE (stopped.playing);
            EXPECT_FALSE (stopped.locked);
            EXPECT_FALSE (stopped.predictsAt (run.sent[first + c.within - 1].observation.time));
            EXPECT_GT (stopped.epoch, before.epoch);

            for (auto i = first + c.within - 1; i < run.firstSentFrom (resume); ++i)
                EXPECT_FALSE (run.states[i].playing || run.states[i].locked);

            // The clock finds the beats again from scratch (another track may have been loaded),
            // and the start is no discontinuity of its own: the beat number a cue point shows at
            // once is no beat.
            EXPECT_EQ (run.states.back().epoch, stopped.epoch);

            Accuracy accuracy;
            accuracy.add (run, run.firstBeatAfter (resume) + 8, run.beats.size());
            EXPECT_EQ (accuracy.wrongNumbers, 0);
            EXPECT_EQ (accuracy.unpredicted, 0);
        }
    }
}

TEST (BeatClock, APositionJumpDropsTheLockAndTheClockRelocksOnTheNewPhase)
{
    struct Case
    {
        const char* what;
        double jump; // seconds of track
        bool inBeats;
        double newTrackBpm = 0.0; // another track from the jump on, its downbeat `newTrackOffset` after the old one's
        double newTrackOffset = 0.0;
    };

    // In the same track the beats stay where they were on it: two beats after the jump confirm
    // them, and the lock is back. Another track's beats start afresh, as when the deck started;
    // but one at the same tempo whose beats lie within a bracket of the old ones may pass for
    // them at first, and the lock goes once more when later brackets tell them apart.
    const std::vector<Case> cases {
        // clang-format off
        { "seek forward",                          37.77, false },
        { "seek back",                            -12.3,  false },
        { "seek forward by 60 ms",                  0.06, false },
        { "loop of 4 beats",                       -4.0,  true  }, // same phase: the lock still goes
        { "loop of 1 beat",                        -1.0,  true  },
        { "another track, same tempo, 20 ms later", -25.0, false, 123.0, 0.020 },
        { "another track at 131 BPM",              -25.0, false, 131.0, 0.3   },
        // clang-format on
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto newTrack = c.newTrackBpm > 0.0;
        Accuracy fromRelock;

        for (uint32_t seed = 1; seed <= repeats; ++seed)
        {
            SCOPED_TRACE (seed);
            SyntheticDeck deck = withSenderPhase ({}, seed);
            deck.end = deck.start + 70.0;
            const auto when = deck.start + 20.0 + 0.037 * seed;
            const auto jump = c.inBeats ? c.jump * deck.gridPeriod() : c.jump;
            deck.changes = { { when, 1.0, deck.positionAt (when) + jump, c.newTrackBpm, deck.gridOffset + c.newTrackOffset } };
            const ClockRun run (deck, seed);

            const auto first = run.firstSentFrom (when);
            const auto before = run.states[first - 1];
            ASSERT_TRUE (before.locked);

            const auto& after = run.states[first];
            EXPECT_FALSE (after.locked) << "on the first datagram after the jump";
            EXPECT_GT (after.epoch, before.epoch);
            EXPECT_TRUE (after.playing);

            const auto relocked = firstState (run, first, [] (const auto& s) { return s.locked; });
            ASSERT_GE (relocked, 0);
            EXPECT_LE (run.beatsBetween (when, run.sent[(size_t) relocked].sendTime), newTrack ? 9 : 3);
            EXPECT_LE (run.states.back().epoch, after.epoch + (newTrack ? 1 : 0));

            // from the first beat a quarter beat ahead of which the lock was back (another
            // track's: once its beats are told apart)
            const auto period = deck.periodAt (run.sent[(size_t) relocked].sendTime);
            const auto from = newTrack ? run.firstBeatAfter (when) + 16
                                       : run.firstBeatAfter (run.sent[(size_t) relocked].observation.time + 0.25 * period);
            Accuracy accuracy;
            accuracy.add (run, from, run.beats.size());
            EXPECT_EQ (accuracy.wrongNumbers, 0);
            EXPECT_EQ (accuracy.unpredicted, 0);
            fromRelock.predicted.insert (fromRelock.predicted.end(), accuracy.predicted.begin(), accuracy.predicted.end());

            accuracy = {};
            accuracy.add (run, run.firstBeatAfter (when) + 24, run.beats.size());
            EXPECT_GE (Accuracy::shareWithin (accuracy.placed, 0.003), 0.9);
        }

        EXPECT_GE (Accuracy::shareWithin (fromRelock.predicted, 0.003), 0.95) << Accuracy::describe (fromRelock.predicted);
        EXPECT_LE (Accuracy::largest (fromRelock.predicted), 0.006) << Accuracy::describe (fromRelock.predicted);
    }
}

TEST (BeatClock, ThePeriodFollowsTheBeatsWhenTheBpmFieldDisagrees)
{
    struct Case
    {
        const char* what;
        double rate;
        SyntheticDeck::BpmField bpmField;
        double fixedBpm;
    };

    const std::vector<Case> cases {
        // clang-format off
        { "pitch +6 %, field leaves it out",  1.06, SyntheticDeck::BpmField::grid,  0.0   },
        { "pitch -3 %, field leaves it out",  0.97, SyntheticDeck::BpmField::grid,  0.0   },
        { "field says 140",                   1.0,  SyntheticDeck::BpmField::fixed, 140.0 },
        { "field says double tempo",          1.0,  SyntheticDeck::BpmField::fixed, 246.0 },
        { "field says half tempo",            1.0,  SyntheticDeck::BpmField::fixed, 61.5  },
        { "no field",                         1.0,  SyntheticDeck::BpmField::fixed, 0.0   },
        // clang-format on
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        for (uint32_t seed = 1; seed <= repeats; ++seed)
        {
            SyntheticDeck deck = withSenderPhase ({}, seed);
            deck.bpmField = c.bpmField;
            deck.fixedBpm = c.fixedBpm;
            deck.changes = { { deck.start, c.rate } };
            const ClockRun run (deck, seed);

            const auto truePeriod = deck.gridPeriod() / c.rate;
            const auto& last = run.states.back();
            EXPECT_EQ (last.epoch, 0u);
            EXPECT_NEAR (last.period, truePeriod, 0.001 * truePeriod);
            EXPECT_NEAR (last.tempo, 60.0 / truePeriod, 0.001 * 60.0 / truePeriod);

            Accuracy accuracy;
            accuracy.add (run, 8, run.beats.size());
            EXPECT_EQ (accuracy.wrongNumbers, 0);
            EXPECT_EQ (accuracy.unpredicted, 0);
            EXPECT_GE (Accuracy::shareWithin (accuracy.placed, 0.003), 0.9);
        }
    }
}

TEST (BeatClock, LostDatagramsKeepTheLockAndTheBeatCount)
{
    struct Case
    {
        const char* what;
        double gap;      // seconds with nothing arriving, from just before beat 40
        double lossRate; // and datagrams lost at random throughout
    };

    // At 123 BPM a beat is 0.49 s: the longer gaps hide beat numbers, up to a whole bar and more.
    const std::vector<Case> cases {
        // clang-format off
        { "0.15 s over a beat",         0.15, 0.0 },
        { "0.7 s: a number skipped",    0.7,  0.0 },
        { "1.2 s: two skipped",         1.2,  0.0 },
        { "1.7 s: a bar, same number",  1.7,  0.0 },
        { "2.2 s: a bar and one",       2.2,  0.0 }, // the number alone says one
        { "3.2 s: a bar and three",     3.2,  0.0 },
        { "a tenth lost at random",     0.0,  0.1 },
        { "both",                       0.7,  0.1 },
        // clang-format on
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        for (uint32_t seed = 1; seed <= repeats; ++seed)
        {
            SCOPED_TRACE (seed);
            SyntheticDeck deck = withSenderPhase ({}, seed);
            const auto gapStart = deck.trueBeats()[40].time - 0.02;
            deck.lost = { { gapStart, gapStart + c.gap } };
            deck.lossRate = c.lossRate;
            const ClockRun run (deck, seed);

            EXPECT_EQ (run.states.back().epoch, 0u);

            if (c.gap > 0.0)
            {
                EXPECT_FALSE (run.at (gapStart + c.gap).predictsAt (gapStart + c.gap)) << "no prediction without datagrams";

                // a new number after the gap places the latest beat, not an earlier one with
                // that number (the same number places none)
                const auto after = run.firstSentFrom (gapStart + c.gap);
                const auto latest = run.beats[run.firstBeatAfter (run.sent[after].sendTime) - 1];

                if (run.sent[after].observation.beat != run.sent[after - 1].observation.beat)
                    EXPECT_NEAR (run.states[after].beatTime, latest.time, 0.005);
            }

            Accuracy accuracy;
            accuracy.add (run, 24, run.beats.size());
            EXPECT_EQ (accuracy.wrongNumbers, 0);
            // a beat due while nothing arrives goes unpredicted, and so may one after a few lost in a row
            EXPECT_LE (accuracy.unpredicted, (int) std::ceil (c.gap / deck.gridPeriod()) + (c.lossRate > 0.0 ? 2 : 0));
            EXPECT_GE (Accuracy::shareWithin (accuracy.placed, 0.003), 0.9);
            EXPECT_GE (Accuracy::shareWithin (accuracy.predicted, 0.003), 0.9);
        }
    }
}

TEST (BeatClock, APositionMovedOncePerAudioBlockIsNoStop)
{
    // The sender moves its position once per 512-frame block at 44.1 kHz (86 times a second)
    // and sends 120 times a second: about a third of the datagrams repeat the position.
    for (uint32_t seed = 1; seed <= repeats; ++seed)
    {
        SyntheticDeck deck = withSenderPhase ({}, seed);
        deck.sendRate = 120.0;
        deck.positionTick = 512.0 / 44100.0;
        const ClockRun run (deck, seed);

        EXPECT_EQ (run.states.back().epoch, 0u);
        EXPECT_EQ (firstState (run, run.firstSentFrom (run.beats[8].time), [] (const auto& s) { return ! s.playing || ! s.locked; }), -1);

        // The beat number changes with the position, so a beat lies somewhere in the block
        // before the first position that shows it. At 123 BPM a beat is 42.01 blocks: every
        // beat falls at nearly the same phase of the blocks and the datagrams cannot tell where
        // in its block, so the clock places it in the middle, half a block either side at most.
        Accuracy accuracy;
        accuracy.add (run, 8, run.beats.size());
        EXPECT_EQ (accuracy.unpredicted, 0);
        EXPECT_EQ (accuracy.wrongNumbers, 0);
        EXPECT_GE (Accuracy::shareWithin (accuracy.predicted, 0.5 * deck.positionTick + 0.002), 0.95);
    }
}

TEST (BeatClock, BeatsThatStopComingWhileThePositionMovesDropTheLock)
{
    for (uint32_t seed = 1; seed <= repeats; ++seed)
    {
        SyntheticDeck deck = withSenderPhase ({}, seed);
        deck.beatlessFrom = deck.start + 20.0 + 0.1 * seed; // the grid goes away
        const ClockRun run (deck, seed);

        const auto lastBeat = run.beats.back().time;
        const auto period = deck.gridPeriod();
        EXPECT_TRUE (run.at (lastBeat + 1.4 * period).locked);

        const auto late = run.at (lastBeat + 1.5 * period + 0.05);
        EXPECT_FALSE (late.locked);
        EXPECT_FALSE (late.playing);
        EXPECT_EQ (late.epoch, 1u);
    }
}

TEST (BeatClock, AReaderOnAnotherThreadSeesOnlyWholeStates)
{
    // A long stream with every kind of event, at 120 Hz so the writer publishes often.
    SyntheticDeck deck = withSenderPhase ({}, 11);
    deck.sendRate = 120.0;
    deck.end = deck.start + 300.0;
    deck.lossRate = 0.05;

    for (int i = 0; i < 20; ++i)
    {
        const auto t = deck.start + 10.0 + 14.0 * i;
        deck.changes.push_back ({ t, i % 4 == 3 ? 0.0 : 1.0 + 0.02 * (i % 5) });
        deck.changes.push_back ({ t + 7.0, 1.0, i % 2 == 0 ? 60.0 + 3.3 * i : noPosition });
    }

    const auto sent = deck.send (11);

    // The clock has no clock of its own: the same datagrams give the same states, so every
    // state a reader can see is known beforehand, by the arrival time it carries.
    std::vector<BeatClockState> expected;
    {
        BeatClock clock;
        expected.push_back (clock.state());

        for (const auto& s : sent)
        {
            clock.observe (s.observation);
            expected.push_back (clock.state());
        }
    }

    const auto same = [] (const BeatClockState& a, const BeatClockState& b) {
        return a.playing == b.playing && a.locked == b.locked && a.period == b.period && a.tempo == b.tempo
            && a.beatTime == b.beatTime && a.beatNumber == b.beatNumber && a.phaseUncertainty == b.phaseUncertainty
            && a.lastObservation == b.lastObservation && a.observationInterval == b.observationInterval && a.epoch == b.epoch;
    };

    BeatClock clock;
    std::atomic<bool> done { false };
    int reads = 0, torn = 0, backwards = 0;

    std::thread reader ([&] {
        double latest = 0.0;

        while (! done.load())
        {
            const auto s = clock.state();
            ++reads;

            // the expected state with this arrival time (the first has none)
            const auto it = std::lower_bound (expected.begin() + 1, expected.end(), s.lastObservation,
                                              [] (const auto& e, double t) { return e.lastObservation < t; });
            const auto& match = s.lastObservation == 0.0 ? expected.front() : *it;

            torn += it == expected.end() || ! same (s, match) ? 1 : 0;
            torn += s.tempo != (s.period > 0.0 ? 60.0 / s.period : 0.0) ? 1 : 0;
            torn += s.locked && (s.beatNumber < 1 || s.beatNumber > 4) ? 1 : 0;
            backwards += s.lastObservation < latest ? 1 : 0;
            latest = s.lastObservation;
        }
    });

    for (const auto& s : sent)
        clock.observe (s.observation);

    done = true;
    reader.join();

    EXPECT_GT (reads, 0);
    EXPECT_EQ (torn, 0);
    EXPECT_EQ (backwards, 0);
    EXPECT_TRUE (same (clock.state(), expected.back()));
}
