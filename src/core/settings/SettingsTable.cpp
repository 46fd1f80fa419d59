/*
 * Moves values between stored juce::var form and the settings a Row describes. A row's `field`
 * either points at a ViewerSettings member or is empty, in which case the value lives in the
 * `named` map under the row's key. Writes pass through applyStored, which has heldValue fit the
 * value to the row's type and range and then visits `field` to place it. Reads pass through
 * toStored, which falls back to the row's default for a named key without an entry. The
 * ViewerSettings accessors are thin wrappers over these two.
 */
#include "SettingsTable.h"

#include <cmath>
#include <optional>

namespace settingsTable
{
namespace
{
// Inherits the call operators of its lambdas, so std::visit picks one by the alternative held. A
// Field alternative without a handler does not compile.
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

        // The remainder of an infinity or NaN is NaN, and casting that to an integer is undefined.
        if (! std::isfinite (d))
            return 0;

        auto low = std::fmod (std::trunc (d), 65536.0);

        // fmod keeps the sign of its input: -1.5 truncates to -1 and wraps to 65535, while 70000.7
        // becomes 4464.
        if (low < 0)
            low += 65536.0;

        return static_cast<uint16_t> (low);
    }

    return static_cast<uint16_t> (static_cast<int> (value));
}
} // namespace

// For a member the pointer's type decides and `kind` is ignored, which is why the `port` row can
// leave `kind` at text and still be whole.
Kind Row::kindOfValue() const noexcept
{
    return std::visit (Overloaded {
                           [this] (std::monostate) { return kind; },
                           [] (juce::String ViewerSettings::*) { return Kind::text; },
                           [] (bool ViewerSettings::*) { return Kind::flag; },
                           [] (uint16_t ViewerSettings::*) { return Kind::whole; },
                           [] (double ViewerSettings::*) { return Kind::number; },
                       },
                       field);
}

namespace
{
// a key kept by name, with its caption on the page
Row namedRow (const char* key, Kind kind, double defaultNumber, const char* caption)
{
    Row row { key, {} };
    row.defaultNumber = defaultNumber;
    row.caption = caption;
    row.kind = kind;
    return row;
}

Row heldRow (const char* key, Kind kind, double defaultNumber, double minimum, double maximum, const char* caption)
{
    auto row = namedRow (key, kind, defaultNumber, caption);
    row.minimum = minimum;
    row.maximum = maximum;
    // Without this the limits would have no effect, since the rows of namedRow start as `kept`.
    row.outOfRange = OutOfRange::heldAtEnds;
    return row;
}
} // namespace

Row textRow (const char* key, const char* defaultText, const char* caption)
{
    auto row = namedRow (key, Kind::text, 0.0, caption);
    row.defaultText = defaultText;
    return row;
}

Row flagRow (const char* key, bool defaultOn, const char* caption)
{
    return namedRow (key, Kind::flag, defaultOn ? 1.0 : 0.0, caption);
}

Row wholeRow (const char* key, int defaultValue, int minimum, int maximum, const char* caption)
{
    return heldRow (key, Kind::whole, defaultValue, minimum, maximum, caption);
}

Row numberRow (const char* key, double defaultValue, double minimum, double maximum, const char* caption)
{
    return heldRow (key, Kind::number, defaultValue, minimum, maximum, caption);
}

const Rows& viewerRows()
{
    // Built once, on the first call. The pointers stay valid because viewerRowTable lives as long
    // as the program.
    static const Rows rows = [] {
        Rows all;
        for (const auto& row : viewerRowTable)
            all.push_back (&row);
        return all;
    }();
    return rows;
}

const Row* find (const Rows& rows, const juce::String& key) noexcept
{
    for (const auto* row : rows)
        if (key == row->key)
            return row;

    return nullptr;
}

namespace
{
juce::var defaultOf (const Row& row)
{
    switch (row.kindOfValue())
    {
        case Kind::text: return juce::String::fromUTF8 (row.defaultText);
        case Kind::flag: return row.defaultNumber != 0.0;
        case Kind::whole: return (int) row.defaultNumber;
        case Kind::number: break;
    }

    return row.defaultNumber;
}
} // namespace

// A member's default takes the same path as a stored value. A named key's default is later read
// straight from the row by toStored, without clamping, so the row must give one inside its own
// limits.
void applyDefault (const Row& row, ViewerSettings& settings)
{
    if (std::holds_alternative<std::monostate> (row.field))
        settings.named.erase (row.key); // reads as its default
    else
        applyStored (row, defaultOf (row), settings);
}

namespace
{
// The value a stored one becomes in a row of `kind`; nothing when it leaves the value as it was.
std::optional<juce::var> heldValue (const Row& row, Kind kind, const juce::var& value)
{
    switch (kind)
    {
        case Kind::text: return juce::var (value.toString());
        case Kind::flag: return juce::var (static_cast<bool> (value));
        case Kind::whole:
            if (row.outOfRange == OutOfRange::low16Bits)
                return juce::var ((int) low16BitsOf (value));
            // Rounds before clamping, halves away from zero: with limits 0 to 10, 2.5 becomes 3
            // and 12.4 becomes 10.
            if (const auto d = static_cast<double> (value); std::isfinite (d))
                return juce::var ((int) juce::jlimit (row.minimum, row.maximum, std::round (d)));
            return std::nullopt;
        case Kind::number:
        {
            const auto d = static_cast<double> (value);

            // A row such as mtGain has both limits at 0, so clamping would turn every gain into 0.
            if (row.outOfRange != OutOfRange::heldAtEnds)
                return juce::var (d);
            if (std::isfinite (d))
                return juce::var (juce::jlimit (row.minimum, row.maximum, d));
            return std::nullopt;
        }
    }

    return std::nullopt;
}
} // namespace

void applyStored (const Row& row, const juce::var& value, ViewerSettings& settings)
{
    const auto held = heldValue (row, row.kindOfValue(), value);

    // A refused value keeps the earlier one; it does not bring back the default.
    if (! held)
        return;

    std::visit (Overloaded {
                    [&] (std::monostate) { settings.named[row.key] = *held; },
                    [&] (juce::String ViewerSettings::*f) { settings.*f = held->toString(); },
                    [&] (bool ViewerSettings::*f) { settings.*f = static_cast<bool> (*held); },
                    [&] (uint16_t ViewerSettings::*f) { settings.*f = (uint16_t) static_cast<int> (*held); },
                    [&] (double ViewerSettings::*f) { settings.*f = static_cast<double> (*held); },
                },
                row.field);
}

juce::var toStored (const Row& row, const ViewerSettings& settings)
{
    // std::visit needs the same return type from each handler, hence the juce::var around every
    // member.
    return std::visit (Overloaded {
                           [&] (std::monostate) {
                               const auto it = settings.named.find (row.key);
                               return it != settings.named.end() ? it->second : defaultOf (row);
                           },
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
    // The bool, port and gain members have no initialisers, so this loop gives them their first
    // value. A new scalar member needs a row in viewerRowTable, or it stays uninitialised.
    for (const auto* row : settingsTable::viewerRows())
        settingsTable::applyDefault (*row, *this);
}

juce::var ViewerSettings::get (const settingsTable::Row& row) const { return settingsTable::toStored (row, *this); }
bool ViewerSettings::flag (const settingsTable::Row& row) const { return static_cast<bool> (get (row)); }
int ViewerSettings::whole (const settingsTable::Row& row) const { return static_cast<int> (get (row)); }
double ViewerSettings::number (const settingsTable::Row& row) const { return static_cast<double> (get (row)); }
juce::String ViewerSettings::text (const settingsTable::Row& row) const { return get (row).toString(); }
void ViewerSettings::set (const settingsTable::Row& row, const juce::var& value) { settingsTable::applyStored (row, value, *this); }
