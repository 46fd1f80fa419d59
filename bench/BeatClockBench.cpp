// Cost of a deck-state datagram to its deck's beat clock on the receiver thread: over steady
// play (most datagrams refit the line of position against time only), and for the datagrams
// that show a new beat (the grids are refitted too, with a full history), and a reader's copy.
#include "beatclock/BeatClock.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

namespace
{
/** A minute of a deck at 127.1 BPM as a sender at `rate` Hz reports it: exact positions, the
    beat number taken from them, arrival within 0.3 ms of sending. */
std::vector<DeckObservation> minuteOfPlay (double rate)
{
    constexpr double bpm = 127.1;
    constexpr double trackSeconds = 300.0;
    std::mt19937 random (1);
    std::uniform_real_distribution<double> jitter (-0.0003, 0.0003);
    std::vector<DeckObservation> observations;

    for (int k = 0; k < (int) (60.0 * rate); ++k)
    {
        const auto sent = k / rate;
        const auto position = 30.0 + sent;
        const auto beat = (int32_t) (((int64_t) std::floor (position * bpm / 60.0)) % 4) + 1;
        observations.push_back ({ 1000.0 + sent + jitter (random), beat, position / trackSeconds, position, trackSeconds, bpm });
    }

    return observations;
}

/** Feeds the minute over and over, later each time (the position jumps back between passes,
    a seek the clock sees once a minute). */
struct Replay
{
    explicit Replay (double rate) : observations (minuteOfPlay (rate)) {}

    const DeckObservation& next()
    {
        if (index == observations.size())
        {
            index = 0;
            shift += 61.0;
        }

        current = observations[index++];
        current.time += shift;
        return current;
    }

    std::vector<DeckObservation> observations;
    size_t index = 0;
    double shift = 0.0;
    DeckObservation current;
};
} // namespace

static void BM_ObserveSteadyPlay (benchmark::State& state)
{
    Replay replay ((double) state.range (0));
    BeatClock clock;

    for (auto _ : state)
        clock.observe (replay.next());

    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (BM_ObserveSteadyPlay)->Arg (30)->Arg (120);

static void BM_ObserveNewBeat (benchmark::State& state)
{
    Replay replay (30.0);
    BeatClock clock;

    // a full history first
    for (int i = 0; i < 40 * 30; ++i)
        clock.observe (replay.next());

    for (auto _ : state)
    {
        auto beat = clock.state().beatNumber;
        const DeckObservation* o = &replay.next();

        while (o->beat == beat || replay.index == 1)
        {
            clock.observe (*o);
            beat = o->beat;
            o = &replay.next();
        }

        const auto start = std::chrono::steady_clock::now();
        clock.observe (*o);
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }

    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (BM_ObserveNewBeat)->UseManualTime();

static void BM_ReadState (benchmark::State& state)
{
    Replay replay (30.0);
    BeatClock clock;

    for (int i = 0; i < 30 * 30; ++i)
        clock.observe (replay.next());

    for (auto _ : state)
        benchmark::DoNotOptimize (clock.state());

    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (BM_ReadState);

BENCHMARK_MAIN();
