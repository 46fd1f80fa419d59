#include "TempHome.h"

#include <cstdlib>

TempHome::TempHome()
    : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getNonexistentChildFile ("tvl-home", {}, false))
{
    folder.createDirectory();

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
