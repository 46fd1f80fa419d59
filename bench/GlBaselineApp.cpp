// The baseline of the whole-program CPU benchmark: a window of the viewer's size with two
// OpenGL views of the waveform views' size that only clear, paced like the viewer's views
// (a 16 ms timer asking for frames, continuous repainting off). Nothing else runs.
#include "common/ProgramVersion.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_opengl/juce_opengl.h>

namespace
{
class ClearingView : public juce::OpenGLAppComponent, private juce::Timer
{
public:
    ClearingView()
    {
        openGLContext.setContinuousRepainting (false);
        openGLContext.setComponentPaintingEnabled (false);
        startTimer (16);
    }

    ~ClearingView() override
    {
        stopTimer();
        shutdownOpenGL();
    }

    void initialise() override {}
    void shutdown() override {}
    void render() override { juce::OpenGLHelpers::clear (juce::Colours::black); }
    void paint (juce::Graphics&) override {}

private:
    void timerCallback() override { openGLContext.triggerRepaint(); }
};

class Content : public juce::Component
{
public:
    Content()
    {
        addAndMakeVisible (view1);
        addAndMakeVisible (view2);
        setSize (1200, 400);
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff2e3134u)); }

    void resized() override
    {
        view1.setBounds (20, 70, 760, 125);
        view2.setBounds (20, 235, 760, 125);
    }

private:
    ClearingView view1, view2;
};

class Window : public juce::DocumentWindow
{
public:
    Window() : juce::DocumentWindow ("GlBaseline", juce::Colours::black, allButtons)
    {
        setUsingNativeTitleBar (true);
        setContentOwned (new Content(), true);
        centreWithSize (getWidth(), getHeight());
        setVisible (true);
    }

    void closeButtonPressed() override { juce::JUCEApplication::getInstance()->systemRequestedQuit(); }
};

class GlBaselineApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "GlBaseline"; }
    const juce::String getApplicationVersion() override { return programVersion; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise (const juce::String&) override { window = std::make_unique<Window>(); }
    void shutdown() override { window.reset(); }

private:
    std::unique_ptr<Window> window;
};
} // namespace

START_JUCE_APPLICATION (GlBaselineApplication)
