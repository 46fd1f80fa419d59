#pragma once

#include <juce_graphics/juce_graphics.h>

/** The progress bar a waveform view shows while its deck's cache file arrives: a line of
    text and a bar, centred in the view. Pure drawing, so it can be tried on an image. */
namespace transferBar
{
struct Layout
{
    juce::Rectangle<float> text, track, fill;
};

/** Where the parts go in a view of `area`, for `percent` (clamped to 0..100). */
Layout layoutFor (juce::Rectangle<float> area, int percent);

/** "Receiving waveform 42 %". */
juce::String textFor (int percent);

void paint (juce::Graphics& g, juce::Rectangle<float> area, int percent);

constexpr juce::uint32 textColour = 0xff9aa0a6;
constexpr juce::uint32 trackColour = 0xff3a3d42;
constexpr juce::uint32 fillColour = 0xff2f8fd8;
} // namespace transferBar
