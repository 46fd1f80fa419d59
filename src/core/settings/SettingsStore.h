#pragma once

#include "SettingsTable.h"

namespace juce
{
class AudioDeviceManager;
}

/** The settings file: its owner says where it is. */
class SettingsStore
{
public:
    /** `rows`: every key the file may hold, in the order they are written (the viewer's own
        and each output's). */
    SettingsStore (juce::File settingsFile, settingsTable::Rows rows);

    /** Fills `settings` from the file; only fields whose keys are present change. A missing,
        unreadable or malformed file changes nothing. Creates the folder on a first run. */
    void load (ViewerSettings& settings) const;

    /** Writes `settings`, and the device manager's state when a device is open, to the file.
        The old file is replaced in one step, so a failed save leaves it whole. Returns false
        when the file could not be written. */
    bool save (const ViewerSettings& settings, juce::AudioDeviceManager& deviceManager) const;

    const settingsTable::Rows& rows() const noexcept { return keys; }

private:
    juce::File file;
    settingsTable::Rows keys;
};

/** Fills `settings` from the bytes of a settings file; only fields whose keys are present
    change. Bytes that are not a JSON object in UTF-8 (an optional byte-order mark, no NUL)
    change nothing. */
void applySettingsFileContent (const void* data, std::size_t size, const settingsTable::Rows& rows, ViewerSettings& settings);
