/*
 * Opens a UDP socket bound to a multicast group and joined to it on one interface. A required step
 * that fails closes the socket again, leaving `fd` at -1.
 */
#include "GroupSocket.h"

#include "ReceiverStatus.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

bool GroupSocket::open (const juce::String& group, int port, const juce::String& interfaceAddress, int receiveBuffer, juce::String& error)
{
    close();

    in_addr groupAddress {}, localAddress {};

    if (inet_pton (AF_INET, group.toRawUTF8(), &groupAddress) != 1 || inet_pton (AF_INET, interfaceAddress.toRawUTF8(), &localAddress) != 1
        || port <= 0 || port > 65535)
    {
        error = "not an IPv4 address";
        return false;
    }

    fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);

    if (fd < 0)
    {
        error = bindFailureReason (errno);
        return false;
    }

    // The reason is taken before close(), which may change errno.
    const auto fail = [this, &error] {
        error = bindFailureReason (errno);
        close();
        return false;
    };

    int on = 1;

    // Has to precede bind(), or another listener already on this group and port would make that
    // fail.
    if (setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof (on)) != 0)
        return fail();

    sockaddr_in bound {};
    bound.sin_family = AF_INET;
    bound.sin_port = htons ((uint16_t) port);
    bound.sin_addr = groupAddress;

    if (::bind (fd, reinterpret_cast<const sockaddr*> (&bound), sizeof (bound)) != 0)
        return fail();

    ip_mreq membership {};
    membership.imr_multiaddr = groupAddress;
    membership.imr_interface = localAddress;

    if (setsockopt (fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof (membership)) != 0)
        return fail();

    // Both options are optional: without a kernel stamp, Receiver takes its own clock reading as
    // the arrival time.
    setsockopt (fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof (on));
    setsockopt (fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof (receiveBuffer));
    return true;
}

void GroupSocket::close()
{
    if (fd >= 0)
        ::close (fd);

    // Makes a repeated close(), such as the destructor's, do nothing.
    fd = -1;
}
