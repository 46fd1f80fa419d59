#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

/** Four cells in a row; the cell of the current beat (1 to 4) is lit, any other value
    lights none. Its owner, the mini deck, is the only writer of `beat`. */
class BeatCounterComponent : public juce::Component
{
public:
    BeatCounterComponent() = default;
    ~BeatCounterComponent() override = default;

    void paint (juce::Graphics& g) override;
    void resized() override {}

    int32_t beat = 0;

    static constexpr juce::uint32 litColour = 0xff33cc55;
    static constexpr juce::uint32 unlitColour = 0xff000000;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BeatCounterComponent)
};
