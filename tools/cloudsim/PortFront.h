#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace cloudsim {

// One listening port that serves plain HTTP and HTTPS alike: it looks at the first byte a
// client sends (0x16 opens a TLS handshake) and relays the connection to the matching
// in-process server on a private loopback port. Closing either side closes the other, and a
// reset is passed on as a reset, so faults the servers inject reach the client unchanged.
class PortFront {
public:
    PortFront() = default;
    ~PortFront();
    PortFront(const PortFront&) = delete;
    PortFront& operator=(const PortFront&) = delete;

    // Binds host:port (0 picks a free port). tlsPort 0 means HTTPS is not offered and a TLS
    // client is simply disconnected. Returns the bound port, or -1 with the reason in error.
    int Open(const std::string& host, int port, int plainPort, int tlsPort, std::string& error);
    void Start();
    // Stops accepting, closes every relayed connection and joins all threads.
    void Stop();
    // Client connections accepted since Open: tells whether clients keep their connections.
    std::uint64_t Accepted() const { return m_accepted; }

private:
    struct Connection {
        int client = -1;
        int upstream = -1;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void AcceptLoop();
    void Relay(Connection& connection);
    void ReapFinished();

    int m_listen = -1;
    int m_plainPort = 0;
    int m_tlsPort = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<std::uint64_t> m_accepted{0};
    std::thread m_acceptThread;
    std::mutex m_lock;
    std::list<Connection> m_connections;
};

}  // namespace cloudsim
