#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CloudSim.h"
#include "support/TempDir.h"
#include "tavrinel/base/AppLog.h"
#include "tavrinel/cloud/CloudContext.h"

namespace tavrinel::testing {

// Certificates made with the openssl command for this test run: a CA, a server certificate
// it signed for 127.0.0.1 and localhost, one it signed for another host only, and a
// self-signed certificate nobody trusts.
struct TestCertificates {
    std::string caFile;
    std::string serverCert, serverKey;
    std::string wrongHostCert, wrongHostKey;
    std::string selfSignedCert, selfSignedKey;
};
// Made once per process in a temp folder; aborts the process when openssl fails.
const TestCertificates& TestCerts();

// A loopback server that misbehaves below HTTP: it accepts and then either never answers or
// reads a few bytes of the request and resets the connection.
class RawServer {
public:
    enum class Mode { NeverAnswer, ResetAfterBytes };
    RawServer(Mode mode, std::size_t resetAfter = 0);
    ~RawServer();
    int port() const { return m_port; }
    std::string Url(const std::string& path) const;
    std::size_t bytesRead() const { return m_bytesRead; }

private:
    void Run();
    Mode m_mode;
    std::size_t m_resetAfter;
    int m_listen = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    std::atomic<std::size_t> m_bytesRead{0};
    std::thread m_thread;
};

// Waits for a condition up to a deadline, checking often.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds deadline = std::chrono::milliseconds(5000));

// Everything a cloud test needs: a temp folder with the application log, the request sequence,
// a running emulator with the users alice/secret and 张三/密码, and a cloud context.
class CloudFixtureBase {
public:
    // `adjust` changes the emulator's options before it starts.
    explicit CloudFixtureBase(bool withTls = false,
                              const std::function<void(cloudsim::Options&)>& adjust = {});
    ~CloudFixtureBase();

    std::string Url(const std::string& path, bool secure = false) const {
        return sim->BaseUrl(secure) + path;
    }
    std::string LoginUrl(bool secure = false) const { return Url("/webLogin", secure); }
    std::string FileBase(bool secure = false) const { return Url("/fs", secure); }
    std::string ReadAppLog() const;
    std::vector<std::string> EmulatorLog() const;

    TempDir dir;
    std::string programDir;
    AppLog log;
    RequestSequence sequence;
    HttpOptions http;
    std::unique_ptr<CloudContext> context;
    std::unique_ptr<cloudsim::CloudSim> sim;

private:
    mutable std::mutex m_logLock;
    std::vector<std::string> m_emulatorLog;
};

}  // namespace tavrinel::testing
