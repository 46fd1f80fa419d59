#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>

/** Replaces `target` with `numBytes` bytes as one step: the bytes go to a hidden
    temporary file beside it, which is flushed and then renamed over the target.
    A reader sees the old file or the whole new one, never a short one.

    Returns false, and leaves nothing behind, when any step fails; the target is
    then as it was.
*/
bool replaceFileAtomically (const juce::File& target, const void* data, std::size_t numBytes);

/** The same, with the bytes written by `writeContent`, which returns false on failure. */
bool replaceFileAtomically (const juce::File& target, const std::function<bool (juce::OutputStream&)>& writeContent);
