#include "SettingsStore.h"

#include "../common/AtomicFile.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <cmath>

juce::File viewerDataFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("TarrowindViewer");
}

juce::File settingsFile()
{
    return viewerDataFolder().getChildFile ("settings_lite.json");
}

namespace
{
// The port keeps the low 16 bits of the stored integer. A double is truncated first and
// reduced exactly, without juce::var's int conversion, which is undefined out of range.
uint16_t portFrom (const juce::var& value)
{
    if (value.isDouble())
    {
        const auto d = static_cast<double> (value);

        if (! std::isfinite (d))
            return 0;

        auto low = std::fmod (std::trunc (d), 65536.0);

        if (low < 0)
            low += 65536.0;

        return static_cast<uint16_t> (low);
    }

    return static_cast<uint16_t> (static_cast<int> (value));
}

/** JUCE's JSON parser accumulates a number's integer digits in 64 bits and its exponent
    digits in 32 bits without checking for overflow (undefined behaviour, found by fuzzing),
    and after a '-' it reads whatever follows as a number, even the inside of a string. So a
    text with a run of more than 18 digits, or an exponent of more than 9, anywhere, is
    refused before it gets there, like any other file that is not valid settings. */
bool numbersFitJuceParser (const juce::String& text)
{
    const auto isDigit = [] (juce::juce_wchar c) { return c >= '0' && c <= '9'; };
    auto p = text.getCharPointer();

    while (! p.isEmpty())
    {
        const auto c = *p;

        if (isDigit (c))
        {
            int digits = 0;
            while (isDigit (*p)) { ++digits; ++p; }
            if (digits > 18)
                return false;
            continue;
        }

        ++p;

        if (c == 'e' || c == 'E')
        {
            if (*p == '+' || *p == '-')
                ++p;
            int digits = 0;
            while (isDigit (*p)) { ++digits; ++p; }
            if (digits > 9)
                return false;
        }
    }

    return true;
}
} // namespace

void loadSettings (ViewerSettings& settings)
{
    const auto folder = viewerDataFolder();

    if (! folder.exists())
    {
        folder.createDirectory();
        return;
    }

    const auto file = settingsFile();

    if (! file.existsAsFile())
        return;

    applySettingsText (file.loadFileAsString(), settings);
}

void applySettingsText (const juce::String& text, ViewerSettings& settings)
{
    if (! numbersFitJuceParser (text))
        return;

    const auto json = juce::JSON::parse (text);
    auto* object = json.getDynamicObject();

    if (! json.isObject() || object == nullptr)
        return;

    if (object->hasProperty ("ipAddress"))
        settings.ipAddress = object->getProperty ("ipAddress").toString();

    if (object->hasProperty ("listenMulticast"))
        settings.listenMulticast = static_cast<bool> (object->getProperty ("listenMulticast"));

    if (object->hasProperty ("port"))
        settings.port = portFrom (object->getProperty ("port"));

    if (object->hasProperty ("mtGain"))
        settings.mtGain = static_cast<double> (object->getProperty ("mtGain"));

    if (object->hasProperty ("audioDevice"))
        settings.audioDevice = object->getProperty ("audioDevice").toString();

    if (object->hasProperty ("midiDevice"))
        settings.midiDevice = object->getProperty ("midiDevice").toString();
}

bool saveSettings (const ViewerSettings& settings, juce::AudioDeviceManager& deviceManager)
{
    const auto folder = viewerDataFolder();

    // A folder deleted while the program runs is made again, and the edited values are kept.
    if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
        return false;

    auto* object = new juce::DynamicObject();
    const juce::var json (object);

    object->setProperty ("ipAddress", settings.ipAddress);
    object->setProperty ("listenMulticast", settings.listenMulticast);
    object->setProperty ("port", static_cast<int> (settings.port));
    object->setProperty ("mtGain", settings.mtGain);

    if (deviceManager.getCurrentAudioDevice() != nullptr)
    {
        if (auto state = deviceManager.createStateXml())
            object->setProperty ("audioDevice", state->toString());

        object->setProperty ("midiDevice", deviceManager.getDefaultMidiOutputIdentifier());
    }

    const auto text = juce::JSON::toString (json).toStdString();
    return replaceFileAtomically (settingsFile(), text.data(), text.size());
}
