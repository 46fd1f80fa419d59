// The baseline of the whole-program CPU benchmark: a window of the viewer's size with two
// OpenGL views of the waveform views' size that only clear, paced like the viewer's views
// (a 16 ms timer asking for frames, continuous repainting off). Nothing else runs.
// With --still the views draw their first frame only: the floor of an idle JUCE window.
#include "common/ProgramVersion.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_opengl/juce_opengl.h>

namespace
{
class ClearingView : public juce::OpenGLAppComponent, private juce::Timer
{
public:
    explicit ClearingView (bool paced)
    {
        openGLContext.setContinuousRepainting (false);
        openGLContext.setComponentPaintingEnabled (false);

        if (paced)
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
    explicit Content (bool paced)
        : view1 (paced), view2 (paced)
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
    explicit Window (bool paced) : juce::DocumentWindow ("GlBaseline", juce::Colours::black, allButtons, false)
    {
        setUsingNativeTitleBar (true);
        setContentOwned (new Content (paced), true);
        centreWithSize (getWidth(), getHeight());
        addToDesktop();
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
    void initialise (const juce::String& arguments) override
    {
        window = std::make_unique<Window> (! arguments.contains ("--still"));
    }
    void shutdown() override { window.reset(); }

private:
    std::unique_ptr<Window> window;
};
} // namespace

START_JUCE_APPLICATION (GlBaselineApplication)
