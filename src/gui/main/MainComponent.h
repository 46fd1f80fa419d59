#pragma once

#include "RefreshStep.h"
#include "outputs/clicks/AudioEngine.h"
#include "feed/BeatTracker.h"
#include "outputs/link/LinkBridge.h"
#include "outputs/midi/MidiFeed.h"
#include "outputs/midi/DeviceMidiOutput.h"
#include "outputs/midi/JackMidiOutput.h"
#include "protocol/RecordDecoding.h"
#include "outputs/osc/OscOutput.h"
#include "outputs/overlay/Overlay.h"
#include "net/Receiver.h"
#include "platform/AppFolders.h"
#include "settings/SettingsStore.h"
#include "settings/ViewerSettings.h"
#include "settingswindow/SettingsWindow.h"
#include "views/DeckReadouts.h"
#include "views/LinkIndicatorComponent.h"
#include "views/MinideckComponent.h"
#include "views/StatusLineComponent.h"
#include "views/WaveformComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>

/** The main window's content and the owner of everything the viewer runs: the settings
    in force, the receiver thread and the record slots it fills, the audio engine, the
    refresh timer, the Link bridge, the MIDI and OSC outputs, the Settings button and the two deck rows. It wires them together;
    the work itself is theirs. */
class MainComponent : public juce::Component, private juce::Timer, private juce::AsyncUpdater
{
public:
    MainComponent();
    ~MainComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Restarts the receiver thread with `settings` (it sends a new request), hands the
        metronome its gain, click offset and prediction, turns Link on or off and hands the
        MIDI and OSC outputs their settings. */
    void applySettings();

    static constexpr juce::uint32 backgroundColour = 0xff2e3134;

    /** How long closing waits for the audio device before it leaves it to the process's end. */
    static constexpr int closeAudioWithinMs = 300;

    /** The refresh loop's tick while data arrives, and while none has for a while (the
        receiver speeds it up again at the first datagram; the status line counts seconds). */
    static constexpr int refreshIntervalMs = 14;
    static constexpr int idleRefreshIntervalMs = 1000;

private:
    void timerCallback() override;
    void handleAsyncUpdate() override;
    void openSettingsWindow();
    /** Opens the MIDI device chosen in the device selector for the MIDI clock, or lets it go
        while MIDI output is off. */
    void followMidiDevice();
    juce::String jackStatusText() const;
    static void showDeck (MinideckComponent& minideck, const RefreshStep::DeckFrame& deck, const DeckSnapshot& rig,
                          MotionWatch& motion, double now);

    juce::TextButton settingsButton { "Settings" };
    StatusLineComponent statusLine;
    LinkIndicatorComponent linkIndicator;
    DatagramRate datagramRate;
    std::array<MotionWatch, 2> deckMotion;
    MinideckComponent minideck1 { "Deck 1", 1 };
    MinideckComponent minideck2 { "Deck 2", 2 };
    WaveformComponent waveform1;
    WaveformComponent waveform2;
    std::unique_ptr<SettingsWindow> settingsWindow;
    std::shared_ptr<DeckSlots> deckStates = std::make_shared<DeckSlots>();
    std::shared_ptr<MetaSlots> trackInfos = std::make_shared<MetaSlots>();
    SettingsStore settingsStore { appFolders::settingsFile() };
    ViewerSettings settings;
    std::shared_ptr<BeatTracker> beatTracker = std::make_shared<BeatTracker>();
    std::unique_ptr<AudioEngine> audioEngine = std::make_unique<AudioEngine> (beatTracker);
    LinkBridge linkBridge { beatTracker };
    std::shared_ptr<MidiFeed> midiFeed = std::make_shared<MidiFeed> (std::shared_ptr<const DeckClocks> (beatTracker, &beatTracker->clocks()),
                                                                     std::shared_ptr<DeckFeed> (beatTracker, &beatTracker->deckFeed()));
    JackMidiOutput jackMidi { midiFeed };
    DeviceMidiOutput deviceMidi { midiFeed };
    juce::String midiDeviceOpen; // the identifier of the device deviceMidi sends to
    OscOutput osc { std::shared_ptr<const DeckFeed> (beatTracker, &beatTracker->deckFeed()) };
    std::unique_ptr<Overlay> overlay = std::make_unique<Overlay> (std::shared_ptr<const DeckFeed> (beatTracker, &beatTracker->deckFeed()),
                                                                  Overlay::Files { appFolders::setListFolder(), appFolders::nowPlayingFile() });
    std::optional<Receiver> receiver;
    std::optional<RefreshStep> refreshStep;
    std::atomic<int> selectedDeck { 0 };
    std::atomic<bool> cacheFileCompleted { false };
    std::atomic<bool> selectionChanged { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
