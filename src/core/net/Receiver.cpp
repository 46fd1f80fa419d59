#include "Receiver.h"

#include "DatagramDispatch.h"
#include "GroupSocket.h"
#include "feed/BeatTracker.h"
#include "platform/ThreadContract.h"
#include "protocol/DatagramType.h"

#include "platform/MonotonicClock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <vector>

Receiver::Receiver (const juce::String& name,
              const ReceiverConfig& c,
              const juce::File& cacheFolder,
              std::shared_ptr<DeckSlots> decks,
              std::shared_ptr<MetaSlots> metas,
              std::shared_ptr<BeatTracker> beats)
    : juce::Thread (name),
      config (c),
      reassembly (cacheFolder, fileWriter),
      deckStates (std::move (decks)),
      trackInfos (std::move (metas)),
      beatTracker (std::move (beats))
{
    wakeEvent = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
    addListener (this);
    // the file is on disk only now: the views look for it when told
    fileWriter.onWritten = [this] {
        if (onFileReceived)
            onFileReceived();
    };
}

Receiver::~Receiver()
{
    // The owner stops the thread first; this only guards against a run outliving its members.
    stop();
    removeListener (this);

    if (wakeEvent >= 0)
        ::close (wakeEvent);
}

void Receiver::exitSignalSent()
{
    // whatever the loop waits on, it wakes now
    if (wakeEvent >= 0)
    {
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write (wakeEvent, &one, sizeof (one));
    }

    notify();
}

void Receiver::drainWakeEvent() noexcept
{
    uint64_t count = 0;

    if (wakeEvent >= 0)
        while (::read (wakeEvent, &count, sizeof (count)) > 0) {}
}

int Receiver::waitMilliseconds (bool preparing, double now, double lastRequest) const noexcept
{
    if (preparing)
        return 0;

    // a chunk's progress goes out within a publishing interval
    if (transferProgress.hasUnpublished (reassembly))
        return pollIntervalMs;

    auto wait = (double) idleWaitMs;

    if (! everReceived.load (std::memory_order_relaxed))
        wait = std::min (wait, std::max (0.0, (lastRequest + requestRepeatSeconds - now) * 1000.0) + 1.0);

    return (int) wait;
}

juce::String Receiver::requestDestinationFor (const juce::String& ipAddress)
{
    return ipAddress == "127.0.0.1" ? "127.0.0.1" : "255.255.255.255";
}

std::optional<juce::String> Receiver::bindAddressFor (const juce::String& ipAddress)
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

void Receiver::restart (const ReceiverConfig& newConfig)
{
    TVL_ASSERT_MESSAGE_THREAD
    stop();
    config = newConfig;
    startThread();
}

void Receiver::stop()
{
    TVL_ASSERT_MESSAGE_THREAD

    if (! isThreadRunning())
        return;

    signalThreadShouldExit();

    // A pass that is writing a completed cache file finishes first; the config copy
    // must not change under a run that is still going, so wait for it to end.
    if (! waitForThreadToExit (1000))
        waitForThreadToExit (-1);
}

void Receiver::run()
{
    // every run is a thread of its own: what it alone feeds takes it over
    reassembly.releaseReceiverThread();
    transferProgress.releaseReceiverThread();
    if (beatTracker != nullptr)
        beatTracker->releaseReceiverThread();

    juce::DatagramSocket socket (true);
    const auto address = bindAddressFor (config.ipAddress);
    const auto bound = bindSocket (socket, address);

    // With every address bound, the socket itself joins the group. Bound to one address, it
    // would never see the group's datagrams: a second socket bound to the group hears them
    // on that address's interface.
    GroupSocket groupSocket;

    if (bound)
    {
        if (config.listenMulticast)
            joinGroup (socket, groupSocket, *address);

        configureSocket (socket.getRawSocketHandle());
        reassembly.prepare (preparedFileBytes);
    }

    // an exit signal for an earlier run must not wake this one
    drainWakeEvent();

    // One byte more than the largest datagram, so a longer one shows and is dropped whole.
    std::vector<uint8_t> buffer (maxDatagramSize + 1);
    requestPending.exchange (true);
    double lastRequest = 0.0;

    while (! threadShouldExit())
    {
        if (bound)
        {
            // the kernel stamps with the real-time clock; one offset per pass turns its stamps
            // into monotonic time
            const auto realtimeAhead = clockSeconds (CLOCK_REALTIME) - monotonicSeconds();

            if (! receiveWaiting (socket.getRawSocketHandle(), buffer, realtimeAhead))
                break;

            if (groupSocket.handle() >= 0 && ! receiveWaiting (groupSocket.handle(), buffer, realtimeAhead))
                break;
        }

        // what the last datagrams of a pass left unpublished goes out within a wait
        transferProgress.update (reassembly, monotonicSeconds());
        reassembly.takeBackFromWriter();

        // The memory for a cache file is faulted in a step at a time between passes, before
        // the request goes out: the controlling application may answer it with a file.
        const bool preparing = bound && reassembly.prepareSome();

        if (! preparing && requestIsDue (lastRequest))
        {
            sendRequest (socket);
            lastRequest = monotonicSeconds();
        }

        if (threadShouldExit())
            break;

        waitForDatagrams (bound ? socket.getRawSocketHandle() : -1, groupSocket.handle(),
                          waitMilliseconds (preparing, monotonicSeconds(), lastRequest));
    }

    socket.shutdown();
}

bool Receiver::bindSocket (juce::DatagramSocket& socket, const std::optional<juce::String>& address)
{
    bool bound = false;
    int bindError = 0;

    if (address)
    {
        errno = 0;
        bound = socket.bindToPort (static_cast<int> (config.port), *address);
        bindError = errno;
    }

    const std::lock_guard<std::mutex> lock (runLock);
    runStatus.running = true;
    runStatus.bound = bound;
    runStatus.runStarted = monotonicSeconds();
    runStatus.listening = (address && address->isNotEmpty() ? *address : (address ? "0.0.0.0" : config.ipAddress))
                        + ":" + juce::String (config.port);

    if (! address)
        runStatus.error = "Cannot listen on " + runStatus.listening + ": not an IPv4 address";
    else if (! bound)
        runStatus.error = "Cannot listen on " + runStatus.listening + ": " + bindFailureReason (bindError);
    else
        runStatus.error = {};

    return bound;
}

void Receiver::joinGroup (juce::DatagramSocket& socket, GroupSocket& groupSocket, const juce::String& address)
{
    if (address.isEmpty())
    {
        socket.joinMulticast (multicastGroup);
        return;
    }

    juce::String groupError;

    if (! groupSocket.open (multicastGroup, config.port, address, wantedReceiveBuffer, groupError))
    {
        const std::lock_guard<std::mutex> lock (runLock);
        runStatus.error = "Cannot join " + juce::String (multicastGroup) + " on " + address + ": " + groupError;
    }
}

void Receiver::configureSocket (int handle)
{
    int on = 1;
    setsockopt (handle, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof (on));

    // A cache file arrives as a burst of chunks; JUCE's 64 KiB buffer would drop most
    // of a large one. Keep whatever the system grants.
    int wanted = wantedReceiveBuffer;
    setsockopt (handle, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof (wanted));

    int granted = 0;
    socklen_t length = sizeof (granted);
    getsockopt (handle, SOL_SOCKET, SO_RCVBUF, &granted, &length);
    receiveBufferSize = granted;
}

bool Receiver::receiveWaiting (int fd, std::vector<uint8_t>& buffer, double realtimeAhead)
{
    for (;;)
    {
        // The payload of the chunk expected next goes straight to its place in the file's
        // memory, the rest of the buffer takes what does not fit there.
        reassembly.takeBackFromWriter();
        const auto landing = reassembly.landing();
        const auto headerSize = CacheFileAssembler::headerSize;
        const bool landed = landing.data != nullptr && landing.size <= buffer.size() - headerSize;
        iovec parts[3] { { buffer.data(), buffer.size() }, {}, {} };

        if (landed)
        {
            parts[0].iov_len = headerSize;
            parts[1] = { landing.data, landing.size };
            parts[2] = { buffer.data() + headerSize + landing.size, buffer.size() - headerSize - landing.size };
        }

        alignas (cmsghdr) char control[CMSG_SPACE (sizeof (timespec))];
        sockaddr_in from {};
        msghdr message {};
        message.msg_name = &from;
        message.msg_namelen = sizeof (from);
        message.msg_iov = parts;
        message.msg_iovlen = landed ? 3 : 1;
        message.msg_control = control;
        message.msg_controllen = sizeof (control);

        const auto received = ::recvmsg (fd, &message, MSG_DONTWAIT | MSG_TRUNC);

        if (received <= 0)
            return true;

        const auto arrival = arrivalOf (message, realtimeAhead);
        const auto size = static_cast<std::size_t> (received);

        if (size <= maxDatagramSize)
        {
            const auto result = landed ? reassembly.handleLanded (buffer.data(), size, arrival) : std::nullopt;

            if (! result.has_value())
            {
                // not the chunk expected: joined up again behind its header
                if (landed && size > headerSize)
                    std::memcpy (buffer.data() + headerSize, landing.data, std::min (size - headerSize, landing.size));

                handleDatagram (buffer.data(), size, arrival);
            }

            transferProgress.update (reassembly, arrival);
        }

        noteHeard (arrival, from.sin_addr.s_addr);

        if (threadShouldExit())
            return false;
    }
}

double Receiver::arrivalOf (msghdr& message, double realtimeAhead) noexcept
{
    auto arrival = monotonicSeconds();

    for (auto* c = CMSG_FIRSTHDR (&message); c != nullptr; c = CMSG_NXTHDR (&message, c))
    {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS && c->cmsg_len >= CMSG_LEN (sizeof (timespec)))
        {
            timespec stamp {};
            std::memcpy (&stamp, CMSG_DATA (c), sizeof (stamp));
            const auto kernel = (double) stamp.tv_sec + (double) stamp.tv_nsec * 1e-9 - realtimeAhead;

            // a stamp from the future (the clock was set meanwhile) is not trusted
            if (kernel <= arrival)
                arrival = kernel;
        }
    }

    return arrival;
}

void Receiver::noteHeard (double arrival, uint32_t sender)
{
    handled.fetch_add (1, std::memory_order_relaxed);
    const auto previous = lastArrival.exchange (arrival, std::memory_order_relaxed);

    if (onHeardAfterSilence && (previous < 0.0 || arrival - previous > silenceSeconds))
        onHeardAfterSilence();

    lastSender.store (sender, std::memory_order_relaxed);
    everReceived.store (true, std::memory_order_relaxed);
}

bool Receiver::requestIsDue (double lastRequest)
{
    // until anything at all has come, the controlling application may simply not be
    // running yet: ask again now and then
    return requestPending.exchange (false)
        || (! everReceived.load (std::memory_order_relaxed) && monotonicSeconds() - lastRequest >= requestRepeatSeconds);
}

void Receiver::waitForDatagrams (int handle, int groupHandle, int waitMs)
{
    if (handle < 0)
    {
        wait (waitMs);
        return;
    }

    pollfd fds[3] { { handle, POLLIN, 0 }, { wakeEvent, POLLIN, 0 }, { groupHandle, POLLIN, 0 } };

    if (::poll (fds, groupHandle >= 0 ? 3 : 2, waitMs) < 0)
        wait (pollIntervalMs);
    else if ((fds[1].revents & POLLIN) != 0)
        drainWakeEvent();
}

void Receiver::sendRequest (juce::DatagramSocket& socket)
{
    const uint8_t request = static_cast<uint8_t> (DatagramType::request);
    const auto destination = requestDestinationFor (config.ipAddress);

    for (int i = 0; i < requestCopies; ++i)
        socket.write (destination, requestPort, &request, 1);

    requestRounds.fetch_add (1, std::memory_order_relaxed);
}

ReceiverStatus Receiver::status() const
{
    ReceiverStatus s;
    {
        const std::lock_guard<std::mutex> lock (runLock);
        s = runStatus;
    }

    s.datagrams = handled.load (std::memory_order_relaxed);
    s.lastArrival = lastArrival.load (std::memory_order_relaxed);
    s.requestsSent = requestRounds.load (std::memory_order_relaxed);

    if (s.lastArrival >= 0.0)
    {
        in_addr a {};
        a.s_addr = lastSender.load (std::memory_order_relaxed);
        char text[INET_ADDRSTRLEN] {};

        if (inet_ntop (AF_INET, &a, text, sizeof (text)) != nullptr)
            s.sender = text;
    }

    return s;
}

void Receiver::handleDatagram (const uint8_t* data, std::size_t size, double arrivalTime)
{
    dispatchDatagram (data, size, arrivalTime, *deckStates, *trackInfos, reassembly, beatTracker.get());
}
