#include "outputs/setlist/SetList.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
SetList::DeckSample track (uint64_t change, const char* title, bool playing, const char* artist = "A")
{
    SetList::DeckSample s;
    s.trackChange = change;
    s.title = title;
    s.artist = artist;
    s.album = "Al";
    s.bpm = 120.0;
    s.playing = playing;
    return s;
}

constexpr int64_t wallStart = 1797282185;

/** Feeds one deck's samples at monotonic times, with the wall clock moving alike; returns the
    times (monotonic) at which entries came, and what they were. */
struct DeckRun
{
    SetList list { 30.0 };
    std::vector<std::pair<double, PlayedTrack>> entries;

    void at (double t, int deck, const SetList::DeckSample& s)
    {
        if (auto e = list.update (deck, s, t, wallStart + (int64_t) t))
            entries.emplace_back (t, *e);
    }

    // samples every 0.5 s over [from, to)
    void span (double from, double to, int deck, const SetList::DeckSample& s)
    {
        for (auto t = from; t < to; t += 0.5)
            at (t, deck, s);
    }
};
} // namespace

TEST (SetList, PlayedTimeCountsOnlyWhilePlayingAndPausesDoNotResetIt)
{
    const struct
    {
        const char* what;
        // (start, end, playing) spans of one track on deck 1
        std::vector<std::tuple<double, double, bool>> spans;
        bool entered;
        double enteredAt;
    } rows[] = {
        { "plays 30 s straight", { { 0, 40, true } }, true, 30.0 },
        { "plays 29 s and stops", { { 0, 29, true }, { 29, 100, false } }, false, 0 },
        { "loaded for minutes, never played", { { 0, 300, false } }, false, 0 },
        { "20 s, a pause, 10 s more", { { 0, 20, true }, { 20, 80, false }, { 80, 100, true } }, true, 90.0 },
        { "many short bursts", { { 0, 10, true }, { 10, 12, false }, { 12, 22, true }, { 22, 24, false }, { 24, 40, true } }, true, 34.0 },
    };

    for (const auto& row : rows)
    {
        DeckRun run;

        for (const auto& [from, to, playing] : row.spans)
            run.span (from, to, 1, track (1, "T", playing));

        ASSERT_EQ (run.entries.size(), row.entered ? 1u : 0u) << row.what;

        if (row.entered)
        {
            EXPECT_NEAR (run.entries[0].first, row.enteredAt, 0.51) << row.what;
            const auto& e = run.entries[0].second;
            // playedAt is when it first started, not when it entered
            const auto firstPlay = std::get<0> (*std::find_if (row.spans.begin(), row.spans.end(), [] (auto& s) { return std::get<2> (s); }));
            EXPECT_EQ (e.playedAt, wallStart + (int64_t) firstPlay) << row.what;
            EXPECT_EQ (e.deck, 1);
            EXPECT_EQ (e.title, "T");
            EXPECT_EQ (e.artist, "A");
            EXPECT_EQ (e.album, "Al");
            EXPECT_EQ (e.bpm, 120.0);
        }
    }
}

// A reader with no newer sample (the deck's datagrams stopped) looks again at entersAt():
// then one more sample of the same state enters the track, and not before.
TEST (SetList, EntersAtIsWhenAPlayingTrackEntersWithNoNewerSample)
{
    constexpr auto never = std::numeric_limits<double>::infinity();
    DeckRun run;
    EXPECT_EQ (run.list.entersAt (1), never) << "no track";
    EXPECT_EQ (run.list.entersAt (3), never) << "no such deck";

    run.at (0.0, 1, track (1, "T", false));
    EXPECT_EQ (run.list.entersAt (1), never) << "loaded, standing";

    run.at (5.0, 1, track (1, "T", true));
    run.at (25.0, 1, track (1, "T", false)); // 20 s played
    EXPECT_EQ (run.list.entersAt (1), never) << "paused";

    run.at (80.0, 1, track (1, "T", true));
    ASSERT_DOUBLE_EQ (run.list.entersAt (1), 90.0);
    run.at (89.9, 1, track (1, "T", true));
    EXPECT_TRUE (run.entries.empty());
    ASSERT_DOUBLE_EQ (run.list.entersAt (1), 90.0);

    run.at (run.list.entersAt (1) + 1.0e-6, 1, track (1, "T", true));
    ASSERT_EQ (run.entries.size(), 1u);
    EXPECT_EQ (run.list.entersAt (1), never) << "in the list";
    EXPECT_EQ (run.list.entersAt (2), never) << "the other deck";
}

TEST (SetList, ReloadsAndTheSixtySecondRule)
{
    const struct
    {
        const char* what;
        double gap;        // seconds another track ("Other") is loaded between, not played
        const char* title; // of the reload
        const char* artist;
        int entries;
    } rows[] = {
        // 20 s, another track for `gap` seconds, then 20 s more of the reload
        { "back after 5 s: one entry", 5.0, "T", "A", 1 },
        { "back after 59 s: one entry", 59.0, "T", "A", 1 },
        { "back after 61 s: a new track that has played 20 s", 61.0, "T", "A", 0 },
        { "another title after 5 s: a new track", 5.0, "U", "A", 0 },
        { "same title, another artist: a new track", 5.0, "T", "B", 0 },
    };

    for (const auto& row : rows)
    {
        DeckRun run;
        run.span (0, 20, 1, track (1, "T", true));
        run.span (20, 20 + row.gap, 1, track (2, "Other", false));
        const auto reload = 20 + row.gap;
        run.span (reload, reload + 20, 1, track (3, row.title, true, row.artist));
        run.span (reload + 20, reload + 30, 1, track (3, row.title, false, row.artist));
        EXPECT_EQ ((int) run.entries.size(), row.entries) << row.what;

        if (row.entries == 1)
            EXPECT_EQ (run.entries[0].second.playedAt, wallStart) << row.what;
    }

    // the same title loaded again straight away, after a long pause: it never left the deck
    DeckRun direct;
    direct.span (0, 20, 1, track (1, "T", true));
    direct.span (20, 320, 1, track (1, "T", false));
    direct.span (320, 340, 1, track (2, "T", true));
    EXPECT_EQ (direct.entries.size(), 1u);
}

TEST (SetList, AnEntryOnceOnlyThoughItPlaysOnOrIsReloaded)
{
    DeckRun run;
    run.span (0, 100, 1, track (1, "T", true));
    run.span (100, 110, 1, track (2, "T", true)); // reloaded and played again at once
    EXPECT_EQ (run.entries.size(), 1u);

    // a new track on the same deck enters again
    run.span (110, 150, 1, track (3, "U", true));
    ASSERT_EQ (run.entries.size(), 2u);
    EXPECT_EQ (run.entries[1].second.title, "U");
    EXPECT_EQ (run.entries[1].second.playedAt, wallStart + 110);
}

TEST (SetList, DecksCountApartAndTheListKeepsTheLatest500)
{
    DeckRun run;
    // both decks play their own tracks at once; deck 2 started 10 s later
    for (double t = 0; t < 45; t += 0.5)
    {
        run.at (t, 1, track (1, "One", true));
        run.at (t, 2, track (7, "Two", t >= 10));
    }

    ASSERT_EQ (run.entries.size(), 2u);
    EXPECT_EQ (run.entries[0].second.deck, 1);
    EXPECT_EQ (run.entries[1].second.deck, 2);
    EXPECT_EQ (run.entries[1].second.playedAt, wallStart + 10);

    EXPECT_FALSE (run.list.update (0, track (1, "x", true), 50, wallStart).has_value());
    EXPECT_FALSE (run.list.update (3, track (1, "x", true), 50, wallStart).has_value());

    SetList list (0.0);
    for (uint64_t i = 0; i < 600; ++i)
    {
        const auto t = (double) i * 2.0;
        list.update (1, track (i + 1, ("T" + std::to_string (i)).c_str(), true), t, wallStart);
        list.update (1, track (i + 1, ("T" + std::to_string (i)).c_str(), true), t + 1.0, wallStart);
    }

    ASSERT_EQ (list.entries().size(), SetList::kept);
    EXPECT_EQ (list.entries().front().title, "T100");
    EXPECT_EQ (list.entries().back().title, "T599");
}
