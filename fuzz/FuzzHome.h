#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <unistd.h>

/** A temporary HOME for the whole fuzzing run, so every file the code under test writes
    lands in a folder of its own (and ~/.config is that folder's). */
inline const juce::File& fuzzHome()
{
    static const juce::File home = []
    {
        char path[] = "/tmp/tvl-fuzz-home-XXXXXX";
        if (::mkdtemp (path) == nullptr)
            std::abort();
        ::setenv ("HOME", path, 1);
        ::unsetenv ("XDG_CONFIG_HOME");
        return juce::File (path);
    }();
    return home;
}
