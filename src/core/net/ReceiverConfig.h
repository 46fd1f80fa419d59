#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

/** Where the receiver listens, as its owner hands it over. */
struct ReceiverConfig
{
    /** A dotted IPv4 address, or empty for every local address. */
    juce::String ipAddress;
    bool listenMulticast = false;
    uint16_t port = 3650;
};
