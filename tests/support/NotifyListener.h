#pragma once

// A stand-in for the service manager's notification socket: a real AF_UNIX datagram socket in
// a test's folder, as systemd names it in NOTIFY_SOCKET. Each datagram is one message
// ("READY=1", "STATUS=...", "WATCHDOG=1").

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavrinel::testing {

class NotifyListener {
public:
    explicit NotifyListener(const std::filesystem::path& folder)
        : m_path((folder / "notify").string()) {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (m_path.size() >= sizeof address.sun_path) return;
        std::memcpy(address.sun_path, m_path.c_str(), m_path.size() + 1);
        m_bound =
            m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~NotifyListener() {
        if (m_fd >= 0) ::close(m_fd);
    }
    NotifyListener(const NotifyListener&) = delete;
    NotifyListener& operator=(const NotifyListener&) = delete;

    bool bound() const { return m_bound; }
    const std::string& path() const { return m_path; }

    // The next message, or nothing once `timeout` has passed without one.
    std::optional<std::string> Next(std::chrono::milliseconds timeout) {
        pollfd waiting{m_fd, POLLIN, 0};
        if (::poll(&waiting, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
        char buffer[4096];
        const ssize_t size = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (size < 0) return std::nullopt;
        received.emplace_back(buffer, static_cast<std::size_t>(size));
        return received.back();
    }

    // Reads until a message `matches`; false when none did within `timeout`.
    bool WaitFor(const std::function<bool(const std::string&)>& matches,
                 std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            const auto message = Next(left);
            if (message && matches(*message)) return true;
        }
    }
    bool WaitFor(const std::string& message, std::chrono::milliseconds timeout) {
        return WaitFor([&](const std::string& got) { return got == message; }, timeout);
    }

    // Every message read so far, in order.
    std::vector<std::string> received;

private:
    std::string m_path;
    int m_fd = -1;
    bool m_bound = false;
};

// Reads a listener on a thread of its own, as the service manager does (a socket queue left
// full would hold up the program that sends), and keeps every message.
class NotifyCollector {
public:
    explicit NotifyCollector(NotifyListener& listener)
        : m_listener(listener), m_thread([this] { Run(); }) {}
    ~NotifyCollector() {
        m_stop = true;
        m_thread.join();
    }
    NotifyCollector(const NotifyCollector&) = delete;
    NotifyCollector& operator=(const NotifyCollector&) = delete;

    std::vector<std::string> Messages() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_messages;
    }
    std::size_t Count(const std::function<bool(const std::string&)>& matches) {
        std::size_t count = 0;
        for (const std::string& message : Messages()) count += matches(message) ? 1 : 0;
        return count;
    }
    // Waits until at least `count` messages match.
    bool WaitFor(const std::function<bool(const std::string&)>& matches,
                 std::chrono::milliseconds timeout, std::size_t count = 1) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (Count(matches) < count) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

private:
    void Run() {
        while (!m_stop) {
            if (auto message = m_listener.Next(std::chrono::milliseconds(50))) {
                std::lock_guard<std::mutex> hold(m_mutex);
                m_messages.push_back(*message);
            }
        }
    }

    NotifyListener& m_listener;
    std::mutex m_mutex;
    std::vector<std::string> m_messages;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Sets (or with nullptr unsets) an environment variable for the life of the object.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : m_name(name) {
        const char* old = std::getenv(name);
        if (old != nullptr) m_old = old;
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedVariable() {
        if (m_old) {
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        } else {
            ::unsetenv(m_name.c_str());
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

}  // namespace tavrinel::testing
