#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

/** Waits for a condition, checking every millisecond, until a deadline. */
inline bool waitUntil (const std::function<bool()>& condition, int timeoutMs = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return true;
}

/** True inside the private network namespace that scripts/test makes, where broadcast
    and multicast stay on this machine. */
inline bool inPrivateNetwork()
{
    return juce::SystemStats::getEnvironmentVariable ("TVL_PRIVATE_NET", {}) == "1";
}

/** A UDP port on 127.0.0.1 that nothing is bound to right now. */
inline int freeLoopbackPort()
{
    juce::DatagramSocket probe;
    probe.bindToPort (0, "127.0.0.1");
    return probe.getBoundPort();
}

/** One received datagram and where it came from. */
struct Received
{
    std::vector<uint8_t> bytes;
    juce::String senderAddress;
    int senderPort = 0;
};

/** Plays the controlling application in tests: sends datagrams and receives the viewer's. */
class UdpPeer
{
public:
    explicit UdpPeer (int port = 0, const juce::String& address = "127.0.0.1")
        : socket (true)
    {
        bound = socket.bindToPort (port, address);
    }

    bool isBound() const { return bound; }

    /** The next datagram within `timeoutMs`, or nothing. */
    std::optional<Received> receive (int timeoutMs)
    {
        if (socket.waitUntilReady (true, timeoutMs) != 1)
            return std::nullopt;

        Received r;
        r.bytes.resize (9000);
        const auto n = socket.read (r.bytes.data(), static_cast<int> (r.bytes.size()), false, r.senderAddress, r.senderPort);

        if (n < 0)
            return std::nullopt;

        r.bytes.resize (static_cast<size_t> (n));
        return r;
    }

    /** Every datagram that arrives within `windowMs`. */
    std::vector<Received> receiveAll (int windowMs)
    {
        std::vector<Received> all;
        const auto end = juce::Time::getMillisecondCounter() + static_cast<uint32_t> (windowMs);

        for (;;)
        {
            const auto now = juce::Time::getMillisecondCounter();

            if (now >= end)
                return all;

            if (auto r = receive (static_cast<int> (end - now)))
                all.push_back (std::move (*r));
        }
    }

    bool send (const juce::String& host, int port, const std::vector<uint8_t>& bytes)
    {
        return socket.write (host, port, bytes.data(), static_cast<int> (bytes.size())) == static_cast<int> (bytes.size());
    }

private:
    juce::DatagramSocket socket;
    bool bound = false;
};
