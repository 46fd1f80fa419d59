#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

/** One deck-state datagram as the receiver hands it to the deck's clock. */
struct DeckObservation
{
    double time = 0.0;     // arrival, seconds on the monotonic clock
    int32_t beat = 0;      // as sent; 1..4 are beats, anything else shows none
    double position = 0.0; // seconds into the track, as sent
    double bpm = 0.0;      // as sent; a hint only
};

/** What the clock knows at one moment; a plain value, copied whole. */
struct BeatClockState
{
    bool playing = false;             // position advancing and beats arriving
    bool locked = false;              // period steady: predictions can be trusted
    double period = 0.0;              // seconds per beat, 0 while unknown
    double tempo = 0.0;               // 60 / period, 0 while unknown
    double beatTime = 0.0;            // estimated true time of the latest beat the clock has placed
    int32_t beatNumber = 0;           // that beat's number, 1..4 (0 before any)
    double phaseUncertainty = 0.0;    // half-width of the window beatTime is known within, seconds
    double lastObservation = 0.0;     // arrival time of the latest datagram
    double observationInterval = 0.0; // smoothed interval between datagrams
    uint64_t epoch = 0;               // changes each time the clock drops its lock (seek, loop, tempo jump, stop)

    /** The first predicted beat strictly after `time`, and its number; only meaningful while
        locked. Returns 0 and sets `number` to 0 while the period is unknown. */
    double nextBeatAfter (double time, int32_t& number) const noexcept;

    /** True while predictions may be used at `now`: locked, playing, and a datagram arrived
        recently enough (within max (3 * observationInterval, 0.1 s)). */
    bool predictsAt (double now) const noexcept;
};

/** Places one deck's beats in time, well below the datagram interval.

    A change of the beat number brackets a true beat between the arrival of the last datagram
    still showing the old number and the first showing the new one. The clock keeps the
    brackets since the last discontinuity (at most `maxWindows`) and takes the set of steady
    (latest beat time, period) pairs that agree with all of them, each bracket widened by a
    small jitter margin: a convex polygon. Its centroid is the estimate, and its extent the
    uncertainty; brackets that fall at different phases of the sender's clock narrow it.

    A bracket clearly outside its predicted place, a position jump, a stopped position or an
    overdue beat discards the brackets (the epoch changes) and estimation starts again.

    One thread calls observe() and reset(); any thread may call state(), which copies the
    latest snapshot without waiting for the writer or allocating.
*/
class BeatClock
{
public:
    BeatClock() noexcept;

    /** Writer thread; observations come in arrival order. */
    void observe (const DeckObservation& observation);

    /** Any thread; never blocks, never allocates, never torn. */
    BeatClockState state() const noexcept;

    /** Writer thread; forgets everything (a new track, say). The epoch changes. */
    void reset();

    // Brackets kept: at 30 Hz the phase takes some 25 beats to narrow to a few ms when the
    // beats come back near the same phases of the sender's clock (123 BPM: every 8 beats).
    static constexpr int maxWindows = 64;
    static constexpr double minPeriod = 0.2; // 300 BPM
    static constexpr double maxPeriod = 2.0; // 30 BPM

    static constexpr double marginFloor = 0.0005;     // least jitter allowance on each bracket edge
    static constexpr double marginGain = 2.0;         // allowance over the least that makes all brackets agree
    static constexpr double outsideTolerance = 0.010; // a bracket further than this outside its prediction drops the lock
    static constexpr double steadySpread = 0.02;      // locked: period known within this...
    static constexpr int steadyBeats = 4;             // ...over this many intervals
    static constexpr double hintAgreement = 0.01;     // a BPM hint confines the period within this of it...
    static constexpr double hintedSpread = 0.04;      // ...once the beats alone put it within this, and near the hint
    static constexpr int hintedBeats = 2;             // locked with a hint over this many intervals
    static constexpr double overdueBeats = 1.5;       // periods after the latest beat with no change
    static constexpr double unknownPeriodGap = 2.0;   // the same, seconds, while the period is unknown
    static constexpr double jumpTolerance = 0.050;    // a position off its own rate by more than this...
    static constexpr double jumpSlackPerSecond = 0.1; // ...plus this per second since the last datagram is a jump
    static constexpr double minStopTime = 0.020;      // a position unchanged this long is a stop

private:
    struct Window
    {
        double lo = 0.0; // arrival of the last datagram with the old number
        double hi = 0.0; // arrival of the first with the new one
        int64_t index = 0;
        int32_t beat = 0;
    };

    struct Estimate
    {
        double beatTime = 0.0;
        double period = 0.0; // 0 with fewer than two brackets
        double halfWidth = 0.0;
        double margin = marginFloor;
    };

    class Polygon;

    Polygon polygon (double margin, double hintPeriod) const;
    void addWindow (double lo, double hi, int32_t beat, double bpm);
    int64_t stepTo (double lo, double hi, int32_t beat, double bpm) const;
    bool agreesWithPrediction (double lo, double hi, int64_t step) const;
    double leastAgreeingMargin() const;
    void refit (double bpm);
    void restart();
    void publish();

    // datagram tracking
    bool hasPrevious = false;
    DeckObservation previous;
    double frozenSince = 0.0; // arrival of the first datagram showing the current position
    bool moving = false;
    int validSteps = 0; // consecutive steps advancing at the expected rate
    bool rateKnown = false;
    double rate = 0.0;
    double interval = 0.0;

    // brackets since the last discontinuity, oldest first
    std::array<Window, maxWindows> windows {};
    int windowCount = 0;
    Estimate estimate;
    bool beatsFlowing = false;
    double lastBeatSeen = 0.0; // arrival of the latest bracket's end, kept across restarts
    bool locked = false;
    uint64_t epoch = 0;

    // the published snapshot: two copies as atomic words, so a reader never waits for a
    // writer stopped half-way (it reads the copy not being written) and TSan sees no race
    static constexpr std::size_t stateWords = (sizeof (BeatClockState) + sizeof (uint64_t) - 1) / sizeof (uint64_t);
    std::array<std::array<std::atomic<uint64_t>, stateWords>, 2> copies;
    std::atomic<uint64_t> sequence { 0 };
};
