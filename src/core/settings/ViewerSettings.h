#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>
#include <string>

namespace settingsTable
{
struct Row;
}

/** The viewer's settings, as stored in "settings_lite.json". The viewer's own keys are
    fields; each output's keys are kept by name, as their rows (SettingsTable.h, and each
    output's own rows) say. A row gives a key's default and allowed range. */
struct ViewerSettings
{
    /** Every field at its default; an output's key reads as its default until set. */
    ViewerSettings();

    juce::String ipAddress;
    bool listenMulticast;
    uint16_t port;
    juce::String midiDevice;
    juce::String audioDevice;
    double mtGain;

    /** An output's key: the value set or loaded, or the row's default. Any field of the
        viewer's own reads through its row too. */
    juce::var get (const settingsTable::Row& row) const;
    bool flag (const settingsTable::Row& row) const;
    int whole (const settingsTable::Row& row) const;
    double number (const settingsTable::Row& row) const;
    juce::String text (const settingsTable::Row& row) const;

    /** Sets a key as a stored value would: held to the row's range. */
    void set (const settingsTable::Row& row, const juce::var& value);

    /** The outputs' keys that were set or loaded, by key. */
    std::map<std::string, juce::var> named;

    static constexpr double maxClickOffsetMs = 250.0;
};
