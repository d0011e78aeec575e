#pragma once

#include <string>
#include <vector>

#include "tavrinel/ui/logic/SettingsForm.h"

namespace tavrinel::testing {

// Writes down what a save asked the running program to do, in order.
class RecordingSettingsEffects final : public ui::SettingsEffects {
public:
    void ApplyLanguage(int code) override { calls.push_back("language " + std::to_string(code)); }
    void SwitchReceiver(bool on) override { calls.push_back(on ? "receiver on" : "receiver off"); }
    void StopWatch(int number) override { calls.push_back("stop " + std::to_string(number)); }
    void RestartWatch(int number, const std::string& folder) override {
        calls.push_back("restart " + std::to_string(number) + " " + folder);
    }
    std::vector<std::string> calls;
};

}  // namespace tavrinel::testing
