/*
 * Paints four cells over a transparent ground, so the parent's background shows between them; beat
 * 1 lights cell 0.
 */
#include "BeatCounterComponent.h"

#include "MinideckLayout.h"

void BeatCounterComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0x00000000u));

    const auto cells = beatCellsFor (getWidth(), getHeight());

    for (int k = 0; k < 4; ++k)
    {
        g.setColour (juce::Colour (beat == k + 1 ? litColour : unlitColour));
        g.fillRoundedRectangle (cells[(std::size_t) k], 2.0f);
    }
}
