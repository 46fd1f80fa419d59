#include "DeckFeed.h"

#include "platform/Futex.h"
#include "platform/MonotonicClock.h"

#include <algorithm>
#include <utility>

void DeckFeed::observeDeck (int deckNumber, const DeckObservation& o)
{
    if (deckNumber != 1 && deckNumber != 2)
        return;

    const auto index = (std::size_t) deckNumber - 1;
    auto& w = writers[index];
    ++w.datagrams;

    // a number 1..4 that differs from the last one is a change, as the metronome counts them
    if (isBeatNumber (o.beat) && o.beat != w.beat)
    {
        w.beat = o.beat;
        w.beatChangedAt = o.time;
        ++w.beatChanges;
    }

    const auto clock = deckClocks.state (deckNumber);
    const auto seconds = deckClocks.secondsPerTrack (deckNumber);
    const auto where = std::clamp (o.normalizedPosition, 0.0, 1.0);

    DeckSnapshot s;
    s.datagrams = w.datagrams;
    s.arrival = o.time;
    s.bpm = o.bpm;
    s.beat = w.beat;
    s.beatChangedAt = w.beatChangedAt;
    s.beatChanges = w.beatChanges;
    s.playing = clock.playing;
    // Before the clock has seen the deck play (about its first step of play) the length in
    // seconds is unknown: the Length and Position fields' units are the sender's own, so no
    // time is guessed from them and readers send none.
    s.timeKnown = seconds > 0.0;
    s.elapsed = s.timeKnown ? where * seconds : 0.0;
    s.left = s.timeKnown ? (1.0 - where) * seconds : 0.0;
    decks[index].publish (s);
    publishedOne();
}

void DeckFeed::observeTrack (const Meta& meta)
{
    if (meta.deck != 1 && meta.deck != 2)
        return;

    auto& t = texts[(std::size_t) meta.deck - 1];
    std::shared_ptr<const TrackTexts> current;

    {
        const std::lock_guard<std::mutex> lock (t.mutex);
        current = t.current;
    }

    // the controlling application repeats its track info: the same texts are no change
    if (current != nullptr && current->title == meta.title && current->artist == meta.artist && current->album == meta.album)
        return;

    auto next = std::make_shared<const TrackTexts> (TrackTexts { meta.title, meta.artist, meta.album });

    {
        const std::lock_guard<std::mutex> lock (t.mutex);
        std::swap (t.current, next);
        t.generation.fetch_add (1);
    }

    publishedOne();
    // the old texts are released here, outside the lock
}

void DeckFeed::setSelectedDeck (int deck) noexcept
{
    const auto next = deck == 1 || deck == 2 ? deck : 0;

    if (selected.exchange (next) != next)
        publishedOne();
}

void DeckFeed::publishedOne() noexcept
{
    // Sequentially consistent with the sleeper's count: either a sleeper counted itself
    // before this load, and is woken, or it reads the new generation before it sleeps.
    published.fetch_add (1);

    if (sleepers.load() != 0)
        wakeWaiters();
}

void DeckFeed::wakeWaiters() const noexcept
{
    wakeWord.fetch_add (1);
    futex::wakeAll (wakeWord);
}

bool DeckFeed::waitForChange (uint64_t seenGeneration, double deadline, const std::atomic<bool>* wakeFlag) const noexcept
{
    sleepers.fetch_add (1);
    bool moved = false;

    for (;;)
    {
        // the word first: a wake after this load makes the futex return at once
        const auto word = wakeWord.load();
        moved = published.load() != seenGeneration;

        if (moved || (wakeFlag != nullptr && wakeFlag->load()) || ! (monotonicSeconds() < deadline))
            break;

        futex::waitUntil (wakeWord, word, deadline);
    }

    sleepers.fetch_sub (1);
    return moved;
}

DeckSnapshot DeckFeed::deck (int deckNumber) const noexcept
{
    return deckNumber == 1 || deckNumber == 2 ? decks[(std::size_t) deckNumber - 1].read() : DeckSnapshot {};
}

uint64_t DeckFeed::trackGeneration (int deckNumber) const noexcept
{
    return deckNumber == 1 || deckNumber == 2 ? texts[(std::size_t) deckNumber - 1].generation.load() : 0;
}

DeckFeed::Track DeckFeed::track (int deckNumber) const
{
    if (deckNumber != 1 && deckNumber != 2)
        return {};

    const auto& t = texts[(std::size_t) deckNumber - 1];
    const std::lock_guard<std::mutex> lock (t.mutex);
    return { t.generation.load(), t.current };
}
