#pragma once

#include "ViewerSettings.h"

namespace juce
{
class AudioDeviceManager;
}

/** Fills `settings` from the settings file; only fields whose keys are present change.
    A missing, unreadable or malformed file changes nothing. Creates the folder on a first run. */
void loadSettings (ViewerSettings& settings);

/** Fills `settings` from the bytes of a settings file; only fields whose keys are present
    change. Bytes that are not a JSON object in UTF-8 (an optional byte-order mark, no NUL)
    change nothing. */
void applySettingsFileContent (const void* data, std::size_t size, ViewerSettings& settings);

/** Writes `settings`, and the device manager's state when a device is open, to the settings
    file. The old file is replaced in one step, so a failed save leaves it whole.
    Returns false when the file could not be written. */
bool saveSettings (const ViewerSettings& settings, juce::AudioDeviceManager& deviceManager);
