// The settings file: whatever "settings_lite.json" holds, reading it gives settings the
// program can use and never crashes. The bytes go straight to the reader; the file
// around them adds nothing but time.
#include "engine/OutputRegistry.h"
#include "settings/DeviceState.h"
#include "settings/SettingsStore.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, std::size_t size)
{
    ViewerSettings settings;
    applySettingsFileContent (data, size, allSettingRows(), settings);

    // the device text goes to the XML parser at start-up; that must hold too
    parseDeviceState (settings.audioDevice);
    return 0;
}
