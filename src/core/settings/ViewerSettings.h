#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

/** The viewer's settings, as stored in "settings_lite.json". */
struct ViewerSettings
{
    juce::String ipAddress;
    bool listenMulticast = false;
    uint16_t port = 3650;
    juce::String midiDevice;
    juce::String audioDevice;
    double mtGain = 1.0;
};
