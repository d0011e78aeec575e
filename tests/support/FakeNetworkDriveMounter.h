#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "tavrinel/platform/NetworkDriveMounter.h"

namespace tavrinel::testing {

// Records every call and answers AddConnection from a script of result codes (kNetDriveOk once
// the script is used up). `onCall` runs for every call, for tests that check the order of steps.
class FakeNetworkDriveMounter final : public NetworkDriveMounter {
public:
    struct Call {
        std::string what;  // "add" or "cancel"
        std::string remoteName;
        std::string localName;
        std::string userName;
        std::string password;
    };

    void Script(int resultCode) { m_results.push_back(resultCode); }
    std::string mountBase = "/mnt/tavrinel";

    int AddConnection(const NetworkDriveRequest& request) override {
        calls.push_back(
            {"add", request.remoteName, request.localName, request.userName, request.password});
        if (onCall) onCall("mount " + request.remoteName);
        if (m_results.empty()) return kNetDriveOk;
        const int result = m_results.front();
        m_results.pop_front();
        return result;
    }
    std::string MountBase() const override { return mountBase; }
    int CancelConnection(const std::string& localName) override {
        calls.push_back({"cancel", {}, localName, {}, {}});
        if (onCall) onCall("unmount " + localName);
        return kNetDriveOk;
    }

    std::vector<Call> calls;
    std::function<void(const std::string&)> onCall;

private:
    std::deque<int> m_results;
};

}  // namespace tavrinel::testing
