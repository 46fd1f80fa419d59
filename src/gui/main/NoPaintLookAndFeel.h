#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The Settings button's look. It paints none of what LookAndFeel_V4 adds to a button
    background (outline, gradient, pressed state): only a flat rounded fill in the button's
    colour, a little brighter under the mouse. */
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
