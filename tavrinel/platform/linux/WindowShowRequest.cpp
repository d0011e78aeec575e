/*
 * Sends one request line over a local stream socket and waits for one answer line. Connection,
 * request and answer share a single call, and a failure at any step ends it with false.
 */
#include "tavrinel/platform/linux/WindowShowRequest.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "tavrinel/platform/linux/FileDescriptor.h"

namespace tavrinel {

bool AskRunningWindowToShow(const std::string& socketPath, int timeoutMs) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating zero, so a path exactly as long as the array is
    // refused.
    if (socketPath.empty() || socketPath.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const linux_platform::FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) return false;
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) !=
        0) {
        return false;
    }
    const std::size_t requestSize = sizeof(kWindowShowRequest) - 1;
    if (::send(socket.get(), kWindowShowRequest, requestSize, MSG_NOSIGNAL) !=
        static_cast<ssize_t>(requestSize)) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string answer;
    // The answer may arrive in pieces, so it is gathered up to its line feed; the size bound ends
    // the loop for a peer that never sends one.
    while (answer.find('\n') == std::string::npos && answer.size() < 64) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The time left is worked out anew on each pass, so bytes trickling in cannot stretch the
        // wait past the deadline.
        if (left.count() <= 0) return false;
        pollfd ready{socket.get(), POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[64];
        const ssize_t got = ::recv(socket.get(), buffer, sizeof(buffer), 0);
        if (got <= 0) return false;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    return answer == kWindowShownAnswer;
}

}  // namespace tavrinel
