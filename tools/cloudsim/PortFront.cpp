/*
 * Relays TCP connections between clients and loopback servers, with one accept thread and one
 * further thread per connection. Open binds the socket and has to come before Start, which
 * launches AcceptLoop; that adds a Connection to the list and runs Relay on it. Relay picks the
 * server port, copies bytes both ways and at the end marks its entry done. ReapFinished joins such
 * threads as new clients arrive, and Stop joins the rest. m_lock guards the list and the
 * descriptors in it, so Stop cannot shut down a number that Relay has already closed.
 */
#include "PortFront.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace cloudsim {

namespace {

void SetNoDelay(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Makes the next close send a reset instead of an orderly end.
void CloseWithReset(int fd) {
    // Lingering for 0 seconds makes close drop whatever is still unsent instead of delivering it.
    linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(fd);
}

int ConnectLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    SetNoDelay(fd);
    return fd;
}

bool WriteAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        // MSG_NOSIGNAL turns a vanished peer into an error return; without it SIGPIPE could end
        // the whole process. send may take less than asked, hence the loop.
        const ssize_t written = send(fd, data, length, MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

PortFront::~PortFront() {
    Stop();
}

// Tries just the first address that host resolves to. m_listen is set after bind and listen have
// succeeded, so a failed call closes its own descriptor and leaves nothing for Stop.
int PortFront::Open(const std::string& host, int port, int plainPort, int tlsPort,
                    std::string& error) {
    m_plainPort = plainPort;
    m_tlsPort = tlsPort;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
        error = "cannot resolve " + host;
        return -1;
    }
    int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (fd < 0 || bind(fd, found->ai_addr, found->ai_addrlen) != 0 || listen(fd, 64) != 0) {
        error = std::string("cannot listen on ") + host + ":" + service + ": " + strerror(errno);
        if (fd >= 0) close(fd);
        freeaddrinfo(found);
        return -1;
    }
    freeaddrinfo(found);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    // With port 0 the kernel chooses the number during bind, so it has to be read back from the
    // socket.
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    m_listen = fd;
    if (bound.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    }
    return ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

void PortFront::Start() {
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

void PortFront::Stop() {
    // The first caller does the work; the destructor's call after an explicit Stop returns here.
    if (m_stopping.exchange(true)) return;
    // Wakes a blocked accept4. The descriptor is closed after the join, so the accept thread
    // cannot meet a reused number.
    if (m_listen >= 0) shutdown(m_listen, SHUT_RDWR);
    if (m_acceptThread.joinable()) m_acceptThread.join();
    if (m_listen >= 0) close(m_listen);
    m_listen = -1;
    std::list<Connection> remaining;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (auto& connection : m_connections) {
            // Shutting down wakes a Relay blocked in poll, recv or send; closing stays Relay's
            // job.
            if (connection.client >= 0) shutdown(connection.client, SHUT_RDWR);
            if (connection.upstream >= 0) shutdown(connection.upstream, SHUT_RDWR);
        }
        // Splicing keeps each element at its address, so the reference Relay holds stays valid.
        // The joins wait until the lock is released because Relay needs it to finish.
        remaining.splice(remaining.end(), m_connections);
    }
    for (auto& connection : remaining) {
        if (connection.thread.joinable()) connection.thread.join();
    }
}

void PortFront::ReapFinished() {
    std::list<Connection> finished;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            // Taken before the splice, after which the iterator walks the other list.
            auto next = std::next(it);
            if (it->done) finished.splice(finished.end(), m_connections, it);
            it = next;
        }
    }
    for (auto& connection : finished) connection.thread.join();
}

void PortFront::AcceptLoop() {
    while (!m_stopping) {
        const int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (m_stopping) return;
            if (errno == EMFILE || errno == ENFILE) {
                ReapFinished();
                continue;
            }
            return;
        }
        SetNoDelay(client);
        ++m_accepted;
        ReapFinished();
        // Held until the thread object is stored: Relay needs this lock to set done, so
        // ReapFinished cannot find a finished entry without its thread.
        std::lock_guard<std::mutex> hold(m_lock);
        m_connections.emplace_back();
        Connection& connection = m_connections.back();
        connection.client = client;
        connection.thread = std::thread([this, &connection] { Relay(connection); });
    }
}

void PortFront::Relay(Connection& connection) {
    const int client = connection.client;
    // The first byte decides; a client that says nothing within 30 s is let go.
    pollfd first{client, POLLIN, 0};
    char peek = 0;
    int upstream = -1;
    if (poll(&first, 1, 30000) == 1 && recv(client, &peek, 1, MSG_PEEK) == 1) {
        const bool tls = static_cast<unsigned char>(peek) == 0x16;
        const int port = tls ? m_tlsPort : m_plainPort;
        if (port > 0) upstream = ConnectLoopback(port);
    }
    {
        // Stop sets m_stopping before it takes this lock, so either Relay sees the flag here or
        // Stop finds the upstream descriptor and shuts it down.
        std::lock_guard<std::mutex> hold(m_lock);
        connection.upstream = upstream;
        if (upstream < 0 || m_stopping) {
            close(client);
            if (upstream >= 0) close(upstream);
            connection.client = -1;
            connection.upstream = -1;
            connection.done = true;
            return;
        }
    }

    std::vector<char> buffer(256 * 1024);
    bool clientOpen = true;    // client may still send
    bool upstreamOpen = true;  // server may still send
    bool reset = false;
    while ((clientOpen || upstreamOpen) && !reset) {
        // A side that has ended is polled for no input, since end of stream would otherwise count
        // as readable on every pass.
        pollfd fds[2] = {{client, static_cast<short>(clientOpen ? POLLIN : 0), 0},
                         {upstream, static_cast<short>(upstreamOpen ? POLLIN : 0), 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int side = 0; side < 2 && !reset; ++side) {
            if (fds[side].revents == 0) continue;
            const int from = side == 0 ? client : upstream;
            const int to = side == 0 ? upstream : client;
            const ssize_t got = recv(from, buffer.data(), buffer.size(), 0);
            if (got > 0) {
                // This write blocks while the receiver is slow, which pauses reading and so slows
                // the sender too.
                if (!WriteAll(to, buffer.data(), static_cast<std::size_t>(got))) reset = true;
            } else if (got == 0) {
                // Passes on a half-close: a client that has finished sending can still receive its
                // reply.
                shutdown(to, SHUT_WR);
                (side == 0 ? clientOpen : upstreamOpen) = false;
                // The server has finished with this connection: nothing more will be answered.
                if (side == 1) clientOpen = false;
            } else if (errno != EINTR && errno != EAGAIN) {
                reset = true;
            }
        }
    }
    std::lock_guard<std::mutex> hold(m_lock);
    if (reset) {
        CloseWithReset(client);
        CloseWithReset(upstream);
    } else {
        close(client);
        close(upstream);
    }
    connection.client = -1;
    connection.upstream = -1;
    connection.done = true;
}

}  // namespace cloudsim
