#pragma once

#include "ViewerSettings.h"

#include <array>
#include <variant>
#include <vector>

/** The settings keys, one row each: loading, saving, defaults, what becomes of a stored
    value outside a key's range and the Settings page's control all follow from here. The
    viewer's own keys are fields of ViewerSettings (`viewerRows`); each output gives the
    rows of its own keys, kept by name. The rows' order is the order of the keys in the
    file. */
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

/** The type of a key kept by name (an output's). */
enum class Kind
{
    text,
    flag,
    whole,  // a whole number, 0-65535
    number, // any finite number
};

/** How the Settings page edits a key. */
enum class Control
{
    automatic,     // a toggle for a flag, a text field for anything else
    addressChoice, // the machine's own addresses in a list
    none,          // not on the page as a row of its own (the device selector edits it)
};

using Field = std::variant<std::monostate, juce::String ViewerSettings::*, bool ViewerSettings::*, uint16_t ViewerSettings::*,
                           double ViewerSettings::*>;

struct Row
{
    const char* key;
    Field field;                    // the viewer's own field; empty for a key kept by name
    double defaultNumber = 0.0;     // flags, ports and numbers
    const char* defaultText = "";   // texts
    double minimum = 0.0, maximum = 0.0;
    OutOfRange outOfRange = OutOfRange::kept;
    Written written = Written::always;
    const char* caption = nullptr;  // the page's label; none: no row of its own on the page
    Control control = Control::automatic;
    Kind kind = Kind::text;         // for a key kept by name

    /** What the row holds, for both kinds of row. */
    Kind kindOfValue() const noexcept;
};

using Rows = std::vector<const Row*>;

/** Rows of keys an output keeps by name. */
Row textRow (const char* key, const char* defaultText, const char* caption);
Row flagRow (const char* key, bool defaultOn, const char* caption);
Row wholeRow (const char* key, int defaultValue, int minimum, int maximum, const char* caption);
Row numberRow (const char* key, double defaultValue, double minimum, double maximum, const char* caption);

// clang-format off
inline const std::array<Row, 6> viewerRowTable { {
    { "ipAddress",       &ViewerSettings::ipAddress,       0.0,    "", 0.0, 0.0,     OutOfRange::kept,      Written::always,               "Listen Network IP", Control::addressChoice },
    { "listenMulticast", &ViewerSettings::listenMulticast, 0.0,    "", 0.0, 0.0,     OutOfRange::kept,      Written::always,               "Multicast Client" },
    { "port",            &ViewerSettings::port,            3650.0, "", 0.0, 65535.0, OutOfRange::low16Bits, Written::always,               "Port" },
    { "mtGain",          &ViewerSettings::mtGain,          1.0,    "", 0.0, 0.0,     OutOfRange::kept,      Written::always,               "Metronome Gain" },
    { "audioDevice",     &ViewerSettings::audioDevice,     0.0,    "", 0.0, 0.0,     OutOfRange::kept,      Written::whileADeviceHasState, nullptr, Control::none },
    { "midiDevice",      &ViewerSettings::midiDevice,      0.0,    "", 0.0, 0.0,     OutOfRange::kept,      Written::whileADeviceIsOpen,   nullptr, Control::none },
} };
// clang-format on

/** The viewer's own rows: the receiver's, the metronome's gain and the devices'. */
const Rows& viewerRows();

/** The row of `key` among `rows`, or nullptr. */
const Row* find (const Rows& rows, const juce::String& key) noexcept;

/** Sets the row's value to its default. */
void applyDefault (const Row& row, ViewerSettings& settings);

/** Sets the row's value from a stored one, by the row's type and range. */
void applyStored (const Row& row, const juce::var& value, ViewerSettings& settings);

/** The row's value as it is written to the file. */
juce::var toStored (const Row& row, const ViewerSettings& settings);
} // namespace settingsTable
