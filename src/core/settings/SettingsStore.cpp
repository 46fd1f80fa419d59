#include "SettingsStore.h"

#include "platform/AtomicFile.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <cmath>
#include <limits>

namespace
{
/** JUCE's JSON parser accumulates a number's integer digits in 64 bits and its exponent
    digits in 32 bits without checking for overflow (undefined behaviour, found by fuzzing).
    After a '-' and blanks it takes whatever character follows as the first digit, worth up
    to 0x10ffff, even the inside of a string. So a text with a run of more than 18 digits,
    more than 12 after a minus and one other character, or an exponent of more than 9,
    anywhere, is refused before it gets there, like any other file that is not settings. */
bool numbersFitJuceParser (const juce::String& text)
{
    const auto isDigit = [] (juce::juce_wchar c) { return c >= '0' && c <= '9'; };
    const auto digitRun = [&isDigit] (juce::CharPointer_UTF8 p) {
        int digits = 0;
        while (isDigit (*p))
        {
            ++digits;
            ++p;
        }
        return digits;
    };

    auto p = text.getCharPointer();

    while (! p.isEmpty())
    {
        const auto c = *p;

        if (isDigit (c))
        {
            const auto digits = digitRun (p);
            if (digits > 18)
                return false;
            p += digits;
            continue;
        }

        ++p;

        if (c == '-')
        {
            auto q = p;
            while (! q.isEmpty() && juce::CharacterFunctions::isWhitespace (*q))
                ++q;
            if (! q.isEmpty() && ! isDigit (*q) && digitRun (q + 1) > 12)
                return false;
        }

        if (c == 'e' || c == 'E')
        {
            if (*p == '+' || *p == '-')
                ++p;
            if (digitRun (p) > 9)
                return false;
        }
    }

    return true;
}

/** Well-formed UTF-8 without NUL. JUCE reads a settings file's bytes into a string as they
    are: past a NUL, its parser reads on where every check stops, and a stray byte can
    decode as a digit. */
bool isPlainUtf8 (const uint8_t* bytes, std::size_t size)
{
    static constexpr uint32_t smallest[] = { 0, 0x80, 0x800, 0x10000 };

    for (std::size_t i = 0; i < size;)
    {
        const auto lead = bytes[i];

        if (lead == 0)
            return false;

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        std::size_t extra = 0;
        uint32_t code = 0;

        // clang-format off
        if ((lead & 0xe0) == 0xc0)      { extra = 1; code = lead & 0x1fu; }
        else if ((lead & 0xf0) == 0xe0) { extra = 2; code = lead & 0x0fu; }
        else if ((lead & 0xf8) == 0xf0) { extra = 3; code = lead & 0x07u; }
        else                            return false;
        // clang-format on

        if (size - i <= extra)
            return false;

        for (std::size_t k = 1; k <= extra; ++k)
        {
            if ((bytes[i + k] & 0xc0) != 0x80)
                return false;
            code = (code << 6) | (bytes[i + k] & 0x3fu);
        }

        if (code < smallest[extra] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;

        i += extra + 1;
    }

    return true;
}

void applySettingsText (const juce::String& text, const settingsTable::Rows& rows, ViewerSettings& settings)
{
    if (! numbersFitJuceParser (text))
        return;

    const auto json = juce::JSON::parse (text);
    auto* object = json.getDynamicObject();

    if (! json.isObject() || object == nullptr)
        return;

    for (const auto& property : object->getProperties())
        if (const auto* row = settingsTable::find (rows, property.name.toString()))
            settingsTable::applyStored (*row, property.value, settings);
}
} // namespace

SettingsStore::SettingsStore (juce::File settingsFile, settingsTable::Rows rows) : file (std::move (settingsFile)), keys (std::move (rows)) {}

void SettingsStore::load (ViewerSettings& settings) const
{
    const auto folder = file.getParentDirectory();

    if (! folder.exists())
    {
        folder.createDirectory();
        return;
    }

    if (! file.existsAsFile())
        return;

    juce::MemoryBlock bytes;

    if (file.loadFileAsData (bytes))
        applySettingsFileContent (bytes.getData(), bytes.getSize(), keys, settings);
}

void applySettingsFileContent (const void* data, std::size_t size, const settingsTable::Rows& rows, ViewerSettings& settings)
{
    auto bytes = static_cast<const uint8_t*> (data);

    if (size >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf)
    {
        bytes += 3;
        size -= 3;
    }

    if (size == 0 || size > (std::size_t) std::numeric_limits<int>::max() || ! isPlainUtf8 (bytes, size))
        return;

    applySettingsText (juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes), (int) size), rows, settings);
}

bool SettingsStore::save (const ViewerSettings& settings, juce::AudioDeviceManager& deviceManager) const
{
    const auto folder = file.getParentDirectory();

    // A folder deleted while the program runs is made again, and the edited values are kept.
    if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
        return false;

    // the device keys hold the device manager's own state, not what was loaded
    const auto deviceOpen = deviceManager.getCurrentAudioDevice() != nullptr;
    auto written = settings;

    if (deviceOpen)
    {
        const auto state = deviceManager.createStateXml();
        written.audioDevice = state != nullptr ? state->toString() : juce::String();
        written.midiDevice = deviceManager.getDefaultMidiOutputIdentifier();
    }

    auto* object = new juce::DynamicObject();
    const juce::var json (object);

    for (const auto* rowOfKey : keys)
    {
        const auto& row = *rowOfKey;
        using settingsTable::Written;

        if (row.written != Written::always && ! deviceOpen)
            continue;

        const auto value = settingsTable::toStored (row, written);

        if (row.written == Written::whileADeviceHasState && value.toString().isEmpty())
            continue;

        object->setProperty (row.key, value);
    }

    const auto text = juce::JSON::toString (json).toStdString();
    return replaceFileAtomically (file, text.data(), text.size());
}
