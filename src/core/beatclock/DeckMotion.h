#pragma once

#include "DeckObservation.h"
#include "platform/SeqlockValue.h"
#include "platform/ThreadContract.h"

#include <array>

/** Where a deck's play position is heading, for drawing between its datagrams. */
struct DeckMotionState
{
    bool known = false;          // a rate has been measured
    double anchorTime = 0.0;     // when the latest position was first seen (monotonic seconds)
    double anchorPosition = 0.0; // that normalised position
    double rate = 0.0;           // normalised position per second, 0 while stopped
    double interval = 0.0;       // smoothed time between datagrams

    /** The position at `now`: moved on at the measured rate from the latest datagram, until
        about when the next one is due plus `maxOvershoot` of position, so a deck that stops
        is never drawn further than that past where it stopped. */
    double positionAt (double now, double maxOvershoot) const noexcept;
};

/** Measures the rate of one deck's normalised position from its datagrams' arrival times.

    A rate is trusted once two steps in a row agree on it. A position that repeats for a
    while is a stop (rate 0 at once); a step far from the
    measured rate is a jump (a seek, a loop, a new track), which moves the anchor without
    spoiling the rate (a step at less than half or more than twice the rate); other steps
    refine the rate. observe() on the receiver thread;
    state() from any thread, never waiting. */
class DeckMotion
{
public:
    void observe (double time, double normalizedPosition) noexcept;
    DeckMotionState state() const noexcept { return published.read(); }

    /** The receiver's run has ended; the next one's thread takes over. */
    void releaseReceiverThread() noexcept { receiverThread.release(); }

    /** A position held this long (arrival time) is a stop, as for the beat clock. */
    static constexpr double stopAfter = deckStopsAfterSeconds;

    /** Each gap moves the smoothed datagram interval this share of the way: a late datagram
        or two hardly move it, a new send rate shows within a second. */
    static constexpr double intervalSmoothing = 0.1;

    /** Each step moves a trusted rate this share of the way to its own: the jitter of arrival
        averages out over a few steps, a pitch change is followed within a few more. */
    static constexpr double rateSmoothing = 0.3;

    /** A step at less than 1 / sameRateWithin or more than sameRateWithin times the rate is
        no play at that rate (a seek, a loop, a new track). */
    static constexpr double sameRateWithin = 2.0;

    /** Steps in a row at one rate before a deck that stood still is drawn moving. */
    static constexpr int stepsToTrust = 2;

    /** Faster than this (the whole of a five-second track in a second at double speed) is
        no playing deck but a jump. */
    static constexpr double maxRate = 0.4;

    /** Datagrams further apart than this break the measurement (the sender paused). */
    static constexpr double maxGap = 1.0;

private:
    DeckMotionState current;
    bool seen = false;
    double lastTime = 0.0;
    double candidate = 0.0; // a rate not trusted yet
    int agreeing = 0;       // steps in a row at about the candidate rate
    SeqlockValue<DeckMotionState> published;
    OneThread receiverThread;
};

/** The motion of decks 1 and 2; other deck numbers are ignored (observe) or unknown (state). */
class DeckMotions
{
public:
    void observe (int deck, double time, double normalizedPosition) noexcept
    {
        if (deck == 1 || deck == 2)
            motions[(std::size_t) deck - 1].observe (time, normalizedPosition);
    }

    DeckMotionState state (int deck) const noexcept
    {
        return deck == 1 || deck == 2 ? motions[(std::size_t) deck - 1].state() : DeckMotionState {};
    }

    void releaseReceiverThread() noexcept
    {
        for (auto& motion : motions)
            motion.releaseReceiverThread();
    }

private:
    std::array<DeckMotion, 2> motions;
};
