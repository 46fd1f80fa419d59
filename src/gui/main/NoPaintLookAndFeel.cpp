/*
 * Draws button backgrounds as one flat rounded fill, through a single shared instance.
 */
#include "NoPaintLookAndFeel.h"

void NoPaintLookAndFeel::drawButtonBackground (juce::Graphics& g,
                                               juce::Button& button,
                                               const juce::Colour& backgroundColour,
                                               bool shouldDrawButtonAsHighlighted,
                                               bool /*shouldDrawButtonAsDown*/)
{
    g.setColour (shouldDrawButtonAsHighlighted ? backgroundColour.brighter (0.2f) : backgroundColour);
    g.fillRoundedRectangle (button.getLocalBounds().toFloat(), 3.0f);
}

NoPaintLookAndFeel& NoPaintLookAndFeel::instance()
{
    // setLookAndFeel() takes no ownership, so the object must outlive the buttons using it; a
    // static lasts until the program exits.
    static NoPaintLookAndFeel lookAndFeel;
    return lookAndFeel;
}
