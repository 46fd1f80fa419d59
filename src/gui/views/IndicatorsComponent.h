#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The indicators of the outputs, joined by a dot in the registry's order ("Link · 2 peers ·
    MIDI"); empty texts are left out. */
juce::String indicatorText (const juce::StringArray& indicators);

/** The indicators at the right end of the main window's top strip, in the status line's type
    and grey; nothing while no output has one. */
class IndicatorsComponent : public juce::Component
{
public:
    IndicatorsComponent();

    /** Repaints only when the text changes. Message thread. */
    void show (const juce::StringArray& indicators);

    const juce::String& shown() const noexcept { return text; }

    void paint (juce::Graphics& g) override;

private:
    juce::String text;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IndicatorsComponent)
};
