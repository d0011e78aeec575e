#pragma once

#include <deque>
#include <functional>
#include <utility>

#include "tavrinel/core/BackgroundWork.h"

namespace tavrinel::testing {

// Background work on the test's thread: the work runs at once; its completion runs at once too,
// or waits until Deliver() when `holdCompletions` is set (a window closed meanwhile, a second
// click while a request runs).
class ManualBackgroundWork final : public BackgroundWork {
public:
    void Run(std::function<void()> work, std::function<void()> done) override {
        ++started;
        work();
        if (holdCompletions) {
            m_held.push_back(std::move(done));
        } else {
            done();
        }
    }
    // Runs the completions held so far in order (not those they start); false when none.
    bool Deliver() {
        std::deque<std::function<void()>> due;
        due.swap(m_held);
        for (auto& done : due) done();
        return !due.empty();
    }

    bool holdCompletions = false;
    int started = 0;

private:
    std::deque<std::function<void()>> m_held;
};

}  // namespace tavrinel::testing
