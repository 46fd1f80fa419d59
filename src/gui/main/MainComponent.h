#pragma once

#include "audio/Metronome.h"
#include "net/RecordDecoding.h"
#include "net/SocketThread.h"
#include "settingswindow/SettingsWindow.h"
#include "settings/ViewerSettings.h"
#include "views/MinideckComponent.h"
#include "views/WaveformComponent.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <optional>

/** The main window's content and the owner of everything the viewer runs: the settings
    in force, the receiver thread and the record slots it fills, the audio output, the
    refresh timer, the Settings button and the two deck rows. */
class MainComponent : public juce::AudioAppComponent, private juce::Timer
{
public:
    MainComponent();
    ~MainComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& bufferToFill) override;

    /** Restarts the receiver thread with `settings` (it sends a new request). */
    void applySettings();

    static constexpr juce::uint32 backgroundColour = 0xff2e3134;

private:
    void timerCallback() override;
    void openSettingsWindow();
    void showDeck (MinideckComponent& minideck, const Deck& deck, const Meta& meta);

    juce::TextButton settingsButton { "Settings" };
    MinideckComponent minideck1 { "Deck 1", 1 };
    MinideckComponent minideck2 { "Deck 2", 2 };
    WaveformComponent waveform1;
    WaveformComponent waveform2;
    std::unique_ptr<SettingsWindow> settingsWindow;
    std::shared_ptr<DeckSlots> deckStates = std::make_shared<DeckSlots>();
    std::shared_ptr<MetaSlots> trackInfos = std::make_shared<MetaSlots>();
    ViewerSettings settings;
    Metronome metronome;
    std::optional<SocketThread> socketThread;
    std::atomic<int> currentBeat { 0 };
    std::atomic<int> selectedDeck { 0 };
    std::atomic<bool> cacheFileCompleted { false };
    std::atomic<bool> selectionChanged { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
