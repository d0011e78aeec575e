#pragma once

#include <functional>

namespace tavrinel {

// Runs slow work (network exchanges, service and process calls) away from the window thread and
// hands the result back on it, so that no window freezes.
class BackgroundWork {
public:
    virtual ~BackgroundWork() = default;
    // Runs `work` on another thread, then `done` on the thread that called Run. `done` is dropped
    // when the owner of this object is gone by then.
    virtual void Run(std::function<void()> work, std::function<void()> done) = 0;
};

}  // namespace tavrinel
