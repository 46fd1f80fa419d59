#pragma once

#include "engine/ViewerEngine.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The program: the viewer engine, and one main window whose content is the main component
    that shows it. Command-line arguments are ignored, and every start opens its own window. */
class TarrowindViewerLiteApplication : public juce::JUCEApplication
{
public:
    TarrowindViewerLiteApplication() = default;
    ~TarrowindViewerLiteApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    class MainWindow : public juce::DocumentWindow
    {
    public:
        MainWindow (const juce::String& name, ViewerEngine& engine);
        void closeButtonPressed() override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    std::unique_ptr<ViewerEngine> engine;
    std::unique_ptr<MainWindow> mainWindow;
};
