#pragma once

#include "MidiClockGrid.h"
#include "beatclock/DeckClocks.h"
#include "feed/DeckFeed.h"
#include "platform/SeqlockValue.h"

#include <atomic>
#include <memory>

/** What every MIDI output reads: the decks' beat clocks, the selected deck and the settings.
    Set from the message thread; read from a JACK process callback or a sender thread without
    waiting or allocating.

    A sender thread sleeps on `news()`: the deck feed the receiver publishes the clocks' news
    on (or, given none, a feed of its own that only this one's settings move), announced to
    at each change of the settings or the selected deck. */
class MidiFeed
{
public:
    explicit MidiFeed (std::shared_ptr<const DeckClocks> deckClocks, std::shared_ptr<DeckFeed> deckFeed = nullptr)
        : clocks (std::move (deckClocks)),
          rig (deckFeed != nullptr ? std::move (deckFeed) : std::make_shared<DeckFeed> (*clocks))
    {
    }

    /** Any one thread. `shiftSeconds` is the offset alone: each output takes its latency off. */
    void setSettings (const MidiClockSettings& settings) noexcept
    {
        published.publish (settings);
        rig->announce();
    }

    MidiClockSettings settings() const noexcept { return published.read(); }

    /** 1 or 2, 0 for none. */
    void setSelectedDeck (int deck) noexcept
    {
        selected.store (deck == 1 || deck == 2 ? deck : 0);
        rig->announce();
    }

    int selectedDeck() const noexcept { return selected.load(); }

    BeatClockState clockOf (int deck) const noexcept { return clocks->state (deck); }

    /** Moves when a clock, the settings or the selected deck may have changed. */
    const DeckFeed& news() const noexcept { return *rig; }

private:
    std::shared_ptr<const DeckClocks> clocks;
    std::shared_ptr<DeckFeed> rig;
    SeqlockValue<MidiClockSettings> published;
    std::atomic<int> selected { 0 };
};
