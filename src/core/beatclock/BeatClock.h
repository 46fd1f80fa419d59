#pragma once

#include "BeatGrid.h"
#include "DeckObservation.h"
#include "PositionLine.h"
#include "TrackScale.h"
#include "platform/SeqlockValue.h"
#include "platform/ThreadContract.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

/** What the clock knows at one moment; a plain value, copied whole. */
struct BeatClockState
{
    bool playing = false;             // position advancing and beats arriving
    bool locked = false;              // the next beat placed closely enough that predictions can be trusted
    double period = 0.0;              // seconds per beat, 0 while unknown
    double tempo = 0.0;               // 60 / period, 0 while unknown
    double beatTime = 0.0;            // estimated true time of the latest beat the clock has placed
    int32_t beatNumber = 0;           // that beat's number, 1..4 (0 before any)
    double phaseUncertainty = 0.0;    // half-width of the window beatTime is known within, seconds
    double lastObservation = 0.0;     // arrival time of the latest datagram
    double observationInterval = 0.0; // smoothed interval between datagrams
    uint64_t epoch = 0;               // changes each time the clock drops its lock (seek, loop, tempo change, stop)
                                      // or forgets the beats it placed

    /** The first predicted beat strictly after `time`, and its number; only meaningful while
        locked. Returns 0 and sets `number` to 0 while the period is unknown. */
    double nextBeatAfter (double time, int32_t& number) const noexcept;

    /** True while predictions may be used at `now`: locked, playing, and a datagram arrived
        recently enough (within max (3 * observationInterval, 0.1 s)). */
    bool predictsAt (double now) const noexcept;
};

/** Places one deck's beats in time, well below the datagram interval.

    Where the deck is comes from the normalised position, turned into seconds into the track
    by TrackScale, which learns the units of the other fields; every tolerance below is in
    seconds of the deck's own motion, so none depends on a sender's units. A change of scale
    (another track) starts the clock again.

    A track's beats sit at fixed positions in the track, whatever its play rate. A change of
    the beat number brackets one of them between the position of the last datagram still
    showing the old number and that of the first showing the new one; these brackets narrow
    an evenly spaced grid of track positions (BeatGrid), which no tempo change moves, and
    which a seek or a loop in the same track keeps once two beats after it agree (a stop,
    where another track may be loaded, forgets it). The BPM field, read with or without the
    pitch, confines the grid's spacing where the brackets allow it. Where the deck is at any
    moment comes from a line through the latest (arrival, position) pairs (PositionLine),
    which a change of rate restarts and which settles again within a second. A beat is when
    that line reaches a grid position.

    Where the positions do not bear the beats out (the beat number follows another position
    than the one sent), the same kind of grid is kept in arrival times instead, and placed
    there; a change of rate starts it again.

    The clock locks once it most likely places the next beat within `lockHalfWidth` (the
    polygon's far corners are rarely reached), or from the 8th beat on once the grid is known
    to within about half a bracket, which clicks far closer than clicking on arrival does.
    That covers a BPM field that tells nothing, and beats that keep falling at the same
    phases of the sender's clock: at exactly 120 BPM and 30 Hz every beat is 15 datagrams
    after the last, so every bracket says the same, and the clock locks by the 8th beat with
    each beat placed in the middle of its datagram interval and `phaseUncertainty` half that
    interval, all those datagrams tell. A jump, a stop, an overdue beat, a bracket clearly off
    the grid, a change of rate or of the kind of placement drops the lock (the epoch changes).

    One thread calls observe(); any thread may call state(), which copies the
    latest snapshot without waiting for the writer or allocating. observe() allocates nothing;
    it refits the line on every datagram (a pass over at most PositionLine::capacity points)
    and the grids on every beat.
*/
class BeatClock
{
public:
    BeatClock() noexcept;

    /** Writer thread; observations come in arrival order. */
    void observe (const DeckObservation& observation);

    /** Any thread; never blocks, never allocates, never torn. */
    BeatClockState state() const noexcept;

    /** How the datagrams' fields are read, as learned so far. Writer thread. */
    const TrackScale& trackScale() const noexcept { writerThread.check(); return scale; }

    /** Takes the units of Position and Length `other` learned where this clock knows none:
        both decks are the same sender's. Writer thread. */
    void adoptUnits (const BeatClock& other) noexcept { writerThread.check(); scale.adoptUnits (other.scale); }

    /** The hints the latest observe() found unusable, to be reported once. Writer thread. */
    unsigned newlyIgnoredHints() const noexcept { writerThread.check(); return newlyIgnored; }

    /** The writer's thread has ended; the next one to call observe() takes over. */
    void releaseWriterThread() noexcept { writerThread.release(); }

    static constexpr double lockHalfWidth = 0.004;      // locks once the next beat is placed within this,
    static constexpr int patientBrackets = 7;           // or from this many brackets on (the 8th beat)...
    static constexpr double patientShare = 0.6;         // ...once the grid is known within this share of a bracket,
    static constexpr int lockBrackets = 3;              // from at least this many beats, and...
    static constexpr int lockLinePoints = 12;           // ...this many positions since the rate last changed...
    static constexpr double lockLineSpan = 0.75;        // ...over this long (a rate still changing shows by then)
    static constexpr double trackMarginLimit = 0.001;   // the beats bear the positions out within this
    static constexpr double trackMarginFloor = 0.00005; // positions are exact but for rounding
    static constexpr double trackTolerance = 0.005;     // a bracket this far off the grid in the track starts it again
    static constexpr int confirmingBrackets = 2;        // a grid kept over a jump is used once these agree with it
    static constexpr double timeMarginFloor = 0.0005;   // least jitter allowance on each arrival bracket edge
    static constexpr double timeTolerance = 0.010;      // a bracket this far off the grid in time starts it again
    static constexpr double hintAgreement = 0.0002;     // a BPM field carries the tempo to a few hundredths of a BPM
    static constexpr double overdueBeats = 1.5;         // periods after the latest beat with no change
    static constexpr double unknownPeriodGap = 2.0;     // the same, seconds, while the period is unknown
    static constexpr double minStopTime = deckStopsAfterSeconds; // a position unchanged this long is a stop

    // a position off its own rate by more than this, plus the slack per second since the last
    // datagram, is a jump: the same as where the track's scale is learned
    static constexpr double jumpTolerance = TrackScale::jumpTolerance;
    static constexpr double jumpSlackPerSecond = TrackScale::jumpSlackPerSecond;

private:
    /** A datagram read in seconds into the track. */
    struct TrackPoint
    {
        double time = 0.0;
        int32_t beat = 0;
        double position = 0.0;
        double bpm = 0.0;
    };

    void observeOnTrack (const TrackPoint& observation);

    /** Where the clock puts the beats now. */
    struct Placement
    {
        bool valid = false;
        bool onTrack = false; // from the track's grid and the line, or else from arrival times
        double beatTime = 0.0;
        double period = 0.0;
        double halfWidth = 0.0;     // beatTime within +- this
        double nextLikely = 0.0;    // where the beat after it most likely lies, +-
        double gridLikely = 0.0;    // of which the grid's share
        double lineHalfWidth = 0.0; // and the line's
        double resolution = 0.0;    // the mean bracket's width
        int32_t beat = 0;
        int brackets = 0;
    };

    Placement placeOnTrack() const noexcept;
    Placement placeInTime() const noexcept;
    void dropLock() noexcept;
    void forget (bool keepTrackGrid) noexcept;
    /** The deck stopped, or its positions start again in another scale: nothing is kept. */
    void stop() noexcept;
    void publish();

    TrackScale scale;
    unsigned newlyIgnored = 0;

    // datagram tracking
    bool hasPrevious = false;
    TrackPoint previous;
    double frozenSince = 0.0; // arrival of the first datagram showing the current position
    bool moving = false;
    int validSteps = 0; // consecutive steps advancing at the expected rate
    bool rateKnown = false;
    double rate = 0.0; // smoothed from single steps: tells a jump
    double interval = 0.0;

    PositionLine line;
    BeatGrid onTrack { trackMarginFloor, trackTolerance };
    int trackConfirmations = 0;  // kept over a jump, unused until this many more brackets agree with it
    bool trackDisagrees = false; // the positions do not bear the beats out: they are placed in time
    BeatGrid inTime { timeMarginFloor, timeTolerance };
    Placement placement;
    bool beatsFlowing = false;
    double lastBeatSeen = 0.0; // arrival of the latest bracket's end, kept across restarts
    bool locked = false;
    uint64_t epoch = 0;

    SeqlockValue<BeatClockState> snapshot; // readers never wait for a writer stopped half-way
    mutable OneThread writerThread;
};
