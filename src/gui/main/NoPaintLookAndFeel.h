#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The Settings button's look: a flat rounded fill in the button's colour, a little
    brighter under the mouse; no outline, no pressed state. */
struct NoPaintLookAndFeel : public juce::LookAndFeel_V4
{
    void drawButtonBackground (juce::Graphics& g,
                               juce::Button& button,
                               const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted,
                               bool shouldDrawButtonAsDown) override;

    /** The one instance of the run, made on first use. */
    static NoPaintLookAndFeel& instance();
};
