#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

/** Where a mini deck puts its children. The album caption and label get no place. */
struct MinideckLayout
{
    juce::Rectangle<int> deckLabel;
    juce::Rectangle<int> beatCounter;
    juce::Rectangle<int> liveButton;
    juce::Rectangle<int> trackCaption;
    juce::Rectangle<int> trackLabel;
    juce::Rectangle<int> artistCaption;
    juce::Rectangle<int> artistLabel;
    juce::Rectangle<int> bpmReadout;  // below the beat counter, beside the Live button
    juce::Rectangle<int> timeReadout; // right of the BPM
};

/** The layout of a mini deck `width` x `height` pixels; any size, 0 x 0 included. */
MinideckLayout minideckLayoutFor (int width, int height);

/** The four cells of a beat counter `width` x `height` pixels: each width / 7 wide (integer),
    starting 2 * (width / 7) - 1 pixels apart. */
std::array<juce::Rectangle<float>, 4> beatCellsFor (int width, int height);
