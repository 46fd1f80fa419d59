#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct mg_context;
struct mg_connection;

/** The overlay's HTTP and WebSocket server (civetweb; only this class sees its headers).

    It serves a fixed set of routes from texts the overlay thread publishes, never a file by
    the path it is asked for. Each WebSocket client has a queue and a writer thread of its
    own: a client that does not read fills only its own queue, and is dropped once it holds
    `maxQueued` messages. Request handlers and writers run on civetweb's threads and the
    writers'; publish() and broadcast() never wait on a socket.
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

    /** Closes every connection and joins civetweb's threads and the writers. */
    void stop();

    bool running() const noexcept { return context != nullptr; }

    /** Any thread. */
    void publish (std::shared_ptr<const Bodies> bodies);

    /** Queues text messages to every WebSocket client, in order; each client sends them in
        one write. Any thread. */
    void broadcast (const std::vector<std::string>& messages);

    /** WebSocket clients connected (dropped ones until their connection closes). */
    int clients() const;

    /** Clients dropped for not reading since start(). */
    uint64_t dropped() const noexcept { return droppedCount.load(); }

    static constexpr int maxClients = 64;
    static constexpr std::size_t maxQueued = 256;

    // civetweb's callbacks, through these (they are C functions of the wrapper)
    struct Client;
    int handleRequest (mg_connection* conn);
    int acceptClient (const mg_connection* conn);
    void clientReady (mg_connection* conn);
    int clientData (mg_connection* conn, int bits);
    void clientClosed (const mg_connection* conn);

private:
    std::shared_ptr<const Bodies> current() const;

    const std::string page;
    mg_context* context = nullptr;
    std::string listeningAddress;
    int listeningPort = 0;

    mutable std::mutex bodiesMutex;
    std::shared_ptr<const Bodies> bodies;

    mutable std::mutex clientsMutex; // also held while a new client gets its first state
    int pending = 0;                 // accepted, not yet ready
    std::map<const mg_connection*, std::shared_ptr<Client>> live;
    std::atomic<uint64_t> droppedCount { 0 };

    OverlayServer (const OverlayServer&) = delete;
    OverlayServer& operator= (const OverlayServer&) = delete;
};
