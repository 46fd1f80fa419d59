/*
 * Holds the fixed table of outputs and derives from it the flat list of settings rows, both built
 * on first use.
 */
#include "OutputRegistry.h"

#include "outputs/clicks/ClicksModule.h"
#include "outputs/clicks/ClicksSettings.h"
#include "outputs/link/LinkModule.h"
#include "outputs/link/LinkSettings.h"
#include "outputs/midi/MidiModule.h"
#include "outputs/midi/MidiSettings.h"
#include "outputs/osc/OscModule.h"
#include "outputs/osc/OscSettings.h"
#include "outputs/overlay/OverlayModule.h"
#include "outputs/overlay/OverlaySettings.h"

// Stays alive and unchanged once built, so the references to single entries that ViewerEngine
// keeps in its output list remain valid.
const std::vector<OutputEntry>& outputRegistry()
{
    // clang-format off
    static const std::vector<OutputEntry> entries {
        { "clicks",  "Clicks",                                                       clicksSettings::rows,  &ClicksModule::make },
        { "link",    "Ableton Link",                                                 linkSettings::rows,    &LinkModule::make },
        { "midi",    "MIDI clock and beat notes (the MIDI output above, and JACK)", midiSettings::rows,    &MidiModule::make },
        { "osc",     "OSC (beats, tempo, tracks and play state over UDP)",          oscSettings::rows,     &OscModule::make },
        { "overlay", "Overlay: now playing for streams, and the set list",           overlaySettings::rows, &OverlayModule::make },
    };
    // clang-format on
    return entries;
}

const settingsTable::Rows& allSettingRows()
{
    // Built once, by a lambda that calls outputRegistry() itself, so the entries exist before
    // their rows are read, whichever of the two functions runs first.
    static const settingsTable::Rows rows = [] {
        // `auto` makes this a separate object, so the appends below do not touch the viewer's own
        // table.
        auto all = settingsTable::viewerRows();

        for (const auto& entry : outputRegistry())
            all.insert (all.end(), entry.rows.begin(), entry.rows.end());

        return all;
    }();
    return rows;
}
