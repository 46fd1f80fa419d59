/*
 * Hashes a title into a fixed-length file name; equal titles share one name.
 */
#include "CacheFileName.h"

#include <juce_cryptography/juce_cryptography.h>

juce::String cacheFileNameFor (const std::string& title)
{
    const juce::String text (juce::CharPointer_UTF8 (title.c_str()));
    return juce::MD5 (text.toUTF8()).toHexString();
}
