#pragma once

#include "settings/SettingsTable.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <functional>
#include <vector>

/** One output's part of the Settings page: its title, its rows and what it says of itself
    under them (the MIDI output's JACK port, say); no status line without `status`. */
struct SettingsSection
{
    juce::String title;
    settingsTable::Rows rows;
    std::function<juce::String()> status;
};

/** Where the Settings page puts its controls, made from the rows alone: full-width rows from
    the top of the page less a 20-pixel margin. The viewer's own rows come first, then Save,
    the audio and MIDI device selector and the version, then one section per output. A flag
    is a toggle of one row; any other key a label above its control. */
struct SettingsPageLayout
{
    struct Place
    {
        const settingsTable::Row* row = nullptr;
        juce::Rectangle<int> label;   // empty for a toggle
        juce::Rectangle<int> control;
    };

    struct Section
    {
        juce::Rectangle<int> title;
        std::vector<Place> rows;
        juce::Rectangle<int> status; // empty without a status line
    };

    std::vector<Place> viewerRows;
    juce::Rectangle<int> saveButton, deviceSelector, versionLabel;
    std::vector<Section> sections;
    int height = 0; // the page's height with every control in view
};

SettingsPageLayout settingsPageLayoutFor (int width, const settingsTable::Rows& viewerRows, const std::vector<SettingsSection>& sections);

/** The port a text names, as the C library's atoi reads it (blanks, an optional sign, the
    digits up to the first other character; 0 without digits), reduced to its low 16 bits.
    Numbers beyond the int range, where atoi itself is undefined, also keep their low 16 bits. */
uint16_t portFromText (const juce::String& text);

/** A number a text names, held within [minimum, maximum]; 0 for a text without one (the
    offsets in milliseconds). */
double numberFromText (const juce::String& text, double minimum, double maximum);

/** A whole number a text names, held within [minimum, maximum]; `fallback` for a text
    without one (the MIDI channel and notes). */
int wholeNumberFromText (const juce::String& text, int minimum, int maximum, int fallback);

/** What a row's text field or toggle holds, as the value the row stores: `text` for every
    kind but a flag, `on` for a flag. */
juce::var valueFromControl (const settingsTable::Row& row, const juce::String& text, bool on);
