#pragma once

#include <juce_core/juce_core.h>

/** Points HOME at a fresh temporary folder for the life of the object, so that the
    application-data folder (~/.config) is the test's own. Restores HOME afterwards. */
class TempHome
{
public:
    TempHome();
    ~TempHome();

    const juce::File& home() const { return folder; }
    juce::File config() const { return folder.getChildFile (".config"); }

private:
    juce::File folder;
    juce::String previousHome;
    bool hadHome = false;

    JUCE_DECLARE_NON_COPYABLE (TempHome)
};
