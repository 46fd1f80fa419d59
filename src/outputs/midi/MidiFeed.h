#pragma once

#include "MidiClockGrid.h"
#include "beatclock/DeckClocks.h"
#include "platform/SeqlockValue.h"

#include <atomic>
#include <memory>

/** What every MIDI output reads: the decks' beat clocks, the selected deck and the settings.
    Set from the message thread; read from a JACK process callback or a sender thread without
    waiting or allocating. */
class MidiFeed
{
public:
    explicit MidiFeed (std::shared_ptr<const DeckClocks> deckClocks) : clocks (std::move (deckClocks)) {}

    /** Any one thread. `shiftSeconds` is the offset alone: each output takes its latency off. */
    void setSettings (const MidiClockSettings& settings) noexcept { published.publish (settings); }
    MidiClockSettings settings() const noexcept { return published.read(); }

    /** 1 or 2, 0 for none. */
    void setSelectedDeck (int deck) noexcept { selected.store (deck == 1 || deck == 2 ? deck : 0); }
    int selectedDeck() const noexcept { return selected.load(); }

    BeatClockState clockOf (int deck) const noexcept { return clocks->state (deck); }

private:
    std::shared_ptr<const DeckClocks> clocks;
    SeqlockValue<MidiClockSettings> published;
    std::atomic<int> selected { 0 };
};
