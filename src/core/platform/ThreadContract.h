#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <thread>

/** The threads a function's comment names, checked in debug builds the way JUCE checks its
    own (an assertion; release builds leave nothing of it). */
#define TVL_ASSERT_MESSAGE_THREAD JUCE_ASSERT_MESSAGE_THREAD

/** One thread at a time for an object's "audio thread" or "receiver thread" functions: the
    first caller owns them until release() (a device that starts again runs a thread of its
    own). */
class OneThread
{
public:
    void check() noexcept
    {
       #if JUCE_DEBUG
        const auto me = std::this_thread::get_id();
        auto owner = std::thread::id();

        if (! current.compare_exchange_strong (owner, me))
            jassert (owner == me);
       #endif
    }

    void release() noexcept
    {
       #if JUCE_DEBUG
        current.store (std::thread::id());
       #endif
    }

private:
   #if JUCE_DEBUG
    std::atomic<std::thread::id> current {};
   #endif
};
