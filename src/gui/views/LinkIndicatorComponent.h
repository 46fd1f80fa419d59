#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The indicators at the right end of the main window's top strip: "Link" and the number
    of other peers, then "MIDI" while the MIDI clock runs, in the status line's type and grey;
    nothing while both are off. */
class LinkIndicatorComponent : public juce::Component
{
public:
    LinkIndicatorComponent();

    /** Other peers, or below 0 while Link is off. Repaints only when the text changes.
        Message thread. */
    void show (int peers, bool midiClockRunning = false);

    const juce::String& shown() const noexcept { return text; }

    void paint (juce::Graphics& g) override;

private:
    juce::String text;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LinkIndicatorComponent)
};
