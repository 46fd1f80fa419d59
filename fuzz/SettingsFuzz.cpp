// The settings file: whatever "settings_lite.json" holds, loading it gives settings the
// program can use and never crashes.
#include "FuzzHome.h"
#include "settings/SettingsStore.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, std::size_t size)
{
    fuzzHome();
    const auto file = settingsFile();
    file.getParentDirectory().createDirectory();

    if (! file.replaceWithData (data, size) && size > 0)
        return 0;

    ViewerSettings settings;
    loadSettings (settings);

    // the device text goes to the XML parser at start-up; that must hold too
    juce::parseXML (settings.audioDevice);
    return 0;
}
