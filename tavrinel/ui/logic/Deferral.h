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

}  // namespace tavrinel
