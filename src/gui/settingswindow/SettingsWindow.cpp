#include "SettingsWindow.h"

SettingsWindow::SettingsWindow (const juce::String& name, juce::Colour backgroundColour, int buttonsWanted,
                                const ViewerSettings* settings, juce::AudioDeviceManager* deviceManager,
                                std::vector<SettingsSection> sections)
    : juce::DocumentWindow (name, backgroundColour, buttonsWanted, false)
{
    // Configured before it goes on the desktop, where each of these steps would replace
    // the X window (see the main window).
    setUsingNativeTitleBar (true);
    setResizable (true, false);
    setResizeLimits (400, 600, 400, 700);
    setBounds (500, 200, 600, 700);
    setTitleBarHeight (30);

    // the page sizes itself to its rows
    content = std::make_unique<SettingsWindowComponent> (settings, deviceManager, std::move (sections));
    content->onSave = [this] (ViewerSettings edited) {
        if (onSave)
            onSave (edited);
    };

    viewport = std::make_unique<juce::Viewport>();
    viewport->setViewedComponent (content.get(), false);
    viewport->setScrollBarsShown (true, false);

    setContentNonOwned (viewport.get(), true);
    setTitleBarButtonsRequired (juce::DocumentWindow::closeButton, false);
    addToDesktop();
    setVisible (true);
}

SettingsWindow::~SettingsWindow()
{
    // the window must let go of the viewport before it goes
    clearContentComponent();
    content.reset();
    viewport.reset();
}

void SettingsWindow::closeButtonPressed()
{
    // The owner's callback destroys this window, and with it `onClose`: run a copy, and
    // touch nothing of this object afterwards.
    if (auto callback = onClose)
        callback();
}
