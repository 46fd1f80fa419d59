#pragma once

#include "HostTimeFilter.h"
#include "feed/BeatHandOver.h"
#include "platform/ThreadContract.h"

#include <array>
#include <cstdint>

struct BeatClockState;

/** Where a click starts inside the block being rendered. */
struct ClickOnset
{
    int frame = 0;
    uint8_t beat = 0;
};

/** A beat change of the selected deck as the audio thread took it: the beat number and when
    its datagram arrived (monotonic seconds). */
struct ObservedBeat
{
    uint8_t beat = 0;
    double arrival = 0.0;
};

/** What one audio callback brings to the scheduler. */
struct ClickBlock
{
    double now = 0.0;                      // when the callback runs (monotonic seconds)
    int numFrames = 0;                     // the frames it renders
    const ObservedBeat* events = nullptr;  // the selected deck's beat changes since the last callback
    int numEvents = 0;
    const BeatClockState* clock = nullptr; // that deck's beat clock, or null
    uint8_t atOnce = 0;                    // a beat to start at the block's first frame (0: none)
};

/** Decides, for each audio callback, at which frames of its block clicks start.

    Observed beats (the time their datagram arrived) are placed at arrival + a constant delay
    D + the user's offset, with D the smallest delay that always lands in a block not yet
    rendered: every click then has the same delay, whatever the block size or the moment the
    datagram came. Predicted beats (while the deck's beat clock is locked and prediction is
    on) are placed so that their sound leaves the device on the beat plus the offset. Frames
    are found on the monotonic clock through a HostTimeFilter of the callbacks.

    Audio thread only: nothing here locks or allocates. */
class ClickScheduler
{
public:
    /** Before the device starts: forget everything of the last run. */
    void prepare (double sampleRate, int blockSize) noexcept;

    /** Added to every click's time; a negative offset needs prediction (without it, clicks
        play at the delay D). */
    void setOffsetSeconds (double seconds) noexcept { audioThread.check(); offset = seconds; }
    void setPredict (bool shouldPredict) noexcept { audioThread.check(); predict = shouldPredict; }

    /** How long a rendered frame takes to leave the device. */
    void setOutputLatencySeconds (double seconds) noexcept { audioThread.check(); outputLatency = seconds; }

    /** One callback. Writes the onsets inside its block to `out` (room for `maxOnsets`) in
        frame order and returns how many. */
    int schedule (const ClickBlock& block, ClickOnset* out, int maxOnsets) noexcept;

    /** The delay from a datagram's arrival to its click, less the offset (seconds). */
    double eventDelay() const noexcept { return delay; }

    /** Clicks that were due before the block they could go in (then played at its start). */
    int lateClicks() const noexcept { return late; }

    const HostTimeFilter& timeline() const noexcept { return filter; }

    static constexpr int maxPending = 16;
    static constexpr double margin = 0.001;

    // the hand-over's windows, in beat periods
    static constexpr double showsBeatBefore = BeatHandOver::showsBeatBefore;
    static constexpr double showsBeatAfter = BeatHandOver::showsBeatAfter;
    static constexpr double promiseReach = BeatHandOver::promiseReach;

    /** An event older than this when its callback comes is dropped (no device was running,
        say): its click would be nowhere near its beat. */
    static constexpr double staleAfter = 0.5;

    /** D never grows past this, whatever a stalled device does. */
    static constexpr double maxDelay = 0.1;

    /** D covers the worst callback gap of about the last this many seconds: a stall raises
        it, and once the device runs steadily again it comes back down. */
    static constexpr double delayMemorySeconds = 4.0;

    /** Callback gaps in a stream's first this many seconds do not count towards D: a sound
        server's fresh stream may hold its first callbacks back for over a second, which says
        nothing about how the device runs afterwards. */
    static constexpr double settleSeconds = 2.0;

private:
    struct Pending
    {
        uint8_t beat;
        bool predicted;
        double time;
    };

    void push (uint8_t beat, bool predicted, double time) noexcept;
    void pushEvent (uint8_t beat, double arrival) noexcept;
    void needDelay (double seconds, double now) noexcept;
    void clickAsEvent (uint8_t beat, double arrival) noexcept;
    void predictInto (const BeatClockState& clock, double blockStartTime, double blockEndTime) noexcept;

    HostTimeFilter filter;
    std::array<Pending, maxPending> pending {};
    int pendingCount = 0;
    int64_t renderedFrames = 0;
    double blockPeriod = 0.0;
    double delay = 0.0;
    // the largest delay needed in the current and the previous half of the memory
    double needNow = 0.0, needBefore = 0.0, needSince = 0.0;
    double offset = 0.0;
    double outputLatency = 0.0;
    double previousCallback = -1.0;
    double firstCallback = -1.0;
    BeatHandOver handOver;
    bool predict = false;
    int late = 0;
    OneThread audioThread;
};
