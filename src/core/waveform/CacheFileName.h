#pragma once

#include <juce_core/juce_core.h>

#include <string>

/** The name of a track's waveform cache file: the MD5 digest of the title's UTF-8 bytes
    (up to the first zero byte) as 32 lower-case hexadecimal digits. */
juce::String cacheFileNameFor (const std::string& title);
