/*
 * Runs a real OverlayServer on a loopback port and talks to it through a small WebSocket client
 * written on plain sockets, so that the tests control each byte sent and when anything is read.
 * Most tests publish a state body, start the server, connect clients and check the handshake
 * status, then read frames in the order they arrive. They cover slow clients, the limit on
 * clients, pings, refused handshakes and failed starts. What the server does on its own threads is
 * waited for by polling its counters up to a deadline.
 */
#include "outputs/overlay/OverlayServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// Binds to port 0 so that the kernel picks a free port, and reads the number back before closing
// the socket. The socket never listens or connects, so the server can bind the same number right
// after. Nothing reserves the port once this returns.
int freePort()
{
    const auto fd = socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    bind (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a));
    socklen_t length = sizeof (a);
    getsockname (fd, reinterpret_cast<sockaddr*> (&a), &length);
    close (fd);
    return ntohs (a.sin_port);
}

/** A WebSocket client on a plain socket: the handshake, then unmasked frames from the server. */
class RawClient
{
public:
    // Connects and finishes the handshake before returning, so status() is valid at once. The key
    // goes into the request unchanged, which lets a test send one the server must refuse.
    explicit RawClient (int port, int receiveBuffer = 0, const std::string& key = "dGhlIHNhbXBsZSBub25jZQ==")
    {
        fd = socket (AF_INET, SOCK_STREAM, 0);

        // Set before connect, because the receive window offered to the server is settled while
        // the connection is made.
        if (receiveBuffer > 0)
            setsockopt (fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof (receiveBuffer));

        // Bounds each recv to 10 seconds, so a frame that never comes ends as an error instead of
        // hanging the test.
        timeval timeout { 10, 0 };
        setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons ((uint16_t) port);
        a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

        // The head stays empty here, so status() gives 0.
        if (connect (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a)) != 0)
            return;

        const auto request = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                    "Sec-WebSocket-Key: " + key + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
        // MSG_NOSIGNAL turns a write to a closed connection into an error; the default SIGPIPE
        // would end the whole test program.
        send (fd, request.data(), request.size(), MSG_NOSIGNAL);

        // the response head, byte by byte so that no frame is swallowed with it
        while (head.find ("\r\n\r\n") == std::string::npos && head.size() < 4096)
        {
            char c;

            if (recv (fd, &c, 1, 0) != 1)
                break;

            head += c;
        }
    }

    ~RawClient()
    {
        if (fd >= 0)
            close (fd);
    }

    // "HTTP/1.1 " is 9 characters, so the code is at 9 to 11. A head too short to hold it gives 0,
    // which matches none of the codes the tests expect.
    int status() const { return head.size() > 12 ? std::atoi (head.c_str() + 9) : 0; }

    struct Frame
    {
        int opcode = -1; // -1: the end, or an error
        std::string payload;
    };

    /** The next text frame's payload; empty at the end or on an error. */
    std::string nextText()
    {
        for (;;)
        {
            const auto frame = nextFrame();

            if (frame.opcode == 0x1)
                return frame.payload;

            if (frame.opcode == -1 || frame.opcode == 0x8)
                return {};
            // pings and the rest: not what the test waits for
        }
    }

    // Reads exactly one frame and leaves the stream at the start of the next. The FIN bit is not
    // looked at, so a message split over several frames would come back in pieces.
    Frame nextFrame()
    {
        {
            unsigned char h[2];

            if (! read (h, 2))
                return {};

            // The low 7 bits are the length itself up to 125; 126 means the next 2 bytes hold it,
            // 127 the next 8, highest byte first. A payload of 2050 bytes comes as 126, 0x08,
            // 0x02, and (8 << 8) | 2 gives 2050.
            uint64_t length = h[1] & 0x7f;

            if (length == 126 || length == 127)
            {
                unsigned char more[8];
                const auto n = length == 126 ? 2 : 8;

                if (! read (more, (size_t) n))
                    return {};

                length = 0;
                for (int i = 0; i < n; ++i)
                    length = (length << 8) | more[i];
            }

            std::string payload (length, '\0');

            if (length > 0 && ! read (payload.data(), length))
                return {};

            return { h[0] & 0x0f, payload };
        }
    }

    /** A masked frame, as a client sends it. */
    void sendFrame (int opcode, const std::string& payload)
    {
        // A WebSocket client must mask what it sends; any four bytes will do, as they travel in
        // the frame. The length shares a byte with the mask bit, so the payload may be at most 125
        // bytes: 13 bytes give 0x8d.
        const unsigned char mask[4] = { 0x12, 0x34, 0x56, 0x78 };
        std::string frame { (char) (0x80 | opcode), (char) (0x80 | payload.size()) };
        frame.append ((const char*) mask, 4);

        for (std::size_t i = 0; i < payload.size(); ++i)
            frame += (char) (payload[i] ^ mask[i % 4]);

        send (fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    }

    // Wakes a recv blocked in another thread but keeps the descriptor open, so its number cannot
    // be reused while that thread still holds it. The destructor closes it.
    void shutdownBoth() { shutdown (fd, SHUT_RDWR); }

private:
    // TCP may hand over a frame in parts, so this reads on until n bytes are there. False means
    // the end of the stream, an error or the timeout.
    bool read (void* into, size_t n)
    {
        auto* p = static_cast<char*> (into);

        while (n > 0)
        {
            const auto got = recv (fd, p, n, 0);

            if (got <= 0)
                return false;

            p += got;
            n -= (size_t) got;
        }

        return true;
    }

    // Owned by this object and closed in the destructor, so a copy would close the same socket
    // twice.
    int fd = -1;
    std::string head;
};

// Publishes the state before starting, so that even the first client has one to receive. Returns
// what start() says: empty on success, otherwise the problem.
std::string started (OverlayServer& server, int port)
{
    auto bodies = std::make_shared<OverlayServer::Bodies>();
    bodies->state = "{\"now\": 0}";
    server.publish (bodies);
    return server.start ("127.0.0.1", port);
}
} // namespace

TEST (OverlayServer, AClientThatDoesNotReadIsDroppedAndTheOthersGetEveryMessageInTime)
{
    OverlayServer server ("<html></html>");
    const auto port = freePort();
    ASSERT_EQ (started (server, port), "");

    // The small receive buffer makes the server's sends to this client back up early.
    RawClient stuck (port, 4096); // never reads
    RawClient reader (port);
    ASSERT_EQ (stuck.status(), 101);
    ASSERT_EQ (reader.status(), 101);

    std::atomic<int> received { 0 };
    std::atomic<bool> inOrder { true };
    // Reads on its own thread while the main thread broadcasts. It ends when nextText() returns an
    // empty string, which happens once the connection is shut.
    std::thread reading ([&] {
        EXPECT_EQ (reader.nextText(), "{\"type\": \"state\", \"now\": 0}");

        for (int i = 0;; ++i)
        {
            const auto text = reader.nextText();

            if (text.empty())
                return;

            // Compares the number together with the space after it, so for i = 12 the text must
            // start with "12 " and "120 " does not pass.
            if (text.compare (0, std::to_string (i).size() + 1, std::to_string (i) + " ") != 0)
                inOrder.store (false);

            received.fetch_add (1);
        }
    });

    // Both clients must be counted before the first broadcast, or the reader could miss message 0
    // and every later number would look out of order.
    while (server.clients() < 2)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    // 4,000 messages of 2 KB: far more than the stuck client's socket buffers hold
    constexpr int messages = 4000;
    const std::string padding (2048, 'x');
    double slowestBroadcast = 0.0;

    for (int i = 0; i < messages; ++i)
    {
        const auto before = Clock::now();
        server.broadcast ({ std::to_string (i) + " " + padding });
        // Taken before the wait below, so the figure covers the broadcast alone and not the time
        // spent letting the reader catch up.
        slowestBroadcast = std::max (slowestBroadcast, std::chrono::duration<double> (Clock::now() - before).count());

        // the reader keeps well inside its own queue's bound
        const auto deadline = Clock::now() + std::chrono::seconds (10);
        // Keeps the reader at most about 64 messages behind. Without this pause the sending loop
        // could outrun it, and the reader might be dropped as well.
        while (i - received.load() > 64 && Clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::microseconds (100));
    }

    const auto deadline = Clock::now() + std::chrono::seconds (10);
    while (received.load() < messages && Clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    EXPECT_EQ (received.load(), messages);
    EXPECT_TRUE (inOrder.load());
    // Exactly one: the stuck client was given up and the reader was not.
    EXPECT_EQ (server.dropped(), 1u);
    // loose: a broadcast queues and returns, it never waits for a socket
    EXPECT_LT (slowestBroadcast, 0.25);
    std::printf ("slowest broadcast %.3f ms\n", slowestBroadcast * 1000.0);

    const auto stopping = Clock::now();
    // Called while the reading thread is still waiting for a frame, so stopping has to cope with a
    // live client too.
    server.stop();
    const auto stopSeconds = std::chrono::duration<double> (Clock::now() - stopping).count();
    std::printf ("stopped in %.0f ms with a stuck client\n", stopSeconds * 1000.0);
    EXPECT_LT (stopSeconds, 1.5); // loose: the sockets are shut, no timeout is waited for
    // Makes sure the reading thread wakes up even if stop() left its connection open; otherwise
    // join() could wait for the receive timeout.
    reader.shutdownBoth();
    reading.join();
}

TEST (OverlayServer, SixtyFourClientsAndTheSixtyFifthRefusedUntilOneGoes)
{
    OverlayServer server ("<html></html>");
    const auto port = freePort();
    ASSERT_EQ (started (server, port), "");

    // Held by pointer because RawClient closes its socket when destroyed: if the vector stored the
    // clients themselves, growing would copy them and close sockets still in use.
    std::vector<std::unique_ptr<RawClient>> clients;

    for (int i = 0; i < OverlayServer::maxClients; ++i)
    {
        clients.push_back (std::make_unique<RawClient> (port));
        ASSERT_EQ (clients.back()->status(), 101) << i;
        EXPECT_EQ (clients.back()->nextText(), "{\"type\": \"state\", \"now\": 0}");
    }

    // All places are taken, as the clients above stay alive in the vector. The refusal is an HTTP
    // status in place of the 101.
    RawClient refused (port);
    EXPECT_EQ (refused.status(), 503);

    clients.pop_back(); // its socket closes
    const auto deadline = Clock::now() + std::chrono::seconds (10);
    // The server notices the closed socket on its own time, so the place is not free as soon as
    // pop_back() returns.
    while (server.clients() >= OverlayServer::maxClients && Clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    RawClient next (port);
    EXPECT_EQ (next.status(), 101);

    server.broadcast ({ "{\"type\": \"beat\", \"deck\": 1, \"beat\": 1}", "{\"type\": \"beat\", \"deck\": 1, \"beat\": 2}" });
    // This client has not read its state yet, so that comes before the two beats. The front client
    // read its own in the loop above and gets the beats directly.
    EXPECT_EQ (next.nextText(), "{\"type\": \"state\", \"now\": 0}");
    EXPECT_EQ (next.nextText(), "{\"type\": \"beat\", \"deck\": 1, \"beat\": 1}");
    EXPECT_EQ (next.nextText(), "{\"type\": \"beat\", \"deck\": 1, \"beat\": 2}");
    EXPECT_EQ (clients.front()->nextText(), "{\"type\": \"beat\", \"deck\": 1, \"beat\": 1}");
    EXPECT_EQ (clients.front()->nextText(), "{\"type\": \"beat\", \"deck\": 1, \"beat\": 2}");
}

TEST (OverlayServer, ASilentClientStaysIsPingedAndHasItsPingsAnswered)
{
    OverlayServer server ("<html></html>");
    const auto port = freePort();
    ASSERT_EQ (started (server, port), "");

    RawClient client (port);
    ASSERT_EQ (client.status(), 101);
    EXPECT_EQ (client.nextText(), "{\"type\": \"state\", \"now\": 0}");

    // a browser sends nothing: past civetweb's read timeout it is still served
    std::this_thread::sleep_for (std::chrono::milliseconds (3000));
    server.broadcast ({ "one" });
    EXPECT_EQ (client.nextText(), "one");

    // service() is given the time by its caller, so the ping interval can be tested by adding to
    // this value instead of waiting.
    const auto now = std::chrono::duration<double> (Clock::now().time_since_epoch()).count();
    server.service (now);
    auto frame = client.nextFrame();
    EXPECT_EQ (frame.opcode, 0x9);
    EXPECT_EQ (frame.payload, "");

    // The check is in the next frame read: frames arrive in order, so a second ping sent here
    // would show up before "two".
    server.service (now + 1.0); // not due again yet
    server.broadcast ({ "two" });
    client.sendFrame (0x9, "are you there");
    frame = client.nextFrame();
    EXPECT_EQ (frame.opcode, 0x1);
    EXPECT_EQ (frame.payload, "two");
    // the answer comes in the stream as it is: one pong, whole
    frame = client.nextFrame();
    EXPECT_EQ (frame.opcode, 0xa);
    EXPECT_EQ (frame.payload, "are you there");

    // The interval counts from the first ping, and a ping is due as soon as exactly that much time
    // has passed.
    server.service (now + OverlayServer::pingEverySeconds);
    EXPECT_EQ (client.nextFrame().opcode, 0x9);
    // Still connected, though this client never answered a ping of the server's.
    EXPECT_EQ (server.clients(), 1);
}

TEST (OverlayServer, HandshakesCivetwebWouldNotFinishAreRefusedAndHoldNoPlace)
{
    OverlayServer server ("<html></html>");
    const auto port = freePort();
    ASSERT_EQ (started (server, port), "");

    // civetweb answers a key too long for its buffer with nothing and never closes the client
    for (const auto& key : { std::string (200, 'A'), std::string (61, 'A'), std::string() })
        for (int i = 0; i < OverlayServer::maxClients + 1; ++i)
        {
            // Each client closes at the end of its round. Every key is tried once more often than
            // there are places, so places that were kept would run out and the good client at the
            // end would be refused. Any status but 101 will do, 0 for no answer included.
            RawClient refused (port, 0, key);
            EXPECT_NE (refused.status(), 101) << key.size();
        }

    const auto deadline = Clock::now() + std::chrono::seconds (10);
    while (server.clients() > 0 && Clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    EXPECT_EQ (server.clients(), 0);
    RawClient client (port);
    EXPECT_EQ (client.status(), 101);
    EXPECT_EQ (client.nextText(), "{\"type\": \"state\", \"now\": 0}");
}

TEST (OverlayServer, StartRefusesWhatItCannotServeAndSaysWhy)
{
    OverlayServer server ("<html></html>");
    const auto port = freePort();

    const struct
    {
        std::string address;
        int port;
        const char* says;
    } rows[] = {
        { "localhost", port, "is not an IPv4 address" },
        { "127.0.0.1:80,0.0.0.0", port, "is not an IPv4 address" }, // no second listener slipped in
        { "", port, "is not an IPv4 address" },
        { "127.0.0.1", 80, "outside 1024-65535" },
        { "127.0.0.1", 70000, "outside 1024-65535" },
        { "192.0.2.1", port, "is no address of this machine" },
    };

    for (const auto& row : rows)
    {
        const auto problem = server.start (row.address, row.port);
        EXPECT_NE (problem.find (row.says), std::string::npos) << row.address << ":" << row.port << " -> " << problem;
        EXPECT_FALSE (server.running());
    }

    // That this server gets the port also shows that the failed starts above did not keep it. It
    // stays alive to the end of the test, so the next start finds the port taken.
    OverlayServer first ("<html></html>");
    ASSERT_EQ (first.start ("127.0.0.1", port), "");
    EXPECT_NE (server.start ("127.0.0.1", port).find ("is in use"), std::string::npos);
    EXPECT_FALSE (server.running());
}
