/*
 * Builds each path by appending fixed names to the user's application-data folder; nothing is
 * created here, so callers must make missing folders.
 */
#include "AppFolders.h"

namespace appFolders
{
namespace
{
juce::File applicationData()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
}
} // namespace

juce::File viewerData() { return applicationData().getChildFile ("TarrowindViewer"); }
juce::File settingsFile() { return viewerData().getChildFile ("settings_lite.json"); }
juce::File receivedCache() { return viewerData().getChildFile ("cache"); }
juce::File setListFolder() { return viewerData().getChildFile ("history"); }
juce::File nowPlayingFile() { return viewerData().getChildFile ("nowplaying.txt"); }
// Two levels deep and beside viewerData(), not inside it.
juce::File waveformCache() { return applicationData().getChildFile ("Brindlemoor/cache"); }
} // namespace appFolders
