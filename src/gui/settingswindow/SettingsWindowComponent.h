#pragma once

#include "platform/ProgramVersion.h"
#include "settings/ViewerSettings.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** The Settings page: listening address, multicast, port, metronome gain, Save, the audio
    and MIDI device selector, the version, then the click offset, beat prediction and Link,
    then the MIDI clock and beat notes with what became of the JACK port.
    It reads the settings once, when built; the controls then hold the edits until Save
    hands them on. */
class SettingsWindowComponent : public juce::Component, private juce::Timer
{
public:
    /** `jackStatus` says what became of the JACK MIDI port; the page asks it once a second. */
    SettingsWindowComponent (const ViewerSettings* settings, juce::AudioDeviceManager* deviceManager,
                             std::function<juce::String()> jackStatus = {});
    ~SettingsWindowComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Receives the edited settings when Save is clicked. */
    std::function<void (ViewerSettings)> onSave;

    /** What the page says of the JACK port now. */
    juce::String shownJackStatus() const { return jackStatusLabel.getText(); }

    /** The settings the controls hold now, as Save collects them. */
    ViewerSettings collect() const;

    static constexpr juce::uint32 backgroundColour = 0xff3c3c3c;

private:
    void timerCallback() override;
    void save();
    void showField (juce::Label& label, const juce::String& caption, juce::TextEditor& editor, const juce::String& value);
    void showToggle (juce::ToggleButton& toggle, const juce::String& caption, bool on);

    std::unique_ptr<juce::AudioDeviceSelectorComponent> deviceSelector;
    juce::Label versionLabel { programVersion };
    juce::Label ipLabel { "IP Address" };
    juce::ComboBox ipBox;
    juce::ToggleButton multicastToggle;
    juce::Label portLabel { "Port" };
    juce::TextEditor portEditor;
    juce::Label gainLabel { "Metronome Gain" };
    juce::TextEditor gainEditor;
    juce::Label clickOffsetLabel { "Click Offset" };
    juce::TextEditor clickOffsetEditor;
    juce::ToggleButton predictToggle;
    juce::ToggleButton linkToggle;
    juce::Label midiTitle;
    juce::ToggleButton midiClockToggle;
    juce::ToggleButton midiNotesToggle;
    juce::Label midiChannelLabel, midiDownbeatLabel, midiBeatLabel, midiOffsetLabel;
    juce::TextEditor midiChannelEditor, midiDownbeatEditor, midiBeatEditor, midiOffsetEditor;
    juce::Label jackStatusLabel;
    juce::Label oscTitle, oscTargetsLabel, oscOffsetLabel;
    juce::TextEditor oscTargetsEditor, oscOffsetEditor;
    juce::Label overlayTitle;
    juce::ToggleButton overlayToggle;
    juce::Label overlayAddressLabel, overlayPortLabel, historyMinLabel;
    juce::TextEditor overlayAddressEditor, overlayPortEditor, historyMinEditor;
    std::function<juce::String()> jackStatus;
    juce::AudioDeviceManager* deviceManager;
    juce::TextButton saveButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsWindowComponent)
};
