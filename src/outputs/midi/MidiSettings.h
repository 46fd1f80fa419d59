#pragma once

#include "settings/SettingsTable.h"

namespace midiSettings
{
/** MIDI clock (24 pulses a beat, Start and Stop) from the selected deck's beat clock, on the
    MIDI device and the JACK port. */
inline const settingsTable::Row clock = settingsTable::flagRow ("midiClock", false, "MIDI Clock");

/** A note on each beat of the selected deck: the downbeat's note on beat 1, the other note
    on beats 2 to 4. */
inline const settingsTable::Row beatNotes = settingsTable::flagRow ("midiBeatNotes", false, "Beat Notes");
inline const settingsTable::Row channel = settingsTable::wholeRow ("midiChannel", 10, 1, 16, "Channel (1-16)");
inline const settingsTable::Row downbeatNote = settingsTable::wholeRow ("midiDownbeatNote", 36, 0, 127, "Note on Beat 1 (0-127)");
inline const settingsTable::Row beatNote = settingsTable::wholeRow ("midiBeatNote", 37, 0, 127, "Note on Beats 2-4 (0-127)");

/** Milliseconds added to every MIDI message's time. */
inline const settingsTable::Row offsetMs =
    settingsTable::numberRow ("midiOffsetMs", 0.0, -ViewerSettings::maxClickOffsetMs, ViewerSettings::maxClickOffsetMs,
                              "MIDI Offset (ms, -250 to 250)");

inline const settingsTable::Rows rows { &clock, &beatNotes, &channel, &downbeatNote, &beatNote, &offsetMs };
} // namespace midiSettings
