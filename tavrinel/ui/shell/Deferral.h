#pragma once

#include <cstdint>
#include <functional>

namespace tavrinel {

// Runs a later step on the user-interface thread, so that a wait never blocks it. The window
// gives a timer; tests run the steps when they choose.
class UiDeferrer {
public:
    virtual ~UiDeferrer() = default;
    virtual void After(std::uint32_t milliseconds, std::function<void()> step) = 0;
};

// Runs work that may take long (files, the database) away from the user-interface thread and
// hands its result back to that thread.
class BackgroundRunner {
public:
    virtual ~BackgroundRunner() = default;
    virtual void Run(std::function<bool()> work, std::function<void(bool)> done) = 0;
};

}  // namespace tavrinel
