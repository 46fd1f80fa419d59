#include "SettingsPage.h"

#include "settings/ViewerSettings.h"

#include <algorithm>
#include <cmath>

SettingsPageLayout settingsPageLayoutFor (int width, int height)
{
    juce::Rectangle<int> area (20, 20, std::max (width - 40, 0), std::max (height - 40, 0));
    SettingsPageLayout l;

    l.ipLabel = area.removeFromTop (30);
    l.ipBox = area.removeFromTop (30);
    l.multicastToggle = area.removeFromTop (30);
    l.portLabel = area.removeFromTop (30);
    l.portEditor = area.removeFromTop (30);
    l.gainLabel = area.removeFromTop (30);
    l.gainEditor = area.removeFromTop (30);
    area.removeFromTop (10);
    l.saveButton = area.removeFromTop (40).withTrimmedTop (10);
    l.deviceSelector = area.removeFromTop (350);
    l.versionLabel = area.removeFromTop (13);
    area.removeFromTop (17);
    l.clickOffsetLabel = area.removeFromTop (30);
    l.clickOffsetEditor = area.removeFromTop (30);
    l.predictToggle = area.removeFromTop (30);
    l.linkToggle = area.removeFromTop (30);

    area.removeFromTop (20);
    l.midiTitle = area.removeFromTop (30);
    auto toggles = area.removeFromTop (30);
    l.midiClockToggle = toggles.removeFromLeft (toggles.getWidth() / 2);
    l.midiNotesToggle = toggles;

    // three label and field pairs in a row, a third of the width each
    auto numbers = area.removeFromTop (30);
    const auto third = numbers.getWidth() / 3;
    juce::Rectangle<int>* pairs[][2] = { { &l.midiChannelLabel, &l.midiChannelEditor },
                                         { &l.midiDownbeatLabel, &l.midiDownbeatEditor },
                                         { &l.midiBeatLabel, &l.midiBeatEditor } };
    for (auto& [label, editor] : pairs)
    {
        auto cell = numbers.removeFromLeft (third);
        *label = cell.removeFromLeft (cell.getWidth() * 3 / 5);
        *editor = cell.reduced (2, 0);
    }

    l.midiOffsetLabel = area.removeFromTop (30);
    l.midiOffsetEditor = area.removeFromTop (30);
    l.jackStatusLabel = area.removeFromTop (30);

    area.removeFromTop (20);
    l.oscTitle = area.removeFromTop (30);
    l.oscTargetsLabel = area.removeFromTop (30);
    l.oscTargetsEditor = area.removeFromTop (30);
    l.oscOffsetLabel = area.removeFromTop (30);
    l.oscOffsetEditor = area.removeFromTop (30);

    area.removeFromTop (20);
    l.overlayTitle = area.removeFromTop (30);
    l.overlayToggle = area.removeFromTop (30);
    auto server = area.removeFromTop (30);
    auto address = server.removeFromLeft (server.getWidth() * 3 / 5);
    l.overlayAddressLabel = address.removeFromLeft (address.getWidth() / 3);
    l.overlayAddressEditor = address.reduced (2, 0);
    l.overlayPortLabel = server.removeFromLeft (server.getWidth() / 2);
    l.overlayPortEditor = server.reduced (2, 0);
    auto minimum = area.removeFromTop (30);
    l.historyMinLabel = minimum.removeFromLeft (minimum.getWidth() * 3 / 4);
    l.historyMinEditor = minimum.reduced (2, 0);
    return l;
}

uint16_t portFromText (const juce::String& text)
{
    auto p = text.toRawUTF8();

    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;

    const auto negative = *p == '-';

    if (*p == '-' || *p == '+')
        ++p;

    // the low 16 bits of a number only depend on the low 16 bits of its parts
    uint32_t value = 0;

    for (; *p >= '0' && *p <= '9'; ++p)
        value = (value * 10 + (uint32_t) (*p - '0')) & 0xffffu;

    return (uint16_t) (negative ? (0x10000u - value) & 0xffffu : value);
}

double clickOffsetFromText (const juce::String& text)
{
    const auto value = text.trim().getDoubleValue();
    return std::isfinite (value) ? juce::jlimit (-ViewerSettings::maxClickOffsetMs, ViewerSettings::maxClickOffsetMs, value) : 0.0;
}

int wholeNumberFromText (const juce::String& text, int minimum, int maximum, int fallback)
{
    const auto trimmed = text.trim();

    if (! trimmed.containsAnyOf ("0123456789"))
        return fallback;

    const auto value = trimmed.getDoubleValue();
    return std::isfinite (value) ? (int) juce::jlimit ((double) minimum, (double) maximum, std::round (value)) : fallback;
}
