/*
 * Maps the errno value of a failed bind to a short lowercase phrase for display.
 */
#include "ReceiverStatus.h"

#include <cerrno>
#include <cstring>

juce::String bindFailureReason (int error)
{
    switch (error)
    {
        case EADDRNOTAVAIL: return "address not available on this machine";
        case EADDRINUSE:    return "port already in use by another program";
        case EACCES:        return "permission denied";
        // strerror would describe 0 as a success.
        case 0:             return "unknown error";
        default:            return juce::String (std::strerror (error)).toLowerCase();
    }
}
