#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct mg_context;
struct mg_connection;

/** The overlay's HTTP and WebSocket server (civetweb; only this class sees its headers).

    It serves a fixed set of routes from texts the overlay thread publishes, never a file by
    the path it is asked for. civetweb does the HTTP, the WebSocket handshake and the reading;
    the writing is done here, on the caller's thread, with sends that never wait: each client
    has a queue of what its socket did not take yet, a client that does not read fills only
    its own, and is dropped once it holds `maxQueued` messages. One thread writing to every
    client costs a send per client and message batch, where a writer thread per client cost
    a wake-up as well.
*/
class OverlayServer
{
public:
    /** What the routes answer with, replaced whole by publish(). */
    struct Bodies
    {
        std::string state;      // /api/state
        std::string history;    // /api/history
        std::string csv;        // /history.csv
        std::string nowPlaying; // /nowplaying.txt
    };

    /** `page` is the overlay page's HTML (with its CSS and JavaScript inline). */
    explicit OverlayServer (std::string page);
    ~OverlayServer();

    /** Listens on `address` (a dotted IPv4 address of this machine, or 0.0.0.0) and `port`.
        Returns an empty text, or why it could not (the port in use, an address that is not
        this machine's), and then serves nothing. Stops a running server first. */
    std::string start (const std::string& address, int port);

    /** Closes every connection and joins civetweb's threads: at once, a client that does
        not read included. */
    void stop();

    bool running() const noexcept { return context != nullptr; }

    /** Called on civetweb's thread when a new client's first messages did not all go at once:
        service() is wanted soon. Set before start(). */
    std::function<void()> onBacklog;

    /** Any thread. */
    void publish (std::shared_ptr<const Bodies> bodies);

    /** Sends text messages to every WebSocket client, in order, in one write each; what a
        socket does not take waits in that client's queue. Any thread, never waits on a socket. */
    void broadcast (const std::vector<std::string>& messages);

    /** Sends what waits in the queues, and a ping to every client each `pingEverySeconds`
        (the peers that vanished without closing are found by it). Returns when to call it
        again: the next ping, or `busyRetrySeconds` on while a socket holds messages back. */
    double service (double nowSeconds);

    /** WebSocket clients connected or in their handshake (dropped ones until their
        connection closes). */
    int clients() const;

    /** Clients dropped for not reading since start(). */
    uint64_t dropped() const noexcept { return droppedCount.load(); }

    static constexpr int maxClients = 64;
    static constexpr std::size_t maxQueued = 256;
    static constexpr double pingEverySeconds = 5.0;
    static constexpr double busyRetrySeconds = 0.010;
    // a peer that leaves what was sent unacknowledged this long is gone (the pings see to it
    // that something is sent)
    static constexpr int unacknowledgedMs = 15000;

    // civetweb's callbacks, through these (they are C functions of the wrapper)
    struct Client;
    int handleRequest (mg_connection* conn);
    int acceptClient (const mg_connection* conn);
    void clientReady (mg_connection* conn);
    int clientData (mg_connection* conn, int bits, const char* data, std::size_t size);
    void clientClosed (const mg_connection* conn);

private:
    using Frames = std::shared_ptr<const std::string>;

    std::shared_ptr<const Bodies> current() const;
    /** With clientsMutex held. */
    void sendTo (Client& client, const Frames& frames, std::size_t messages);
    void drop (Client& client, const char* closeFrame, std::size_t closeSize);

    const std::string page;
    mg_context* context = nullptr;
    std::string listeningAddress;
    int listeningPort = 0;

    mutable std::mutex bodiesMutex;
    std::shared_ptr<const Bodies> bodies;

    // held for every client's queue and socket, and while a new client gets its first state
    mutable std::mutex clientsMutex;
    std::map<const mg_connection*, std::unique_ptr<Client>> live;
    std::atomic<uint64_t> droppedCount { 0 };
    double nextPing = 0.0;

    OverlayServer (const OverlayServer&) = delete;
    OverlayServer& operator= (const OverlayServer&) = delete;
};
