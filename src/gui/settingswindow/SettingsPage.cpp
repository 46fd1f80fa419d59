/*
 * Turns settings rows into page geometry, and the text of their controls back into stored values.
 * The layout works by cutting strips off the top of one tall rectangle, so the order of the cuts
 * is the order on the page and the remaining top edge gives the height. The parsing functions
 * accept whatever was typed and bring it to a storable value, and valueFromControl picks the one
 * that suits the row's kind and range rule.
 */
#include "SettingsPage.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int margin = 20;
constexpr int rowHeight = 30;

// Consumes `area` from the top, so each call starts where the last ended. A row without a control
// or caption takes no height and leaves no gap. With `area` starting at y 20, a text row gets its
// label at 20 and its control at 50, and the next row starts at 80.
void place (juce::Rectangle<int>& area, const settingsTable::Row& row, std::vector<SettingsPageLayout::Place>& into)
{
    if (row.control == settingsTable::Control::none || row.caption == nullptr)
        return;

    SettingsPageLayout::Place p;
    p.row = &row;

    // Only a flag shown as a plain toggle goes without a label, because the toggle draws the
    // caption itself; a flag with another control still takes two strips.
    if (row.kindOfValue() != settingsTable::Kind::flag || row.control != settingsTable::Control::automatic)
        p.label = area.removeFromTop (rowHeight);

    p.control = area.removeFromTop (rowHeight);
    into.push_back (p);
}
} // namespace

SettingsPageLayout settingsPageLayoutFor (int width, const settingsTable::Rows& viewerRows, const std::vector<SettingsSection>& sections)
{
    // tall enough for any page: the page is sized to what it holds
    juce::Rectangle<int> area (margin, margin, std::max (width - 2 * margin, 0), 1 << 20);
    SettingsPageLayout l;

    for (const auto* row : viewerRows)
        place (area, *row, l.viewerRows);

    // The 10 pixels here and the 10 trimmed off the 40-pixel strip leave a button 30 high, 20
    // below the last row.
    area.removeFromTop (10);
    l.saveButton = area.removeFromTop (40).withTrimmedTop (10);
    l.deviceSelector = area.removeFromTop (350);
    l.versionLabel = area.removeFromTop (13);

    for (const auto& section : sections)
    {
        area.removeFromTop (20);
        SettingsPageLayout::Section s;
        s.title = area.removeFromTop (rowHeight);

        for (const auto* row : section.rows)
            place (area, *row, s.rows);

        if (section.status)
            s.status = area.removeFromTop (rowHeight);

        l.sections.push_back (std::move (s));
    }

    // After the last cut the top edge is the bottom of the content. With no rows and no sections
    // that is 20 + 10 + 40 + 350 + 13 = 433, so the height is 453.
    l.height = area.getY() + margin;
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

    // Masking at every digit keeps `value` below 65536, so the multiplication cannot overflow
    // however long the text is. "65537" goes from 6553 to 65537, which masks to 1.
    for (; *p >= '0' && *p <= '9'; ++p)
        value = (value * 10 + (uint32_t) (*p - '0')) & 0xffffu;

    // A negative number wraps as in two's complement: "-1" gives 65535, and "-0" gives 0 because
    // the mask drops the 0x10000.
    return (uint16_t) (negative ? (0x10000u - value) & 0xffffu : value);
}

double numberFromText (const juce::String& text, double minimum, double maximum)
{
    const auto value = text.trim().getDoubleValue();
    return std::isfinite (value) ? juce::jlimit (minimum, maximum, value) : 0.0;
}

int wholeNumberFromText (const juce::String& text, int minimum, int maximum, int fallback)
{
    const auto trimmed = text.trim();

    // A text without a number would parse as 0, the same as a typed 0, so digits are looked for
    // first.
    if (! trimmed.containsAnyOf ("0123456789"))
        return fallback;

    const auto value = trimmed.getDoubleValue();
    // Rounding and limiting happen before the cast, as a double beyond the int range has no
    // defined conversion. Within 1 to 16, "2.6" gives 3 and "1e12" gives 16.
    return std::isfinite (value) ? (int) juce::jlimit ((double) minimum, (double) maximum, std::round (value)) : fallback;
}

juce::var valueFromControl (const settingsTable::Row& row, const juce::String& text, bool on)
{
    using settingsTable::Kind;
    using settingsTable::OutOfRange;

    switch (row.kindOfValue())
    {
        case Kind::flag: return on;
        case Kind::whole:
            if (row.outOfRange == OutOfRange::low16Bits)
                return (int) portFromText (text);
            return wholeNumberFromText (text, (int) row.minimum, (int) row.maximum, (int) row.defaultNumber);
        case Kind::number:
            if (row.outOfRange == OutOfRange::heldAtEnds)
                return numberFromText (text, row.minimum, row.maximum);
            // Other number rows store what was parsed, without applying the row's range.
            return text.getDoubleValue();
        case Kind::text: break;
    }

    // blanks around a text are no part of it; a blank text with a default is the default
    const auto trimmed = row.control == settingsTable::Control::addressChoice ? text : text.trim();
    return trimmed.isEmpty() ? juce::String::fromUTF8 (row.defaultText) : trimmed;
}
