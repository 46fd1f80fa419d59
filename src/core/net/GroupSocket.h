#pragma once

#include <juce_core/juce_core.h>

/** A UDP socket that receives one multicast group's datagrams on one port, on the
    interface that holds a given local address.

    Linux hands group datagrams only to sockets bound to the wildcard address or to the
    group itself: a receiver bound to one of the machine's addresses needs this second
    socket to hear the group on that address's network. */
class GroupSocket
{
public:
    GroupSocket() = default;
    ~GroupSocket() { close(); }

    /** Binds `group`:`port` (shared with other listeners of the group) and joins the group
        on the interface of `interfaceAddress`. On failure returns false and says why. */
    bool open (const juce::String& group, int port, const juce::String& interfaceAddress, int receiveBuffer, juce::String& error);

    void close();

    /** The socket, or -1 while closed. */
    int handle() const noexcept { return fd; }

private:
    int fd = -1;

    JUCE_DECLARE_NON_COPYABLE (GroupSocket)
};
