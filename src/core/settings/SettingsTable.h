#pragma once

#include "ViewerSettings.h"

#include <array>
#include <variant>

/** The settings keys, one row each: loading, saving, defaults and what becomes of a stored
    value outside a key's range all follow from here. The rows' order is the order of the
    keys in the file. */
namespace settingsTable
{
enum class OutOfRange
{
    kept,        // any value is taken as it is
    heldAtEnds,  // clamped to [minimum, maximum]; a value that is no finite number leaves the field
    low16Bits,   // the integer's low 16 bits, as the stored port always was
};

enum class Written
{
    always,
    whileADeviceIsOpen,   // the device manager's choice: only an open device has one
    whileADeviceHasState, // the same, and left out while the manager is on its defaults (no state)
};

using Field = std::variant<juce::String ViewerSettings::*, bool ViewerSettings::*, uint16_t ViewerSettings::*, double ViewerSettings::*>;

struct Row
{
    const char* key;
    Field field;
    double defaultNumber = 0.0;     // flags, ports and numbers
    const char* defaultText = "";  // texts
    double minimum = 0.0, maximum = 0.0;
    OutOfRange outOfRange = OutOfRange::kept;
    Written written = Written::always;
};

// clang-format off
inline const std::array<Row, 21> rows { {
    { "ipAddress",       &ViewerSettings::ipAddress },
    { "listenMulticast", &ViewerSettings::listenMulticast },
    { "port",            &ViewerSettings::port,          3650.0, "", 0.0, 65535.0, OutOfRange::low16Bits },
    { "mtGain",          &ViewerSettings::mtGain,        1.0 },
    { "clickOffsetMs",   &ViewerSettings::clickOffsetMs, 0.0, "", -ViewerSettings::maxClickOffsetMs, ViewerSettings::maxClickOffsetMs, OutOfRange::heldAtEnds },
    { "predictBeats",    &ViewerSettings::predictBeats },
    { "linkEnabled",     &ViewerSettings::linkEnabled },
    { "audioDevice",     &ViewerSettings::audioDevice,   0.0, "", 0.0, 0.0, OutOfRange::kept, Written::whileADeviceHasState },
    { "midiDevice",      &ViewerSettings::midiDevice,    0.0, "", 0.0, 0.0, OutOfRange::kept, Written::whileADeviceIsOpen },
    { "midiClock",        &ViewerSettings::midiClock },
    { "midiBeatNotes",    &ViewerSettings::midiBeatNotes },
    { "midiChannel",      &ViewerSettings::midiChannel,      10.0, "", 1.0, 16.0, OutOfRange::heldAtEnds },
    { "midiDownbeatNote", &ViewerSettings::midiDownbeatNote, 36.0, "", 0.0, 127.0, OutOfRange::heldAtEnds },
    { "midiBeatNote",     &ViewerSettings::midiBeatNote,     37.0, "", 0.0, 127.0, OutOfRange::heldAtEnds },
    { "midiOffsetMs",     &ViewerSettings::midiOffsetMs,     0.0, "", -ViewerSettings::maxClickOffsetMs, ViewerSettings::maxClickOffsetMs, OutOfRange::heldAtEnds },
    { "oscTargets",       &ViewerSettings::oscTargets },
    { "oscOffsetMs",      &ViewerSettings::oscOffsetMs,      0.0, "", -ViewerSettings::maxClickOffsetMs, ViewerSettings::maxClickOffsetMs, OutOfRange::heldAtEnds },
    { "overlayEnabled",    &ViewerSettings::overlayEnabled },
    { "overlayAddress",    &ViewerSettings::overlayAddress,    0.0, "127.0.0.1" },
    { "overlayPort",       &ViewerSettings::overlayPort,       17380.0, "", 1024.0, 65535.0, OutOfRange::heldAtEnds },
    { "historyMinSeconds", &ViewerSettings::historyMinSeconds, 30.0, "", 5.0, 600.0, OutOfRange::heldAtEnds },
} };
// clang-format on

/** The row of `key`, or nullptr. */
const Row* find (const juce::String& key) noexcept;

/** Sets the row's field to its default. */
void applyDefault (const Row& row, ViewerSettings& settings);

/** Sets the row's field from a stored value, by the row's type and range. */
void applyStored (const Row& row, const juce::var& value, ViewerSettings& settings);

/** The row's field as it is written to the file. */
juce::var toStored (const Row& row, const ViewerSettings& settings);
} // namespace settingsTable
