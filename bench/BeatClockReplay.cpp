// Replays what deck-sim sent (its --datagram-log) into one deck's beat clock, and tells how
// each of deck-sim's true beats (its --beat-log) was predicted a quarter beat ahead: what the
// clicks, Link and the other outputs read. Arrival is taken as the send time (loopback).
// Tells a fault of the clock apart from one of the audio path in an end-to-end run.
//
// It also tells the floor no estimator can go below: the beat numbers place a beat only
// between two datagrams, so even with the track's beat spacing known exactly (here from the
// true beats) the grid's phase is known only within the intersection of the brackets so far.
// Each beat's "floor" is half that window, in time, when its prediction is made; only beats
// whose brackets fall at new phases of the sender's clock narrow it. Without the spacing (no
// BPM field) the beat numbers alone leave the next beat within the range a grid of those same
// brackets allows: the "floor without BPM".
//
// The log has Position and Length in seconds; POSITION_UNIT (units per second: 1000 for
// milliseconds, 44100 for samples) sends them on as the sender sent them.
//
//   beat_clock_replay DATAGRAM_LOG BEAT_LOG [DECK] [FROM_BEAT] [POSITION_UNIT]
#include "beatclock/BeatClock.h"
#include "beatclock/BeatGrid.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
struct Sent
{
    DeckObservation observation;
    double pitch = 0.0; // percent, as logged: not read by the clock
    // The clock's state just after it took this observation. It stays default until the replay
    // loop below fills it in.
    BeatClockState after;
};

struct TrueBeat
{
    double time;
    int number;
};

/** The grid's phase window, in track seconds, from brackets with the spacing known exactly. */
class PhaseWindow
{
public:
    explicit PhaseWindow (double trackSpacing) : spacing (trackSpacing) {}

    void add (double lo, double hi)
    {
        if (! started)
        {
            origin = lo;
            started = true;
        }

        const auto lines = std::round ((0.5 * (lo + hi) - origin) / spacing);
        const auto l = lo - lines * spacing, h = hi - lines * spacing;

        // a seek to another phase: the window starts again
        if (! (h >= low - jumpTolerance && l <= high + jumpTolerance))
            low = -1.0e9, high = 1.0e9;

        low = std::max (low, l);
        high = std::min (high, h);
    }

    double halfWidth() const { return started && high >= low ? 0.5 * (high - low) : NAN; }

private:
    static constexpr double jumpTolerance = 0.001;
    double spacing;
    bool started = false;
    double origin = 0.0, low = -1.0e9, high = 1.0e9;
};

// Sorts its own copy, so the caller's order is kept, then picks one element without interpolating.
// With 4 values, p = 50 gives index 2, the upper of the middle two; p = 100 gives index 4, which
// is clamped to 3.
double percentileOf (std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    return values[(std::size_t) std::min ((double) values.size() - 1.0, std::floor (p / 100.0 * (double) values.size()))];
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: %s DATAGRAM_LOG BEAT_LOG [DECK] [FROM_BEAT] [POSITION_UNIT]\n", argv[0]);
        return 2;
    }

    const auto deck = argc > 3 ? std::atoi (argv[3]) : 1;
    const auto fromBeat = argc > 4 ? (std::size_t) std::atoi (argv[4]) : 8u;
    const auto unit = argc > 5 ? std::atof (argv[5]) : 1.0;

    if (! (unit > 0.0))
    {
        std::fprintf (stderr, "%s: POSITION_UNIT wants units per second, above 0\n", argv[0]);
        return 2;
    }

    std::vector<Sent> sent;
    std::ifstream datagrams (argv[1]);
    std::string line;

    while (std::getline (datagrams, line))
    {
        std::istringstream in (line);
        int d = 0;
        long long nanos = 0;
        double pitch = 0.0; // logged, not read by the clock
        DeckObservation o;

        if (in >> d >> nanos >> o.normalizedPosition >> o.position >> o.length >> o.bpm >> pitch >> o.beat && d == deck)
        {
            o.time = (double) nanos * 1e-9;
            o.position *= unit;
            o.length *= unit;
            sent.push_back ({ o, pitch, {} });
        }
    }

    std::vector<TrueBeat> beats;
    std::ifstream beatLog (argv[2]);

    while (std::getline (beatLog, line))
    {
        std::istringstream in (line);
        int d = 0, number = 0;
        long long nanos = 0;

        if (in >> d >> number >> nanos && d == deck)
            beats.push_back ({ (double) nanos * 1e-9, number });
    }

    BeatClock clock;

    for (auto& s : sent)
    {
        clock.observe (s.observation);
        s.after = clock.state();
    }

    std::printf ("%zu datagrams, %zu beats of deck %d; hints ignored: %#x\n", sent.size(), beats.size(), deck,
                 clock.trackScale().ignoredHints());
    std::printf ("scale: %.3f s per track, Position unit %g, Length unit %g, BPM unit %g\n", clock.trackScale().secondsPerTrack(),
                 clock.trackScale().positionUnit(), clock.trackScale().lengthUnit(), clock.trackScale().bpmUnit());

    // the track's beat spacing from the true beats: a period at a play rate is the spacing over it
    std::vector<double> spacings;

    for (std::size_t n = 1; n < beats.size(); ++n)
    {
        const auto at = std::upper_bound (sent.begin(), sent.end(), beats[n].time, [] (double t, const Sent& s) { return t < s.observation.time; });

        if (at != sent.begin() && at != sent.end() && std::prev (at)->pitch == at->pitch)
            spacings.push_back ((beats[n].time - beats[n - 1].time) * (1.0 + at->pitch / 100.0));
    }

    const auto trackSpacing = percentileOf (spacings, 50.0);
    PhaseWindow window (trackSpacing > 0.0 ? trackSpacing : 1.0);
    BeatGrid numbersAlone (1.0e-7, 0.005); // positions are exact but for rounding
    double numbersFloor = NAN;
    std::size_t bracketsIn = 1;
    std::vector<double> errors, floors, floorsWithoutBpm; // of the judged beats

    for (std::size_t n = 1; n < beats.size(); ++n)
    {
        const auto period = beats[n].time - beats[n - 1].time;
        const auto ahead = beats[n].time - 0.25 * period;
        const auto it = std::upper_bound (sent.begin(), sent.end(), ahead, [] (double t, const Sent& s) { return t < s.observation.time; });

        if (it == sent.begin())
            continue;

        // brackets ending before the prediction is made
        for (; bracketsIn < sent.size() && sent[bracketsIn].observation.time <= ahead; ++bracketsIn)
        {
            const auto& a = sent[bracketsIn - 1].observation;
            const auto& b = sent[bracketsIn].observation;
            const auto trackOf = [unit] (const DeckObservation& o) { return o.normalizedPosition * o.length / unit; };

            if (isBeatNumber (a.beat) && isBeatNumber (b.beat) && a.beat != b.beat && trackOf (b) > trackOf (a))
            {
                window.add (trackOf (a), trackOf (b));
                numbersAlone.add (trackOf (a), trackOf (b), b.beat, { 0.0, 0.0, 0.0, 0.0 });
                numbersFloor = numbersAlone.count() >= 2 ? numbersAlone.nextHalfWidth() : NAN;
            }
        }

        const auto rate = 1.0 + std::prev (it)->pitch / 100.0;
        const auto floor = window.halfWidth() / rate;
        const auto floorWithoutBpm = numbersFloor / rate;
        const auto& s = std::prev (it)->after;
        int32_t number = 0;
        const auto predicted = s.predictsAt (ahead) ? s.nextBeatAfter (ahead, number) : 0.0;
        const auto error = predicted > 0.0 ? predicted - beats[n].time : NAN;

        std::printf ("beat %3zu (%d): %s %+8.3f ms  period %.5f tempo %.3f uncertainty %.2f ms floor %.2f ms (without BPM %.2f) epoch %llu\n", n,
                     beats[n].number, predicted > 0.0 ? (number == beats[n].number ? "    " : "num!") : "none", 1e3 * error, s.period,
                     s.tempo, 1e3 * s.phaseUncertainty, 1e3 * floor, 1e3 * floorWithoutBpm, (unsigned long long) s.epoch);

        if (n >= fromBeat && predicted > 0.0)
        {
            errors.push_back (error);
            floors.push_back (std::isfinite (floor) ? floor : 1.0);
            floorsWithoutBpm.push_back (std::isfinite (floorWithoutBpm) ? floorWithoutBpm : 1.0);
        }
    }

    if (! errors.empty())
    {
        const auto median = percentileOf (errors, 50.0);
        std::vector<double> deviations;

        for (const auto e : errors)
            deviations.push_back (std::abs (e - median));

        const auto share = [] (const std::vector<double>& of, double bound) {
            return 100.0 * (double) std::count_if (of.begin(), of.end(), [bound] (double f) { return f > bound; })
                 / (double) of.size();
        };

        std::printf ("from beat %zu: %zu predicted, median %+.3f ms, |error - median| 95th percentile %.3f ms, largest %.3f ms;"
                     " floor (the beat known within +- this with the spacing exact) median %.2f ms, above 1 ms for %.0f %%,"
                     " above 1.5 ms for %.0f %%; without BPM median %.2f ms, above 1.5 ms for %.0f %%\n",
                     fromBeat, errors.size(), 1e3 * median, 1e3 * percentileOf (deviations, 95.0),
                     1e3 * percentileOf (deviations, 100.0), 1e3 * percentileOf (floors, 50.0), share (floors, 0.001),
                     share (floors, 0.0015), 1e3 * percentileOf (floorsWithoutBpm, 50.0), share (floorsWithoutBpm, 0.0015));
    }

    return 0;
}
