#include "feed/BeatTracker.h"
#include "feed/DeckWatch.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
/** Deck 1 of a sender at 30 Hz: a 200 s track at 120 BPM, `seconds` into it at `t`. */
DeckObservation at (double t, double seconds)
{
    DeckObservation o;
    o.time = t;
    o.normalizedPosition = seconds / 200.0;
    o.beat = (int32_t) std::fmod (std::floor (seconds * 2.0), 4.0) + 1;
    o.bpm = 120.0;
    o.position = seconds;
    o.length = 200.0;
    return o;
}
} // namespace

// What an output hears of one deck: the track it has when watching starts, then each change
// of track and play state once, and each beat after the start (none from before it).
TEST (DeckWatch, TellsEachTrackPlayAndBeatOnceAndNothingFromBeforeTheStart)
{
    BeatTracker tracker;
    const auto& feed = tracker.deckFeed();
    auto t = 100.0;

    // before the output starts: a track, and the deck playing through a few beats
    tracker.observeTrack ({ 1, "Before", "", "", "" });
    for (int i = 0; i < 60; ++i, t += 1.0 / 30.0)
        tracker.observe (1, at (t, 10.0 + i / 30.0));

    DeckWatch watch;
    watch.start (feed, 1);

    auto news = watch.look (feed);
    EXPECT_TRUE (news.trackChanged) << "the track it has at the start is news";
    ASSERT_NE (news.texts, nullptr);
    EXPECT_EQ (news.texts->title, "Before");
    EXPECT_TRUE (news.playChanged) << "playing at the start: its start is news";
    ScheduledBeat beat;
    EXPECT_FALSE (watch.beats.next (feed.clockOf (1), t, beat)) << "no beat from before the start";

    news = watch.look (feed);
    EXPECT_FALSE (news.trackChanged);
    EXPECT_FALSE (news.playChanged);

    // a second of play: two beats, each handed to the schedule once
    int beats = 0;
    for (int i = 0; i < 30; ++i, t += 1.0 / 30.0)
    {
        tracker.observe (1, at (t, 12.0 + i / 30.0));
        watch.look (feed);

        while (watch.beats.next (feed.clockOf (1), t + 1.0, beat))
        {
            ++beats;
            watch.beats.sent (beat);
        }
    }
    EXPECT_EQ (beats, 2);

    // it stops, then another track is loaded
    for (int i = 0; i < 10; ++i, t += 1.0 / 30.0)
        tracker.observe (1, at (t, 13.0));
    EXPECT_TRUE (watch.look (feed).playChanged);
    EXPECT_FALSE (feed.deck (1).clock.playing);
    tracker.observeTrack ({ 1, "Next", "", "", "" });
    news = watch.look (feed);
    EXPECT_TRUE (news.trackChanged);
    EXPECT_EQ (news.texts->title, "Next");
    EXPECT_FALSE (news.playChanged);
}

TEST (DeckWatch, ADeckFoundStoppedIsNoStopAndADeckWithNoStateHasOnlyItsTrack)
{
    BeatTracker tracker;
    const auto& feed = tracker.deckFeed();
    DeckWatch watch;
    watch.start (feed, 1);

    // no deck state yet: a track may come first
    tracker.observeTrack ({ 1, "First", "", "", "" });
    auto news = watch.look (feed);
    EXPECT_TRUE (news.trackChanged);
    EXPECT_EQ (news.state.datagrams, 0u);

    // a deck that stands still from its first datagram: no play news
    auto t = 100.0;
    for (int i = 0; i < 20; ++i, t += 1.0 / 30.0)
    {
        tracker.observe (1, at (t, 30.0));
        EXPECT_FALSE (watch.look (feed).playChanged);
    }

    // its first start is its first play news
    bool started = false;
    for (int i = 0; i < 30; ++i, t += 1.0 / 30.0)
    {
        tracker.observe (1, at (t, 30.0 + (i + 1) / 30.0));
        started = started || watch.look (feed).playChanged;
    }
    EXPECT_TRUE (started);
    EXPECT_TRUE (feed.deck (1).clock.playing);
}
