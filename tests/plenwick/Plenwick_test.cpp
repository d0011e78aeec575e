// The Plenwick program as the agent starts it: its settings file, its log, one instance per
// configuration directory, a clean stop on SIGTERM, and a disk that cannot take a file.
#include <gtest/gtest.h>

#include <chrono>

#include "ReceiverHarness.h"
#include "support/ChildProcess.h"
#include "support/LogReader.h"
#include "support/TempDir.h"
#include "tavrinel/config/IniFile.h"

namespace plenwick::testing {
namespace {

using namespace std::chrono_literals;
using tavrinel::testing::ChildProcess;
using tavrinel::testing::WaitFor;

// Runs the real Plenwick binary as a child process inside a temporary folder and judges it from
// outside, by exit status, output, log, stored files and rows of the buffer database. The
// constructor writes a free port into the settings file, and a test that needs further options
// sets them before it starts the program. StartListening returns once the program reports its
// port, so files can be sent right after it. Stopping goes through a signal followed by a wait for
// exit status 0.
class PlenwickProgram : public ::testing::Test {
protected:
    PlenwickProgram() {
        fs::create_directories(ConfigDir());
        SetOption("opt_port", std::to_string(port));
    }

    fs::path ProgramDir() const { return dir.path() / "program"; }
    fs::path SystemDir() const { return dir.path() / "system"; }
    fs::path ConfigDir() const { return SystemDir() / ".nembrook_Institutionconfig_data"; }
    fs::path Received() const { return SystemDir() / "received"; }
    std::string Log() const {
        return tavrinel::testing::ReadLogMessages(
            (ProgramDir() / "Logs" / "Plenwick.log").string());
    }
    void SetOption(const std::string& key, const std::string& value) {
        tavrinel::IniFile((ConfigDir() / "DicomConfig.ini").string())
            .WriteString("DicomSCP", key, value);
    }

    // Starts Plenwick (behind `wrapper`, a program and its arguments, when given).
    std::unique_ptr<ChildProcess> Start(std::vector<std::string> wrapper = {},
                                        const std::vector<std::string>& arguments = {}) {
        // Without a wrapper the program itself becomes element 0. With one, it follows the
        // wrapper's own arguments, and `arguments` comes last so that Plenwick receives them and
        // not the wrapper.
        wrapper.push_back(std::string(TAVRINEL_BIN_DIR) + "/Plenwick");
        wrapper.insert(wrapper.end(), arguments.begin(), arguments.end());
        // Each start gets its own output files (out1 and err1, then out2 and err2), so a second
        // instance cannot overwrite the messages of one that is still running.
        const std::string tag = std::to_string(++runs);
        return std::make_unique<ChildProcess>(
            wrapper,
            std::map<std::string, std::string>{
                {"TAVRINEL_SYSTEM_DIR", SystemDir().string()},
                {"TAVRINEL_PROGRAM_DIR", ProgramDir().string() + "/"}},
            "", dir.path() / ("out" + tag), dir.path() / ("err" + tag));
    }
    // An early exit also ends the wait, so a failed start shows at once and not after 30 seconds.
    // The checks in here do not stop the calling test, which is why callers assert Running()
    // again.
    std::unique_ptr<ChildProcess> StartListening(std::vector<std::string> wrapper = {}) {
        auto child = Start(std::move(wrapper));
        EXPECT_TRUE(WaitFor(
            [&] {
                return !child->Running() ||
                       child->Stderr().find("listening on port") != std::string::npos;
            },
            30s));
        EXPECT_TRUE(child->Running()) << child->Stderr() << Log();
        return child;
    }

    tavrinel::testing::TempDir dir;
    int port = FreePort();
    int runs = 0;
};

TEST_F(PlenwickProgram, Help_and_version_answer_and_a_bad_option_is_refused) {
    auto help = Start({}, {"--help"});
    EXPECT_EQ(help->Wait(10s), 0);
    EXPECT_NE(help->Stdout().find("Usage: Plenwick"), std::string::npos);
    auto version = Start({}, {"--version"});
    EXPECT_EQ(version->Wait(10s), 0);
    EXPECT_EQ(version->Stdout().rfind("Plenwick ", 0), 0u) << version->Stdout();
    auto bad = Start({}, {"--bogus"});
    EXPECT_EQ(bad->Wait(10s), 64);
}

TEST_F(PlenwickProgram,
       Stores_into_the_default_folder_refuses_a_second_instance_and_stops_on_SIGTERM) {
    SetOption("opt_inetd_mode", "1");
    auto receiver = StartListening();
    ASSERT_TRUE(receiver->Running());
    // The keys the file lacked read with their defaults; the agent's file is not rewritten.
    EXPECT_EQ(ReadFile(ConfigDir() / "DicomConfig.ini").find("opt_RespondingAETitle"),
              std::string::npos);

    // This start shares the configuration directory with the running receiver, and it must give up
    // by itself with status 4.
    auto second = Start();
    EXPECT_EQ(second->Wait(20s), 4);
    EXPECT_NE(second->Stderr().find("already running"), std::string::npos);

    const auto sent = WriteStudy(dir.path() / "send", "1.2.3.90", 1, 40);
    tavrinel::linux_platform::ChildResult result;
    // Checks between here and the join must stay EXPECT: a failing ASSERT would return from the
    // test and destroy a joinable std::thread, which terminates the whole test program.
    std::thread sender([&] { result = SendFiles(port, sent); });
    // Stop while the files arrive: the association ends between two files.
    EXPECT_TRUE(WaitFor([&] { return !WaitingRows(ConfigDir() / "SCPbuffer.db").empty(); }, 30s));
    receiver->Signal(SIGTERM);
    EXPECT_EQ(receiver->Wait(30s), 0) << receiver->Stderr();
    sender.join();

    // How many of the 40 files arrive before the stop varies from run to run, so the checks
    // compare rows with files and expect no fixed total.
    const auto rows = WaitingRows(ConfigDir() / "SCPbuffer.db");
    EXPECT_FALSE(rows.empty());
    for (const std::string& row : rows) {
        EXPECT_EQ(row.rfind(Received().string() + "/", 0), 0u) << row;
        // For SC.1.2.3.90.1.7.dcm the stem drops ".dcm" and substr(3) drops "SC.", which leaves
        // 1.2.3.90.1.7, the name the sent file was written under.
        const std::string sop = fs::path(row).stem().string().substr(3);  // "SC.<uid>"
        EXPECT_EQ(DatasetBytes(row), DatasetBytes(dir.path() / "send" / (sop + ".dcm"))) << row;
    }
    EXPECT_EQ(FilesUnder(Received()).size(), rows.size())
        << "no file without its row, no temporary file";
    const std::string log = Log();
    EXPECT_NE(log.find("[Warning]: opt_inetd_mode is ignored"), std::string::npos) << log;
    EXPECT_NE(log.find("SIGTERM received; stopping"), std::string::npos);
    EXPECT_NE(log.find("Plenwick stopped"), std::string::npos);
}

TEST_F(PlenwickProgram, A_file_larger_than_the_disk_allows_fails_alone_and_leaves_nothing) {
    // Files may grow to 512 KiB here: the database and the log fit, a 1 MiB image does not.
    auto receiver = StartListening({"/usr/bin/prlimit", "--fsize=524288", "--"});
    ASSERT_TRUE(receiver->Running());
    const auto big = WriteStudy(dir.path() / "big", "1.2.3.91", 1, 1, "Big", 1 << 20);
    const auto result = SendFiles(port, big, {"-v"});
    EXPECT_NE(result.output.find("Refused: OutOfResources"), std::string::npos) << result.output;
    EXPECT_TRUE(WaitingRows(ConfigDir() / "SCPbuffer.db").empty());
    EXPECT_TRUE(FilesUnder(Received()).empty());

    // These two images carry 2048 pixel bytes each and go to the same process, which shows that
    // the refused file did not disturb later ones.
    const auto small = WriteStudy(dir.path() / "small", "1.2.3.92", 1, 2);
    EXPECT_EQ(SendFiles(port, small).exitStatus, 0);
    EXPECT_EQ(WaitingRows(ConfigDir() / "SCPbuffer.db").size(), 2u);
    EXPECT_NE(Log().find("[Error]: Store 1.2.3.91.1.1 from STORESCU is Failed !"),
              std::string::npos)
        << Log();
    receiver->Signal(SIGINT);
    EXPECT_EQ(receiver->Wait(30s), 0);
}

}  // namespace
}  // namespace plenwick::testing
