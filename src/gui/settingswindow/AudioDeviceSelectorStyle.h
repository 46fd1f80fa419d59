#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The device selector's combo boxes: a black body with a grey outline and a white chevron. */
struct AudioDeviceSelectorStyle : public juce::LookAndFeel_V4
{
    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox& box) override;

    /** The one instance of the run, made on first use. */
    static AudioDeviceSelectorStyle& instance();
};
