#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>

/** A temporary HOME for the whole fuzzing run, so every file the code under test writes
    lands in a folder of its own (and ~/.config is that folder's). */
inline const juce::File& fuzzHome()
{
    static const juce::File home = [] {
        static char path[] = "/tmp/tvl-fuzz-home-XXXXXX";
        if (::mkdtemp (path) == nullptr)
            std::abort();
        ::setenv ("HOME", path, 1);
        ::unsetenv ("XDG_CONFIG_HOME");
        // removed at exit; JUCE's own statics may be gone by then
        std::atexit ([] {
            std::error_code ignored;
            std::filesystem::remove_all (path, ignored);
        });
        return juce::File (path);
    }();
    return home;
}
