/*
 * These tests check DeckTimeline, which works out position, beat number, rate and pitch at a time
 * t from a start state and a list of events. Some compare it with tables worked by hand. Others
 * run the shared scenarios and hold its answers against each other: the beats listed by
 * beatsBetween must match the beat number sent in datagrams, and the rate added up over time must
 * lead to the position. The last ones cover the change to a new track, the pitch field sent and
 * the parsing of event options.
 */
#include "DeckTimeline.h"
#include "Datagrams.h"
#include "TrackSynth.h"
#include "protocol/RecordDecoding.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Kind = TimelineEvent::Kind;

// These four helpers fill TimelineEvent in the order kind, at, seconds, value, with 0 for a
// duration the event does not have. The value is a percentage for tempo events and a track
// position in seconds for a seek.
TimelineEvent change (double at, double percent) { return { Kind::tempoChange, at, 0.0, percent }; }
TimelineEvent ramp (double at, double seconds, double percent) { return { Kind::tempoRamp, at, seconds, percent }; }
TimelineEvent pause (double at, double seconds) { return { Kind::pause, at, seconds, 0.0 }; }
TimelineEvent seek (double at, double position) { return { Kind::seek, at, 0.0, position }; }

// The start of a deck and what happens to it, from which timeline() builds a new DeckTimeline at
// each call. Lengths and positions are in seconds, the pitch in percent.
struct Scenario
{
    const char* name;
    double bpm, length, startPosition, startPitch;
    std::vector<TimelineEvent> events;

    DeckTimeline timeline() const { return DeckTimeline (bpm, length, startPosition, startPitch, events); }
};

// Each kind of event alone and in combination, with tempos and lengths that divide unevenly.
const Scenario scenarios[] = {
    { "steady", 124.0, 212.0, 30.0, 0.0, {} },
    { "pitch up", 128.0, 198.0, 0.0, 8.0, {} },
    { "pitch down far", 118.0, 245.0, 75.0, -60.0, {} },
    { "tempo changes", 126.0, 231.0, 0.0, 0.0, { change (3.3, 12.5), change (9.1, -7.0) } },
    { "ramp up", 120.0, 240.0, 0.0, 0.0, { ramp (10.0, 10.0, 20.0) } },
    { "ramp down", 132.0, 187.0, 5.0, 8.0, { ramp (2.7, 7.3, -30.0) } },
    { "ramps upon ramps", 120.0, 240.0, 0.0, 0.0, { ramp (1.0, 4.0, 20.0), ramp (3.0, 2.0, -10.0), ramp (8.0, 1.0, 5.0) } },
    { "ramp cut short", 122.0, 264.0, 0.0, 0.0, { ramp (1.0, 10.0, 50.0), change (6.0, 3.0) } },
    { "ramp during a pause", 120.0, 240.0, 0.0, 0.0, { pause (4.0, 5.0), ramp (5.0, 2.0, 25.0) } },
    { "pauses", 124.0, 212.0, 0.0, 0.0, { pause (5.2, 3.0), pause (12.0, 0.7), pause (12.3, 1.0) } },
    { "seeks", 120.0, 240.0, 0.0, 0.0, { seek (10.2, 100.3), seek (14.0, 100.0), seek (18.0, 3.0) } },
    { "seek while paused", 126.0, 231.0, 0.0, 0.0, { pause (2.0, 4.0), seek (3.0, 50.123) } },
    { "wraps at the end", 120.0, 10.0, 9.0, 0.0, {} },
    { "wraps during a ramp", 128.0, 7.25, 3.0, 0.0, { ramp (0.5, 6.0, 60.0) } },
    { "everything", 124.0, 212.0, 200.0, -5.0, { ramp (1.0, 4.0, 15.0), pause (6.5, 1.5), seek (9.0, 211.5), change (11.0, -20.0), pause (13.0, 0.25), ramp (14.0, 3.0, 0.0) } },
};
// The last event in the table ends at 20 s (the ramp up), so each scenario also plays on for at
// least 5 s after its events. A later event needs a larger value here.
constexpr double scenarioSeconds = 25.0;

// The lower end of a range is excluded, so starting at -1 puts time 0 inside it. A deck that
// starts on a beat still has none listed there, as BeatTimes checks.
std::vector<TimelineBeat> allBeats (const DeckTimeline& timeline)
{
    return timeline.beatsBetween (-1.0, scenarioSeconds);
}

// Counts back within 1 to 4: for 3 it gives (3 + 2) % 4 + 1 = 2, and for 1 it gives 4. Adding 2
// instead of subtracting keeps the remainder from going negative.
int numberBefore (int number) { return (number + 2) % 4 + 1; }

/** The beat number a datagram at t carries, read back as the viewer reads it. */
int32_t beatInDatagram (const DeckTimeline& timeline, double t)
{
    const auto bytes = simDatagrams::deckState (deckStateAt (timeline, 1, t, BpmField::base));
    // New slots for each call, so a datagram that was refused cannot pass with the beat of an
    // earlier one.
    DeckSlots decks;
    MetaSlots metas;
    // An EXPECT, because ASSERT returns without a value and cannot be used in a function that
    // returns one.
    EXPECT_TRUE (storeRecordDatagram (bytes.data(), bytes.size(), decks, metas));
    return decks.copy (0).beat;
}
} // namespace

// The expected values come from the plain formula: start plus elapsed time, wrapped at the track's
// length, with the beat taken from the whole number of beats in that position.
TEST (DeckTimeline, WithoutEventsItIsTodaysFormula)
{
    // the two decks' first tracks where they start, and a track change from 0
    for (int index = 0; index < 6; ++index)
    {
        const auto track = makeTrack (index, 1);
        for (const auto start : { 0.0, 30.0, 75.0 })
        {
            SCOPED_TRACE (track.title + " from " + std::to_string (start));
            const DeckTimeline timeline (track.bpm, track.lengthSeconds, start);

            for (int i = 0; i < 1500; ++i)
            {
                // The uneven step spreads the samples over all parts of a beat. The last one is at
                // about 560 s, so a track of 212 s would wrap twice.
                const auto t = i * 0.3737;
                const auto position = std::fmod (start + t, track.lengthSeconds);
                const auto beats = position * track.bpm / 60.0;
                // Just before the fourth beat, 3.9999999 gives number 4, while 4.0 gives number 1.
                // A difference in the last digit would therefore fail the comparison of beats
                // although the positions agree.
                if (std::abs (beats - std::round (beats)) < 1e-6)
                    continue; // on a beat, where two roundings may differ

                EXPECT_NEAR (timeline.position (t), position, 1e-9) << "t " << t;
                EXPECT_EQ (timeline.beat (t), (int) std::floor (beats) % 4 + 1) << "t " << t;
                EXPECT_EQ (timeline.bpmField (t, BpmField::base), track.bpm);
                // Base and effective tempo are equal here only because the pitch is 0.
                EXPECT_EQ (timeline.bpmField (t, BpmField::effective), track.bpm);
                EXPECT_TRUE (timeline.isPlaying (t));
            }
        }
    }
}

TEST (DeckTimeline, StateAtGivenTimes)
{
    struct Check
    {
        double t, position;
        int beat;
        bool playing;
        double rate;
    };
    // During a ramp the rate moves evenly, so the distance is the time multiplied by the mean of
    // the rates at both ends. For the ramp cutting into a ramp, the first 2 s go from 1.0 to 1.1
    // and cover 2.1 s of track. The next second goes from 1.1 to 1.05 and covers 1.075, which
    // makes 3.175 at t = 3.
    struct Case
    {
        const char* name;
        DeckTimeline timeline;
        std::vector<Check> checks;
    };

    // 120 BPM: a beat every 0.5 s of track, so beat = floor (2 * position) % 4 + 1
    const Case cases[] = {
        { "pitch +8", DeckTimeline (120.0, 240.0, 0.0, 8.0), { { 10.0, 10.8, 2, true, 1.08 }, { 50.1, 54.108, 1, true, 1.08 } } },
        { "pitch -20", DeckTimeline (120.0, 240.0, 0.0, -20.0), { { 10.1, 8.08, 1, true, 0.8 } } },
        { "tempo change", DeckTimeline (120.0, 240.0, 0.0, 0.0, { change (10.0, 10.0) }), { { 5.1, 5.1, 3, true, 1.0 }, { 20.2, 21.22, 3, true, 1.1 } } },
        { "ramp 0 to +20 over 10 s from 10 s",
          DeckTimeline (120.0, 240.0, 0.0, 0.0, { ramp (10.0, 10.0, 20.0) }),
          { { 15.0, 15.25, 3, true, 1.1 }, { 25.1, 27.12, 3, true, 1.2 } } },
        // a ramp starts from the pitch of its moment: a ramp's end, or part-way through one
        { "ramp after a ramp", DeckTimeline (120.0, 240.0, 0.0, 0.0, { ramp (0.0, 2.0, 10.0), ramp (4.0, 2.0, -10.0) }), { { 4.5, 4.8375, 2, true, 1.05 } } },
        { "ramp cutting into a ramp", DeckTimeline (120.0, 240.0, 0.0, 0.0, { ramp (0.0, 4.0, 20.0), ramp (2.0, 2.0, 0.0) }), { { 3.0, 3.175, 3, true, 1.05 } } },
        { "pause 5 s to 8 s", DeckTimeline (120.0, 240.0, 0.0, 0.0, { pause (5.0, 3.0) }), { { 6.0, 5.0, 3, false, 1.0 }, { 7.99, 5.0, 3, false, 1.0 }, { 9.1, 6.1, 1, true, 1.0 } } },
        { "paused at +10", DeckTimeline (120.0, 240.0, 0.0, 10.0, { pause (2.0, 1.0) }), { { 2.5, 2.2, 1, false, 1.1 } } },
        { "seek at 10 s", DeckTimeline (120.0, 240.0, 0.0, 0.0, { seek (10.0, 100.3) }), { { 9.9, 9.9, 4, true, 1.0 }, { 10.0, 100.3, 1, true, 1.0 }, { 10.5, 100.8, 2, true, 1.0 } } },
        { "seek past the end wraps", DeckTimeline (120.0, 240.0, 0.0, 0.0, { seek (1.0, 250.2) }), { { 1.0, 10.2, 1, true, 1.0 } } },
        { "end of the track", DeckTimeline (120.0, 10.0, 9.0), { { 0.7, 9.7, 4, true, 1.0 }, { 1.0, 0.0, 1, true, 1.0 }, { 1.6, 0.6, 2, true, 1.0 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        for (const auto& check : c.checks)
        {
            SCOPED_TRACE ("t " + std::to_string (check.t));
            // The tolerance takes up rounding only; a millisecond of error would be a million
            // times too large.
            EXPECT_NEAR (c.timeline.position (check.t), check.position, 1e-9);
            EXPECT_EQ (c.timeline.beat (check.t), check.beat);
            EXPECT_EQ (c.timeline.isPlaying (check.t), check.playing);
            // The rate is that of the pitch, not of the movement: a deck paused at +10 still
            // reports 1.1, and so an effective tempo of 132. Use isPlaying to learn whether the
            // position moves.
            EXPECT_NEAR (c.timeline.rate (check.t), check.rate, 1e-12);
            EXPECT_NEAR (c.timeline.bpmField (check.t, BpmField::effective), 120.0 * check.rate, 1e-9);
            EXPECT_EQ (c.timeline.bpmField (check.t, BpmField::base), 120.0);
        }
    }
}

// Lists the beats expected in a range as pairs of time and number. Jumps are the hard part:
// landing on a beat does not count, but the next beat reached by playing does.
TEST (DeckTimeline, BeatTimes)
{
    struct Case
    {
        const char* name;
        DeckTimeline timeline;
        double from, to;
        std::vector<TimelineBeat> beats;
    };

    // For the seek to 100.3 at 10.2 s, the next beat of the track is at 100.5, so it sounds 0.2 s
    // later, at 10.4. It is beat 201 of the track counted from 0, and 201 % 4 + 1 = 2. For the
    // pause at 5.2 s, the beat at 5.5 is still 0.3 s away when playing resumes at 8.2, which gives
    // 8.5.
    const Case cases[] = {
        // at +25% a beat of 0.5 s of track takes 0.4 s; the beat at 10 s is the change's own
        { "tempo change", DeckTimeline (120.0, 240.0, 0.0, 0.0, { change (10.0, 25.0) }), 9.2, 11.0, { { 9.5, 4 }, { 10.0, 1 }, { 10.4, 2 }, { 10.8, 3 } } },
        // the beat the pause starts on sounds once; none while it lasts
        { "pause on a beat", DeckTimeline (120.0, 240.0, 0.0, 0.0, { pause (5.0, 3.0) }), 4.2, 9.2, { { 4.5, 2 }, { 5.0, 3 }, { 8.5, 4 }, { 9.0, 1 } } },
        { "pause between beats", DeckTimeline (120.0, 240.0, 0.0, 0.0, { pause (5.2, 3.0) }), 4.2, 9.2, { { 4.5, 2 }, { 5.0, 3 }, { 8.5, 4 }, { 9.0, 1 } } },
        { "nothing while paused", DeckTimeline (120.0, 240.0, 0.0, 0.0, { pause (5.0, 3.0) }), 5.0, 8.0, {} },
        // a seek is no beat, not even onto one
        { "seek", DeckTimeline (120.0, 240.0, 0.0, 0.0, { seek (10.2, 100.3) }), 9.2, 11.0, { { 9.5, 4 }, { 10.0, 1 }, { 10.4, 2 }, { 10.9, 3 } } },
        { "seek onto a beat", DeckTimeline (120.0, 240.0, 0.0, 0.0, { seek (10.2, 100.0) }), 9.2, 11.0, { { 9.5, 4 }, { 10.0, 1 }, { 10.7, 2 } } },
        // 1.4285714285714284 / (60 / 126) rounds to just below 3, yet it is beat 3's position
        { "seek onto a beat that divides low", DeckTimeline (126.0, 231.0, 0.0, 0.0, { seek (2.0, 1.4285714285714284) }), 1.8, 2.5, { { 4.0 * 60.0 / 126.0, 1 }, { 2.0 + 60.0 / 126.0, 1 } } },
        { "start on a beat that divides low", DeckTimeline (126.0, 231.0, 1.4285714285714284), -1.0, 0.4, {} },
        // nor is the jump from the end of the track to its start
        { "end of the track", DeckTimeline (120.0, 10.0, 9.0), 0.0, 1.9, { { 0.5, 4 }, { 1.5, 2 } } },
        { "from excludes, to includes", DeckTimeline (120.0, 240.0), 0.5, 1.5, { { 1.0, 3 }, { 1.5, 4 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto beats = c.timeline.beatsBetween (c.from, c.to);
        // Stops the test on a different count, since the loop below indexes both lists by the same
        // i.
        ASSERT_EQ (beats.size(), c.beats.size());
        for (std::size_t i = 0; i < beats.size(); ++i)
        {
            EXPECT_NEAR (beats[i].time, c.beats[i].time, 1e-9) << "beat " << i;
            EXPECT_EQ (beats[i].number, c.beats[i].number) << "beat " << i;
        }
    }
}

// Ties the two views of a beat together: its listed time must be the very first moment at which a
// datagram carries the new number.
TEST (DeckTimeline, EachBeatIsWhereTheSentBeatNumberChanges)
{
    for (const auto& s : scenarios)
    {
        SCOPED_TRACE (s.name);
        const auto timeline = s.timeline();
        const auto beats = allBeats (timeline);
        // Without this, a timeline that listed no beats would pass, as the loop would have nothing
        // to check.
        ASSERT_GT (beats.size(), 5u);

        for (const auto& b : beats)
        {
            // The largest double below the beat's time. The number has to change between two
            // neighbouring doubles, so beatsBetween and beat() may not differ by even one
            // rounding.
            const auto before = std::nextafter (b.time, 0.0);
            ASSERT_EQ (beatInDatagram (timeline, b.time), b.number) << "at " << b.time;
            // Holds after a seek too: the deck lands between beats or on one, and the next listed
            // beat follows the number it landed with.
            ASSERT_EQ (beatInDatagram (timeline, before), numberBefore (b.number)) << "just before " << b.time;
        }
    }
}

// The reverse of the test above: it steps through the scenario and requires that the number stays
// the same wherever no beat is listed.
TEST (DeckTimeline, TheBeatNumberChangesOnlyAtBeatsAndJumps)
{
    for (const auto& s : scenarios)
    {
        SCOPED_TRACE (s.name);
        const auto timeline = s.timeline();
        const auto beats = allBeats (timeline);
        // Kept across the steps, so the list is walked once. This relies on the beats being in
        // order of time.
        std::size_t next = 0;
        const double step = 0.001;

        for (int i = 0; i < (int) (scenarioSeconds / step); ++i)
        {
            // Both ends are computed by multiplication, so the end of one step is exactly the
            // start of the next. No beat can fall between two steps or into both.
            const auto t0 = i * step, t1 = (i + 1) * step;
            std::size_t logged = 0;
            for (; next < beats.size() && beats[next].time <= t1; ++next)
                if (beats[next].time > t0)
                    ++logged;

            // a jump moves the position other than by playing at the rate
            const auto moved = timeline.position (t1) - timeline.position (t0);
            // Playing at the highest pitch that parsePitch accepts, +100%, moves 0.002 s in a
            // step, so anything beyond that is a seek forward. Seeks back and the wrap at the
            // track's end give a negative value.
            const auto jumped = moved < 0.0 || moved > step * 2.0 + 1e-12;

            if (! jumped)
            {
                // One beat at most is expected in a step: the fastest scenario, 128 BPM at +60%,
                // has beats about 0.29 s apart. Steps with a jump are left out because there the
                // number may change without a beat.
                EXPECT_EQ (logged, timeline.beat (t1) != timeline.beat (t0) ? 1u : 0u) << "between " << t0 << " and " << t1;
            }
        }
    }
}

// Checks beats by a second route that uses only rate and isPlaying to move forward, then compares
// where it arrives with the grid of the track and with position().
TEST (DeckTimeline, BeatsFallOnTheBeatsOfTheTrackWhereTheRateIntegrates)
{
    for (const auto& s : scenarios)
    {
        SCOPED_TRACE (s.name);
        const auto timeline = s.timeline();
        const auto beatSeconds = 60.0 / s.bpm;

        // The position integrated from the rate, step by step (exact for a rate that changes
        // evenly between steps: events are on whole milliseconds), is where each beat is.
        const double step = 0.001;
        // Both are carried from one beat to the next, so the integral runs through the whole
        // scenario instead of starting again at each beat.
        double integral = s.startPosition, t = 0.0;
        for (const auto& b : allBeats (timeline))
        {
            // Takes the whole steps that fit before the beat. What is left, up to one step, is
            // added separately below.
            for (; t + step <= b.time; t += step)
            {
                // The timeline's own position, used to notice jumps. A difference of nearly the
                // whole length is no jump: on a 10 s track, 9.9999999 and 0.0 are the same place
                // on either side of the wrap.
                const auto position = timeline.position (t + step);
                // Asks in the middle of the step, because a pause begins and ends on step
                // boundaries. At a boundary itself, rounding in t could give the state of either
                // side.
                const auto mid = t + step / 2.0;
                // A paused deck keeps a rate above 0, so without the question to isPlaying the
                // integral would run on through the pause. The mean of the two rates is exact
                // while the rate is constant or ramps evenly.
                integral = timeline.isPlaying (mid) ? integral + step * (timeline.rate (t) + timeline.rate (t + step)) / 2.0 : integral;

                // after a jump the integral starts from where the deck landed
                if (std::abs (std::fmod (integral, s.length) - position) > 1e-6 && std::abs (std::fmod (integral, s.length) - position) < s.length - 1e-6)
                    integral = position;
            }

            const auto partial = b.time - t;
            // Wrapped like the position, so that a beat after the end of the track is compared
            // from the track's start.
            const auto atBeat = std::fmod (integral + partial * (timeline.rate (t) + timeline.rate (b.time)) / 2.0, s.length);
            const auto beatsIn = atBeat / beatSeconds;
            // A position on a beat is a whole number of beats: at 120 BPM, 9.5 s is 19 beats. The
            // number checked below is then 19 % 4 + 1 = 4.
            EXPECT_NEAR (beatsIn, std::round (beatsIn), 1e-7) << "beat at " << b.time;
            EXPECT_NEAR (timeline.position (b.time), atBeat, 1e-7) << "beat at " << b.time;
            EXPECT_EQ ((int) std::lround (beatsIn) % 4 + 1, b.number) << "beat at " << b.time;
        }
    }
}

// Asking in many small ranges has to give the same list as asking once, with no beat lost or
// doubled where two ranges meet.
TEST (DeckTimeline, BeatRangesSplitAnywhereGiveEachBeatOnce)
{
    std::mt19937 random (3);
    for (const auto& s : scenarios)
    {
        SCOPED_TRACE (s.name);
        const auto timeline = s.timeline();
        const auto whole = allBeats (timeline);

        // the sender logs beats tick by tick, at uneven times
        std::vector<TimelineBeat> pieced;
        // The first range runs from -1 to 0, and the following ones are up to 0.05 s long. The
        // increment sets from to the old end before moving the end, so a beat on the border is
        // included in one range and excluded from the next. The last range is cut at
        // scenarioSeconds, which ends the loop.
        for (double from = -1.0, to = 0.0; from < scenarioSeconds; from = to, to = std::min (scenarioSeconds, to + std::uniform_real_distribution<double> (0.0, 0.05) (random)))
            for (const auto& b : timeline.beatsBetween (from, to))
                pieced.push_back (b);

        ASSERT_EQ (pieced.size(), whole.size());
        for (std::size_t i = 0; i < whole.size(); ++i)
        {
            // Exact equality: the time of a beat may not depend on the range it was asked for.
            EXPECT_EQ (pieced[i].time, whole[i].time);
            EXPECT_EQ (pieced[i].number, whole[i].number);
        }
    }
}

TEST (DeckTimeline, ANewTrackStartsAtZeroAtThePitchOfTheMomentWithoutEvents)
{
    // The pitch is 8 up to 10 s, climbs to 20 by 20 s and stays there. At 15 s it is half-way, so
    // 14.
    const DeckTimeline old (124.0, 212.0, 30.0, 8.0, { ramp (10.0, 10.0, 20.0), pause (25.0, 5.0), seek (40.0, 3.0) });
    struct Case
    {
        double changeAt, pitch;
    };
    const Case cases[] = {
        { 5.0, 8.0 },   // before any event
        { 15.0, 14.0 }, // half-way through the ramp
        { 27.0, 20.0 }, // paused: the new track plays
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.changeAt);
        // Time on the new timeline counts from the change, so its 0 is the old one's changeAt.
        const auto fresh = old.withNewTrack (c.changeAt, 118.0, 245.0);
        EXPECT_EQ (fresh.bpm(), 118.0);
        EXPECT_EQ (fresh.lengthSeconds(), 245.0);
        EXPECT_EQ (fresh.position (0.0), 0.0);
        EXPECT_EQ (fresh.beat (0.0), 1);

        // none of the old events comes due: it plays on evenly
        const auto rate = 1.0 + c.pitch / 100.0;
        // The times reach past the last old event, the seek at 40 s, on the old clock and on the
        // new one. The furthest position is 45 * 1.2 = 54 s, well within the 245 s track, so no
        // wrap is needed in the formula.
        for (const auto t : { 0.5, 10.0, 13.0, 20.0, 30.0, 45.0 })
        {
            EXPECT_NEAR (fresh.pitch (t), c.pitch, 1e-9) << "t " << t;
            EXPECT_TRUE (fresh.isPlaying (t)) << "t " << t;
            EXPECT_NEAR (fresh.position (t), t * rate, 1e-9) << "t " << t;
        }
    }
}

// A deck with a default timeline sends a fixed pitch, 0 for deck 1 and 1.5 for deck 2. Once a
// timeline has a pitch or a tempo event, its own pitch is sent even when that is 0, so a current
// pitch of 0 is not enough to choose the fixed value.
TEST (DeckTimeline, PitchFieldOfTheDatagram)
{
    struct Case
    {
        const char* name;
        DeckTimeline timeline;
        int deck;
        double t, pitch;
    };
    const Case cases[] = {
        { "deck 1 as always", DeckTimeline(), 1, 3.0, 0.0 },
        { "deck 2 as always", DeckTimeline(), 2, 3.0, 1.5 },
        { "a deck with a pitch", DeckTimeline (120.0, 240.0, 0.0, -4.0), 2, 3.0, -4.0 },
        { "back at 0 after a change", DeckTimeline (120.0, 240.0, 0.0, -4.0, { change (1.0, 0.0) }), 2, 3.0, 0.0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (deckStateAt (c.timeline, c.deck, c.t, BpmField::base).pitch, c.pitch) << c.name;
}

// Option text is a list of numbers separated by colons: time and value, with the duration between
// them for a ramp, and time and duration for a pause.
TEST (DeckTimeline, OptionValues)
{
    struct Case
    {
        Kind kind;
        const char* text;
        bool accepted;
        // Left empty for refused text, where it is not compared.
        TimelineEvent event;
    };
    // The limits are tested on both sides: -99 and +100 pass, -100 and 100.5 do not. At -100% the
    // rate would be 0 and the next beat would never come. The nan case matters because NaN
    // compares false with everything, so a check such as at < 0 alone would let it through.
    const Case cases[] = {
        { Kind::tempoChange, "10:8", true, change (10.0, 8.0) },
        { Kind::tempoChange, "0.5:-99", true, change (0.5, -99.0) },
        { Kind::tempoChange, "0:+100", true, change (0.0, 100.0) },
        { Kind::tempoRamp, "2.5:4:-12.5", true, ramp (2.5, 4.0, -12.5) },
        { Kind::pause, "7:1.25", true, pause (7.0, 1.25) },
        { Kind::seek, "3:120.5", true, seek (3.0, 120.5) },
        { Kind::tempoChange, "10", false, {} },
        { Kind::tempoChange, "10:8:1", false, {} },
        { Kind::tempoChange, "10:", false, {} },
        { Kind::tempoChange, "ten:8", false, {} },
        { Kind::tempoChange, "10:8%", false, {} },
        { Kind::tempoChange, "10:-100", false, {} },
        { Kind::tempoChange, "10:100.5", false, {} },
        { Kind::tempoChange, "-1:5", false, {} },
        { Kind::tempoChange, "nan:5", false, {} },
        { Kind::tempoChange, "inf:5", false, {} },
        { Kind::tempoChange, " 10:8", false, {} },
        { Kind::tempoRamp, "2:0:5", false, {} },
        { Kind::tempoRamp, "2:5", false, {} },
        { Kind::pause, "7:0", false, {} },
        { Kind::pause, "7:-1", false, {} },
        { Kind::seek, "3:-0.5", false, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        TimelineEvent e;
        // The return value describes the problem and is empty on success; the event itself comes
        // back through e.
        const auto problem = parseTimelineEvent (c.kind, c.text, e);
        EXPECT_EQ (problem.empty(), c.accepted) << problem;
        // The event is looked at only after success, so the parser may leave anything in e when it
        // refuses.
        if (c.accepted)
        {
            EXPECT_EQ (e.kind, c.event.kind);
            EXPECT_EQ (e.at, c.event.at);
            EXPECT_EQ (e.seconds, c.event.seconds);
            EXPECT_EQ (e.value, c.event.value);
        }
    }

    struct PitchCase
    {
        const char* text;
        bool accepted;
    };
    // The whole text has to be a number: 8x has something left over, and a lone + has no digits.
    // The pitch limits are the same as for tempo events.
    for (const auto& c : std::vector<PitchCase> { { "8", true }, { "-99", true }, { "100", true }, { "+2.5", true }, { "-100", false }, { "", false }, { "8x", false }, { "+", false } })
    {
        double pitch = 0.0;
        EXPECT_EQ (parsePitch (c.text, pitch).empty(), c.accepted) << c.text;
    }
}
