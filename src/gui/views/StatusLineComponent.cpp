/*
 * Holds the last status given to show(), which schedules a repaint, and paint() later draws that
 * copy in its level's colour.
 */
#include "StatusLineComponent.h"

#include "platform/ThreadContract.h"

StatusLineComponent::StatusLineComponent()
{
    setInterceptsMouseClicks (false, false);
    // paint() fills no background, so the parent must be drawn behind the text.
    setOpaque (false);
}

void StatusLineComponent::show (const StatusText& status)
{
    TVL_ASSERT_MESSAGE_THREAD

    if (status == current)
        return;

    current = status;
    repaint();
}

void StatusLineComponent::paint (juce::Graphics& g)
{
    const auto colour = current.level == StatusLevel::failed    ? failedColour
                        : current.level == StatusLevel::waiting ? waitingColour
                                                                : fineColour;
    g.setColour (juce::Colour (colour));
    g.setFont (juce::Font (14.0f));
    // Text too wide for the line is squeezed to 90 % at most, then cut short with an ellipsis.
    g.drawFittedText (current.text, getLocalBounds(), juce::Justification::centredLeft, 1, 0.9f);
}
