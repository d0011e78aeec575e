/*
 * Supplies what the cloud tests stand on: certificates, a server that fails below HTTP, a polling
 * wait and a fixture around a running emulator. The fixture prepares the program folder and its
 * log, fills the emulator's options, lets the caller adjust them, starts the emulator and then
 * builds the context. TLS fixtures take their files from TestCerts(), which has openssl write them
 * on first use. When openssl, the raw server's sockets or the emulator cannot be set up, the
 * process aborts.
 */
#include "CloudTestSupport.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tavrinel::testing {

namespace {

// Runs openssl with an argument vector (no shell); aborts when it fails.
void OpenSsl(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string program = "openssl";
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    // argv points into program and copies, which outlive the fork. It is filled beforehand, so the
    // child only redirects its output and runs openssl.
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        execvp("openssl", argv.data());
        // Reached only when execvp fails. _exit skips the exit handlers and buffered output
        // inherited from the parent, and 127 makes the parent's status check fail.
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "openssl %s failed\n", args.empty() ? "" : args[0].c_str());
        std::abort();
    }
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
}

// A server key and certificate signed by the CA, valid for the given subjectAltName.
void SignedServer(const std::filesystem::path& folder, const std::string& name,
                  const std::string& altNames) {
    const std::string base = (folder / name).string();
    const auto ec = std::vector<std::string>{"-newkey", "ec", "-pkeyopt",
                                             "ec_paramgen_curve:prime256v1", "-nodes"};
    std::vector<std::string> request = {"req"};
    request.insert(request.end(), ec.begin(), ec.end());
    request.insert(request.end(),
                   {"-keyout", base + ".key", "-out", base + ".csr", "-subj", "/CN=" + name});
    OpenSsl(request);
    // The host names go in at signing time through this file. ca.pem and ca.key must already lie
    // in the folder.
    WriteText(base + ".ext", "subjectAltName=" + altNames + "\nbasicConstraints=CA:FALSE\n");
    OpenSsl({"x509", "-req", "-in", base + ".csr", "-CA", (folder / "ca.pem").string(), "-CAkey",
             (folder / "ca.key").string(), "-CAcreateserial", "-out", base + ".pem", "-days", "2",
             "-extfile", base + ".ext"});
}

}  // namespace

const TestCertificates& TestCerts() {
    // Declared before certs because the lambda writes into it. Statics are destroyed in reverse
    // order, so the folder also outlives the paths that name its files.
    static TempDir folder;
    static const TestCertificates certs = [] {
        const auto& path = folder.path();
        const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt",
                                             "ec_paramgen_curve:prime256v1", "-nodes"};
        std::vector<std::string> ca = {"req", "-x509"};
        ca.insert(ca.end(), ec.begin(), ec.end());
        ca.insert(ca.end(),
                  {"-keyout", (path / "ca.key").string(), "-out", (path / "ca.pem").string(),
                   "-days", "2", "-subj", "/CN=Tavrinel Test CA"});
        OpenSsl(ca);
        SignedServer(path, "server", "IP:127.0.0.1,DNS:localhost");
        // Signed by the trusted CA but for a foreign name, so the host check has to refuse it. The
        // self-signed one below names the right host and fails on trust alone.
        SignedServer(path, "otherhost", "DNS:files.example.invalid");
        std::vector<std::string> self = {"req", "-x509"};
        self.insert(self.end(), ec.begin(), ec.end());
        self.insert(self.end(),
                    {"-keyout", (path / "self.key").string(), "-out", (path / "self.pem").string(),
                     "-days", "2", "-subj", "/CN=localhost", "-addext",
                     "subjectAltName=IP:127.0.0.1,DNS:localhost"});
        OpenSsl(self);
        TestCertificates made;
        made.caFile = (path / "ca.pem").string();
        made.serverCert = (path / "server.pem").string();
        made.serverKey = (path / "server.key").string();
        made.wrongHostCert = (path / "otherhost.pem").string();
        made.wrongHostKey = (path / "otherhost.key").string();
        made.selfSignedCert = (path / "self.pem").string();
        made.selfSignedKey = (path / "self.key").string();
        return made;
    }();
    return certs;
}

RawServer::RawServer(Mode mode, std::size_t resetAfter) : m_mode(mode), m_resetAfter(resetAfter) {
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_listen < 0 ||
        bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listen, 8) != 0 || pipe(m_wake) != 0) {
        std::abort();
    }
    // No port was set before bind, so the kernel picked a free one, which is read back here. The
    // thread starts last, when the members Run uses are ready; connections that come earlier wait
    // in the listen queue.
    socklen_t length = sizeof address;
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Run(); });
}

RawServer::~RawServer() {
    // The byte makes poll in Run return. The sockets and the pipe are closed after the join
    // because the thread uses them until then.
    if (write(m_wake[1], "x", 1) < 0) std::abort();
    m_thread.join();
    close(m_listen);
    close(m_wake[0]);
    close(m_wake[1]);
}

std::string RawServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void RawServer::Run() {
    std::vector<int> clients;
    char buffer[65536];
    for (;;) {
        // Rebuilt on each turn because clients come and go. Slot 0 is the wake pipe, slot 1 the
        // listener, and clients follow from slot 2; one accepted in this turn is first looked at
        // in the next.
        std::vector<pollfd> fds = {{m_wake[0], POLLIN, 0}, {m_listen, POLLIN, 0}};
        for (const int client : clients) fds.push_back({client, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents != 0) break;
        if (fds[1].revents != 0) {
            const int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) clients.push_back(client);
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            const ssize_t got = recv(fds[i].fd, buffer, sizeof buffer, 0);
            if (got > 0) m_bytesRead += static_cast<std::size_t>(got);
            // The bytes are totalled over all connections. A limit of 512 KiB takes at least eight
            // reads of the 64 KiB buffer. In NeverAnswer mode the data is read and dropped.
            const bool reset = m_mode == Mode::ResetAfterBytes && m_bytesRead >= m_resetAfter;
            if (got <= 0 || reset) {
                if (reset) {
                    // Linger switched on with zero seconds makes close send a reset instead of an
                    // orderly end.
                    linger hard{1, 0};
                    setsockopt(fds[i].fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                }
                close(fds[i].fd);
                std::erase(clients, fds[i].fd);
            }
        }
    }
    for (const int client : clients) close(client);
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last look, so that a condition met during the final sleep counts and a zero deadline
    // still checks once.
    return condition();
}

namespace {
// Returns the path with a trailing slash. It runs in the fixture's member initialisers, after dir
// and before log, so the Logs folder exists when AppLog is built; the declaration order of those
// members has to stay that way.
std::string MakeProgramDir(const TempDir& dir) {
    std::filesystem::create_directories(dir.path() / "program" / "Logs");
    return dir.dir() + "program/";
}
}  // namespace

CloudFixtureBase::CloudFixtureBase(bool withTls,
                                   const std::function<void(cloudsim::Options&)>& adjust)
    : programDir(MakeProgramDir(dir)), log(programDir), sequence() {
    cloudsim::Options options;
    options.dataDir = dir.dir() + "cloud";
    options.users = {{"alice", "secret"}, {"张三", "密码"}};
    options.offeredVersion = "6.0.0.1";
    options.log = [this](const std::string& line) {
        std::lock_guard<std::mutex> hold(m_logLock);
        m_emulatorLog.push_back(line);
    };
    if (withTls) {
        options.tlsCert = TestCerts().serverCert;
        options.tlsKey = TestCerts().serverKey;
        http.caFile = TestCerts().caFile;
    }
    http.stallSeconds = 2;
    http.noProxy = "127.0.0.1,localhost";  // loopback never goes through a proxy of the host
    if (adjust) adjust(options);
    sim = std::make_unique<cloudsim::CloudSim>(options);
    std::string error;
    if (!sim->Start(error)) {
        std::fprintf(stderr, "emulator: %s\n", error.c_str());
        std::abort();
    }
    context = std::make_unique<CloudContext>(log, sequence, http);
}

CloudFixtureBase::~CloudFixtureBase() {
    // The log callback uses m_logLock and m_emulatorLog, which are declared after sim and so are
    // destroyed before it. Stop has to come first, or a late line would be written into destroyed
    // members.
    sim->Stop();
}

std::string CloudFixtureBase::ReadAppLog() const {
    std::ifstream in(log.logFilePath());
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

std::vector<std::string> CloudFixtureBase::EmulatorLog() const {
    std::lock_guard<std::mutex> hold(m_logLock);
    return m_emulatorLog;
}

}  // namespace tavrinel::testing
