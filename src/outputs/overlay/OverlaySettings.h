#pragma once

#include "outputs/setlist/SetListSettings.h"
#include "settings/SettingsTable.h"

/** The now-playing overlay's HTTP and WebSocket server, which also keeps the set list. */
namespace overlaySettings
{
inline const settingsTable::Row enabled = settingsTable::flagRow ("overlayEnabled", false, "Overlay Server");

/** 127.0.0.1: this machine only; 0.0.0.0: the LAN too. */
inline const settingsTable::Row address = settingsTable::textRow ("overlayAddress", "127.0.0.1", "Address");
inline const settingsTable::Row port = settingsTable::wholeRow ("overlayPort", 17380, 1024, 65535, "Port (1024-65535)");

inline const settingsTable::Rows rows { &enabled, &address, &port, &setListSettings::minSeconds };
} // namespace overlaySettings
