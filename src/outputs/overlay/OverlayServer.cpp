#include "OverlayServer.h"

#include "OverlayText.h"

#include <civetweb.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string_view>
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

constexpr char closeNormal[] = "\x88\x02\x03\xe8";    // 1000
constexpr char closeGoingAway[] = "\x88\x02\x03\xe9"; // 1001: the server stops

/** The socket civetweb accepted this connection on: the one of this process between our
    listening port and the connection's peer (civetweb does not hand its sockets out). -1 if
    there is none. */
int socketOf (const mg_connection* conn, int localPort)
{
    const auto* info = mg_get_request_info (conn);
    in_addr peerAddress {};

    if (info == nullptr || inet_pton (AF_INET, info->remote_addr, &peerAddress) != 1)
        return -1;

    auto* dir = opendir ("/proc/self/fd");

    if (dir == nullptr)
        return -1;

    auto found = -1;

    while (const auto* entry = readdir (dir))
    {
        char* end = nullptr;
        const auto fd = (int) std::strtol (entry->d_name, &end, 10);

        if (end == entry->d_name || *end != 0 || fd == dirfd (dir))
            continue;

        sockaddr_in peer {}, local {};
        socklen_t size = sizeof (peer);

        if (getpeername (fd, reinterpret_cast<sockaddr*> (&peer), &size) != 0 || peer.sin_family != AF_INET
            || peer.sin_addr.s_addr != peerAddress.s_addr || ntohs (peer.sin_port) != info->remote_port)
            continue;

        size = sizeof (local);

        if (getsockname (fd, reinterpret_cast<sockaddr*> (&local), &size) == 0 && ntohs (local.sin_port) == localPort)
        {
            found = fd;
            break;
        }
    }

    closedir (dir);
    return found;
}

} // namespace

struct OverlayServer::Client
{
    struct Entry
    {
        Frames frames;         // one message's frame, or a batch's frames sent together
        std::size_t messages;  // how many messages they are
    };

    int fd = -1;                 // civetweb's socket for it: open until its close handler returns
    std::deque<Entry> queue;     // what the socket has not taken yet, oldest first
    std::size_t sentOfFirst = 0; // bytes of the first already sent
    std::size_t queued = 0;      // messages in the queue
    bool ready = false;          // its handshake answered: it may be written to
    bool dropped = false;

    /** Sends from the front of the queue what the socket takes now. False when it failed. */
    bool flush()
    {
        while (! queue.empty())
        {
            iovec parts[64];
            std::size_t count = 0, bytes = 0;

            for (const auto& entry : queue)
            {
                if (count == std::size (parts))
                    break;

                const auto skip = count == 0 ? sentOfFirst : 0;
                parts[count].iov_base = const_cast<char*> (entry.frames->data() + skip);
                parts[count].iov_len = entry.frames->size() - skip;
                bytes += parts[count].iov_len;
                ++count;
            }

            msghdr message {};
            message.msg_iov = parts;
            message.msg_iovlen = count;
            const auto sent = sendmsg (fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);

            if (sent < 0)
            {
                if (errno == EINTR)
                    continue;

                return errno == EAGAIN || errno == EWOULDBLOCK;
            }

            auto left = (std::size_t) sent;

            while (left > 0)
            {
                const auto rest = queue.front().frames->size() - sentOfFirst;

                if (left < rest)
                {
                    sentOfFirst += left;
                    break;
                }

                left -= rest;
                queued -= queue.front().messages;
                queue.pop_front();
                sentOfFirst = 0;
            }

            if ((std::size_t) sent < bytes)
                return true; // full: the rest at the next call
        }

        return true;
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
int onData (mg_connection* conn, int bits, char* data, size_t size, void*) { return serverOf (conn).clientData (conn, bits, data, size); }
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
        // civetweb's reader polls in quanta of this; the pings are ours (civetweb's own would
        // land in the middle of a frame the socket took only part of)
        "websocket_timeout_ms", "2000",
        "enable_websocket_ping_pong", "no",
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

    // A close frame where it fits, and the socket shut: civetweb's reader of each client sees
    // the end at once, a client that does not read as well.
    {
        const std::lock_guard<std::mutex> lock (clientsMutex);

        for (auto& [conn, client] : live)
            drop (*client, closeGoingAway, sizeof (closeGoingAway) - 1);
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

    mg_stop (context);
    context = nullptr;
    stopped.store (true);
    waker.join();

    const std::lock_guard<std::mutex> lock (clientsMutex);
    live.clear(); // their close handlers have run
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
    if (messages.empty())
        return;

    // framed once for every client, and sent in one write
    std::string framed;

    for (const auto& m : messages)
        appendTextFrame (framed, m);

    const auto batch = std::make_shared<const std::string> (std::move (framed));
    const std::lock_guard<std::mutex> lock (clientsMutex);

    for (auto& [conn, client] : live)
        sendTo (*client, batch, messages.size());
}

double OverlayServer::service (double nowSeconds)
{
    const std::lock_guard<std::mutex> lock (clientsMutex);
    const auto pingDue = nowSeconds >= nextPing;

    if (pingDue)
        nextPing = nowSeconds + pingEverySeconds;

    static const Frames ping = std::make_shared<const std::string> ("\x89\x00", 2);
    auto again = nextPing;

    for (auto& [conn, client] : live)
    {
        // a handshake that ends sends its client what waits (clientReady), on its own
        if (! client->ready)
            continue;

        if (pingDue)
            sendTo (*client, ping, 1);
        else if (! client->dropped && ! client->queue.empty() && ! client->flush())
            drop (*client, nullptr, 0);

        if (! client->dropped && ! client->queue.empty())
            again = std::min (again, nowSeconds + busyRetrySeconds);
    }

    return again;
}

void OverlayServer::sendTo (Client& client, const Frames& frames, std::size_t messages)
{
    if (client.dropped)
        return;

    if (client.queued + messages > maxQueued)
    {
        // it has not read the last 256 messages: it will not read these either
        droppedCount.fetch_add (1);
        drop (client, closeNormal, sizeof (closeNormal) - 1);
        return;
    }

    client.queue.push_back ({ frames, messages });
    client.queued += messages;

    if (client.ready && ! client.flush())
        drop (client, nullptr, 0); // the peer is gone
}

void OverlayServer::drop (Client& client, const char* closeFrame, std::size_t closeSize)
{
    if (client.dropped)
        return;

    client.dropped = true;
    client.queue.clear();
    client.queued = 0;

    // before ready the socket is civetweb's alone (a handshake it gives up on calls no close
    // handler); ready shuts it then
    if (client.fd < 0 || ! client.ready)
        return;

    // a close frame after a frame cut short would be read as part of it
    if (closeFrame != nullptr && client.sentOfFirst == 0)
        send (client.fd, closeFrame, closeSize, MSG_DONTWAIT | MSG_NOSIGNAL);

    client.sentOfFirst = 0;
    // the socket stays open for civetweb to close; its reader sees the end now
    shutdown (client.fd, SHUT_RDWR);
}

int OverlayServer::clients() const
{
    const std::lock_guard<std::mutex> lock (clientsMutex);
    return (int) live.size();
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
    // civetweb leaves a key longer than its buffer unanswered and calls no close handler:
    // such a client would hold its place for good (RFC 6455 keys are 24 characters)
    const char* key = mg_get_header (conn, "Sec-WebSocket-Key");
    const std::string_view keyText = key != nullptr ? key : "";

    if (keyText.empty() || keyText.size() > 60
        || keyText.find_first_not_of ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") != std::string_view::npos)
    {
        respond (const_cast<mg_connection*> (conn), 400, "Bad Request", "text/plain; charset=utf-8", "Bad WebSocket key\n", true);
        return 1;
    }

    // Registered before civetweb sends the handshake's answer: a client that has its answer
    // gets every message broadcast after that, held until it is ready.
    const auto fd = socketOf (conn, listeningPort);

    if (fd >= 0)
    {
        const std::lock_guard<std::mutex> lock (clientsMutex);

        if ((int) live.size() < maxClients)
        {
            auto client = std::make_unique<Client>();
            client->fd = fd;
            live[conn] = std::move (client);
            return 0;
        }
    }

    // still plain HTTP here: the 65th gets a status, not a silent close
    if (fd < 0) // cannot happen short of a changed civetweb
        respond (const_cast<mg_connection*> (conn), 500, "Internal Server Error", "text/plain; charset=utf-8", "No socket\n", true);
    else
        respond (const_cast<mg_connection*> (conn), 503, "Service Unavailable", "text/plain; charset=utf-8",
                 "Too many overlay clients\n", true, "Retry-After: 5\r\n");

    return 1;
}

void OverlayServer::clientReady (mg_connection* conn)
{
    const std::lock_guard<std::mutex> lock (clientsMutex);
    const auto found = live.find (conn);

    if (found == live.end())
        return;

    auto& client = *found->second;
    client.ready = true;

    if (client.dropped)
    {
        shutdown (client.fd, SHUT_RDWR); // stopped or overrun during its handshake
        return;
    }

    const int timeout = unacknowledgedMs;
    setsockopt (client.fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof (timeout));

    // the state first, then what was broadcast since the handshake
    std::string framed;
    appendTextFrame (framed, overlayText::stateMessage (current()->state));
    client.queue.push_front ({ std::make_shared<const std::string> (std::move (framed)), 1 });
    ++client.queued;

    if (! client.flush())
        drop (client, nullptr, 0);
    else if (! client.queue.empty() && onBacklog)
        onBacklog();
}

int OverlayServer::clientData (mg_connection* conn, int bits, const char* data, std::size_t size)
{
    const auto opcode = bits & 0x0f;

    if (opcode == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE)
        return 0;

    const std::lock_guard<std::mutex> lock (clientsMutex);
    const auto found = live.find (conn);

    if (found == live.end() || found->second->dropped)
        return 0;

    if (! found->second->ready)
        return 1;

    // a ping is answered in the client's own stream, behind what it waits for; the rest a
    // client sends is not read: the overlay only talks
    if (opcode == MG_WEBSOCKET_OPCODE_PING && size <= 125)
    {
        std::string pong { (char) 0x8a, (char) size };
        pong.append (data, size);
        sendTo (*found->second, std::make_shared<const std::string> (std::move (pong)), 1);
    }

    return found->second->dropped ? 0 : 1;
}

void OverlayServer::clientClosed (const mg_connection* conn)
{
    // civetweb closes the socket after this returns; nothing here writes to it again
    const std::lock_guard<std::mutex> lock (clientsMutex);
    live.erase (conn);
}
