#pragma once

#include <functional>

namespace tavrinel {

// Hands work to the user-interface thread as a queued call: pipeline and worker threads report
// results through it and never touch a window themselves. Post never waits for the call to run.
class UiDispatcher {
public:
    virtual ~UiDispatcher() = default;
    // Safe from any thread; `call` runs later on the user-interface thread, in posting order.
    virtual void Post(std::function<void()> call) = 0;
};

}  // namespace tavrinel
