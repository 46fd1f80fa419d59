/*
 * Draws combo boxes as flat black fields through one shared look-and-feel, which the settings page
 * attaches to its device selector.
 */
#include "AudioDeviceSelectorStyle.h"

void AudioDeviceSelectorStyle::drawComboBox (juce::Graphics& g, int width, int height, bool,
                                             int, int, int buttonW, int, juce::ComboBox&)
{
    g.fillAll (juce::Colour (0xff000000u));
    g.setColour (juce::Colour (0xff505050u));
    g.drawRect (0, 0, width, height, 1);

    g.setColour (juce::Colour (0xffffffffu));
    // Centre of the button area at the right end: width 200 with a 30-pixel button gives 185.
    const auto cx = (float) width - (float) buttonW * 0.5f;
    const auto cy = (float) height * 0.5f;
    juce::Path chevron;
    chevron.startNewSubPath (cx - 5.0f, cy - 1.0f);
    chevron.lineTo (cx, cy + 5.0f);
    chevron.lineTo (cx + 5.0f, cy - 1.0f);
    g.strokePath (chevron, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

AudioDeviceSelectorStyle& AudioDeviceSelectorStyle::instance()
{
    static AudioDeviceSelectorStyle style;
    return style;
}
