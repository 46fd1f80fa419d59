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

    /** Milliseconds added to every click's time ("clickOffsetMs"), within +-maxClickOffsetMs. */
    double clickOffsetMs = 0.0;

    /** Clicks on the predicted beat while the deck's beat clock is locked ("predictBeats"). */
    bool predictBeats = false;

    /** The viewer is an Ableton Link peer and leads the session with the selected deck
        ("linkEnabled"); while off it opens no Link socket. */
    bool linkEnabled = false;

    static constexpr double maxClickOffsetMs = 250.0;
};
