#pragma once

#include "SettingsWindowComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** The Settings window: the settings page in a vertically scrolling viewport, 400 pixels
    wide, with only a close button. */
class SettingsWindow : public juce::DocumentWindow
{
public:
    SettingsWindow (const juce::String& name, juce::Colour backgroundColour, int buttonsWanted,
                    const ViewerSettings* settings, juce::AudioDeviceManager* deviceManager,
                    std::vector<SettingsSection> sections = {});
    ~SettingsWindow() override;

    /** Called when the close button is pressed. The owner may destroy the window in it. */
    void closeButtonPressed() override;

    std::function<void (ViewerSettings)> onSave;
    std::function<void()> onClose;

private:
    std::unique_ptr<juce::Viewport> viewport;
    std::unique_ptr<SettingsWindowComponent> content;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsWindow)
};
