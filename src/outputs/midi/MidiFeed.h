#pragma once

#include "MidiClockGrid.h"
#include "feed/DeckFeed.h"
#include "platform/SeqlockValue.h"

#include <atomic>
#include <memory>

/** What every MIDI output reads: the deck feed's beat clocks and selected deck, and the
    settings. Set from the message thread; read from a JACK process callback or a sender
    thread without waiting or allocating.

    A sender thread sleeps on `news()`: the deck feed, announced to at each change of the
    settings too. */
class MidiFeed
{
public:
    explicit MidiFeed (std::shared_ptr<DeckFeed> deckFeed) : feed (std::move (deckFeed)) {}

    /** Any one thread. `shiftSeconds` is the offset alone: each output takes its latency off. */
    void setSettings (const MidiClockSettings& settings) noexcept
    {
        published.publish (settings);
        feed->announce();
    }

    MidiClockSettings settings() const noexcept { return published.read(); }

    /** 1 or 2, 0 for none: the feed's. */
    int selectedDeck() const noexcept { return feed->selectedDeck(); }

    BeatClockState clockOf (int deck) const noexcept { return feed->clockOf (deck); }

    /** Moves when a clock, the settings or the selected deck may have changed. */
    const DeckFeed& news() const noexcept { return *feed; }

private:
    std::shared_ptr<DeckFeed> feed;
    SeqlockValue<MidiClockSettings> published;
};
