#pragma once

#include "settings/SettingsTable.h"

namespace setListSettings
{
/** A track enters the set list once it has played this long on its deck. */
inline const settingsTable::Row minSeconds =
    settingsTable::wholeRow ("historyMinSeconds", 30, 5, 600, "Set list after (s played, 5-600)");
} // namespace setListSettings
