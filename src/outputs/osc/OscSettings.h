#pragma once

#include "settings/SettingsTable.h"

namespace oscSettings
{
/** Where OSC goes: up to 8 host:port entries separated by commas; empty sends none. */
inline const settingsTable::Row targets =
    settingsTable::textRow ("oscTargets", "", "OSC Targets (host:port, up to 8, comma-separated)");

/** Milliseconds added to "/beat" and "/deck/N/beat". */
inline const settingsTable::Row offsetMs =
    settingsTable::numberRow ("oscOffsetMs", 0.0, -ViewerSettings::maxClickOffsetMs, ViewerSettings::maxClickOffsetMs,
                              "OSC Beat Offset (ms, -250 to 250)");

inline const settingsTable::Rows rows { &targets, &offsetMs };
} // namespace oscSettings
