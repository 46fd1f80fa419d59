#include "OverlayServer.h"

#include "OverlayText.h"

#include <civetweb.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

namespace
{
/** One unmasked text frame (RFC 6455, 5.2), as a server sends it. */
void appendTextFrame (std::string& out, const std::string& payload)
{
    const auto n = (uint64_t) payload.size();
    out += (char) 0x81; // FIN, text

    if (n < 126)
    {
        out += (char) n;
    }
    else if (n <= 0xffff)
    {
        out += (char) 126;
        out += (char) (n >> 8);
        out += (char) (n & 0xff);
    }
    else
    {
        out += (char) 127;

        for (int shift = 56; shift >= 0; shift -= 8)
            out += (char) ((n >> shift) & 0xff);
    }

    out += payload;
}
} // namespace

struct OverlayServer::Client
{
    mg_connection* conn = nullptr;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<const std::string>> queue;
    bool closing = false;
    std::atomic<bool> dropped { false };
    std::thread writer;

    /** True when these messages dropped the client. Never waits on the socket. */
    bool push (const std::vector<std::shared_ptr<const std::string>>& messages)
    {
        auto droppedNow = false;
        {
            const std::lock_guard<std::mutex> lock (mutex);

            if (closing || dropped.load())
                return false;

            if (queue.size() + messages.size() > maxQueued)
            {
                // it has not read the last 256 messages: it will not read these either
                queue.clear();
                dropped.store (true);
                droppedNow = true;
            }
            else
            {
                queue.insert (queue.end(), messages.begin(), messages.end());
            }
        }

        wake.notify_one();
        return droppedNow;
    }

    void run()
    {
        std::vector<std::shared_ptr<const std::string>> batch;
        std::string frames;

        for (;;)
        {
            batch.clear();
            {
                std::unique_lock<std::mutex> lock (mutex);
                wake.wait (lock, [this] { return closing || dropped.load() || ! queue.empty(); });

                if (closing)
                    return;

                if (dropped.load())
                    break;

                // whatever has queued goes in one write
                while (! queue.empty())
                {
                    batch.push_back (std::move (queue.front()));
                    queue.pop_front();
                }
            }

            frames.clear();

            for (const auto& message : batch)
                appendTextFrame (frames, *message);

            // civetweb's own frame writer sends a header and its payload apart: two segments
            // on a socket without delay, or the payload held back for the peer's delayed ACK
            mg_lock_connection (conn);
            const auto written = mg_write (conn, frames.data(), frames.size());
            mg_unlock_connection (conn);

            // blocks this client's writer alone, for civetweb's timeouts at most
            if (written <= 0 || (std::size_t) written != frames.size())
            {
                dropped.store (true);
                break;
            }
        }

        // A close frame: a client that reads closes its end, and civetweb's reader sees it at
        // once. To one that does not read, the write fails after civetweb's WebSocket timeout,
        // and civetweb closes the connection then.
        mg_websocket_write (conn, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, "\x03\xe8", 2);
    }

    /** The server stops: what is queued goes, then a close frame. */
    void drop()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            queue.clear();
            dropped.store (true);
        }

        wake.notify_one();
    }

    void finish()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            closing = true;
        }

        wake.notify_one();

        if (writer.joinable())
            writer.join();
    }
};

namespace
{
OverlayServer& serverOf (const mg_connection* conn)
{
    return *static_cast<OverlayServer*> (mg_get_request_info (conn)->user_data);
}

int onRequest (mg_connection* conn, void*) { return serverOf (conn).handleRequest (conn); }
int onConnect (const mg_connection* conn, void*) { return serverOf (conn).acceptClient (conn); }
void onReady (mg_connection* conn, void*) { serverOf (conn).clientReady (conn); }
int onData (mg_connection* conn, int bits, char*, size_t, void*) { return serverOf (conn).clientData (conn, bits); }
void onClose (const mg_connection* conn, void*) { serverOf (conn).clientClosed (conn); }

// civetweb prints its errors to standard error unless told otherwise; the reason a start
// failed is taken from the bind test instead
int onLog (const mg_connection*, const char*) { return 1; }

void respond (mg_connection* conn, int status, const char* statusText, const char* type, const std::string& body,
              bool withBody, const char* extraHeader = "")
{
    mg_printf (conn,
               "HTTP/1.1 %d %s\r\n"
               "Content-Type: %s\r\n"
               "Content-Length: %zu\r\n"
               "Cache-Control: no-store\r\n"
               "X-Content-Type-Options: nosniff\r\n"
               "%s"
               "Connection: close\r\n\r\n",
               status, statusText, type, body.size(), extraHeader);

    if (withBody && ! body.empty())
        mg_write (conn, body.data(), body.size());
}

/** Why `address`:`port` cannot be listened on, or empty. civetweb's own message names no
    reason a user can act on, so the bind is tried first. */
std::string bindProblem (const std::string& address, int port)
{
    in_addr parsed {};

    if (inet_pton (AF_INET, address.c_str(), &parsed) != 1)
        return "Overlay: \"" + address + "\" is not an IPv4 address";

    if (port < 1024 || port > 65535)
        return "Overlay: port " + std::to_string (port) + " is outside 1024-65535";

    const auto fd = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (fd < 0)
        return "Overlay: no socket (" + std::string (std::strerror (errno)) + ")";

    const int yes = 1;
    setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes)); // as civetweb does

    sockaddr_in where {};
    where.sin_family = AF_INET;
    where.sin_port = htons ((uint16_t) port);
    where.sin_addr = parsed;

    std::string problem;

    if (bind (fd, reinterpret_cast<sockaddr*> (&where), sizeof (where)) != 0 || listen (fd, 1) != 0)
    {
        const auto error = errno;

        if (error == EADDRINUSE)
            problem = "Overlay: port " + std::to_string (port) + " is in use";
        else if (error == EADDRNOTAVAIL)
            problem = "Overlay: " + address + " is no address of this machine";
        else
            problem = "Overlay: cannot listen on " + address + ":" + std::to_string (port) + " (" + std::strerror (error) + ")";
    }

    close (fd);
    return problem;
}
} // namespace

OverlayServer::OverlayServer (std::string pageHtml) : page (std::move (pageHtml))
{
    mg_init_library (MG_FEATURES_WEBSOCKET);
    publish (std::make_shared<const Bodies>());
}

OverlayServer::~OverlayServer()
{
    stop();
    mg_exit_library();
}

std::string OverlayServer::start (const std::string& address, int port)
{
    stop();

    if (auto problem = bindProblem (address, port); ! problem.empty())
        return problem;

    const auto listening = address + ":" + std::to_string (port);
    const auto threads = std::to_string (maxClients + 16); // a WebSocket holds a worker for its life
    // clang-format off
    const char* options[] = {
        "listening_ports", listening.c_str(),
        "num_threads", threads.c_str(),
        "connection_queue", "64",
        "listen_backlog", "64",
        "max_request_size", "8192",        // request line and headers together
        // a peer that sends its request slowly gives up its worker within a second
        "request_timeout_ms", "1000",
        // A silent WebSocket client is pinged every 2 s, and closed once it leaves pings
        // unanswered; a write to one that does not read fails after as long. Only such a
        // client can hold stop() up, by as much.
        "websocket_timeout_ms", "2000",
        "enable_websocket_ping_pong", "yes",
        "tcp_nodelay", "1",               // small frames go at once, not after the peer's delayed ACK
        "enable_keep_alive", "no",
        "enable_directory_listing", "no",
        "access_control_allow_origin", "",
        "decode_url", "yes",
        nullptr
    };
    // clang-format on

    mg_callbacks callbacks {};
    callbacks.log_message = onLog;

    char error[256] = {};
    mg_init_data init {};
    init.callbacks = &callbacks;
    init.user_data = this;
    init.configuration_options = options;
    mg_error_data errorData {};
    errorData.text = error;
    errorData.text_buffer_size = sizeof (error);

    {
        const std::lock_guard<std::mutex> lock (clientsMutex);
        pending = 0;
        droppedCount.store (0);
    }

    context = mg_start2 (&init, &errorData);
    listeningAddress = address;
    listeningPort = port;

    if (context == nullptr)
        return "Overlay: cannot listen on " + listening + (error[0] != 0 ? " (" + std::string (error) + ")" : std::string());

    // civetweb's handler table: exact URIs first, then patterns; "**" takes the rest
    mg_set_websocket_handler (context, "/ws", onConnect, onReady, onData, onClose, this);
    mg_set_request_handler (context, "**", onRequest, this);
    return {};
}

void OverlayServer::stop()
{
    if (context == nullptr)
        return;

    // each client is sent a close frame, so that its reading worker sees the end at once
    // rather than at civetweb's next poll
    {
        const std::lock_guard<std::mutex> lock (clientsMutex);

        for (auto& [conn, client] : live)
            client->drop();
    }

    // civetweb's listening thread polls in quanta of two seconds and looks at its stop flag
    // between them: a connection of our own wakes it at once, and it ends
    std::atomic<bool> stopped { false };
    std::thread waker ([&] {
        sockaddr_in where {};
        where.sin_family = AF_INET;
        where.sin_port = htons ((uint16_t) listeningPort);
        where.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        inet_pton (AF_INET, listeningAddress == "0.0.0.0" ? "127.0.0.1" : listeningAddress.c_str(), &where.sin_addr);

        while (! stopped.load())
        {
            const auto fd = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);

            if (fd >= 0)
            {
                connect (fd, reinterpret_cast<sockaddr*> (&where), sizeof (where));
                close (fd);
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
    });

    mg_stop (context); // the close handlers join the writers
    context = nullptr;
    stopped.store (true);
    waker.join();

    const std::lock_guard<std::mutex> lock (clientsMutex);

    for (auto& [conn, client] : live)
        client->finish();

    live.clear();
    pending = 0;
}

void OverlayServer::publish (std::shared_ptr<const Bodies> next)
{
    const std::lock_guard<std::mutex> lock (bodiesMutex);
    bodies.swap (next);
    // the old bodies go with `next`, outside the lock
}

std::shared_ptr<const OverlayServer::Bodies> OverlayServer::current() const
{
    const std::lock_guard<std::mutex> lock (bodiesMutex);
    return bodies;
}

void OverlayServer::broadcast (const std::vector<std::string>& messages)
{
    std::vector<std::shared_ptr<const std::string>> shared;

    for (const auto& m : messages)
        shared.push_back (std::make_shared<const std::string> (m));

    const std::lock_guard<std::mutex> lock (clientsMutex);

    for (auto& [conn, client] : live)
        if (client->push (shared))
            droppedCount.fetch_add (1);
}

int OverlayServer::clients() const
{
    const std::lock_guard<std::mutex> lock (clientsMutex);
    return (int) live.size() + pending;
}

int OverlayServer::handleRequest (mg_connection* conn)
{
    const auto* request = mg_get_request_info (conn);
    const std::string method = request->request_method != nullptr ? request->request_method : "";
    const std::string path = request->local_uri_raw != nullptr ? request->local_uri_raw : "";
    const auto head = method == "HEAD";

    if (method != "GET" && ! head)
    {
        respond (conn, 405, "Method Not Allowed", "text/plain; charset=utf-8", "GET and HEAD only\n", true, "Allow: GET, HEAD\r\n");
        return 405;
    }

    const auto b = current();

    if (path == "/")
        respond (conn, 200, "OK", "text/html; charset=utf-8", page, ! head);
    else if (path == "/api/state")
        respond (conn, 200, "OK", "application/json; charset=utf-8", b->state, ! head);
    else if (path == "/api/history")
        respond (conn, 200, "OK", "application/json; charset=utf-8", b->history, ! head);
    else if (path == "/history.csv")
        respond (conn, 200, "OK", "text/csv; charset=utf-8; header=present", b->csv, ! head);
    else if (path == "/nowplaying.txt")
        respond (conn, 200, "OK", "text/plain; charset=utf-8", b->nowPlaying, ! head);
    else if (path == "/ws")
        respond (conn, 426, "Upgrade Required", "text/plain; charset=utf-8", "WebSocket only\n", ! head, "Upgrade: websocket\r\n");
    else
    {
        respond (conn, 404, "Not Found", "text/plain; charset=utf-8", "Not found\n", ! head);
        return 404;
    }

    return 200;
}

int OverlayServer::acceptClient (const mg_connection* conn)
{
    {
        const std::lock_guard<std::mutex> lock (clientsMutex);

        if ((int) live.size() + pending < maxClients)
        {
            ++pending;
            return 0;
        }
    }

    // still plain HTTP here: the 65th gets a status, not a silent close
    respond (const_cast<mg_connection*> (conn), 503, "Service Unavailable", "text/plain; charset=utf-8",
             "Too many overlay clients\n", true, "Retry-After: 5\r\n");
    return 1;
}

void OverlayServer::clientReady (mg_connection* conn)
{
    auto client = std::make_shared<Client>();
    client->conn = conn;

    const std::lock_guard<std::mutex> lock (clientsMutex);
    pending = std::max (0, pending - 1);

    // the state first, before any broadcast can reach it (broadcast holds this lock)
    client->queue.push_back (std::make_shared<const std::string> (overlayText::stateMessage (current()->state)));
    client->writer = std::thread ([c = client.get()] {
        pthread_setname_np (pthread_self(), "overlay-ws");
        c->run();
    });
    live[conn] = std::move (client);
}

int OverlayServer::clientData (mg_connection* conn, int bits)
{
    if ((bits & 0x0f) == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE)
        return 0;

    const std::lock_guard<std::mutex> lock (clientsMutex);
    const auto found = live.find (conn);

    // what a client sends is not read: the overlay only talks
    return found != live.end() && ! found->second->dropped.load() ? 1 : 0;
}

void OverlayServer::clientClosed (const mg_connection* conn)
{
    std::shared_ptr<Client> client;
    {
        const std::lock_guard<std::mutex> lock (clientsMutex);
        const auto found = live.find (conn);

        if (found == live.end())
        {
            // closed between its handshake and ready
            pending = std::max (0, pending - 1);
            return;
        }

        client = std::move (found->second);
        live.erase (found);
    }

    // the connection goes when this returns: its writer must be done with it
    client->finish();
}
