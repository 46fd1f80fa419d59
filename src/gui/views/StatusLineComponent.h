#pragma once

#include "StatusText.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** One line of text in the main window's top strip saying what the receiver hears: grey
    while all is well, amber while nothing arrives, red when it cannot listen. */
class StatusLineComponent : public juce::Component
{
public:
    StatusLineComponent();

    /** Repaints only when the text or its level changed. Message thread. */
    void show (const StatusText& status);

    const StatusText& shown() const noexcept { return current; }

    void paint (juce::Graphics& g) override;

    static constexpr juce::uint32 fineColour = 0xff9aa0a6;
    static constexpr juce::uint32 waitingColour = 0xffffb020;
    static constexpr juce::uint32 failedColour = 0xffff5a4f;

private:
    StatusText current;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StatusLineComponent)
};
