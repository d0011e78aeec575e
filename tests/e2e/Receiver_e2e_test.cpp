// The whole road of a received image: storescu sends a study to Plenwick, which the headless
// agent starts from its program folder; the agent takes the rows of SCPbuffer.db and uploads
// every file to the cloud emulator once, with its MD5.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>

#include "AgentHarness.h"
#include "halvane/MD5.h"
#include "ordwell/DBManagerEx.h"
#include "plenwick/ReceiverHarness.h"
#include "tavrinel/platform/linux/PosixProcessLauncher.h"

namespace tavrinel::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using plenwick::testing::FreePort;
using plenwick::testing::RowsInMode;
using plenwick::testing::SendFiles;

// The digest is made lower case so that it can be compared with the cloud's value, which the test
// lowers in the same way. The buffer starts zeroed and is read as a C string.
std::string Md5Of(const std::string& bytes) {
    char out[40] = {};
    MD5_::getMD5(reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned>(bytes.size()), out, false, false);
    std::string text = out;
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// GoogleTest builds a new fixture for every test. SetUp lays out the sandbox and its settings
// before the agent starts, and TearDown ends the receiver that the agent leaves behind.
class ReceiverRoad : public ::testing::Test {
protected:
    void SetUp() override {
        // TearDown still runs after a skip in SetUp, so a receiver found here is left alone only
        // because TearDown compares program paths, not just names.
        if (PosixProcessLauncher().IsProcessRunning("Plenwick")) {
            GTEST_SKIP() << "a Plenwick runs on this machine already: the agent would not start "
                            "the one of this test";
        }
        ASSERT_TRUE(sandbox.CloudStarted());
        // The receiver program lives in the agent's program folder, as installed.
        fs::copy_file(fs::path(TAVRINEL_BIN_DIR) / "Plenwick", Receiver());
        // with the libraries beside it, as the program folder holds them
        for (const auto& entry : fs::directory_iterator(TAVRINEL_BIN_DIR)) {
            const std::string name = entry.path().filename().string();
            // rfind with position 0 is a prefix test, so names with a version suffix after ".so"
            // match too. The copy below keeps symbolic links as links.
            if (name.rfind("libordwell.so", 0) == 0 || name.rfind("libhalvane.so", 0) == 0) {
                fs::copy(entry.path(), sandbox.ProgramDir() / name,
                         fs::copy_options::copy_symlinks | fs::copy_options::skip_existing);
            }
        }
        sandbox.SetConfig("Login", "isAutoOpenApp", "0");
        sandbox.SetConfig("SysConfig", "isDicomFileTransfer", "1");
        sandbox.SetConfig("SysConfig", "dicomImagePath", (sandbox.Root() / "images/").string());
        // The receiver's settings get the same port that the test later passes to SendFiles, so
        // both ends meet without a fixed number.
        IniFile((sandbox.ConfigDir() / "DicomConfig.ini").string())
            .WriteString("DicomSCP", "opt_port", std::to_string(port));
        const auto saved = sandbox.SaveLogin();
        ASSERT_EQ(saved.exitCode, 0) << saved.err;
    }
    void TearDown() override {
        // The agent leaves its receiver running by design; end ours (and only ours) here.
        PosixProcessLauncher processes;
        for (int pid : processes.FindProcesses("Plenwick")) {
            // A process may end between the listing and this read. With an error_code the call
            // then returns an empty path, which differs from Receiver(), instead of throwing.
            std::error_code error;
            if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == Receiver()) {
                ::kill(pid, SIGTERM);
            }
        }
        EXPECT_TRUE(WaitFor([&] { return !ReceiverRunning(); }, 30s));
    }

    fs::path Receiver() const { return sandbox.ProgramDir() / "Plenwick"; }
    // Matches by the program behind each process, so a Plenwick from another folder does not
    // count.
    bool ReceiverRunning() const {
        PosixProcessLauncher processes;
        for (int pid : processes.FindProcesses("Plenwick")) {
            std::error_code error;
            if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == Receiver())
                return true;
        }
        return false;
    }

    AgentSandbox sandbox;
    int port = FreePort();
};

TEST_F(ReceiverRoad, A_study_sent_to_the_receiver_reaches_the_cloud_once_with_its_MD5) {
    auto agent = sandbox.Start({"--headless"});
    // The wait also ends when the agent dies, so a failed start is reported at once by the next
    // assertion, with its error output, instead of after 30 seconds.
    ASSERT_TRUE(WaitFor(
        [&] {
            return !agent->Running() || ReadFile(sandbox.ProgramDir() / "Logs" / "Plenwick.log")
                                                .find("listening on port") != std::string::npos;
        },
        30s))
        << agent->Stderr();
    ASSERT_TRUE(agent->Running()) << agent->Stderr();

    const auto sent = plenwick::testing::WriteStudy(
        sandbox.Root() / "send", "1.2.826.0.1.3680043.10.543.900", 1, 6, "Doe^Jane", 64 * 1024);
    const auto result = SendFiles(port, sent);
    ASSERT_EQ(result.exitStatus, 0) << result.output;

    const fs::path buffer = sandbox.ConfigDir() / DBManagerEx::kFileName;
    std::map<std::string, std::string> expected;  // stored file name -> MD5 of the stored file
    // The agent moves rows from waiting to taken while this runs. Reading the waiting rows first
    // means a row that moves in between is seen twice, which the map merges; the other order could
    // miss it.
    for (const std::string& row : RowsInMode(buffer, DBManagerEx::kModeWaiting)) {
        expected[fs::path(row).filename().string()] = Md5Of(ReadFile(row));
    }
    for (const std::string& row : RowsInMode(buffer, DBManagerEx::kModeTaken)) {
        expected[fs::path(row).filename().string()] = Md5Of(ReadFile(row));
    }
    ASSERT_EQ(expected.size(), sent.size());

    auto arrived = [&] {
        std::map<std::string, int> count;
        for (const auto& file : sandbox.Cloud().Files())
            ++count[fs::path(file.fileName).filename().string()];
        return count;
    };
    // Distinct names are counted here, so a file uploaded twice cannot stand in for one still
    // missing. Repeats are caught by the count check further down.
    EXPECT_TRUE(WaitFor([&] { return arrived().size() == expected.size(); }, 90s))
        << ReadFile(sandbox.LogFile());
    for (const auto& file : sandbox.Cloud().Files()) {
        const std::string name = fs::path(file.fileName).filename().string();
        // Must be a fatal check, because expected.at(name) below throws for an unknown name.
        ASSERT_EQ(expected.count(name), 1u) << name;
        std::string md5 = file.md5;
        for (char& c : md5) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(md5, expected.at(name)) << name;
    }
    for (const auto& [name, count] : arrived()) EXPECT_EQ(count, 1) << name;
    EXPECT_TRUE(RowsInMode(buffer, DBManagerEx::kModeWaiting).empty());
    EXPECT_EQ(RowsInMode(buffer, DBManagerEx::kModeTaken).size(), sent.size());

    agent->Signal(SIGTERM);
    EXPECT_EQ(agent->Wait(30s), 0) << agent->Stderr();
    EXPECT_TRUE(ReceiverRunning()) << "the receiver outlives the agent";
}

}  // namespace
}  // namespace tavrinel::testing
