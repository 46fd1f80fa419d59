/*
 * Checks how a deck's beat clock is turned into changes to a Link session, with hand-made clock
 * states and literal times. A clock state goes through anchorFor, which gives the latest beat on
 * Link's clock or nothing, and step then weighs that anchor against a view of the session. The
 * change that comes back says separately whether to write tempo and beat and whether to set
 * playing. A leader remembers earlier steps, so tests of a single decision make a new one per
 * case, while tests of sequences keep one and depend on the order of calls.
 */
#include "outputs/link/LinkLeader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
/** A deck at `tempo` whose latest placed beat, number `number`, fell at `beatTime`; the clock
    heard a datagram at `heard`. */
BeatClockState clockAt (double tempo, double beatTime, int32_t number, double heard, bool locked = true, bool playing = true, uint64_t epoch = 1)
{
    BeatClockState s;
    s.locked = locked;
    s.playing = playing;
    // Seconds per beat, kept consistent with the tempo: 120 BPM gives 0.5 s, the spacing on which
    // the expected beat times below rest.
    s.period = 60.0 / tempo;
    s.tempo = tempo;
    s.beatTime = beatTime;
    s.beatNumber = number;
    s.lastObservation = heard;
    s.observationInterval = 1.0 / 30.0;
    s.epoch = epoch;
    return s;
}

// Far from zero, so a result left on the monotonic clock cannot pass for one on Link's: the beat
// at 10.5 must come out as 1010.75.
constexpr double offset = 1000.25; // Link's clock less the monotonic one
} // namespace

// The anchor steps whole periods from the placed beat to the last one not after now, and the
// number wraps within 1 to 4. With beat 2 at 10.0 and a 0.5 s period, 10.7 is 1.4 periods on, so
// the anchor is beat 3 at 10.5. Before the placed beat the count goes backwards: at 9.9, beat 1
// gives beat 4 at 9.5.
TEST (LinkLeader, AnchorsOnTheDecksLatestBeatOnLinksClock)
{
    struct Case
    {
        const char* name;
        BeatClockState clock;
        double now;
        bool anchored;
        double deckTime;
        int32_t number;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        // clang-format off
        { "between beats", clockAt (120, 10.0, 2, 10.69), 10.7, true, 10.5, 3 },
        { "on a beat: that beat", clockAt (120, 10.0, 2, 10.99), 11.0, true, 11.0, 4 },
        { "the bar wraps", clockAt (120, 10.0, 4, 10.59), 10.6, true, 10.5, 1 },
        { "before the placed beat", clockAt (120, 10.0, 1, 9.8), 9.9, true, 9.5, 4 },
        { "several beats on", clockAt (121.7, 10.0, 1, 12.0), 12.01, true, 10.0 + 4 * 60.0 / 121.7, 1 },
        { "not locked", clockAt (120, 10.0, 2, 10.69, false), 10.7, false, 0, 0 },
        { "stopped", clockAt (120, 10.0, 2, 10.69, true, false), 10.7, false, 0, 0 },
        { "nothing heard for 0.2 s", clockAt (120, 10.0, 2, 10.5), 10.7, false, 0, 0 },
        { "a tempo Link cannot carry", clockAt (1200, 10.0, 2, 10.69), 10.7, false, 0, 0 },
        { "no beat number", clockAt (120, 10.0, 0, 10.69), 10.7, false, 0, 0 },
        // clang-format on
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto anchor = LinkLeader::anchorFor (c.clock, c.now, offset);
        ASSERT_EQ (anchor.has_value(), c.anchored);

        // Refused cases end here, so the zeros in their last two columns are never compared.
        if (! anchor)
            continue;

        EXPECT_NEAR (anchor->deckTime, c.deckTime, 1e-9);
        EXPECT_NEAR (anchor->time, c.deckTime + offset, 1e-9);
        EXPECT_NEAR (anchor->tempo, c.clock.tempo, 1e-9);
        EXPECT_EQ (anchor->beatNumber, c.number);
    }

    // The clock and time are those of the first case, which does anchor, so the offset that is not
    // a number is the sole reason for the refusal.
    EXPECT_FALSE (LinkLeader::anchorFor (clockAt (120, 10.0, 2, 10.69), 10.7, nan));
}

// Deck beat n belongs on session beats equal to n - 1 modulo 4, and the nearest of those is
// chosen, ahead or behind. For beat 3 at session beat 0.4 the candidates are -2 and 2, at
// distances 2.4 and 1.6, so 2 wins.
TEST (LinkLeader, DeckBeatOneFallsOnTheStartOfABar)
{
    const std::tuple<double, int32_t, double> cases[] = {
        // session beat, deck beat number, nearest session beat in that place of the bar
        { 0.0, 1, 0.0 },
        { 5.3, 2, 5.0 },
        { 2.9, 4, 3.0 },
        { 6.1, 3, 6.0 },
        { -3.9, 1, -4.0 },
        { 0.4, 3, 2.0 },
        { 101.2, 1, 100.0 },
        { 102.9, 1, 104.0 },
    };
    for (const auto& [beat, number, aligned] : cases)
        EXPECT_DOUBLE_EQ (LinkLeader::barAlignedBeat (beat, number), aligned) << beat << " for beat " << number;
}

TEST (LinkLeader, WritesTheSessionOnlyWhereItIsOffTheDeck)
{
    // deck beat 3 at 120 BPM: session beat 2 (mod 4) belongs there; half a beat is 0.25 s
    const auto clock = clockAt (120, 10.0, 3, 10.19);
    // At 10.2 the latest beat is still the placed one at 10.0, so each case below is judged
    // against beat 3 at that time.
    const auto anchor = LinkLeader::anchorFor (clock, 10.2, offset);
    ASSERT_TRUE (anchor);

    struct Case
    {
        const char* name;
        LinkSessionView session;
        bool lead;
        double beat;
        bool setPlaying;
    };
    // Phase is judged in time, not in beats: 2.0015 is 0.0015 beats off, or 0.75 ms at 0.5 s per
    // beat, and is left alone, while 2.003 is 1.5 ms off and is written. The correction goes to
    // the nearest fitting beat, so 37.997 becomes 38 and not 2. Playing is decided apart from
    // this: a stopped session in place gets only the start.
    const Case cases[] = {
        // clang-format off
        { "in place", { 120.0, 2.0, true }, false, 0, false },
        { "in place, bars later", { 120.0, 38.0, true }, false, 0, false },
        { "0.75 ms off: within the tolerance", { 120.0, 2.0015, true }, false, 0, false },
        { "1.5 ms late", { 120.0, 2.003, true }, true, 2.0, false },
        { "1.5 ms early", { 120.0, 37.997, true }, true, 38.0, false },
        { "a beat off", { 120.0, 3.0, true }, true, 2.0, false },
        { "half a bar off", { 120.0, 0.4, true }, true, 2.0, false },
        { "tempo within the tolerance", { 120.004, 2.0, true }, false, 0, false },
        { "tempo off", { 120.01, 2.0, true }, true, 2.0, false },
        { "another peer's tempo", { 90.0, 6.0, true }, true, 6.0, false },
        { "in place but stopped", { 120.0, 2.0, false }, false, 0, true },
        { "off and stopped", { 100.0, 1.0, false }, true, 2.0, true },
        { "a session beat that is no number", { 120.0, std::numeric_limits<double>::quiet_NaN(), true }, true, 2.0, false },
        // clang-format on
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new leader each time, because one that had already compared this deck beat would leave
        // the later cases unexamined.
        LinkLeader leader;
        const auto change = leader.step (&clock, anchor, c.session);
        EXPECT_EQ (change.lead, c.lead);
        EXPECT_EQ (change.setPlaying, c.setPlaying);

        if (change.setPlaying)
            EXPECT_TRUE (change.playing);

        if (! c.lead)
            continue;

        EXPECT_DOUBLE_EQ (change.tempo, 120.0);
        EXPECT_DOUBLE_EQ (change.beat, c.beat);
        // The change is stamped with the beat's own time, 1010.25 on Link's clock, and not with
        // the moment of the step at 10.2.
        EXPECT_DOUBLE_EQ (change.time, 10.0 + offset);
    }
}

TEST (LinkLeader, ComparesOncePerDeckBeatSoAnotherPeersTempoIsUndoneAtTheNextBeat)
{
    LinkLeader leader;
    const auto clock = clockAt (120, 10.0, 1, 10.0);
    const LinkSessionView inPlace { 120.0, 0.0, true };
    const LinkSessionView changed { 95.0, 0.0, true };

    struct Step
    {
        double now;
        uint64_t epoch;
        LinkSessionView session;
        bool lead;
    };
    // Beats fall at 10.0 and 10.5, so the steps up to 10.45 share one beat and those from 10.51
    // the next. The step at 10.70 is still within that second beat, which leaves the new epoch as
    // the reason it is compared.
    const Step steps[] = {
        { 10.01, 1, inPlace, false }, // the first beat is compared at once: in place
        { 10.10, 1, changed, false }, // another peer's tempo, within the same beat: left be
        { 10.45, 1, changed, false },
        { 10.51, 1, changed, true }, // the next beat puts the deck's back
        { 10.60, 1, changed, false },
        { 10.70, 2, changed, true }, // a new epoch (the clock locked again) is compared at once
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.now);
        auto c = clock;
        c.epoch = s.epoch;
        // Keeps the clock fresh at every step; left at 10.0, the last observation would be 0.51 s
        // old at 10.51, and a gap of 0.2 s already costs the anchor.
        c.lastObservation = s.now;
        const auto anchor = LinkLeader::anchorFor (c, s.now, offset);
        ASSERT_TRUE (anchor);
        const auto change = leader.step (&c, anchor, s.session);
        EXPECT_EQ (change.lead, s.lead);

        if (change.lead)
            EXPECT_DOUBLE_EQ (change.tempo, 120.0);
    }

    // after a reset the same beat is compared again
    leader.reset();
    auto c = clock;
    c.lastObservation = 10.61;
    EXPECT_TRUE (leader.step (&c, LinkLeader::anchorFor (c, 10.61, offset), changed).lead);
}

// A stop is passed on only by a leader that has led before, so a deck that never took the session
// over cannot halt other peers.
TEST (LinkLeader, LeavesTheSessionAloneWithoutADeckOrALockAndStopsItOnceWhenTheDeckStops)
{
    const LinkSessionView playing { 100.0, 1.3, true };
    const auto locked = clockAt (120, 10.0, 1, 10.2);
    const auto unlocked = clockAt (120, 10.0, 1, 10.2, false);
    const auto stopped = clockAt (120, 10.0, 1, 10.2, false, false);

    {
        SCOPED_TRACE ("no deck selected");
        LinkLeader leader;
        EXPECT_FALSE (leader.step (nullptr, std::nullopt, playing).any());
        EXPECT_FALSE (leader.step (nullptr, std::nullopt, { 100.0, 1.3, false }).any());
    }
    {
        SCOPED_TRACE ("a clock that never locked");
        LinkLeader leader;
        EXPECT_FALSE (leader.step (&unlocked, std::nullopt, playing).any());
        EXPECT_FALSE (leader.step (&stopped, std::nullopt, playing).any()); // it never led: a stopped deck stops nothing
    }
    {
        SCOPED_TRACE ("led, then the lock lost during a tempo change, then a stop");
        LinkLeader leader;
        EXPECT_TRUE (leader.step (&locked, LinkLeader::anchorFor (locked, 10.2, offset), playing).lead);
        // Losing the lock while the deck plays changes nothing in the session, but the leader
        // still remembers having led, which is why the stop that follows takes effect.
        EXPECT_FALSE (leader.step (&unlocked, std::nullopt, playing).any());
        const auto stop = leader.step (&stopped, std::nullopt, playing);
        EXPECT_TRUE (stop.setPlaying);
        EXPECT_FALSE (stop.playing);
        // Stopping carries no tempo or beat: there is no anchor to write from, and the session's
        // timeline stays as it was.
        EXPECT_FALSE (stop.lead);
        EXPECT_FALSE (leader.step (&stopped, std::nullopt, playing).any()); // once: another peer may start it again
    }
}
