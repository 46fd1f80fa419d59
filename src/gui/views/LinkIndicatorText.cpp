/*
 * Words the indicators from plain values: 2 peers with a running clock give "Link · 2 peers ·
 * MIDI".
 */
#include "LinkIndicatorText.h"

juce::String linkIndicatorText (int peers)
{
    if (peers < 0)
        return {};

    const auto dot = juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 "));

    if (peers == 0)
        return "Link" + dot + "no peers";

    return "Link" + dot + juce::String (peers) + (peers == 1 ? " peer" : " peers");
}

juce::String indicatorText (int linkPeers, bool midiClockRunning)
{
    auto text = linkIndicatorText (linkPeers);

    // The dot only joins two parts; with Link off the text is just "MIDI".
    if (midiClockRunning)
        text += (text.isEmpty() ? "" : juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 "))) + "MIDI";

    return text;
}
