#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

/** Where the Settings page puts its controls: full-width rows from the top of the page
    less a 20-pixel margin. The click controls, then the Link toggle, come after the
    version, so every control before them keeps its place. */
struct SettingsPageLayout
{
    juce::Rectangle<int> ipLabel, ipBox, multicastToggle, portLabel, portEditor, gainLabel, gainEditor;
    juce::Rectangle<int> saveButton, deviceSelector, versionLabel;
    juce::Rectangle<int> clickOffsetLabel, clickOffsetEditor, predictToggle;
    juce::Rectangle<int> linkToggle;
    // the MIDI section: two toggles side by side, then channel and notes side by side
    juce::Rectangle<int> midiTitle, midiClockToggle, midiNotesToggle;
    juce::Rectangle<int> midiChannelLabel, midiChannelEditor, midiDownbeatLabel, midiDownbeatEditor, midiBeatLabel, midiBeatEditor;
    juce::Rectangle<int> midiOffsetLabel, midiOffsetEditor, jackStatusLabel;
    // the OSC section, after the MIDI one
    juce::Rectangle<int> oscTitle, oscTargetsLabel, oscTargetsEditor, oscOffsetLabel, oscOffsetEditor;
    // the Overlay section: its toggle, address and port side by side, the set list's minimum
    juce::Rectangle<int> overlayTitle, overlayToggle;
    juce::Rectangle<int> overlayAddressLabel, overlayAddressEditor, overlayPortLabel, overlayPortEditor;
    juce::Rectangle<int> historyMinLabel, historyMinEditor;
};

/** The page's height with every control in view. */
constexpr int settingsPageHeight = 1310;

SettingsPageLayout settingsPageLayoutFor (int width, int height);

/** The port a text names, as the C library's atoi reads it (blanks, an optional sign, the
    digits up to the first other character; 0 without digits), reduced to its low 16 bits.
    Numbers beyond the int range, where atoi itself is undefined, also keep their low 16 bits. */
uint16_t portFromText (const juce::String& text);

/** The click offset a text names, in milliseconds: its number, held within the allowed
    range; 0 for a text without one. */
double clickOffsetFromText (const juce::String& text);

/** A whole number a text names, held within [minimum, maximum]; `fallback` for a text
    without one (the MIDI channel and notes). */
int wholeNumberFromText (const juce::String& text, int minimum, int maximum, int fallback);
