#pragma once

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "tavrinel/platform/UiDispatcher.h"

namespace tavrinel::testing {

// Keeps posted calls until the test runs them, as the user-interface thread would later: a test
// sees exactly what happens before and after the queued calls.
class ManualUiDispatcher final : public UiDispatcher {
public:
    void Post(std::function<void()> call) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::move(call));
    }

    // Runs the calls posted so far, in order (calls they post wait for the next round); the
    // number run.
    int RunPosted() {
        std::vector<std::function<void()>> calls;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            calls.swap(m_calls);
        }
        for (auto& call : calls) call();
        return static_cast<int>(calls.size());
    }

    std::size_t Pending() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls.size();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::function<void()>> m_calls;
};

}  // namespace tavrinel::testing
