/*
 * Checks how a TrackScale turns normalised deck positions into seconds, learning the units of the
 * optional Position, Length and BPM hints as datagrams arrive. Stream synthesises the datagrams of
 * a playing deck, a per-case callback writes the hints, and feed() passes them in order to one
 * TrackScale and tallies what its readings report. The scale keeps state between readings, so
 * datagram times have to run on from one stream to the next. The last test drops the synthetic
 * deck and sends extreme values instead.
 */
#include "beatclock/TrackScale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace
{
/** A sender's fields for a deck at `rate` through a 300 s track at 123 BPM, `seconds` long
    at 30 Hz; `field` writes the hints of each datagram from the true position (seconds). */
struct Stream
{
    double rate = 1.0;
    double seconds = 10.0;
    double trackSeconds = 300.0;
    // Drives only the beat number below; a BPM hint reaches the datagram only if `field` writes
    // one.
    double bpm = 123.0;
    std::function<void (DeckObservation&, double position)> field;

    std::vector<DeckObservation> datagrams (double start = 1000.0, double from = 40.0) const
    {
        std::vector<DeckObservation> out;

        for (int k = 0; k < (int) (seconds * 30.0); ++k)
        {
            // Taken from the index rather than summed, so rounding does not build up: 10 s gives
            // 300 datagrams, the last at 299 / 30 = 9.967 s.
            const auto t = k / 30.0;
            const auto position = from + rate * t;
            DeckObservation o;
            o.time = start + t;
            o.normalizedPosition = position / trackSeconds;
            // The beat follows the track position, not the clock, so a faster deck also counts
            // faster. At 40 s and 123 BPM, 40 * 123 / 60 = 82 beats, 82 % 4 = 2, so beat 3 of 1 to
            // 4.
            o.beat = (int32_t) ((int64_t) std::floor (position * bpm / 60.0) % 4) + 1;

            // Calling an empty std::function throws; without a callback the hints keep their
            // defaults.
            if (field)
                field (o, position);

            out.push_back (o);
        }

        return out;
    }
};

struct Fed
{
    unsigned reportedOnce = 0;
    int reports = 0;
    int rescales = 0;
    TrackScale::Reading last;
};

// Takes the scale by reference, so what it learned carries over to the next call; the track-change
// test relies on that.
Fed feed (TrackScale& scale, const std::vector<DeckObservation>& datagrams)
{
    Fed fed;

    for (const auto& o : datagrams)
    {
        fed.last = scale.read (o);
        // Counts datagrams that report something, not hints: two bits set in one reading add one
        // here, while reportedOnce collects both.
        fed.reports += fed.last.newlyIgnored != 0 ? 1 : 0;
        fed.reportedOnce |= fed.last.newlyIgnored;
        fed.rescales += fed.last.rescaled ? 1 : 0;
    }

    return fed;
}
} // namespace

TEST (TrackScale, LearnsEachFieldsUnitFromHowItMovesOrIgnoresItOnce)
{
    using Field = std::function<void (DeckObservation&, double)>;

    struct Case
    {
        const char* what;
        double rate;
        Field field;
        double positionUnit, lengthUnit, bpmUnit; // learned; 0: none
        double secondsPerTrack;                   // 300, or as if played at normal speed
        // Relative tolerance: 0.01 of 300 s allows 3 s where only the beats can give the scale,
        // 1e-9 where a Length settles it.
        double within;                            // share
        unsigned ignored;
    };

    // Builds a callback from the factors per second and per BPM; a factor of 0 sends 0, for which
    // the table expects no unit and no ignored hint. The inner lambda must capture by value, as it
    // outlives these parameters.
    const auto sent = [] (double posUnit, double lenUnit, double bpmTimes) {
        return [=] (DeckObservation& o, double position) {
            o.position = position * posUnit;
            o.length = 300.0 * lenUnit;
            o.bpm = 123.0 * bpmTimes;
        };
    };

    constexpr auto P = TrackScale::positionHint;
    constexpr auto L = TrackScale::lengthHint;
    constexpr auto B = TrackScale::bpmHint;

    const std::vector<Case> cases {
        // clang-format off
        { "seconds",                       1.0,   sent (1, 1, 1),         1,     1,     1,   300.0,       1e-9, 0 },
        { "milliseconds at +8 %",          1.08,  sent (1000, 1000, 1),   1000,  1000,  1,   300.0,       1e-9, 0 },
        { "samples at +2.5 %",             1.025, sent (44100, 44100, 1), 44100, 44100, 1,   300.0,       1e-9, 0 },
        { "samples at 48 kHz, -2 %",       0.98,  sent (48000, 48000, 1), 48000, 48000, 1,   300.0,       1e-9, 0 },
        { "Length in ms, Position in s",   1.0,   sent (1, 1000, 1),      1,     1000,  1,   300.0,       1e-9, 0 },
        { "no Position, Length in ms",     1.025, sent (0, 1000, 1),      0,     1000,  1,   300.0,       1e-9, 0 },
        { "BPM in hundredths",             1.0,   sent (1, 1, 100),       1,     1,     100, 300.0,       1e-9, 0 },
        { "nothing but the position",      1.0,   sent (0, 0, 0),         0,     0,     0,   300.0,       0.01, 0 },
        { "nothing, at +5 %",              1.05,  sent (0, 0, 0),         0,     0,     0,   300.0 / 1.05, 0.01, 0 },
        { "Position stands still",         1.0,   [] (DeckObservation& o, double) { o.position = 12.5; o.length = 300.0; },
                                                                          0,     1,     0,   300.0,       1e-9, P },
        { "Position counts beats",         1.0,   [] (DeckObservation& o, double p) { o.position = p * 123.0 / 60.0; },
                                                                          0,     0,     0,   300.0,       0.01, P },
        { "Position runs down",            1.0,   [] (DeckObservation& o, double p) { o.position = 300.0 - p; },
                                                                          0,     0,     0,   300.0,       0.01, P },
        { "Length of another track",       1.0,   [] (DeckObservation& o, double p) { o.position = p; o.length = 450.0; },
                                                                          1,     0,     0,   300.0,       1e-6, L },
        { "BPM no tempo bears out",        1.0,   [] (DeckObservation& o, double p) { o.position = p; o.bpm = 7.0; },
                                                                          1,     0,     0,   300.0,       1e-6, B },
        // clang-format on
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Stream stream;
        stream.rate = c.rate;
        stream.field = c.field;
        // Fresh for each case, or units learned from the previous row would leak into this one.
        TrackScale scale;
        const auto fed = feed (scale, stream.datagrams());

        EXPECT_TRUE (fed.last.valid);
        // Going from no scale to the first one must not count as a rescale.
        EXPECT_EQ (fed.rescales, 0) << "one scale from the first stretch on";
        // Compared exactly: the unit has to come out as 1000 even at +8 %, where Position moves
        // 1080 per second, not as a measured ratio close to it.
        EXPECT_EQ (scale.positionUnit(), c.positionUnit);
        EXPECT_EQ (scale.lengthUnit(), c.lengthUnit);
        EXPECT_EQ (scale.bpmUnit(), c.bpmUnit);
        EXPECT_NEAR (scale.secondsPerTrack(), c.secondsPerTrack, c.within * c.secondsPerTrack);
        EXPECT_EQ (scale.ignoredHints(), c.ignored);
        EXPECT_EQ (fed.reportedOnce, c.ignored);
        // One report is enough because no row expects more than one hint to be ignored.
        EXPECT_EQ (fed.reports, c.ignored == 0 ? 0 : 1) << "each reported once";
        // The tempo is the track's own, not scaled by pitch: 123 at +8 % too, and 12300 / 100 =
        // 123 in the hundredths row. Without a learned unit it reads 0.
        EXPECT_NEAR (fed.last.bpm, (c.ignored & B) != 0 || c.bpmUnit == 0 ? 0.0 : 123.0, 1e-9);
    }
}

TEST (TrackScale, TheScaleChangesWithAnotherTrackOnlyAndNotBeforeItIsKnown)
{
    const auto seconds = [] (DeckObservation& o, double p) {
        o.position = p;
        o.length = 300.0;
        o.bpm = 123.0;
    };

    Stream stream;
    stream.field = seconds;
    TrackScale scale;

    // nothing is known before a stretch of play shows it
    auto datagrams = stream.datagrams();
    // A single datagram shows no movement, so no rate or unit can follow from it yet.
    const auto first = scale.read (datagrams[0]);
    EXPECT_FALSE (first.valid);

    for (size_t i = 1; i < datagrams.size(); ++i)
        scale.read (datagrams[i]);

    ASSERT_DOUBLE_EQ (scale.secondsPerTrack(), 300.0);

    // a seek in the same track, a pause and play again keep the scale
    auto seek = stream.datagrams (1011.0, 200.0);
    // The jump from about 50 s to 200 s is no play; taken as pace it would give a wrong track
    // length.
    EXPECT_EQ (feed (scale, seek).rescales, 0);
    auto paused = stream.datagrams (1022.0, 0.0);

    for (auto& o : paused)
        o.normalizedPosition = seek.back().normalizedPosition;

    EXPECT_EQ (feed (scale, paused).rescales, 0);
    // Resumes where the pause held: 300 * normalised position turns the held value back into
    // seconds, about 209.97.
    EXPECT_EQ (feed (scale, stream.datagrams (1033.0, 300.0 * seek.back().normalizedPosition)).rescales, 0);

    // another track: its Length tells at once
    Stream next;
    next.trackSeconds = 180.0;
    next.field = [] (DeckObservation& o, double p) {
        o.position = p;
        o.length = 180.0;
    };
    const auto loaded = next.datagrams (1044.0, 0.0);
    const auto fed = feed (scale, loaded);
    // Exactly one change, 300 to 180: a second would mean the scale wavered on the way.
    EXPECT_EQ (fed.rescales, 1);
    EXPECT_DOUBLE_EQ (scale.secondsPerTrack(), 180.0);
    EXPECT_NEAR (fed.last.position, loaded.back().normalizedPosition * 180.0, 1e-9);

    // no Length: Position's pace shows it after a moment of play
    TrackScale positionOnly;
    Stream a, b;
    // Both tracks send milliseconds and no Length. Position gains 1000 per second in each, but the
    // normalised position gains 1 / 300 in one and 1 / 200 in the other, which is all that tells
    // them apart.
    a.field = b.field = [] (DeckObservation& o, double p) { o.position = p * 1000.0; };
    b.trackSeconds = 200.0;
    feed (positionOnly, a.datagrams());
    ASSERT_NEAR (positionOnly.secondsPerTrack(), 300.0, 1e-6);
    const auto other = feed (positionOnly, b.datagrams (1011.0, 0.0));
    EXPECT_EQ (other.rescales, 1);
    EXPECT_NEAR (positionOnly.secondsPerTrack(), 200.0, 1e-6);
}

TEST (TrackScale, NonsenseNeverBreaksIt)
{
    TrackScale scale;
    const double odd[] = { 0.0, -1.0, 1.0e300, -1.0e300, std::nan (""), INFINITY, -INFINITY, 1.0e-300 };
    double t = 1000.0;

    for (int i = 0; i < 4000; ++i)
    {
        DeckObservation o;
        // Every 97th datagram is stamped 5 s in the past without moving `t`, so the clock steps
        // back and then carries on.
        o.time = (i % 97 == 0) ? t - 5.0 : (t += 1.0 / 30.0);
        o.normalizedPosition = (i % 5 == 0) ? odd[i % 8] : 0.1 + i * 1e-4;
        // The divisors 3, 7 and 11 hold each odd value for a different number of datagrams, so the
        // combinations of hints keep shifting.
        o.position = odd[(i / 3) % 8];
        o.length = odd[(i / 7) % 8];
        o.bpm = odd[(i / 11) % 8];
        // Runs 0 to 5, so it also covers 0 and 5, outside the 1 to 4 that Stream sends.
        o.beat = i % 6;
        const auto r = scale.read (o);

        // Position is checked only for a finite input, while the tempo below must be finite in
        // every reading, valid or not.
        if (r.valid && std::isfinite (o.normalizedPosition))
            EXPECT_TRUE (std::isfinite (r.position));

        EXPECT_TRUE (std::isfinite (r.bpm));
        // Also fails on NaN, since comparing NaN with 0.0 is false.
        EXPECT_GE (scale.secondsPerTrack(), 0.0);
    }
}
