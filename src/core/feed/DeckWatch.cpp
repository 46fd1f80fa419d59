/*
 * Compares the feed's counters and play state with those kept from the previous look, so several
 * changes between two looks give at most one piece of news of each kind, carrying the latest
 * state.
 */
#include "DeckWatch.h"

void DeckWatch::start (const DeckFeed& feed, int deck) noexcept
{
    deckNumber = deck;
    generation = 0;
    beatChanges = feed.deck (deck).beatChanges;
    playKnown = playing = false;
    beats.reset();
}

DeckWatch::News DeckWatch::look (const DeckFeed& feed)
{
    News news;

    // a track may come before any deck state
    if (feed.trackGeneration (deckNumber) != generation)
    {
        const auto track = feed.track (deckNumber);
        // Taken from the copy that came with the texts, not from the test above: texts replaced
        // between the two calls are then not reported twice.
        generation = track.generation;
        news.trackChanged = true;
        news.texts = track.texts;
    }

    news.state = feed.deck (deckNumber);
    const auto& state = news.state;

    if (state.datagrams == 0)
        return news;

    if ((! playKnown && state.clock.playing) || (playKnown && state.clock.playing != playing))
    {
        playKnown = true;
        playing = state.clock.playing;
        news.playChanged = true;
    }

    if (state.beatChanges != beatChanges)
    {
        beatChanges = state.beatChanges;
        beats.observe (state);
    }

    return news;
}
