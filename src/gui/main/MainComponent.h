#pragma once

#include "RefreshStep.h"
#include "engine/ViewerEngine.h"
#include "settingswindow/SettingsWindow.h"
#include "views/DeckReadouts.h"
#include "views/IndicatorsComponent.h"
#include "views/MinideckComponent.h"
#include "views/StatusLineComponent.h"
#include "views/WaveformComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <optional>

/** The main window's content: shows the viewer engine (the two deck rows, the status line
    and the outputs' indicators, fed every refresh tick from what the receiver stored) and
    forwards the user's choices to it (the selected deck, the Settings window's edits). The
    work itself is the engine's. Message thread. */
class MainComponent : public juce::Component, private juce::Timer, private juce::AsyncUpdater
{
public:
    explicit MainComponent (ViewerEngine& engine);
    ~MainComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    static constexpr juce::uint32 backgroundColour = 0xff2e3134;

    /** The refresh loop's tick while data arrives, and while none has for a while (the
        receiver speeds it up again at the first datagram; the status line counts seconds). */
    static constexpr int refreshIntervalMs = 14;
    static constexpr int idleRefreshIntervalMs = 1000;

private:
    void timerCallback() override;
    void handleAsyncUpdate() override;
    void selectDeck (int deck);
    void openSettingsWindow();
    static void showDeck (MinideckComponent& minideck, const RefreshStep::DeckFrame& deck, const DeckSnapshot& feed,
                          MotionWatch& motion, double now);

    ViewerEngine& engine;
    juce::TextButton settingsButton { "Settings" };
    StatusLineComponent statusLine;
    IndicatorsComponent indicators;
    DatagramRate datagramRate;
    std::array<MotionWatch, 2> deckMotion;
    MinideckComponent minideck1 { "Deck 1", 1 };
    MinideckComponent minideck2 { "Deck 2", 2 };
    WaveformComponent waveform1;
    WaveformComponent waveform2;
    std::unique_ptr<SettingsWindow> settingsWindow;
    std::optional<RefreshStep> refreshStep;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
