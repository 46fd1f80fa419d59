#pragma once

#include "settings/SettingsTable.h"
#include "settings/ViewerSettings.h"

#include <juce_core/juce_core.h>

#include <memory>

class AudioEngine;
class BeatTracker;

namespace juce
{
class AudioDeviceManager;
}

/** How a status reads: all well, waiting for something, or unable to do its work. */
enum class StatusLevel
{
    fine,
    waiting,
    failed
};

/** What an output says of itself, asked on the message thread at every refresh tick. */
struct OutputStatus
{
    juce::String line;                       // in front of the status line while not empty
    StatusLevel level = StatusLevel::fine;   // the line's colour: amber or red at least
    juce::String detail;                     // under the output's section of the Settings page
    juce::String indicator;                  // at the right of the top strip while not empty
};

/** What outputs are built from: the deck feed every output reads (through the beat tracker
    that fills it), the audio engine whose device plays the clicks, and the device manager
    that holds the MIDI device chosen in the Settings window. */
struct OutputContext
{
    std::shared_ptr<BeatTracker> beats;
    AudioEngine& audio;
    juce::AudioDeviceManager& devices;
};

/** One output of the viewer (clicks, Link, MIDI, OSC, the overlay...): it gives the rows of
    its settings (in the output registry), takes the settings in force and reports its
    status. It reads the deck feed on threads of its own and touches nothing else of the
    viewer. Built, applied and destroyed on the message thread. */
class OutputModule
{
public:
    virtual ~OutputModule() = default;

    /** The settings in force, after a load or a Save; each output reads its own rows.
        Message thread. */
    virtual void applySettings (const ViewerSettings& settings) = 0;

    /** Message thread. */
    virtual OutputStatus status() const = 0;
};

/** One line of the output registry. */
struct OutputEntry
{
    const char* name;                 // the folder's name: "osc"
    const char* section;              // the title of its section on the Settings page
    const settingsTable::Rows& rows;  // its keys, in the order they are written
    std::unique_ptr<OutputModule> (*make) (const OutputContext& context);
};
