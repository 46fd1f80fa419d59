#pragma once

#include <juce_core/juce_core.h>

/** What the Link indicator says with `peers` other peers in the session: "Link · no peers",
    "Link · 1 peer", "Link · 3 peers"; empty (hidden) while Link is off (`peers` below 0). */
juce::String linkIndicatorText (int peers);

/** The top strip's indicators: the Link text, then "MIDI" while the MIDI clock runs, joined
    by a dot; empty with neither. */
juce::String indicatorText (int linkPeers, bool midiClockRunning);
