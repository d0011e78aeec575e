#pragma once

#include <cstdint>
#include <string>

namespace tavrinel {

// The request from outside to end the process (a service manager stopping it, Ctrl-C).
class StopSignal {
public:
    virtual ~StopSignal() = default;
    // Blocks until a stop request arrives, also one that arrived before the call; returns its
    // name ("SIGTERM", "SIGINT"), or an empty text when waiting is not possible.
    virtual std::string Wait() = 0;
    // The name of a stop request that has arrived, or an empty text at once when none has (for
    // a window's event loop, which must not block).
    virtual std::string Poll() { return WaitFor(0); }
    // As Wait, but gives up after `milliseconds` and returns an empty text then.
    virtual std::string WaitFor(std::uint32_t milliseconds) = 0;
};

}  // namespace tavrinel
