#pragma once

#include "SettingsPage.h"
#include "platform/ProgramVersion.h"
#include "settings/ViewerSettings.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

/** The Settings page, made from the rows: the viewer's own (listening address, multicast,
    port, metronome gain), Save, the audio and MIDI device selector, the version, then one
    section per output with its rows and what it says of itself.
    It reads the settings once, when built; the controls then hold the edits until Save
    hands them on. Message thread. */
class SettingsWindowComponent : public juce::Component, private juce::Timer
{
public:
    SettingsWindowComponent (const ViewerSettings* settings, juce::AudioDeviceManager* deviceManager,
                             std::vector<SettingsSection> sections = {});
    ~SettingsWindowComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Receives the edited settings when Save is clicked. */
    std::function<void (ViewerSettings)> onSave;

    /** What the sections say of themselves now, in their order (empty without a status line). */
    juce::StringArray shownStatus() const;

    /** The settings the controls hold now, as Save collects them: every key of the page as
        edited, the device keys empty (the device manager holds them). */
    ViewerSettings collect() const;

    /** The page's height with every control in view. */
    int pageHeight() const noexcept { return layout.height; }

    static constexpr juce::uint32 backgroundColour = 0xff3c3c3c;
    static constexpr int pageWidth = 400;

private:
    /** The controls of one row. */
    struct RowControls
    {
        const settingsTable::Row* row = nullptr;
        std::unique_ptr<juce::Label> label;
        std::unique_ptr<juce::TextEditor> editor;
        std::unique_ptr<juce::ToggleButton> toggle;
        std::unique_ptr<juce::ComboBox> choice;
    };

    void timerCallback() override;
    void save();
    void addRow (const settingsTable::Row& row, const ViewerSettings& settings);
    void addAddressChoice (RowControls& controls, const juce::String& stored);
    RowControls* controlsOf (const settingsTable::Row* row);

    std::vector<SettingsSection> outputSections;
    SettingsPageLayout layout;
    std::vector<RowControls> rows;
    std::vector<std::unique_ptr<juce::Label>> titles, statusLabels;
    std::unique_ptr<juce::AudioDeviceSelectorComponent> deviceSelector;
    juce::Label versionLabel { programVersion };
    juce::AudioDeviceManager* deviceManager;
    juce::TextButton saveButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsWindowComponent)
};
