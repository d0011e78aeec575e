#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tavrinel/platform/LanguageResources.h"
#include "tavrinel/ui/logic/Deferral.h"

namespace tavrinel::testing {

// Keeps the later steps until the test runs them, as a window's timer would after the wait.
class StepDeferrer final : public UiDeferrer {
public:
    void After(std::uint32_t milliseconds, std::function<void()> step) override {
        waits.push_back(milliseconds);
        m_steps.push_back(std::move(step));
    }
    // Runs every step kept so far (steps they add wait for the next call).
    void RunPending() {
        std::vector<std::function<void()>> steps;
        steps.swap(m_steps);
        for (auto& step : steps) step();
    }
    bool HasPending() const { return !m_steps.empty(); }

    std::vector<std::uint32_t> waits;

private:
    std::vector<std::function<void()>> m_steps;
};

// The few texts the windows read, by number.
inline LanguageResources TestStrings() {
    return *LanguageResources::Parse(
        "[strings]\n"
        "107=Do you really want to exit?\n108=Exit\n"
        "154=Prompt\n183=Waiting\n184=Uploading\n185=Uploaded\n189=Failed\n"
        "190=Select a study first\n191=Delete the selected uploaded studies?\n");
}

}  // namespace tavrinel::testing
