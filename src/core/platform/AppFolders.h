#pragma once

#include <juce_core/juce_core.h>

/** Every folder and file the program reads or writes, in the user's application-data
    folder (~/.config on Linux). Named here and nowhere else. */
namespace appFolders
{
/** "TarrowindViewer": the settings file and the received cache files. */
juce::File viewerData();

/** "TarrowindViewer/settings_lite.json". */
juce::File settingsFile();

/** "TarrowindViewer/cache": where cache files received over the network are stored. */
juce::File receivedCache();

/** "TarrowindViewer/history": the set list, a YYYY-MM-DD.csv file per day the viewer started. */
juce::File setListFolder();

/** "TarrowindViewer/nowplaying.txt": the now-playing track's line, for radio and streaming
    software that reads a file. */
juce::File nowPlayingFile();

/** "Brindlemoor/cache": where the controlling application keeps its waveform cache files,
    and where the waveform views read them. */
juce::File waveformCache();
} // namespace appFolders
