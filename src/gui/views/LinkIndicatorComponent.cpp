/*
 * Keeps the text that indicatorText builds from the last values shown and draws it right-aligned
 * on one line.
 */
#include "LinkIndicatorComponent.h"

#include "LinkIndicatorText.h"
#include "StatusLineComponent.h"

LinkIndicatorComponent::LinkIndicatorComponent()
{
    // Neither this component nor a child takes clicks, so they reach whatever lies beneath the
    // indicators.
    setInterceptsMouseClicks (false, false);
    setOpaque (false);
}

void LinkIndicatorComponent::show (int peers, bool midiClockRunning)
{
    auto next = indicatorText (peers, midiClockRunning);

    if (next == text)
        return;

    text = std::move (next);
    repaint();
}

void LinkIndicatorComponent::paint (juce::Graphics& g)
{
    if (text.isEmpty())
        return;

    g.setColour (juce::Colour (StatusLineComponent::fineColour));
    g.setFont (juce::Font (14.0f));
    g.drawFittedText (text, getLocalBounds(), juce::Justification::centredRight, 1, 0.9f);
}
