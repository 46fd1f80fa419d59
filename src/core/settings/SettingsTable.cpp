/*
 * Moves values between ViewerSettings and their stored form, driven by table rows that pair a key
 * with a pointer to a member. Visiting that pointer selects the code for the member's type, both
 * for defaults and for stored values in either direction. Constructing a ViewerSettings applies
 * the default of each row, so a stored value applied later overwrites only its own field.
 */
#include "SettingsTable.h"

#include <cmath>

namespace settingsTable
{
namespace
{
// Joins lambdas into one callable for std::visit; a field type without a matching lambda does not
// compile.
template <typename... Handlers>
struct Overloaded : Handlers...
{
    using Handlers::operator()...;
};
template <typename... Handlers>
Overloaded (Handlers...) -> Overloaded<Handlers...>;

// The low 16 bits of the stored integer. A double is truncated first and reduced exactly,
// without juce::var's int conversion, which is undefined out of range.
uint16_t low16BitsOf (const juce::var& value)
{
    if (value.isDouble())
    {
        const auto d = static_cast<double> (value);

        if (! std::isfinite (d))
            return 0;

        // 65537.9 truncates to 65537 and leaves 1. fmod keeps the sign, so -1.5 leaves -1, which
        // the next step lifts to 65535.
        auto low = std::fmod (std::trunc (d), 65536.0);

        if (low < 0)
            low += 65536.0;

        return static_cast<uint16_t> (low);
    }

    return static_cast<uint16_t> (static_cast<int> (value));
}
} // namespace

// The match is exact, and an unknown key gives null.
const Row* find (const juce::String& key) noexcept
{
    for (const auto& row : rows)
        if (key == row.key)
            return &row;

    return nullptr;
}

void applyDefault (const Row& row, ViewerSettings& settings)
{
    std::visit (Overloaded {
                    [&] (juce::String ViewerSettings::*f) { settings.*f = juce::String::fromUTF8 (row.defaultText); },
                    [&] (bool ViewerSettings::*f) { settings.*f = row.defaultNumber != 0.0; },
                    [&] (uint16_t ViewerSettings::*f) { settings.*f = (uint16_t) row.defaultNumber; },
                    [&] (double ViewerSettings::*f) { settings.*f = row.defaultNumber; },
                },
                row.field);
}

void applyStored (const Row& row, const juce::var& value, ViewerSettings& settings)
{
    std::visit (Overloaded {
                    [&] (juce::String ViewerSettings::*f) { settings.*f = value.toString(); },
                    [&] (bool ViewerSettings::*f) { settings.*f = static_cast<bool> (value); },
                    [&] (uint16_t ViewerSettings::*f) {
                        // Other rows round first and limit afterwards, so the result stays within
                        // the row's bounds; NaN or infinity leaves the field unchanged.
                        if (row.outOfRange == OutOfRange::low16Bits)
                            settings.*f = low16BitsOf (value);
                        else if (const auto d = static_cast<double> (value); std::isfinite (d))
                            settings.*f = (uint16_t) juce::jlimit (row.minimum, row.maximum, std::round (d));
                    },
                    [&] (double ViewerSettings::*f) {
                        const auto d = static_cast<double> (value);

                        // Unless the row holds values at its ends, the number is stored as it is,
                        // even when not finite.
                        if (row.outOfRange != OutOfRange::heldAtEnds)
                            settings.*f = d;
                        else if (std::isfinite (d))
                            settings.*f = juce::jlimit (row.minimum, row.maximum, d);
                    },
                },
                row.field);
}

juce::var toStored (const Row& row, const ViewerSettings& settings)
{
    // The 16-bit field is widened to int, a type juce::var can hold.
    return std::visit (Overloaded {
                           [&] (juce::String ViewerSettings::*f) { return juce::var (settings.*f); },
                           [&] (bool ViewerSettings::*f) { return juce::var (settings.*f); },
                           [&] (uint16_t ViewerSettings::*f) { return juce::var ((int) (settings.*f)); },
                           [&] (double ViewerSettings::*f) { return juce::var (settings.*f); },
                       },
                       row.field);
}
} // namespace settingsTable

ViewerSettings::ViewerSettings()
{
    for (const auto& row : settingsTable::rows)
        settingsTable::applyDefault (row, *this);
}
