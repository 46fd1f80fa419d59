#pragma once

#include "OutputRegistry.h"
#include "feed/BeatTracker.h"
#include "net/Receiver.h"
#include "outputs/clicks/AudioEngine.h"
#include "platform/AppFolders.h"
#include "platform/ThreadContract.h"
#include "protocol/RecordDecoding.h"
#include "settings/SettingsStore.h"
#include "settings/ViewerSettings.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

/** Everything the viewer runs, without a window: the settings in force and their file, the
    receiver thread and the record slots it fills, the deck feed every output reads, the
    audio device, and the outputs of the registry. Owned by the application object; the
    main component shows it and forwards the user's choices.

    Built, applied and stopped on the message thread. */
class ViewerEngine
{
public:
    /** Loads the settings, opens the audio output (its click samples from the executable's
        folder) from the stored device state and builds the receiver and every output.
        Nothing runs until applySettings(). */
    ViewerEngine();

    /** stop(), if it has not run. */
    ~ViewerEngine();

    /** Restarts the receiver thread with the settings in force (it sends a new request) and
        hands every output the settings. */
    void applySettings();

    const ViewerSettings& settings() const noexcept { return current; }

    /** Replaces the settings in force with `edited`, writes them to the file (with the
        device manager's state) and applies them. */
    void save (ViewerSettings edited);

    /** The deck whose beats every output follows: 1 or 2, 0 for none. */
    void selectDeck (int deck);
    int selectedDeck() const noexcept { return tracker->deckFeed().selectedDeck(); }

    /** The outputs, in the registry's order. */
    struct Output
    {
        const OutputEntry& entry;
        std::unique_ptr<OutputModule> module;
    };
    const std::vector<Output>& outputs() const noexcept { return outputList; }

    Receiver& receiver() noexcept { return *net; }
    const Receiver& receiver() const noexcept { return *net; }
    const std::shared_ptr<DeckSlots>& deckStates() const noexcept { return decks; }
    const std::shared_ptr<MetaSlots>& trackInfos() const noexcept { return metas; }
    const BeatTracker& beats() const noexcept { return *tracker; }
    juce::AudioDeviceManager& deviceManager() noexcept { return audio->getDeviceManager(); }

    /** True once after each cache file the receiver finished. */
    bool takeFileCompleted() noexcept { return fileCompleted.exchange (false); }

    /** Who is woken when data comes again after a silence (from the receiver thread); null
        for none. The view sets it while it lives. */
    void setWaker (juce::AsyncUpdater* waker);

    /** Stops the outputs (the overlay's server first, so browsers see it close with the
        window), the receiver, and the audio device within closeAudioWithinMs. Once. */
    void stop();

    /** How long stopping waits for the audio device before it leaves it to the process's end. */
    static constexpr int closeAudioWithinMs = 300;

private:
    SettingsStore store { appFolders::settingsFile(), allSettingRows() };
    ViewerSettings current;
    std::shared_ptr<DeckSlots> decks = std::make_shared<DeckSlots>();
    std::shared_ptr<MetaSlots> metas = std::make_shared<MetaSlots>();
    std::shared_ptr<BeatTracker> tracker = std::make_shared<BeatTracker>();
    std::unique_ptr<AudioEngine> audio = std::make_unique<AudioEngine> (tracker);
    std::vector<Output> outputList;
    std::optional<Receiver> net;
    std::atomic<bool> fileCompleted { false };
    std::mutex wakerMutex;
    juce::AsyncUpdater* waker = nullptr;
    bool stopped = false;

    JUCE_DECLARE_NON_COPYABLE (ViewerEngine)
};
