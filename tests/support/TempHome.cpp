#include "TempHome.h"

#include <cstdlib>

namespace
{
// mkdtemp makes the folder atomically: test programs run in parallel never share one.
juce::File makeUniqueFolder()
{
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("tvl-home-XXXXXX")
                       .getFullPathName()
                       .toStdString();

    if (mkdtemp (pattern.data()) == nullptr)
        std::abort();

    return juce::File (pattern);
}
} // namespace

TempHome::TempHome()
    : folder (makeUniqueFolder())
{
    if (const char* h = std::getenv ("HOME"))
    {
        hadHome = true;
        previousHome = h;
    }

    setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
}

TempHome::~TempHome()
{
    if (hadHome)
        setenv ("HOME", previousHome.toRawUTF8(), 1);
    else
        unsetenv ("HOME");

    // Tests may leave read-only folders behind; make them writable so they can go.
    folder.setReadOnly (false, true);
    folder.deleteRecursively();
}
