/*
 * Places a text line above a bar, both in one block centred in the view, and paints them from that
 * layout; a percentage outside 0 to 100 is clamped for text and fill alike.
 */
#include "TransferBar.h"

#include <algorithm>
#include <cmath>

namespace transferBar
{
namespace
{
constexpr float maxWidth = 400.0f;
constexpr float barHeight = 10.0f;
constexpr float textHeight = 16.0f;
constexpr float gap = 6.0f;
} // namespace

Layout layoutFor (juce::Rectangle<float> area, int percent)
{
    // A view 500 wide gets a bar of 300; from about 667 the limit of 400 holds.
    const auto width = std::min (maxWidth, area.getWidth() * 0.6f);
    const auto block = juce::Rectangle<float> (width, textHeight + gap + barHeight).withCentre (area.getCentre());

    Layout l;
    l.text = block.withHeight (textHeight);
    // whole pixels: the bar's edges stay sharp
    l.track = block.withTrimmedTop (textHeight + gap).getSmallestIntegerContainer().toFloat();
    // Measured on the track after its rounding to whole pixels, so 100 % covers it exactly; 42 %
    // of 300 is 126.
    l.fill = l.track.withWidth (std::round (l.track.getWidth() * (float) juce::jlimit (0, 100, percent) / 100.0f));
    return l;
}

juce::String textFor (int percent)
{
    return "Receiving waveform " + juce::String (juce::jlimit (0, 100, percent)) + " %";
}

void paint (juce::Graphics& g, juce::Rectangle<float> area, int percent)
{
    const auto l = layoutFor (area, percent);
    g.setColour (juce::Colour (textColour));
    g.setFont (juce::Font (14.0f));
    g.drawFittedText (textFor (percent), l.text.toNearestInt(), juce::Justification::centred, 1, 0.7f);
    g.setColour (juce::Colour (trackColour));
    g.fillRect (l.track);
    g.setColour (juce::Colour (fillColour));
    g.fillRect (l.fill);
}
} // namespace transferBar
