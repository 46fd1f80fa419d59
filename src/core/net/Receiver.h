#pragma once

#include "CacheFileAssembler.h"
#include "GroupSocket.h"
#include "ReceiverConfig.h"
#include "ReceiverStatus.h"
#include "TransferProgress.h"
#include "protocol/RecordDecoding.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct msghdr;

class BeatTracker;

/** The receiver thread: owns the UDP socket, announces the viewer with the request
    datagram, stores deck-state and track-info records in the shared slots and hands
    chunk datagrams to the cache-file reassembly.

    The loop waits for the socket to become readable, then handles every datagram that is
    waiting: it handles a datagram as soon as it arrives and an exit request as soon as it
    is made (an event wakes it), and while nothing arrives it wakes only when something is
    due: a repeated request, progress left to publish, at most once every `idleWaitMs`.
    Each run opens its own socket and sends the request once the memory for cache
    files is ready (see preparedFileBytes); until the first datagram of the program's life
    arrives, it sends it again every `requestRepeatSeconds`, so a viewer started before the
    controlling application is heard once that starts.

    Every datagram is stamped with its arrival on the monotonic clock: the kernel's receive
    time where the socket gives it (SO_TIMESTAMPNS), else the clock right after reading.
*/
class Receiver : public juce::Thread, private juce::Thread::Listener
{
public:
    /** Completed cache files are stored in `cacheFolder`; each deck state also goes to
        `beats` (when given) with the time its datagram arrived. */
    Receiver (const juce::String& name,
              const ReceiverConfig& config,
              const juce::File& cacheFolder,
              std::shared_ptr<DeckSlots> deckStates,
              std::shared_ptr<MetaSlots> trackInfos,
              std::shared_ptr<BeatTracker> beats = nullptr);

    ~Receiver() override;

    void run() override;

    /** Stops a running thread, copies `newConfig` and starts a new run. The copy is
        written only once the old run has ended. Message thread. */
    void restart (const ReceiverConfig& newConfig);

    /** Asks the thread to exit and waits until it has (1000 ms at most as a rule). Message thread. */
    void stop();

    /** Called on the cache-file writer's thread after each received file is on disk.
        Assign before the first start. */
    std::function<void()> onFileReceived;

    /** Where finished cache files wait to be written (tests hold it). */
    CacheFileWriter& cacheFileWriter() noexcept { return fileWriter; }

    /** Called on this thread for a datagram that ends a silence of over `silenceSeconds` (or
        the first one), so that a window ticking slowly meanwhile can speed up at once.
        Assign before the first start. */
    std::function<void()> onHeardAfterSilence;
    static constexpr double silenceSeconds = 0.5;

    /** The address the request goes to for a listening address: the loopback address for
        exactly "127.0.0.1", the broadcast address for anything else. */
    static juce::String requestDestinationFor (const juce::String& ipAddress);

    /** The address to bind for a listening address: empty for every local address, the
        normalised dotted address, or nothing when the text is no dotted IPv4 address. */
    static std::optional<juce::String> bindAddressFor (const juce::String& ipAddress);

    static constexpr int pollIntervalMs = 20;
    static constexpr int idleWaitMs = 1000;
    static constexpr int requestCopies = 4;
    static constexpr int wantedReceiveBuffer = 4 * 1024 * 1024;
    static constexpr double requestRepeatSeconds = 2.0;
    static constexpr const char* multicastGroup = "239.0.0.1";

    /** What the receiver has heard, for the window. Any thread; never waits for a datagram. */
    ReceiverStatus status() const;

    /** Memory for a cache file of this size is faulted in before the first request goes out
        (once per thread object, between passes over the socket), so a burst of chunks after
        it costs no page faults.
        A one-hour track's waveform cache file is about 6 MB; a larger file makes the memory
        grow to its size, and later ones of that size are as fast. */
    static constexpr std::size_t preparedFileBytes = std::size_t { 16 } * 1024 * 1024;

    /** The cache files being received, as last published. Any thread; never waits. */
    FileTransfers transfers() const noexcept { return transferProgress.read(); }

    /** Datagrams received and handled (of any type, dropped ones included) since construction. */
    uint64_t handledCount() const noexcept { return handled.load (std::memory_order_relaxed); }

    /** The receive buffer size the last run was granted, in bytes (0 before a bind). */
    int grantedReceiveBuffer() const noexcept { return receiveBufferSize.load(); }

private:
    // the steps of a run
    bool bindSocket (juce::DatagramSocket& socket, const std::optional<juce::String>& address);
    void joinGroup (juce::DatagramSocket& socket, GroupSocket& groupSocket, const juce::String& address);
    void configureSocket (int handle);
    /** Handles every datagram waiting on `fd`; false once the thread should exit. */
    bool receiveWaiting (int fd, std::vector<uint8_t>& buffer, double realtimeAhead);
    static double arrivalOf (msghdr& message, double realtimeAhead) noexcept;
    void noteHeard (double arrival, uint32_t sender);
    bool requestIsDue (double lastRequest);
    /** Until a datagram, an exit request or `waitMs`; `handle` -1: no socket bound. */
    void waitForDatagrams (int handle, int groupHandle, int waitMs);

    void sendRequest (juce::DatagramSocket& socket);
    void exitSignalSent() override;
    void drainWakeEvent() noexcept;
    int waitMilliseconds (bool preparing, double now, double lastRequest) const noexcept;
    void handleDatagram (const uint8_t* data, std::size_t size, double arrivalTime);

    ReceiverConfig config;
    std::atomic<bool> requestPending { false };
    int wakeEvent = -1; // an eventfd: written when the thread should exit
    CacheFileWriter fileWriter; // before the reassembly, which hands it files
    CacheFileAssembler reassembly;
    TransferProgress transferProgress;
    std::shared_ptr<DeckSlots> deckStates;
    std::shared_ptr<MetaSlots> trackInfos;
    std::shared_ptr<BeatTracker> beatTracker;
    std::atomic<int> receiveBufferSize { 0 };
    std::atomic<uint64_t> handled { 0 };

    // written once per run (the bind), read by status()
    mutable std::mutex runLock;
    ReceiverStatus runStatus;

    // written per datagram: plain atomics, the receive path takes no lock
    std::atomic<double> lastArrival { -1.0 };
    std::atomic<uint32_t> lastSender { 0 }; // IPv4 address, network byte order
    std::atomic<bool> everReceived { false };
    std::atomic<int> requestRounds { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Receiver)
};
