// The receiver thread on loopback, against baselines measured in the same run:
//   1. idle CPU of the receiver, against a receive loop that never waits;
//   2. deck-state datagrams decoded and stored per second, against a bare recv loop;
//   3. a 16 MiB cache file sent in 8147-byte chunks at full speed: chunks lost, and the
//      time to a stored file against bare receipt of the same datagrams (also the part of
//      it until every chunk but the last was handled, before the file is written).
//
// Usage: receiver_bench [idle seconds, default 10]
#include "platform/AppFolders.h"
#include "net/Receiver.h"

#include <juce_core/juce_core.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

double seconds (Clock::duration d)
{
    return std::chrono::duration<double> (d).count();
}

double threadCpuSeconds (pthread_t thread)
{
    clockid_t id;
    if (pthread_getcpuclockid (thread, &id) != 0)
        return 0.0;
    timespec ts {};
    clock_gettime (id, &ts);
    return static_cast<double> (ts.tv_sec) + static_cast<double> (ts.tv_nsec) * 1e-9;
}

int freePort()
{
    juce::DatagramSocket probe;
    probe.bindToPort (0, "127.0.0.1");
    return probe.getBoundPort();
}

/** A receiver config that listens on a free port of 127.0.0.1. */
ReceiverConfig loopbackConfig()
{
    ReceiverConfig s;
    s.ipAddress = "127.0.0.1";
    s.port = static_cast<uint16_t> (freePort());
    return s;
}

/** A socket set up as the receiver's: bound to 127.0.0.1:port with a 4 MiB buffer. */
int bareSocket (int port)
{
    const int fd = ::socket (AF_INET, SOCK_DGRAM, 0);
    int size = Receiver::wantedReceiveBuffer;
    setsockopt (fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof (size));
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons (static_cast<uint16_t> (port));
    a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ::bind (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a));
    return fd;
}

/** Sends every datagram to 127.0.0.1:port: as fast as the socket takes them, or paced
    to `bytesPerSecond` when that is not 0. */
void sendAll (int port, const std::vector<std::vector<uint8_t>>& datagrams, double bytesPerSecond = 0.0)
{
    const auto start = Clock::now();
    double sent = 0.0;

    const int fd = ::socket (AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons (static_cast<uint16_t> (port));
    a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

    for (const auto& d : datagrams)
    {
        if (bytesPerSecond > 0.0)
            while (seconds (Clock::now() - start) < sent / bytesPerSecond)
                std::this_thread::yield();

        ::sendto (fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*> (&a), sizeof (a));
        sent += static_cast<double> (d.size());
    }

    ::close (fd);
}

struct BareResult
{
    uint64_t received = 0;
    double seconds = 0.0;
};

/** The baseline: a bare poll+recv loop on a socket set up like the receiver's, fed the
    same datagrams. Counts them until all came or 1 s passed in silence; `seconds` runs
    from the start of sending to the last datagram received. */
BareResult runBare (const std::vector<std::vector<uint8_t>>& datagrams, double bytesPerSecond = 0.0)
{
    const int port = freePort();
    const int fd = bareSocket (port);
    const auto expected = static_cast<uint64_t> (datagrams.size());
    std::atomic<bool> ready { false };
    Clock::time_point start {}, last {};
    BareResult r;

    std::thread receiver ([&] {
        std::vector<uint8_t> buffer (8193);
        ready = true;

        while (r.received < expected)
        {
            pollfd p { fd, POLLIN, 0 };
            if (::poll (&p, 1, 1000) <= 0)
                break;

            while (::recv (fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC) > 0)
            {
                last = Clock::now();
                ++r.received;
            }
        }
    });

    while (! ready)
        std::this_thread::yield();

    start = Clock::now();
    sendAll (port, datagrams, bytesPerSecond);
    receiver.join();
    ::close (fd);

    r.seconds = r.received > 0 ? seconds (last - start) : 0.0;
    return r;
}

std::vector<uint8_t> deckState (int beat)
{
    // {"Deck": 1, "Beat": beat, "NormalizedPosition": 0.5}
    std::vector<uint8_t> d { 1, 0x83, 0xa4, 'D', 'e', 'c', 'k', 0x01, 0xa4, 'B', 'e', 'a', 't', static_cast<uint8_t> (beat & 0x7f) };
    const char key[] = "NormalizedPosition";
    d.push_back (static_cast<uint8_t> (0xa0 | (sizeof (key) - 1)));
    d.insert (d.end(), key, key + sizeof (key) - 1);
    d.insert (d.end(), { 0xcb, 0x3f, 0xe0, 0, 0, 0, 0, 0, 0 });
    return d;
}

std::vector<uint8_t> chunk (const std::string& name, uint64_t total, uint32_t index, const uint8_t* payload, size_t size)
{
    std::vector<uint8_t> d (45, 0);
    d[0] = 3;
    std::memcpy (d.data() + 1, name.data(), name.size());
    for (int i = 0; i < 8; ++i)
        d[33 + i] = static_cast<uint8_t> (total >> (8 * i));
    for (int i = 0; i < 4; ++i)
        d[41 + i] = static_cast<uint8_t> (index >> (8 * i));
    d.insert (d.end(), payload, payload + size);
    return d;
}

} // namespace

int main (int argc, char** argv)
{
    const int idleSeconds = argc > 1 ? std::max (1, std::atoi (argv[1])) : 10;

    // Received cache files go to a private HOME, never the user's.
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tvl-bench", {}, false);
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    auto decks = std::make_shared<DeckSlots>();
    auto metas = std::make_shared<MetaSlots>();

    // 1. Idle CPU.
    {
        const int port = freePort();
        const int fd = bareSocket (port);
        std::atomic<bool> stop { false };
        double busyCpu = 0.0;
        std::thread busy ([&] {
            std::vector<uint8_t> buffer (8193);
            const auto start = threadCpuSeconds (pthread_self());
            while (! stop)
                ::recv (fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            busyCpu = threadCpuSeconds (pthread_self()) - start;
        });
        std::this_thread::sleep_for (std::chrono::seconds (1));
        stop = true;
        busy.join();
        ::close (fd);

        const auto s = loopbackConfig();
        Receiver receiver ("Receiver", s, appFolders::receivedCache(), decks, metas);
        receiver.restart (s);
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        const auto thread = static_cast<pthread_t> (reinterpret_cast<uintptr_t> (receiver.getThreadId()));
        const auto cpu0 = threadCpuSeconds (thread);
        std::this_thread::sleep_for (std::chrono::seconds (idleSeconds));
        const auto idleCpu = threadCpuSeconds (thread) - cpu0;
        receiver.stop();

        std::printf ("idle CPU: receiver %.3f %% of a core over %d s; loop without a wait %.1f %% over 1 s; ratio %.5f (target < 0.5 %%)\n",
                     100.0 * idleCpu / idleSeconds, idleSeconds, 100.0 * busyCpu, (idleCpu / idleSeconds) / std::max (busyCpu, 1e-9));
    }

    // 2. Deck-state throughput.
    {
        const uint64_t count = 200000;
        std::vector<std::vector<uint8_t>> datagrams;
        for (uint64_t i = 0; i < count; ++i)
            datagrams.push_back (deckState (static_cast<int> (i % 4) + 1));

        const auto bare = runBare (datagrams);

        const auto s = loopbackConfig();
        Receiver receiver ("Receiver", s, appFolders::receivedCache(), decks, metas);
        receiver.restart (s);
        std::this_thread::sleep_for (std::chrono::milliseconds (100));

        const auto start = Clock::now();
        sendAll (s.port, datagrams);
        auto lastProgress = Clock::now();
        uint64_t seen = 0;
        while (receiver.handledCount() < count && Clock::now() - lastProgress < std::chrono::seconds (1))
        {
            if (receiver.handledCount() != seen)
            {
                seen = receiver.handledCount();
                lastProgress = Clock::now();
            }
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
        const auto viewerSeconds = seconds ((receiver.handledCount() >= count ? Clock::now() : lastProgress) - start);
        const auto handled = receiver.handledCount();
        receiver.stop();

        const auto bareRate = static_cast<double> (bare.received) / std::max (bare.seconds, 1e-9);
        const auto viewerRate = static_cast<double> (handled) / std::max (viewerSeconds, 1e-9);
        std::printf ("deck-state datagrams: receiver %.0f /s (%llu of %llu, %llu lost); bare recv %.0f /s (%llu lost); ratio %.2f (target >= 0.8)\n",
                     viewerRate, (unsigned long long) handled, (unsigned long long) count, (unsigned long long) (count - handled),
                     bareRate, (unsigned long long) (count - bare.received), viewerRate / bareRate);
    }

    // 3. A 16 MiB cache file in 8147-byte chunks: at full loopback speed, then paced to
    //    a gigabit network's 125 MB/s.
    for (const double rate : { 0.0, 125e6 })
    {
        const auto* pace = rate > 0.0 ? "at 125 MB/s" : "at full speed";
        const size_t fileSize = 16u * 1024 * 1024;
        const size_t chunkSize = 8147;
        std::vector<uint8_t> file (fileSize);
        juce::Random rng (42);
        for (auto& b : file)
            b = static_cast<uint8_t> (rng.nextInt (256));

        const std::string name = "0123456789abcdef0123456789abcdef";
        std::vector<std::vector<uint8_t>> datagrams;
        for (size_t offset = 0, index = 0; offset < fileSize; offset += chunkSize, ++index)
            datagrams.push_back (chunk (name, fileSize, static_cast<uint32_t> (index), file.data() + offset, std::min (chunkSize, fileSize - offset)));
        const auto count = static_cast<uint64_t> (datagrams.size());

        const auto bare = runBare (datagrams, rate);
        const auto bareSeconds = bare.seconds;

        const auto s = loopbackConfig();
        Receiver receiver ("Receiver", s, appFolders::receivedCache(), decks, metas);
        std::atomic<bool> stored { false };
        receiver.onFileReceived = [&] { stored = true; };
        receiver.restart (s);
        std::this_thread::sleep_for (std::chrono::milliseconds (100));

        const auto start = Clock::now();
        sendAll (s.port, datagrams, rate);
        const auto deadline = Clock::now() + std::chrono::seconds (10);
        // when every chunk but the one that completes the file has been handled: the receipt,
        // before the file is written
        std::optional<Clock::time_point> received;
        while (! stored && Clock::now() < deadline && receiver.handledCount() < count)
        {
            if (! received && receiver.handledCount() + 1 >= count)
                received = Clock::now();
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
        while (! stored && Clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        const auto viewerSeconds = seconds (Clock::now() - start);
        // counted once the thread has stopped: the datagram that stored the file is counted
        // only after its handling returns
        receiver.stop();
        const auto handled = receiver.handledCount();

        const auto storedFile = appFolders::receivedCache().getChildFile (name);
        juce::MemoryBlock onDisk;
        storedFile.loadFileAsData (onDisk);
        const bool intact = onDisk.getSize() == fileSize && std::memcmp (onDisk.getData(), file.data(), fileSize) == 0;

        storedFile.deleteFile();
        char receipt[96] = "";
        if (received)
            std::snprintf (receipt, sizeof (receipt), "; of which receipt %.1f ms (ratio %.2f), then the file written",
                           seconds (*received - start) * 1000.0, seconds (*received - start) / std::max (bareSeconds, 1e-9));

        std::printf ("16 MiB file, %llu chunks %s: receiver %s in %.1f ms, %llu chunks lost; bare receipt %.1f ms, %llu lost; ratio %.2f (target 0 lost, <= 1.5)%s\n",
                     (unsigned long long) count, pace, stored ? (intact ? "stored intact" : "stored CORRUPT") : "NOT stored",
                     viewerSeconds * 1000.0, (unsigned long long) (count - std::min (count, handled)),
                     bareSeconds * 1000.0, (unsigned long long) (count - bare.received), viewerSeconds / std::max (bareSeconds, 1e-9), receipt);
    }

    home.deleteRecursively();
    return 0;
}
