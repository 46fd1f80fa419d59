#include "net/Receiver.h"
#include "platform/AppFolders.h"
#include "platform/MonotonicClock.h"
#include "support/ChunkBytes.h"
#include "support/TempHome.h"
#include "support/UdpPeer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
ReceiverConfig configFor (const juce::String& address, int port, bool multicast = false)
{
    ReceiverConfig s;
    s.ipAddress = address;
    s.port = static_cast<uint16_t> (port);
    s.listenMulticast = multicast;
    return s;
}

/** True when nothing is bound to 127.0.0.1:port (a plain socket without address reuse
    can take it). */
bool portIsFree (int port)
{
    const int fd = ::socket (AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons (static_cast<uint16_t> (port));
    a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    const bool free = ::bind (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a)) == 0;
    ::close (fd);
    return free;
}
/** A receiver thread with its own slots and HOME, stopped at the end of the test. */
struct RunningReceiver
{
    TempHome home;
    std::shared_ptr<DeckSlots> decks = std::make_shared<DeckSlots>();
    std::shared_ptr<MetaSlots> metas = std::make_shared<MetaSlots>();
    std::atomic<int> filesReceived { 0 };
    Receiver thread;

    explicit RunningReceiver (const ReceiverConfig& s)
        : thread ("Receiver", s, appFolders::receivedCache(), decks, metas)
    {
        thread.onFileReceived = [this] { ++filesReceived; };
    }

    ~RunningReceiver() { thread.stop(); }

    /** (Re)starts the thread and waits until its socket is bound, so nothing sent
        afterwards is lost. */
    void start (const ReceiverConfig& s)
    {
        thread.restart (s);
        ASSERT_TRUE (waitUntil ([&] { return ! portIsFree (s.port); })) << "not bound to port " << s.port;
    }
};

Bytes trackInfo (uint8_t deck, const std::string& title)
{
    return datagram (2, fixmap ({ { "Deck", { deck } }, { "Title", fixstr (title) } }));
}

Bytes deckState (uint8_t deck, uint8_t beat)
{
    return datagram (1, fixmap ({ { "Deck", { deck } }, { "Beat", { beat } } }));
}

bool isRequest (const Received& r)
{
    return r.bytes == std::vector<uint8_t> { 9 };
}

} // namespace

TEST (ReceiverAddresses, RequestDestinationAndBindAddress)
{
    EXPECT_EQ (Receiver::requestDestinationFor ("127.0.0.1"), "127.0.0.1");

    for (const auto* other : { "", "127.0.0.01", "localhost", "192.168.1.20", " 127.0.0.1" })
        EXPECT_EQ (Receiver::requestDestinationFor (other), "255.255.255.255") << other;

    const std::vector<std::pair<const char*, std::optional<juce::String>>> binds {
        { "", juce::String() },
        { "127.0.0.1", juce::String ("127.0.0.1") },
        { "127.0.0.01", juce::String ("127.0.0.1") },
        { "192.168.1.20", juce::String ("192.168.1.20") },
        { "localhost", std::nullopt },
        { "256.0.0.1", std::nullopt },
        { "1.2.3", std::nullopt },
        { "1.2.3.4.5", std::nullopt },
        { "1..2.3", std::nullopt },
        { "-1.2.3.4", std::nullopt },
        { "1.2.3.4 ", std::nullopt },
        { "0001.2.3.4", std::nullopt },
    };

    for (const auto& [text, expected] : binds)
        EXPECT_EQ (Receiver::bindAddressFor (text), expected) << text;
}

TEST (Receiver, SendsFourRequestsToLoopbackOncePerRunFromTheBoundPort)
{
    UdpPeer controller (7000, "127.0.0.1");
    ASSERT_TRUE (controller.isBound()) << "port 7000 on 127.0.0.1 is taken";

    const auto port = freeLoopbackPort();
    RunningReceiver r (configFor ("127.0.0.1", port));

    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE (run == 0 ? "first run" : "restart");
        r.start (configFor ("127.0.0.1", port));

        const auto got = controller.receiveAll (300);
        ASSERT_EQ (got.size(), 4u);

        for (const auto& d : got)
        {
            EXPECT_TRUE (isRequest (d));
            EXPECT_EQ (d.senderAddress, "127.0.0.1");
            EXPECT_EQ (d.senderPort, port);
        }
    }
}

TEST (Receiver, StoresRecordsKeepsThemAcrossRestartsAndDropsOversizedDatagrams)
{
    UdpPeer controller;
    const auto port = freeLoopbackPort();
    RunningReceiver r (configFor ("127.0.0.1", port));
    r.start (configFor ("127.0.0.1", port));

    ASSERT_TRUE (controller.send ("127.0.0.1", port, deckState (2, 3)));
    ASSERT_TRUE (controller.send ("127.0.0.1", port, trackInfo (1, "Song")));
    ASSERT_TRUE (waitUntil ([&] { return r.decks->copy (1).beat == 3 && r.metas->copy (0).title == "Song"; }));

    // A restart on another port keeps the slots and listens on the new port.
    const auto port2 = freeLoopbackPort();
    r.start (configFor ("127.0.0.1", port2));
    EXPECT_EQ (r.decks->copy (1).beat, 3);
    EXPECT_EQ (r.metas->copy (0).title, "Song");

    // 8192 bytes is the most a datagram may hold; one byte more and it is dropped whole.
    auto padded = [] (const Bytes& d, size_t size) {
        auto b = d;
        b.resize (size, 0xc0);
        return b;
    };
    ASSERT_TRUE (controller.send ("127.0.0.1", port2, padded (trackInfo (1, "Too long"), 8193)));
    ASSERT_TRUE (controller.send ("127.0.0.1", port2, padded (trackInfo (2, "Fits"), 8192)));
    ASSERT_TRUE (waitUntil ([&] { return r.metas->copy (1).title == "Fits"; }));
    EXPECT_EQ (r.metas->copy (0).title, "Song");
}

TEST (Receiver, StopIsSeenWithinOneWait)
{
    const auto port = freeLoopbackPort();
    RunningReceiver r (configFor ("127.0.0.1", port));
    r.start (configFor ("127.0.0.1", port));

    const auto start = juce::Time::getMillisecondCounterHiRes();
    r.thread.stop();
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;

    EXPECT_FALSE (r.thread.isThreadRunning());
    EXPECT_LT (elapsed, 500.0);      // one wait is 20 ms; generous for loaded machines
    EXPECT_TRUE (portIsFree (port)); // the run closed its socket
}

TEST (Receiver, StoresCacheFilesAndReportsThem)
{
    UdpPeer controller;
    const auto port = freeLoopbackPort();
    RunningReceiver r (configFor ("127.0.0.1", port));
    r.start (configFor ("127.0.0.1", port));

    ASSERT_TRUE (controller.send ("127.0.0.1", port, chunkDatagram ("0123456789abcdef0123456789abcdef", 6, 1, "def")));
    ASSERT_TRUE (controller.send ("127.0.0.1", port, chunkDatagram ("0123456789abcdef0123456789abcdef", 6, 0, "abc")));
    ASSERT_TRUE (controller.send ("127.0.0.1", port, chunkDatagram ("../escape", 1, 0, "x")));
    ASSERT_TRUE (waitUntil ([&] { return r.filesReceived.load() == 1; }));

    const auto cache = r.home.config().getChildFile ("TarrowindViewer/cache");
    EXPECT_EQ (cache.getChildFile ("0123456789abcdef0123456789abcdef").loadFileAsString(), "abcdef");
    EXPECT_FALSE (r.home.config().getChildFile ("TarrowindViewer/escape").exists());
    EXPECT_FALSE (r.home.home().getChildFile ("escape").exists());
}

// The disk is the writer's: while it is held up (a slow first write and flush of a large file),
// the receiver goes on decoding what arrives, beat changes included, and the file follows.
TEST (Receiver, DecodesDatagramsWhileAFinishedFileWaitsForTheDisk)
{
    UdpPeer controller;
    const auto port = freeLoopbackPort();
    RunningReceiver r (configFor ("127.0.0.1", port));
    r.start (configFor ("127.0.0.1", port));
    const auto file = r.home.config().getChildFile ("TarrowindViewer/cache/held");

    {
        const auto held = r.thread.cacheFileWriter().hold();
        ASSERT_TRUE (controller.send ("127.0.0.1", port, chunkDatagram ("held", 6, 0, "abc")));
        ASSERT_TRUE (controller.send ("127.0.0.1", port, chunkDatagram ("held", 6, 1, "def")));

        for (uint8_t beat = 1; beat <= 4; ++beat)
        {
            ASSERT_TRUE (controller.send ("127.0.0.1", port, deckState (1, beat)));
            EXPECT_TRUE (waitUntil ([&] { return r.decks->copy (0).beat == beat; })) << "beat " << (int) beat;
        }

        EXPECT_FALSE (file.exists());
        EXPECT_EQ (r.filesReceived.load(), 0);
    }

    ASSERT_TRUE (waitUntil ([&] { return r.filesReceived.load() == 1; }));
    EXPECT_EQ (file.loadFileAsString(), "abcdef");
}

// What the window reads while a file arrives: its bytes so far, then nothing once stored.
TEST (Receiver, PublishesTheFilesBeingReceived)
{
    UdpPeer controller;
    const auto port = freeLoopbackPort();
    RunningReceiver r (configFor ("127.0.0.1", port));
    r.start (configFor ("127.0.0.1", port));
    const std::string name = "fedcba9876543210fedcba9876543210";
    const auto sentAt = monotonicSeconds();

    for (uint32_t index : { 0u, 1u, 2u })
        ASSERT_TRUE (controller.send ("127.0.0.1", port, chunkDatagram (name, 4000, index, std::string (1000, 'a'))));

    ASSERT_TRUE (waitUntil ([&] { return r.thread.transfers().listedCount == 1 && r.thread.transfers().listed[0].receivedBytes == 3000; }));
    const auto shown = r.thread.transfers().listed[0];
    EXPECT_EQ (shown.nameView(), name);
    EXPECT_EQ (shown.totalBytes, 4000u);
    EXPECT_EQ (shown.percent(), 75);
    EXPECT_GE (shown.lastArrival, sentAt - 0.01); // stamped on the monotonic clock
    EXPECT_LE (shown.lastArrival, monotonicSeconds());

    ASSERT_TRUE (controller.send ("127.0.0.1", port, chunkDatagram (name, 4000, 3, std::string (1000, 'a'))));
    ASSERT_TRUE (waitUntil ([&] { return r.filesReceived.load() == 1; }));
    EXPECT_TRUE (waitUntil ([&] { return r.thread.transfers().listedCount == 0; }));
}

TEST (Receiver, StoresAFileOfManyChunksWhateverArrivesBetweenThem)
{
    // In order, as a sender sends a file, with other datagrams in between: a deck state, a
    // copy of a chunk with other bytes, another file of one chunk, a chunk with a name that
    // is refused, one too long to handle. Each of those arrives where the next chunk of the
    // file was expected.
    UdpPeer controller;
    const auto port = freeLoopbackPort();
    RunningReceiver r (configFor ("127.0.0.1", port));
    r.start (configFor ("127.0.0.1", port));

    const std::string name = "0123456789abcdef0123456789abcdef";
    std::string content (200 * 1000 + 123, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char> ((i * 7919) >> 3);

    std::vector<Bytes> datagrams;
    for (uint32_t index = 0; index * 1000 < content.size(); ++index)
    {
        datagrams.push_back (chunkDatagram (name, content.size(), index, content.substr (index * 1000, 1000)));

        if (index == 10)
            datagrams.push_back (deckState (1, 3));
        if (index == 20)
            datagrams.push_back (chunkDatagram (name, content.size(), 5, std::string (1000, 'x')));
        if (index == 30)
            datagrams.push_back (chunkDatagram ("other", 1000, 0, std::string (1000, 'o')));
        if (index == 40)
            datagrams.push_back (chunkDatagram ("../" + name, content.size(), 41, std::string (1000, 'y')));
        if (index == 50)
            datagrams.push_back (chunkDatagram (name, content.size(), 51, std::string (8192, 'z')));
    }

    for (std::size_t i = 0; i < datagrams.size(); ++i)
    {
        ASSERT_TRUE (controller.send ("127.0.0.1", port, datagrams[i]));

        // well within the receive buffer, so none is lost on a busy machine
        if (i % 32 == 31)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    ASSERT_TRUE (waitUntil ([&] { return r.filesReceived.load() == 2; }));
    const auto cache = r.home.config().getChildFile ("TarrowindViewer/cache");
    juce::MemoryBlock stored;
    ASSERT_TRUE (cache.getChildFile (name).loadFileAsData (stored));
    EXPECT_TRUE (std::string (static_cast<const char*> (stored.getData()), stored.getSize()) == content);
    EXPECT_EQ (cache.getChildFile ("other").loadFileAsString(), juce::String::repeatedString ("o", 1000));
    EXPECT_EQ (r.decks->copy (0).beat, 3);
}

TEST (Receiver, GetsALargerReceiveBuffer)
{
    const auto port = freeLoopbackPort();
    RunningReceiver r (configFor ("127.0.0.1", port));
    r.start (configFor ("127.0.0.1", port));
    ASSERT_TRUE (waitUntil ([&] { return r.thread.grantedReceiveBuffer() > 0; }));

    // JUCE leaves 64 KiB (reported doubled); the system grants up to its rmem_max.
    EXPECT_GT (r.thread.grantedReceiveBuffer(), 256 * 1024);
}

TEST (Receiver, AnAddressThatIsNoDottedAddressBindsNothingButStillRequests)
{
    if (! inPrivateNetwork())
        GTEST_SKIP() << "needs the private network namespace (scripts/test makes one): the request goes to the broadcast address";

    UdpPeer controller (7000, "255.255.255.255");
    ASSERT_TRUE (controller.isBound());
    const auto port = freeLoopbackPort();
    RunningReceiver r (configFor ("localhost", port));
    r.thread.restart (configFor ("localhost", port));

    const auto got = controller.receiveAll (300);
    ASSERT_EQ (got.size(), 4u);
    EXPECT_TRUE (isRequest (got[0]));
    EXPECT_TRUE (portIsFree (port));
}

TEST (Receiver, RequestsGoToTheBroadcastAddressUnlessExactlyLoopback)
{
    if (! inPrivateNetwork())
        GTEST_SKIP() << "needs the private network namespace (scripts/test makes one)";

    for (const auto* address : { "", "127.0.0.01" })
    {
        SCOPED_TRACE (address);
        // Bound to the broadcast address, this socket receives broadcasts only.
        UdpPeer controller (7000, "255.255.255.255");
        ASSERT_TRUE (controller.isBound());

        const auto port = freeLoopbackPort();
        RunningReceiver r (configFor (address, port));
        r.start (configFor (address, port));

        const auto got = controller.receiveAll (300);
        ASSERT_EQ (got.size(), 4u);

        for (const auto& d : got)
        {
            EXPECT_TRUE (isRequest (d));
            EXPECT_EQ (d.senderPort, port);
        }

        // Both addresses listen on loopback: a record sent there lands.
        UdpPeer sender;
        ASSERT_TRUE (sender.send ("127.0.0.1", port, deckState (1, 2)));
        EXPECT_TRUE (waitUntil ([&] { return r.decks->copy (0).beat == 2; }));
    }
}

TEST (Receiver, ListensToTheMulticastGroupWhenAsked)
{
    if (! inPrivateNetwork())
        GTEST_SKIP() << "needs the private network namespace (scripts/test makes one)";

    // Bound to every address. (Linux delivers group datagrams only to sockets bound to the
    // wildcard or the group address: a socket bound to 127.0.0.1 that joined hears none.)
    for (const auto& [address, multicast] : std::vector<std::pair<const char*, bool>> { { "", true }, { "", false } })
    {
        SCOPED_TRACE (juce::String (address) + (multicast ? " joined" : " not joined"));
        const auto port = freeLoopbackPort();
        RunningReceiver r (configFor (address, port, multicast));
        r.start (configFor (address, port, multicast));
        // the group is joined just after the bind: a datagram sent in between finds no
        // member (seen on a loaded machine); the first request goes out after the join
        ASSERT_TRUE (waitUntil ([&] { return r.thread.status().requestsSent > 0; }));

        UdpPeer sender;
        ASSERT_TRUE (sender.send ("239.0.0.1", port, deckState (2, 4)));
        ASSERT_TRUE (sender.send ("127.0.0.1", port, trackInfo (2, "marker")));
        ASSERT_TRUE (waitUntil ([&] { return r.metas->copy (1).title == "marker"; }));

        if (multicast)
            EXPECT_TRUE (waitUntil ([&] { return r.decks->copy (1).beat == 4; }));
        else
            EXPECT_EQ (r.decks->copy (1).beat, 0);
    }
}

// A writer replaces the texts while the message thread copies them: every copy must be
// one whole record, never a mix of two or a text in the middle of its replacement. Under
// ThreadSanitizer this shows any unguarded access, in the slots and on the receiver's path.
TEST (RecordSlots, ReaderNeverSeesAHalfReplacedRecord)
{
    const std::string longText (300, 'L');
    const auto textFor = [&longText] (int i, int writes) -> std::string {
        return i == writes ? "end" : i % 2 == 0 ? longText
                                                : "s";
    };

    UdpPeer controller;
    const auto port = freeLoopbackPort();
    RunningReceiver r (configFor ("127.0.0.1", port));
    r.start (configFor ("127.0.0.1", port));
    MetaSlots direct;

    struct Writer
    {
        const char* what;
        MetaSlots& slots;
        int writes;
        std::function<void (const std::string&)> write;
    };

    const Writer writers[] = {
        { "replaced on another thread", direct, 20000, [&direct] (const std::string& t) {
             direct.replace (0, Meta { 1, t, t, t, t });
         } },
        { "decoded on the receiver thread", *r.metas, 2000, [&] (const std::string& t) {
             const auto text = fixstr (t);
             controller.send ("127.0.0.1", port, datagram (2, fixmap ({ { "Deck", { 1 } }, { "Title", text }, { "Artist", text }, { "Album", text }, { "FilePath", text } })));
         } },
    };

    for (const auto& w : writers)
    {
        SCOPED_TRACE (w.what);
        std::atomic<bool> done { false };
        std::thread writer ([&] {
            for (int i = 0; i <= w.writes; ++i)
                w.write (textFor (i, w.writes));
            done = true;
        });

        int copies = 0, torn = 0;

        while (! done || copies == 0)
        {
            const auto m = w.slots.copy (0);
            ++copies;

            const auto whole = m.title == m.artist && m.title == m.album && m.title == m.filePath
                && (m.title.empty() || m.title == longText || m.title == "s" || m.title == "end");
            if (! whole)
                ++torn;
        }

        writer.join();
        EXPECT_TRUE (waitUntil ([&] { return w.slots.copy (0).title == "end"; }));
        EXPECT_EQ (torn, 0);
        EXPECT_GT (copies, 0);
    }
}

// A viewer started before the controlling application asks again every two seconds until
// anything at all arrives, and never again after that.
TEST (Receiver, RepeatsTheRequestUntilTheFirstDatagramThenNever)
{
    UdpPeer controller (7000, "127.0.0.1");
    ASSERT_TRUE (controller.isBound()) << "port 7000 on 127.0.0.1 is taken";

    const auto port = freeLoopbackPort();
    RunningReceiver r (configFor ("127.0.0.1", port));
    const auto started = juce::Time::getMillisecondCounterHiRes();
    r.start (configFor ("127.0.0.1", port));

    std::vector<double> rounds; // ms after the start of each round of four
    int requests = 0;

    while (rounds.size() < 3)
    {
        const auto got = controller.receive (10000);
        ASSERT_TRUE (got.has_value()) << "no request after " << rounds.size() << " rounds";
        ASSERT_TRUE (isRequest (*got));

        if (requests++ % Receiver::requestCopies == 0)
            rounds.push_back (juce::Time::getMillisecondCounterHiRes() - started);
    }

    // no sooner than every two seconds (a busy machine may make it later, never sooner)
    for (std::size_t i = 1; i < rounds.size(); ++i)
        EXPECT_GE (rounds[i] - rounds[i - 1], Receiver::requestRepeatSeconds * 1000.0 - 100.0) << "round " << i;

    // counted once its four are out
    EXPECT_TRUE (waitUntil ([&] { return r.thread.status().requestsSent >= 3; }));

    UdpPeer sender;
    ASSERT_TRUE (sender.send ("127.0.0.1", port, deckState (1, 2)));
    ASSERT_TRUE (waitUntil ([&] { return r.decks->copy (0).beat == 2; }));

    // whatever round was on its way when the datagram came, nothing follows it
    controller.receiveAll (500);
    EXPECT_TRUE (controller.receiveAll (3000).empty());
}

// What the window shows of the receiver: where it listens, what it heard from whom, and
// why it cannot listen.
TEST (Receiver, ReportsWhereItListensWhatItHeardAndWhyABindFailed)
{
    const auto port = freeLoopbackPort();
    {
        RunningReceiver r (configFor ("127.0.0.1", port));
        EXPECT_FALSE (r.thread.status().running);
        r.start (configFor ("127.0.0.1", port));

        auto s = r.thread.status();
        EXPECT_TRUE (s.running);
        EXPECT_TRUE (s.bound);
        EXPECT_EQ (s.listening, "127.0.0.1:" + juce::String (port));
        EXPECT_EQ (s.error, "");
        EXPECT_LT (s.lastArrival, 0.0);

        UdpPeer sender;
        ASSERT_TRUE (sender.send ("127.0.0.1", port, deckState (2, 1)));
        ASSERT_TRUE (sender.send ("127.0.0.1", port, { 0x42 })); // dropped, but heard
        ASSERT_TRUE (waitUntil ([&] { return r.thread.status().datagrams >= 2; }));

        s = r.thread.status();
        EXPECT_GE (s.lastArrival, s.runStarted);
        EXPECT_EQ (s.sender, "127.0.0.1");
    }

    // a plain socket (no address reuse) holds the port
    const int fd = ::socket (AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons (static_cast<uint16_t> (port));
    a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ASSERT_EQ (::bind (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a)), 0);

    const std::vector<std::pair<juce::String, juce::String>> failures {
        { "192.0.2.1", "Cannot listen on 192.0.2.1:" + juce::String (port) + ": address not available on this machine" },
        { "127.0.0.1", "Cannot listen on 127.0.0.1:" + juce::String (port) + ": port already in use by another program" },
        { "localhost", "Cannot listen on localhost:" + juce::String (port) + ": not an IPv4 address" },
    };

    for (const auto& [address, message] : failures)
    {
        RunningReceiver r (configFor (address, port));
        r.thread.restart (configFor (address, port));
        ASSERT_TRUE (waitUntil ([&] { return r.thread.status().running; }));
        const auto s = r.thread.status();
        EXPECT_FALSE (s.bound) << address;
        EXPECT_EQ (s.error, message);
    }

    ::close (fd);
}
