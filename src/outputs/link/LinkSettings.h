#pragma once

#include "settings/SettingsTable.h"

namespace linkSettings
{
/** The viewer is an Ableton Link peer and leads the session with the selected deck; while
    off it opens no Link socket. */
inline const settingsTable::Row enabled = settingsTable::flagRow ("linkEnabled", false, "Link");

inline const settingsTable::Rows rows { &enabled };
} // namespace linkSettings
