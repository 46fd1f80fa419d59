#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

/** The viewer's settings, as stored in "settings_lite.json". Every field is a row of the
    settings table (SettingsTable.h), which gives its key, default and allowed range; a new
    setting is a field here and a row there. */
struct ViewerSettings
{
    /** Every field at its default, from the table. */
    ViewerSettings();

    juce::String ipAddress;
    bool listenMulticast;
    uint16_t port;
    juce::String midiDevice;
    juce::String audioDevice;
    double mtGain;

    /** Milliseconds added to every click's time ("clickOffsetMs"), within +-maxClickOffsetMs. */
    double clickOffsetMs;

    /** Clicks on the predicted beat while the deck's beat clock is locked ("predictBeats"). */
    bool predictBeats;

    /** The viewer is an Ableton Link peer and leads the session with the selected deck
        ("linkEnabled"); while off it opens no Link socket. */
    bool linkEnabled;

    static constexpr double maxClickOffsetMs = 250.0;
};
