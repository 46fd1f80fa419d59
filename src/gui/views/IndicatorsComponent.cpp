/*
 * Reduces the outputs' texts to one joined line and keeps only that line, which show() compares to
 * decide on a repaint and paint() draws.
 */
#include "IndicatorsComponent.h"

#include "StatusLineComponent.h"
#include "platform/ThreadContract.h"

// Empty texts go before the joining, so they leave no stray dots: "Link", "" and "MIDI" give "Link
// · MIDI".
juce::String indicatorText (const juce::StringArray& indicators)
{
    juce::StringArray shown;

    for (const auto& indicator : indicators)
        if (indicator.isNotEmpty())
            shown.add (indicator);

    return shown.joinIntoString (juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 ")));
}

IndicatorsComponent::IndicatorsComponent()
{
    // Lets clicks through to whatever lies beneath.
    setInterceptsMouseClicks (false, false);
    setOpaque (false);
}

void IndicatorsComponent::show (const juce::StringArray& indicators)
{
    TVL_ASSERT_MESSAGE_THREAD
    auto next = indicatorText (indicators);

    if (next == text)
        return;

    text = std::move (next);
    repaint();
}

void IndicatorsComponent::paint (juce::Graphics& g)
{
    if (text.isEmpty())
        return;

    g.setColour (juce::Colour (StatusLineComponent::fineColour));
    g.setFont (juce::Font (14.0f));
    // One line, squeezed to no less than 90% of its width before it is cut short.
    g.drawFittedText (text, getLocalBounds(), juce::Justification::centredRight, 1, 0.9f);
}
