#include "DeckFeed.h"

#include "text/TextFormat.h"

#include "beatclock/DeckMotion.h"
#include "platform/Futex.h"
#include "platform/MonotonicClock.h"

#include <algorithm>
#include <cmath>
#include <utility>

void DeckFeed::observeDeck (int deckNumber, const DeckObservation& o)
{
    receiverThread.check();

    if (deckNumber != 1 && deckNumber != 2)
        return;

    const auto index = (std::size_t) deckNumber - 1;
    auto& w = writers[index];
    ++w.datagrams;

    const auto seconds = deckClocks.secondsPerTrack (deckNumber);
    const auto standing = standsStill (w, o, seconds);

    // a number 1..4 that differs from the last one is a change, as the metronome counts them
    if (isBeatChange (w.beat, o.beat))
    {
        w.beat = o.beat;
        w.beatChangedAt = o.time;
        ++w.beatChanges;
        w.beatStanding = standing;
    }

    const auto clock = deckClocks.state (deckNumber);
    const auto where = std::clamp (o.normalizedPosition, 0.0, 1.0);

    DeckSnapshot s;
    s.sent = o;
    s.clock = clock;
    s.motion = deckMotions.state (deckNumber);
    s.datagrams = w.datagrams;
    s.beat = w.beat;
    s.beatChangedAt = w.beatChangedAt;
    s.beatChanges = w.beatChanges;
    s.beatStanding = w.beatStanding;
    // The length in seconds is unknown until either deck's play showed Length's unit (the
    // sender's, for both decks) or this deck's own play its length: no time is guessed from
    // fields in an unknown unit, and readers send none.
    s.timeKnown = seconds > 0.0;
    s.elapsed = s.timeKnown ? where * seconds : 0.0;
    s.left = s.timeKnown ? (1.0 - where) * seconds : 0.0;
    decks[index].publish (s);
    publishedOne();
}

bool DeckFeed::standsStill (Writer& w, const DeckObservation& o, double secondsPerTrack) noexcept
{
    if (! std::isfinite (o.normalizedPosition) || ! std::isfinite (o.time))
        return w.standing; // tells nothing of its motion

    if (! w.hasPosition)
    {
        // a deck first heard: nothing shows it moving yet
        w.hasPosition = true;
        w.position = o.normalizedPosition;
        w.positionSince = w.lastArrival = o.time;
        w.standing = true;
        return true;
    }

    const auto step = o.normalizedPosition - w.position;
    const auto elapsed = std::min (std::max (o.time - w.lastArrival, 0.0), DeckMotion::maxGap);
    w.lastArrival = std::max (w.lastArrival, o.time);

    if (step == 0.0)
    {
        // held this long is a stop, as for the beat clock; a shorter repeat is a sender that
        // moves its position once per audio block
        if (o.time - w.positionSince >= deckStopsAfterSeconds)
            w.standing = true;

        return w.standing;
    }

    w.position = o.normalizedPosition;
    w.positionSince = o.time;

    // From standing, a step forward no faster than a deck plays (at twice its speed, and a
    // jump's tolerance for jitter, where the track's length is known) starts play; any other
    // step is a jump (a seek, a track loaded), after which it still stands until it moves. A
    // jump while it plays leaves it playing.
    const auto playable = secondsPerTrack > 0.0 ? (2.0 * elapsed + TrackScale::jumpTolerance) / secondsPerTrack
                                                : DeckMotion::maxRate * elapsed;

    if (w.standing && step > 0.0 && step <= playable)
        w.standing = false;

    return w.standing;
}

void DeckFeed::observeTrack (const Meta& meta)
{
    receiverThread.check();

    if (meta.deck != 1 && meta.deck != 2)
        return;

    auto& t = texts[(std::size_t) meta.deck - 1];

    // the controlling application repeats its track info: the same bytes again cost nothing
    if (t.received && t.sent.title == meta.title && t.sent.artist == meta.artist && t.sent.album == meta.album)
        return;

    t.received = true;
    t.sent = { meta.title, meta.artist, meta.album };
    std::shared_ptr<const TrackTexts> current;

    {
        const std::lock_guard<std::mutex> lock (t.mutex);
        current = t.current;
    }

    // the sender's bytes as valid UTF-8, once for every output (a browser closes a WebSocket
    // that sends anything else); the record slots keep the bytes as sent, which name the
    // waveform's cache file
    TrackTexts cleaned { textFormat::cleanUtf8 (meta.title), textFormat::cleanUtf8 (meta.artist), textFormat::cleanUtf8 (meta.album) };

    // bytes that clean to the texts shown are no change
    if (current != nullptr && current->title == cleaned.title && current->artist == cleaned.artist && current->album == cleaned.album)
        return;

    auto next = std::make_shared<const TrackTexts> (std::move (cleaned));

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
