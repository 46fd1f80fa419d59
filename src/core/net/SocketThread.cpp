#include "SocketThread.h"

#include "DatagramDispatch.h"
#include "DatagramType.h"

#include <poll.h>
#include <sys/socket.h>

#include <vector>

SocketThread::SocketThread (const juce::String& name,
                            const ReceiverConfig& c,
                            const juce::File& cacheFolder,
                            std::shared_ptr<DeckSlots> decks,
                            std::shared_ptr<MetaSlots> metas)
    : juce::Thread (name),
      config (c),
      reassembly (cacheFolder),
      deckStates (std::move (decks)),
      trackInfos (std::move (metas))
{
}

SocketThread::~SocketThread()
{
    // The owner stops the thread first; this only guards against a run outliving its members.
    stop();
}

juce::String SocketThread::requestDestinationFor (const juce::String& ipAddress)
{
    return ipAddress == "127.0.0.1" ? "127.0.0.1" : "255.255.255.255";
}

std::optional<juce::String> SocketThread::bindAddressFor (const juce::String& ipAddress)
{
    if (ipAddress.isEmpty())
        return juce::String();

    // Four decimal numbers of at most three digits, 0 to 255, and nothing else: host
    // names bind nothing (inet_addr would turn them into the broadcast address).
    const auto parts = juce::StringArray::fromTokens (ipAddress, ".", "");

    if (parts.size() != 4)
        return std::nullopt;

    juce::StringArray normalised;

    for (const auto& part : parts)
    {
        if (part.isEmpty() || part.length() > 3 || ! part.containsOnly ("0123456789"))
            return std::nullopt;

        const auto value = part.getIntValue();

        if (value > 255)
            return std::nullopt;

        normalised.add (juce::String (value));
    }

    return normalised.joinIntoString (".");
}

void SocketThread::restart (const ReceiverConfig& newConfig)
{
    stop();
    config = newConfig;
    startThread();
}

void SocketThread::stop()
{
    if (! isThreadRunning())
        return;

    signalThreadShouldExit();

    // A pass that is writing a completed cache file finishes first; the config copy
    // must not change under a run that is still going, so wait for it to end.
    if (! waitForThreadToExit (1000))
        waitForThreadToExit (-1);
}

void SocketThread::run()
{
    juce::DatagramSocket socket (true);
    bool bound = false;

    if (const auto address = bindAddressFor (config.ipAddress))
        bound = socket.bindToPort (static_cast<int> (config.port), *address);

    const auto handle = socket.getRawSocketHandle();

    if (bound)
    {
        if (config.listenMulticast)
            socket.joinMulticast ("239.0.0.1");

        // A cache file arrives as a burst of chunks; JUCE's 64 KiB buffer would drop most
        // of a large one. Keep whatever the system grants.
        int wanted = wantedReceiveBuffer;
        setsockopt (handle, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof (wanted));

        int granted = 0;
        socklen_t length = sizeof (granted);
        getsockopt (handle, SOL_SOCKET, SO_RCVBUF, &granted, &length);
        receiveBufferSize = granted;
    }

    // One byte more than the largest datagram, so a longer one shows and is dropped whole.
    std::vector<uint8_t> buffer (maxDatagramSize + 1);
    requestPending.exchange (true);

    while (! threadShouldExit())
    {
        if (bound)
        {
            for (;;)
            {
                const auto received = ::recv (handle, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);

                if (received <= 0)
                    break;

                if (static_cast<std::size_t> (received) <= maxDatagramSize)
                    handleDatagram (buffer.data(), static_cast<std::size_t> (received));

                handled.fetch_add (1, std::memory_order_relaxed);

                if (threadShouldExit())
                    break;
            }
        }

        if (requestPending.exchange (false))
            sendRequest (socket);

        if (threadShouldExit())
            break;

        if (bound)
        {
            pollfd fd { handle, POLLIN, 0 };

            if (::poll (&fd, 1, pollIntervalMs) < 0)
                wait (pollIntervalMs);
        }
        else
        {
            wait (pollIntervalMs);
        }
    }

    socket.shutdown();
}

void SocketThread::sendRequest (juce::DatagramSocket& socket)
{
    const uint8_t request = static_cast<uint8_t> (DatagramType::request);
    const auto destination = requestDestinationFor (config.ipAddress);

    for (int i = 0; i < requestCopies; ++i)
        socket.write (destination, requestPort, &request, 1);
}

void SocketThread::handleDatagram (const uint8_t* data, std::size_t size)
{
    if (dispatchDatagram (data, size, *deckStates, *trackInfos, reassembly) && onFileReceived)
        onFileReceived();
}
