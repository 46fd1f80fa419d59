#pragma once

#include "common/ProgramVersion.h"
#include "settings/ViewerSettings.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** The Settings page: listening address, multicast, port, metronome gain, Save, the audio
    and MIDI device selector, the version, then the click offset, beat prediction and Link.
    It reads the settings once, when built; the controls then hold the edits until Save
    hands them on. */
class SettingsWindowComponent : public juce::Component
{
public:
    SettingsWindowComponent (const ViewerSettings* settings, juce::AudioDeviceManager* deviceManager);
    ~SettingsWindowComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Receives the edited settings when Save is clicked. */
    std::function<void (ViewerSettings)> onSave;

    /** The settings the controls hold now, as Save collects them. */
    ViewerSettings collect() const;

    static constexpr juce::uint32 backgroundColour = 0xff3c3c3c;

private:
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
    juce::AudioDeviceManager* deviceManager;
    juce::TextButton saveButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsWindowComponent)
};
