#pragma once

#include "settings/SettingsTable.h"

/** The metronome's keys besides its gain, which is the viewer's own ("mtGain"). */
namespace clicksSettings
{
/** Milliseconds added to every click's time, within +-ViewerSettings::maxClickOffsetMs. */
inline const settingsTable::Row offsetMs =
    settingsTable::numberRow ("clickOffsetMs", 0.0, -ViewerSettings::maxClickOffsetMs, ViewerSettings::maxClickOffsetMs,
                              "Click Offset (ms, -250 to 250)");

/** Clicks on the predicted beat while the deck's beat clock is locked. */
inline const settingsTable::Row predict = settingsTable::flagRow ("predictBeats", false, "Predict Beats");

inline const settingsTable::Rows rows { &offsetMs, &predict };
} // namespace clicksSettings
