// The settings file: whatever "settings_lite.json" holds, reading it gives settings the
// program can use and never crashes. The text goes straight to the reader; the file
// around it adds nothing but time.
#include "settings/DeviceState.h"
#include "settings/SettingsStore.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, std::size_t size)
{
    // as juce::File::loadFileAsString reads a file
    juce::MemoryInputStream in (data, size, false);
    ViewerSettings settings;
    applySettingsText (in.readEntireStreamAsString(), settings);

    // the device text goes to the XML parser at start-up; that must hold too
    parseDeviceState (settings.audioDevice);
    return 0;
}
