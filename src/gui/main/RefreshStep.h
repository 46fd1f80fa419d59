#pragma once

#include "net/FileTransfers.h"
#include "protocol/RecordDecoding.h"
#include "waveform/WaveformLoader.h"

#include <juce_core/juce_core.h>

#include <array>
#include <memory>
#include <optional>
#include <string>

/** The work of one refresh tick, apart from the component that shows it: copies the slots
    the receiver fills and loads each deck's waveform cache file (named by its title).
    Message thread; no window needed. (Beats reach the metronome from the receiver.) */
class RefreshStep
{
public:
    /** Waveform cache files are read from the first of `waveformFolders` that holds one. */
    RefreshStep (std::shared_ptr<const DeckSlots> deckStates,
                 std::shared_ptr<const MetaSlots> trackInfos,
                 const std::vector<juce::File>& waveformFolders);

    /** What one deck shows after a tick. */
    struct DeckFrame
    {
        Deck state;
        juce::String title, artist, album;
        /** The deck's waveform, or null while its cache file cannot be loaded. */
        std::shared_ptr<const WaveformVertices> vertices;
        /** While it has no waveform and its cache file is arriving: the percent received. */
        std::optional<int> transferPercent;
    };

    struct Frame
    {
        std::array<DeckFrame, 2> decks;
        /** Cache files arriving that no deck shows. */
        int otherTransfers = 0;
    };

    /** One tick. Each deck's cache file is loaded when its name changed or the last attempt
        failed, and read again when `fileCompleted` (a received file may have replaced it).
        `transfers` as the receiver published them, judged at `now` (monotonic seconds). */
    Frame next (bool fileCompleted, const FileTransfers& transfers = {}, double now = 0.0);

    const WaveformLoader& loader (std::size_t deck) const { return loaders[deck]; }

private:
    std::shared_ptr<const DeckSlots> deckStates;
    std::shared_ptr<const MetaSlots> trackInfos;
    std::array<WaveformLoader, 2> loaders;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RefreshStep)
};
