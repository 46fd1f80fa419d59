// The baseline of the whole-program CPU benchmark: a window of the viewer's size with two
// OpenGL views of the waveform views' size that only clear, paced like the viewer's views
// (a 16 ms timer asking for frames, continuous repainting off). Nothing else runs.
// With --still the views draw their first frame only: the floor of an idle JUCE window.
// With --fill each frame also fills a band across the view, as tall as the benchmark's dense
// waveform lights, in one colour with the cheapest shader there is: what writing
// that many pixels costs at all, whatever draws them.
#include "platform/ProgramVersion.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_opengl/juce_opengl.h>

namespace
{
class ClearingView : public juce::OpenGLAppComponent, private juce::Timer
{
public:
    ClearingView (bool paced, bool fill) : filling (fill)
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

    void initialise() override
    {
        if (! filling)
            return;

        program = std::make_unique<juce::OpenGLShaderProgram> (openGLContext);
        program->addVertexShader ("attribute vec2 position; void main() { gl_Position = vec4 (position, 0.0, 1.0); }");
        program->addFragmentShader ("void main() { gl_FragColor = vec4 (0.8, 0.6, 0.2, 1.0); }");
        juce::gl::glBindAttribLocation (program->getProgramID(), 0, "position");
        program->link();
    }

    void shutdown() override { program.reset(); }

    void render() override
    {
        using namespace juce::gl;
        const auto scale = openGLContext.getRenderingScale();
        glViewport (0, 0, juce::roundToInt (scale * getWidth()), juce::roundToInt (scale * getHeight()));
        juce::OpenGLHelpers::clear (juce::Colours::black);

        if (program == nullptr)
            return;

        // In the benchmark's dense file each pixel column spans some 20 columns of levels
        // 20 to 99 either side, so it lights about 0.66 of the view's half height each way.
        constexpr float band[] = { -1.0f, -0.66f, 1.0f, -0.66f, -1.0f, 0.66f, 1.0f, 0.66f };
        program->use();
        glEnableVertexAttribArray (0);
        glVertexAttribPointer (0, 2, GL_FLOAT, GL_FALSE, 0, band);
        glDrawArrays (GL_TRIANGLE_STRIP, 0, 4);
        glDisableVertexAttribArray (0);
    }
    void paint (juce::Graphics&) override {}

private:
    void timerCallback() override { openGLContext.triggerRepaint(); }

    const bool filling;
    std::unique_ptr<juce::OpenGLShaderProgram> program;
};

class Content : public juce::Component
{
public:
    Content (bool paced, bool fill)
        : view1 (paced, fill), view2 (paced, fill)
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
    Window (bool paced, bool fill) : juce::DocumentWindow ("GlBaseline", juce::Colours::black, allButtons, false)
    {
        setUsingNativeTitleBar (true);
        setContentOwned (new Content (paced, fill), true);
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
        window = std::make_unique<Window> (! arguments.contains ("--still"), arguments.contains ("--fill"));
    }
    void shutdown() override { window.reset(); }

private:
    std::unique_ptr<Window> window;
};
} // namespace

START_JUCE_APPLICATION (GlBaselineApplication)
