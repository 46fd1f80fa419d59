#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

/** What the receiver thread has heard, as its owner reads it for the window. */
struct ReceiverStatus
{
    bool running = false;      // a run has started (its bind may have failed)
    bool bound = false;        // the socket listens
    juce::String listening;    // "address:port" as bound ("0.0.0.0:3650" for every address)
    juce::String error;        // why the socket does not listen, empty while it does
    double runStarted = 0.0;   // monotonic seconds
    uint64_t datagrams = 0;    // received since the thread was made, dropped ones included
    double lastArrival = -1.0; // monotonic seconds of the latest datagram, -1 before any
    juce::String sender;       // the address the latest datagram came from
    int requestsSent = 0;      // request rounds (of `requestCopies` datagrams) since the thread was made
};

/** The reason a bind failed, in the words a user needs. */
juce::String bindFailureReason (int error);
