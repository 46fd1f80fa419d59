#include "feed/DeckFeed.h"
#include "feed/BeatTracker.h"
#include "platform/MonotonicClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
constexpr double trackSeconds = 200.0;
constexpr double bpm = 120.0;

/** Deck 1 playing a 200 s track at 120 BPM from 30 s in, reported 30 times a second with only
    the normalised position, the beat and the BPM field (no Position or Length). */
DeckObservation datagramAt (double t, double playedFor, bool playing = true)
{
    DeckObservation o;
    o.time = t;
    const auto seconds = 30.0 + (playing ? playedFor : 0.0);
    o.normalizedPosition = seconds / trackSeconds;
    o.beat = (int32_t) std::fmod (std::floor (seconds * bpm / 60.0), 4.0) + 1;
    o.bpm = bpm;
    return o;
}
} // namespace

TEST (DeckFeed, PublishesEachDecksFieldsAsSentAndTheClocksPlayStateAndTime)
{
    BeatTracker tracker;
    const auto& feed = tracker.deckFeed();
    EXPECT_EQ (feed.deck (1).datagrams, 0u);

    std::vector<double> changedAt;
    int32_t last = 0;

    for (int i = 0; i < 150; ++i)
    {
        const auto t = 100.0 + i / 30.0;
        const auto o = datagramAt (t, i / 30.0);
        tracker.observe (1, o);

        if (o.beat != last)
            changedAt.push_back (t);
        last = o.beat;
    }

    const auto s = feed.deck (1);
    EXPECT_EQ (s.datagrams, 150u);
    EXPECT_DOUBLE_EQ (s.sent.time, 100.0 + 149 / 30.0);
    EXPECT_DOUBLE_EQ (s.sent.bpm, bpm);
    EXPECT_EQ (s.beat, last);
    EXPECT_EQ (s.beatChanges, changedAt.size());
    EXPECT_DOUBLE_EQ (s.beatChangedAt, changedAt.back());
    EXPECT_TRUE (s.clock.playing);
    ASSERT_TRUE (s.timeKnown);
    // the length learned from the play rate: within a few hundredths of a per cent here
    EXPECT_NEAR (s.elapsed + s.left, trackSeconds, 0.5);
    EXPECT_NEAR (s.elapsed, 30.0 + 149 / 30.0, 0.2);
    // in the same snapshot: the fields as sent, the clock and the motion that datagram left
    const auto latest = datagramAt (100.0 + 149 / 30.0, 149 / 30.0);
    EXPECT_DOUBLE_EQ (s.sent.normalizedPosition, latest.normalizedPosition);
    EXPECT_EQ (s.sent.beat, latest.beat);
    EXPECT_DOUBLE_EQ (s.clock.lastObservation, feed.clockOf (1).lastObservation);
    EXPECT_EQ (s.clock.epoch, feed.clockOf (1).epoch);
    ASSERT_TRUE (s.motion.known);
    EXPECT_NEAR (s.motion.rate, 1.0 / trackSeconds, 0.02 / trackSeconds);
    EXPECT_DOUBLE_EQ (s.motion.anchorPosition, tracker.motions().state (1).anchorPosition);

    // deck 2 untouched; other decks empty
    EXPECT_EQ (feed.deck (2).datagrams, 0u);
    EXPECT_EQ (feed.deck (3).datagrams, 0u);

    // a beat field that shows no beat, or the same beat again, is no change
    auto o = datagramAt (106.0, 149 / 30.0);
    o.beat = 0;
    tracker.observe (1, o);
    o.beat = last;
    tracker.observe (1, o);
    EXPECT_EQ (feed.deck (1).beatChanges, changedAt.size());
    EXPECT_EQ (feed.deck (1).beat, last);

    // the position held: stopped, as the clock decides
    for (int i = 0; i < 10; ++i)
        tracker.observe (1, datagramAt (106.1 + i / 30.0, 149 / 30.0));

    EXPECT_FALSE (feed.deck (1).clock.playing);
    EXPECT_FALSE (feed.clockOf (1).playing);
}

TEST (DeckFeed, TheTrackGenerationMovesOnlyWhenTheTextsChange)
{
    BeatTracker tracker;
    const auto& feed = tracker.deckFeed();
    EXPECT_EQ (feed.trackGeneration (1), 0u);
    EXPECT_EQ (feed.track (1).texts, nullptr);

    struct Step
    {
        Meta meta;
        uint64_t generation1, generation2;
    };
    const std::vector<Step> steps {
        { { 1, "Title", "Artist", "Album", "/a.wav" }, 1, 0 },
        { { 1, "Title", "Artist", "Album", "/a.wav" }, 1, 0 }, // repeated
        { { 1, "Title", "Artist", "Album", "/b.wav" }, 1, 0 }, // the path is no text shown
        { { 1, "Title", "Artist", "Album 2", "" }, 2, 0 },
        { { 2, "Other", "", "", "" }, 2, 1 },
        { { 3, "Deck three", "", "", "" }, 2, 1 }, // ignored
        { { 0, "", "", "", "" }, 2, 1 },           // ignored
        { { 1, "", "", "", "" }, 3, 1 },           // emptied: a change
        { { 1, "Caf\xe9", "", "", "" }, 4, 1 },    // Latin-1 bytes: cleaned once, here
        { { 1, "Caf\xe9", "", "", "" }, 4, 1 },    // the same bytes again: no change
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.meta.title + "/" + step.meta.album);
        tracker.observeTrack (step.meta);
        EXPECT_EQ (feed.trackGeneration (1), step.generation1);
        EXPECT_EQ (feed.trackGeneration (2), step.generation2);
    }

    const auto t2 = feed.track (2);
    ASSERT_NE (t2.texts, nullptr);
    EXPECT_EQ (t2.generation, 1u);
    EXPECT_EQ (t2.texts->title, "Other");
    EXPECT_EQ (feed.track (1).texts->title, "Caf\xef\xbf\xbd") << "every output reads valid UTF-8";
    EXPECT_EQ (feed.track (3).texts, nullptr);
}

TEST (DeckFeed, TheSelectedDeckIsOneTwoOrNone)
{
    BeatTracker tracker;
    auto& feed = tracker.deckFeed();

    for (const auto& [set, read] : std::vector<std::pair<int, int>> { { 1, 1 }, { 2, 2 }, { 3, 0 }, { -1, 0 }, { 0, 0 } })
    {
        feed.setSelectedDeck (set);
        EXPECT_EQ (feed.selectedDeck(), read) << set;
    }
}

TEST (DeckFeed, AReaderOnAnotherThreadSeesWholeStatesAndTexts)
{
    BeatTracker tracker;
    const auto& feed = tracker.deckFeed();
    std::atomic<bool> done { false };
    std::atomic<int> torn { 0 }, backwards { 0 };

    std::thread reader ([&] {
        uint64_t lastChanges = 0, lastGeneration = 0;

        while (! done.load())
        {
            const auto s = feed.deck (1);
            // each datagram's fields belong together: the BPM sent is 100 + the beat changes
            if (s.datagrams > 0 && s.sent.bpm != 100.0 + (double) s.beatChanges)
                ++torn;
            if (s.beatChanges < lastChanges)
                ++backwards;
            lastChanges = s.beatChanges;

            const auto t = feed.track (1);
            if (t.texts != nullptr && (t.texts->artist != t.texts->title + " artist" || t.generation < lastGeneration))
                ++torn;
            lastGeneration = t.generation;
        }
    });

    uint64_t changes = 0;

    for (int i = 0; i < 20000; ++i)
    {
        DeckObservation o;
        o.time = 10.0 + i * 0.001;
        o.normalizedPosition = 0.1 + i * 1.0e-6;
        o.beat = (i / 10) % 4 + 1;
        changes += i % 10 == 0 ? 1 : 0;
        o.bpm = 100.0 + (double) changes;
        tracker.observe (1, o);

        if (i % 50 == 0)
        {
            const auto title = "Track " + std::to_string (i);
            tracker.observeTrack ({ 1, title, title + " artist", "", "" });
        }
    }

    done.store (true);
    reader.join();
    EXPECT_EQ (torn.load(), 0);
    EXPECT_EQ (backwards.load(), 0);
    EXPECT_EQ (feed.deck (1).beatChanges, changes);
    EXPECT_EQ (feed.trackGeneration (1), 400u);
}

namespace
{
/** A sender's Position and Length: in `unit` per second, or not sent. */
struct Sender
{
    const char* name;
    double unit;
    bool position, length;
    bool standingTimeKnown; // a deck that stood still throughout has its time once the other played
};

/** One deck at `seconds` into a track of `length` seconds, the beat at 120 BPM. */
DeckObservation sentBy (const Sender& sender, double t, double seconds, double length)
{
    DeckObservation o;
    o.time = t;
    o.normalizedPosition = seconds / length;
    o.beat = (int32_t) std::fmod (std::floor (seconds * bpm / 60.0), 4.0) + 1;
    o.bpm = bpm;
    o.position = sender.position ? seconds * sender.unit : 0.0;
    o.length = sender.length ? length * sender.unit : 0.0;
    return o;
}
} // namespace

TEST (DeckFeed, ADeckThatStandsStillHasItsTimeOnceEitherDecksPlayShowedTheSendersUnits)
{
    const std::vector<Sender> senders {
        { "seconds", 1.0, true, true, true },
        { "milliseconds", 1000.0, true, true, true },
        { "samples at 44.1 kHz", 44100.0, true, true, true },
        { "no Position, Length in seconds", 1.0, false, true, true },
        // the play rate gives the playing deck its length, but no unit the other could read
        { "neither Position nor Length", 1.0, false, false, false },
    };

    for (const auto& sender : senders)
    {
        SCOPED_TRACE (sender.name);
        BeatTracker tracker;
        const auto& feed = tracker.deckFeed();
        auto t = 100.0;

        // both decks loaded, standing: no unit known anywhere, so no time
        for (int i = 0; i < 30; ++i, t += 1.0 / 30.0)
        {
            tracker.observe (1, sentBy (sender, t, 30.0, trackSeconds));
            tracker.observe (2, sentBy (sender, t + 0.005, 75.0, 300.0));
        }

        EXPECT_FALSE (feed.deck (1).timeKnown);
        EXPECT_FALSE (feed.deck (2).timeKnown);

        // deck 1 plays for two seconds; deck 2 still stands
        for (int i = 1; i <= 60; ++i, t += 1.0 / 30.0)
        {
            tracker.observe (1, sentBy (sender, t, 30.0 + i / 30.0, trackSeconds));
            tracker.observe (2, sentBy (sender, t + 0.005, 75.0, 300.0));
        }

        const auto one = feed.deck (1);
        ASSERT_TRUE (one.timeKnown);
        EXPECT_NEAR (one.elapsed + one.left, trackSeconds, 0.5);

        auto two = feed.deck (2);
        EXPECT_FALSE (two.clock.playing);
        ASSERT_EQ (two.timeKnown, sender.standingTimeKnown);

        if (! sender.standingTimeKnown)
        {
            EXPECT_EQ (two.elapsed, 0.0);
            EXPECT_EQ (two.left, 0.0);
            continue;
        }

        EXPECT_NEAR (two.elapsed, 75.0, 1.0e-6);
        EXPECT_NEAR (two.left, 225.0, 1.0e-6);

        // another track loaded on the standing deck: its own length from the next datagram on
        tracker.observe (2, sentBy (sender, t, 20.0, 150.0));
        tracker.observe (2, sentBy (sender, t + 1.0 / 30.0, 20.0, 150.0));
        two = feed.deck (2);
        ASSERT_TRUE (two.timeKnown);
        EXPECT_NEAR (two.elapsed, 20.0, 1.0e-6);
        EXPECT_NEAR (two.left, 130.0, 1.0e-6);
    }
}

TEST (DeckFeed, ABeatNumberThatChangesWhileTheDeckStandsStillIsNoBeat)
{
    struct Step
    {
        double after;   // arrival after the previous datagram
        double seconds; // into the 200 s track
        int32_t beat;   // 0: as the position shows it at 120 BPM
    };
    using Steps = std::vector<Step>;
    const auto standing = [] (double at, int datagrams) { return Steps ((std::size_t) datagrams, { 1.0 / 30.0, at, 0 }); };
    const auto playing = [] (double from, double seconds) {
        Steps steps;
        for (int i = 1; i <= (int) std::lround (seconds * 30.0); ++i)
            steps.push_back ({ 1.0 / 30.0, from + i / 30.0, 0 });
        return steps;
    };
    const auto join = [] (std::initializer_list<Steps> parts) {
        Steps all;
        for (const auto& p : parts)
            all.insert (all.end(), p.begin(), p.end());
        return all;
    };

    // a sender that moves the position once per audio block (every other datagram, 11.6 ms
    // apart) and the beat number on a repeat
    Steps onceABlock;
    for (int i = 0; i < 39; ++i)
        onceABlock.push_back ({ 0.0116, 30.0 + (i / 2) * 0.0232, 0 });
    onceABlock.push_back ({ 0.0116, onceABlock.back().seconds, 2 });

    struct Case
    {
        const char* name;
        Steps steps;
        bool beatStanding; // of the latest change
    };
    const std::vector<Case> cases {
        { "its first datagram", standing (30.2, 1), true },
        { "a track loaded at the same position", join ({ standing (30.2, 20), { { 1.0 / 30.0, 30.2, 3 } } }), true },
        { "a seek back while it stands", join ({ standing (30.2, 20), standing (12.7, 1) }), true },
        { "a seek forward while it stands", join ({ standing (30.2, 20), standing (61.7, 5) }), true },
        { "a seek and play (the change at the seek)", join ({ standing (30.2, 20), standing (12.7, 1), playing (12.7, 0.1) }), true },
        { "a deck that stopped, then a seek", join ({ standing (30.2, 1), playing (30.2, 2.0), standing (32.2, 5), standing (12.7, 1) }), true },
        { "a deck that plays", join ({ standing (30.2, 1), playing (30.2, 3.0) }), false },
        { "a seek and play (a beat in its play)", join ({ standing (30.2, 20), standing (12.7, 1), playing (12.7, 0.5) }), false },
        { "play that crosses a beat in its first step", join ({ standing (30.49, 20), playing (30.49, 1.0 / 30.0) }), false },
        { "a seek while it plays", join ({ standing (30.2, 1), playing (30.2, 2.0), standing (12.7, 1) }), false },
        { "a beat shown on a repeated position", onceABlock, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        BeatTracker tracker;
        auto t = 100.0;
        uint64_t changes = 0;
        int32_t last = 0;

        for (const auto& step : c.steps)
        {
            t += step.after;
            auto o = datagramAt (t, 0.0);
            o.normalizedPosition = step.seconds / trackSeconds;
            o.beat = step.beat != 0 ? step.beat : (int32_t) std::fmod (std::floor (step.seconds * bpm / 60.0), 4.0) + 1;
            changes += o.beat != last ? 1 : 0;
            last = o.beat;
            tracker.observe (1, o);
        }

        const auto s = tracker.deckFeed().deck (1);
        // every change is still counted, as the metronome counts them
        EXPECT_EQ (s.beatChanges, changes);
        EXPECT_EQ (s.beatStanding, c.beatStanding);
    }
}

TEST (DeckFeed, TheGenerationMovesAtEachPublicationAndOnlyThen)
{
    BeatTracker tracker;
    auto& feed = tracker.deckFeed();

    struct Step
    {
        const char* what;
        std::function<void()> publish;
        bool moves;
    };

    const std::vector<Step> steps {
        { "a deck state of deck 1", [&] { tracker.observe (1, datagramAt (10.0, 0.0)); }, true },
        { "a deck state of deck 2", [&] { tracker.observe (2, datagramAt (10.1, 0.0)); }, true },
        { "a deck state of deck 3", [&] { tracker.observe (3, datagramAt (10.2, 0.0)); }, false },
        { "a first track", [&] { tracker.observeTrack ({ 1, "A", "B", "C", "" }); }, true },
        { "the same texts again", [&] { tracker.observeTrack ({ 1, "A", "B", "C", "" }); }, false },
        { "another album", [&] { tracker.observeTrack ({ 1, "A", "B", "D", "" }); }, true },
        { "a track on deck 4", [&] { tracker.observeTrack ({ 4, "A", "B", "C", "" }); }, false },
        { "deck 2 selected", [&] { feed.setSelectedDeck (2); }, true },
        { "deck 2 selected again", [&] { feed.setSelectedDeck (2); }, false },
        { "none selected", [&] { feed.setSelectedDeck (7); }, true },
        { "none again, by another number", [&] { feed.setSelectedDeck (0); }, false },
        { "a wake for the waiters", [&] { feed.wakeWaiters(); }, false },
    };

    for (const auto& step : steps)
    {
        const auto before = feed.generation();
        step.publish();
        EXPECT_EQ (feed.generation() != before, step.moves) << step.what;
    }
}

// A deadline far off: a waiter that only its deadline ends shows as a failure, not a slow test.
constexpr double farOff = 10.0;

TEST (DeckFeed, WaitEndsAtAPublicationFromAnotherThreadLongBeforeItsDeadline)
{
    BeatTracker tracker;
    const auto& feed = tracker.deckFeed();
    const auto seen = feed.generation();
    std::atomic<bool> waiting { false };
    bool moved = false;
    double returnedAt = 0.0;
    const auto deadline = monotonicSeconds() + farOff;

    std::thread reader ([&] {
        waiting.store (true);
        moved = feed.waitForChange (seen, deadline);
        returnedAt = monotonicSeconds();
    });

    while (! waiting.load())
        std::this_thread::yield();

    // most often the reader sleeps by now; either way the publication must end its wait
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    tracker.observeTrack ({ 1, "Title", "Artist", "", "" });
    reader.join();

    EXPECT_TRUE (moved);
    EXPECT_LT (returnedAt, deadline - farOff / 2);
    // a generation already moved returns at once, without sleeping
    EXPECT_TRUE (feed.waitForChange (seen, monotonicSeconds() + farOff));
}

TEST (DeckFeed, WaitWithNothingPublishedEndsAtItsDeadlineOrItsWakeFlag)
{
    BeatTracker tracker;
    const auto& feed = tracker.deckFeed();
    const auto seen = feed.generation();

    // the deadline is an absolute time on the monotonic clock, honoured not early
    for (const auto after : { 0.0, 0.002, 0.03 })
    {
        const auto deadline = monotonicSeconds() + after;
        EXPECT_FALSE (feed.waitForChange (seen, deadline)) << after;
        EXPECT_GE (monotonicSeconds(), deadline) << after;
    }

    EXPECT_FALSE (feed.waitForChange (seen, monotonicSeconds() - 1.0));

    // a flag already set returns at once; one set from another thread ends the wait
    std::atomic<bool> flag { true };
    EXPECT_FALSE (feed.waitForChange (seen, monotonicSeconds() + farOff, &flag));

    flag.store (false);
    const auto deadline = monotonicSeconds() + farOff;
    std::thread waker ([&] {
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        flag.store (true);
        feed.wakeWaiters();
    });

    EXPECT_FALSE (feed.waitForChange (seen, deadline, &flag));
    EXPECT_LT (monotonicSeconds(), deadline - farOff / 2);
    waker.join();
    EXPECT_EQ (feed.generation(), seen);
}

TEST (DeckFeed, WaitersOnSeveralThreadsAreEachWokenByOnePublication)
{
    BeatTracker tracker;
    auto& feed = tracker.deckFeed();
    constexpr int readers = 4;
    const auto seen = feed.generation();
    const auto deadline = monotonicSeconds() + farOff;
    std::atomic<int> started { 0 }, woken { 0 };
    std::vector<std::thread> threads;

    for (int i = 0; i < readers; ++i)
        threads.emplace_back ([&] {
            ++started;
            if (feed.waitForChange (seen, deadline) && monotonicSeconds() < deadline - farOff / 2)
                ++woken;
        });

    while (started.load() < readers)
        std::this_thread::yield();

    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    feed.setSelectedDeck (1);

    for (auto& t : threads)
        t.join();

    EXPECT_EQ (woken.load(), readers);
}

TEST (DeckFeed, WaitingReadersMissNoPublication)
{
    // Round after round, the receiver publishes once and each reader, asleep or about to be,
    // must wake for it: a lost wake-up leaves a reader asleep to its deadline, counted.
    BeatTracker tracker;
    const auto& feed = tracker.deckFeed();
    constexpr int readers = 3;
    constexpr int rounds = 2000;
    constexpr double patience = 5.0;
    std::mutex mutex;
    std::condition_variable acknowledged;
    int acks = 0;
    std::atomic<int> timedOut { 0 };
    std::vector<std::thread> threads;
    const auto start = feed.generation();

    for (int i = 0; i < readers; ++i)
        threads.emplace_back ([&] {
            auto seen = start;

            for (int round = 0; round < rounds; ++round)
            {
                if (! feed.waitForChange (seen, monotonicSeconds() + patience))
                    ++timedOut;

                seen = feed.generation();
                const std::lock_guard<std::mutex> lock (mutex);
                ++acks;
                acknowledged.notify_all();
            }
        });

    for (int round = 0; round < rounds; ++round)
    {
        tracker.observe (1, datagramAt (10.0 + round * 0.001, round * 0.001));
        std::unique_lock<std::mutex> lock (mutex);
        acknowledged.wait (lock, [&] { return acks == readers * (round + 1); });
    }

    for (auto& t : threads)
        t.join();

    EXPECT_EQ (timedOut.load(), 0);
}
