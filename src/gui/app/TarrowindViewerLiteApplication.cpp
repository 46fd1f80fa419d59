#include "TarrowindViewerLiteApplication.h"

#include "main/MainComponent.h"
#include "platform/ProgramVersion.h"

TarrowindViewerLiteApplication::~TarrowindViewerLiteApplication()
{
    mainWindow.reset();
    engine.reset();
}

const juce::String TarrowindViewerLiteApplication::getApplicationName() { return "TarrowindViewerLite"; }
const juce::String TarrowindViewerLiteApplication::getApplicationVersion() { return programVersion; }
bool TarrowindViewerLiteApplication::moreThanOneInstanceAllowed() { return true; }

void TarrowindViewerLiteApplication::initialise (const juce::String&)
{
    // the engine first: the window shows it, and applies its settings before it is shown
    engine = std::make_unique<ViewerEngine>();
    mainWindow = std::make_unique<MainWindow> (getApplicationName(), *engine);
}

void TarrowindViewerLiteApplication::shutdown()
{
    mainWindow.reset();
    engine.reset();
}

void TarrowindViewerLiteApplication::anotherInstanceStarted (const juce::String&) {}

void TarrowindViewerLiteApplication::systemRequestedQuit()
{
    quit();
}

TarrowindViewerLiteApplication::MainWindow::MainWindow (const juce::String& name, ViewerEngine& engine)
    : juce::DocumentWindow (name,
                            juce::Desktop::getInstance().getDefaultLookAndFeel().findColour (
                                juce::ResizableWindow::backgroundColourId),
                            juce::DocumentWindow::allButtons,
                            false)
{
    // Configured before it goes on the desktop: each of these would otherwise replace an
    // X window already mapped, and a close request sent to the first one would be lost.
    setUsingNativeTitleBar (true);
    setContentOwned (new MainComponent (engine), true);
    setResizable (true, true);
    centreWithSize (getWidth(), getHeight());
    addToDesktop();
    setVisible (true);
}

void TarrowindViewerLiteApplication::MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}
