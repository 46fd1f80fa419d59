#pragma once

#include "beatclock/BeatClock.h"

#include <cstdint>
#include <optional>

/** The session as the bridge read it: its tempo, the beat (quantum 4) at the anchor's time,
    and whether it plays. */
struct LinkSessionView
{
    double tempo = 0.0;
    double beat = 0.0;
    bool playing = false;
};

/** What the bridge writes into the session in one step. */
struct LinkChange
{
    bool lead = false;  // set `tempo` at `time`, then force `beat` onto `time`
    double tempo = 0.0; // BPM
    double beat = 0.0;
    double time = 0.0; // seconds on Link's clock
    bool setPlaying = false;
    bool playing = false;

    bool any() const noexcept { return lead || setPlaying; }
};

/** Decides how the selected deck's beat clock leads a Link session, apart from Link itself:
    the session's tempo is the deck's, each deck beat falls on a whole session beat and beat 1
    on the start of a bar of 4.

    Once per deck beat (and whenever the clock starts a new epoch) the session is compared
    with the deck, and written only where its tempo or phase is off by more than a tolerance,
    so other peers are not jolted by the clock's sub-millisecond refinements. A tempo another
    peer sets is thereby undone at the deck's next beat. With no deck selected, or a clock that
    cannot predict, nothing is written; a deck that stops after leading stops the session once.

    Plain class, one thread; no clock of its own. */
class LinkLeader
{
public:
    /** The deck's latest beat at or before `now` (monotonic seconds), on Link's clock. */
    struct Anchor
    {
        double time = 0.0;      // Link clock seconds
        double deckTime = 0.0;  // the same beat on the monotonic clock
        double tempo = 0.0;     // BPM
        int32_t beatNumber = 0; // 1..4
        uint64_t epoch = 0;
    };

    /** The anchor of a clock that predicts at `now` with a tempo Link can carry, else nothing.
        `linkMinusMonotonic` is Link's clock less the monotonic one, measured just before. */
    static std::optional<Anchor> anchorFor (const BeatClockState& clock, double now, double linkMinusMonotonic) noexcept;

    /** One step. `clock` is the selected deck's clock (null with no deck selected), `anchor`
        what anchorFor gave for it, `session` the session read at the anchor's time (at any
        time without an anchor: only `playing` is used then). */
    LinkChange step (const BeatClockState* clock, const std::optional<Anchor>& anchor, const LinkSessionView& session);

    /** Forgets what was led: the next anchor is compared at once (a new session, say). */
    void reset() noexcept;

    /** The session beat nearest `beat` whose place in a bar of 4 is that of deck beat `beatNumber`. */
    static double barAlignedBeat (double beat, int32_t beatNumber) noexcept;

    static constexpr double quantum = 4.0;
    static constexpr double tempoTolerance = 0.005; // BPM: well above Link's microsecond-per-beat rounding
    static constexpr double phaseTolerance = 0.001; // seconds off the deck's beat before the session is moved
    static constexpr double minTempo = 20.0;        // Link's range
    static constexpr double maxTempo = 999.0;

private:
    bool compared = false; // an anchor has been compared since the last reset
    double lastDeckTime = 0.0;
    uint64_t lastEpoch = 0;
    bool ledPlaying = false; // the session was made to play for a playing deck
};
