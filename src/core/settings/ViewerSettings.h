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

    /** MIDI clock (24 pulses a beat, Start and Stop) from the selected deck's beat clock, on
        the MIDI device and the JACK port ("midiClock"). */
    bool midiClock;

    /** A note on each beat of the selected deck ("midiBeatNotes"), on "midiChannel" (1-16):
        "midiDownbeatNote" on beat 1, "midiBeatNote" on the others (0-127). */
    bool midiBeatNotes;
    uint16_t midiChannel;
    uint16_t midiDownbeatNote;
    uint16_t midiBeatNote;

    /** Milliseconds added to every MIDI message's time ("midiOffsetMs"), within +-maxClickOffsetMs. */
    double midiOffsetMs;

    /** Where OSC goes ("oscTargets"): up to 8 host:port entries separated by commas; empty
        sends none. */
    juce::String oscTargets;

    /** Milliseconds added to "/beat" and "/deck/N/beat" ("oscOffsetMs"), within +-maxClickOffsetMs. */
    double oscOffsetMs;
    /** The now-playing overlay's HTTP and WebSocket server and the set list ("overlayEnabled"),
        on "overlayAddress" (127.0.0.1: this machine only; 0.0.0.0: the LAN too) and
        "overlayPort" (1024-65535). A track enters the set list once it has played
        "historyMinSeconds" (5-600) on its deck. */
    bool overlayEnabled;
    juce::String overlayAddress;
    uint16_t overlayPort;
    uint16_t historyMinSeconds;

    static constexpr double maxClickOffsetMs = 250.0;
};
