#pragma once

#include "BeatSchedule.h"
#include "DeckFeed.h"

#include <cstdint>
#include <memory>

/** One deck's news for an output thread that sends it (OSC, the overlay): what changed on
    the deck feed since the last look. A track the deck has when watching starts is news;
    beats from before are not. A deck found stopped at the start is no stop: its first start
    is its first play news. Each change of the beat number goes to `beats`, which says when
    each beat goes out.

    The output's own thread alone; it never waits on the receiver. */
class DeckWatch
{
public:
    struct News
    {
        DeckSnapshot state;
        bool trackChanged = false;               // `texts` are the deck's track now
        std::shared_ptr<const TrackTexts> texts; // null while the deck has had no track
        bool playChanged = false;                // `state.clock.playing` is news: a start or a stop
    };

    /** Deck 1 or 2, from now on. */
    void start (const DeckFeed& feed, int deck) noexcept;

    /** What changed since the last look. */
    News look (const DeckFeed& feed);

    /** Moves with the deck's texts (0: no track yet). */
    uint64_t trackGeneration() const noexcept { return generation; }

    BeatSchedule beats;

private:
    int deckNumber = 0;
    uint64_t generation = 0;
    uint64_t beatChanges = 0;
    bool playKnown = false;
    bool playing = false;
};
