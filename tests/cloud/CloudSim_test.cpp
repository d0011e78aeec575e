// The emulator's own rules that tests and the demo rely on.
#include "CloudSim.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <future>
#include <thread>

#include "CloudTestSupport.h"
#include "LinkPacer.h"
#include "tavrinel/cloud/HttpManageVX.h"
#include "tavrinel/cloud/Session.h"

// POSIX leaves the declaration of environ to the program; RunCloudsim passes it on so that the
// child sees the environment of the test run.
extern char** environ;

namespace tavrinel {
namespace {

using testing::CloudFixtureBase;

class Emulator : public ::testing::Test, public CloudFixtureBase {};

// The announced name tries to climb out with "../" and goes through a hidden folder. The mapping
// ties the name to file id 3 and the one-block upload under that id brings the content, so the
// stored path is looked at after both.
TEST_F(Emulator, Stored_names_never_leave_the_data_folder) {
    SessionValues session;
    ASSERT_EQ(Login(*context, LoginUrl(), "alice", "secret", 1, 0, session).failure,
              LoginFailure::None);
    CHttpManageVX manager(log, session.sessionCookie, http);
    const FileNameMappingRequestData request(sequence, 3, "../../../etc/.hidden/x.dcm", "1", "2",
                                             "3");
    CHttpResponseData mapped;
    ASSERT_TRUE(SendFileNameMapping(manager, session.fileServerBase, request, mapped).success);
    const std::string block = FileBlockHeader(3, 1, 0) + "data";
    UploadFileResponseData reply;
    ASSERT_TRUE(
        SendFileBlock(manager, session.fileServerBase, block.data(), block.size(), reply).success);
    const auto files = sim->Files();
    ASSERT_EQ(files.size(), 1u);
    // Both sides are made canonical, so a symbolic link in the temp folder's path cannot make
    // equal folders look different.
    const auto stored = std::filesystem::weakly_canonical(files[0].path);
    EXPECT_EQ(stored.parent_path(), std::filesystem::weakly_canonical(dir.path() / "cloud/files"));
    EXPECT_NE(stored.filename().string()[0], '.');
}

TEST_F(Emulator, Block_count_and_index_are_checked) {
    SessionValues session;
    ASSERT_EQ(Login(*context, LoginUrl(), "alice", "secret", 1, 0, session).failure,
              LoginFailure::None);
    CHttpManageVX manager(log, session.sessionCookie, http);
    const FileNameMappingRequestData request(sequence, 8, "a.dcm", "1", "2", "3");
    CHttpResponseData mapped;
    ASSERT_TRUE(SendFileNameMapping(manager, session.fileServerBase, request, mapped).success);
    struct Case {
        unsigned count, index;
        bool accepted;
        const char* message;
    };
    // The rows share file id 8, so their order matters. {2, 0} is accepted and fixes the count at
    // 2; {3, 1} is a valid pair by itself but is refused because the count differs; {2, 1} still
    // goes through, so the refused row did not change the remembered count.
    const Case cases[] = {
        {0, 0, false, "block index or count is invalid"},
        {2, 2, false, "block index or count is invalid"},
        {2, 0, true, ""},
        {3, 1, false, "block count changed"},
        {2, 1, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + "/" + std::to_string(c.count));
        const std::string block = FileBlockHeader(8, c.count, c.index) + "xy";
        UploadFileResponseData reply;
        EXPECT_EQ(SendFileBlock(manager, session.fileServerBase, block.data(), block.size(), reply)
                      .success,
                  c.accepted);
        EXPECT_EQ(reply.message, c.message);
    }
    ASSERT_EQ(sim->Files().size(), 1u);
    // Two accepted blocks of "xy" make 2 x 2 = 4 bytes: headers are not stored and the refused
    // blocks added nothing.
    EXPECT_EQ(sim->Files()[0].size, 4u);
    std::string shortBody = "abc";
    UploadFileResponseData reply;
    EXPECT_FALSE(
        SendFileBlock(manager, session.fileServerBase, shortBody.data(), shortBody.size(), reply)
            .success);
    EXPECT_EQ(reply.message, "block header is incomplete");
}

// A silent server holds what arrives without a byte of reply; when it speaks again the held
// requests fail and new ones are served.
TEST_F(Emulator, A_silent_server_holds_requests_then_drops_them) {
    const FormFieldMap version{{"type", "5"}, {"versionType", "4"}};
    sim->SetSilent(true);
    // PostForm blocks until the request ends, so it needs a thread of its own. std::launch::async
    // starts it at once; a deferred call would not run before get(), and the loop below would spin
    // for ever.
    auto held = std::async(std::launch::async, [&] {
        CHttpManageVX manager(log, {}, http);
        std::string reply;
        return manager.PostForm(reply, Url("/version"), version);
    });
    while (sim->Requests("version").empty()) std::this_thread::yield();
    // The request is on the emulator's record by now, so a future that is not ready means the
    // reply is being withheld, not that the post has yet to be sent.
    EXPECT_EQ(held.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    sim->SetSilent(false);
    EXPECT_NE(held.get(), 200);
    CHttpManageVX manager(log, {}, http);
    std::string reply;
    EXPECT_EQ(manager.PostForm(reply, Url("/version"), version), 200);
}

TEST(EmulatorControl, Faults_change_at_run_time_only_when_allowed) {
    tavrinel::testing::TempDir dir;
    std::filesystem::create_directories(dir.path() / "Logs");
    AppLog log(dir.dir());
    // The two rounds differ only in controlEndpoint. Refused: the control post gives 404 and the
    // version requests 200 and 200. Allowed: the control post gives 200 and plants a fault with
    // one use, so the version requests give 503, then 200.
    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed);
        cloudsim::Options options;
        options.dataDir = dir.dir() + "cloud";
        options.controlEndpoint = allowed;
        options.log = [](const std::string&) {};
        cloudsim::CloudSim sim(options);
        std::string error;
        ASSERT_TRUE(sim.Start(error)) << error;
        HttpOptions http;
        http.noProxy = "127.0.0.1";
        CHttpManageVX manager(log, {}, http);
        std::string reply;
        const int code =
            manager.PostForm(reply, sim.BaseUrl(false) + "/control",
                             {{"endpoint", "version"}, {"status", "503"}, {"uses", "1"}});
        EXPECT_EQ(code, allowed ? 200 : 404);
        const FormFieldMap version{{"type", "5"}, {"versionType", "4"}};
        EXPECT_EQ(manager.PostForm(reply, sim.BaseUrl(false) + "/version", version),
                  allowed ? 503 : 200);
        EXPECT_EQ(manager.PostForm(reply, sim.BaseUrl(false) + "/version", version), 200);
    }
}

// Runs the program to its end and returns its exit code, or -1 when it could not be started or was
// ended by a signal. The wait has no time limit, so pass only arguments with which the program
// exits by itself.
int RunCloudsim(const std::vector<std::string>& args) {
    std::vector<std::string> copies = {CLOUDSIM_PATH};
    copies.insert(copies.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv holds bare pointers into the strings of copies, so copies must not grow or go away
    // before the spawn. The list has to end with a null pointer.
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    int status = -1;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        waitpid(child, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(EmulatorProgram, Help_succeeds_and_bad_arguments_are_refused) {
    EXPECT_EQ(RunCloudsim({"--help"}), 0);
    EXPECT_EQ(RunCloudsim({}), 2);                             // no data folder
    // From here on the data folder is given, so exit code 2 cannot come from its absence and must
    // come from the arguments after it.
    EXPECT_EQ(RunCloudsim({"--data", "/tmp", "--bogus"}), 2);  // unknown option
    EXPECT_EQ(RunCloudsim({"--data", "/tmp", "--fault", "version:nonsense"}), 2);
    EXPECT_EQ(RunCloudsim({"--data", "/tmp", "--cert", "only.pem"}), 2);
    EXPECT_EQ(RunCloudsim({"--data", "/tmp", "--link-mbit", "fast"}), 2);
    EXPECT_EQ(RunCloudsim({"--data", "/tmp", "--link-mbit", "-5"}), 2);
    // DICOMweb credentials come from files only, the user name never alone
    EXPECT_EQ(RunCloudsim({"--data", "/tmp", "--dicomweb-user", "archive"}), 2);
    EXPECT_EQ(RunCloudsim({"--data", "/tmp", "--dicomweb-token-file", "/nonexistent/token"}), 2);
    EXPECT_EQ(RunCloudsim({"--data", "/tmp", "--dicomweb-prefix", "dicom-web"}), 2);
    EXPECT_EQ(RunCloudsim({"--data", "/tmp", "--fault", "stow:failparts=1,bogus"}), 2);
}

// The shared uplink: bodies queue behind each other, an idle link saves up no credit.
TEST(EmulatorLink, Bodies_share_one_uplink_at_its_rate) {
    using std::chrono::milliseconds;
    const cloudsim::LinkPacer::TimePoint t0{std::chrono::seconds(100)};
    cloudsim::LinkPacer link(1000000);  // 1 MB/s: 1000 bytes take 1 ms
    struct Step {
        int arrivesMs;
        std::uint64_t bytes;
        int passedMs;
    };
    const Step steps[] = {
        {0, 1000000, 1000},  // alone on the link
        {10, 500000, 1500},  // arrives while the first is still on the line: queues behind it
        {20, 0, 1500},       // an empty body waits for the line too
        {5000, 2000, 5002},  // idle since 1500: starts when it arrives, nothing saved up
    };
    // One link serves the steps in turn and carries its state along. The second body starts at
    // 1000, not at 10, and needs 500000 / 1000 = 500 ms, which gives 1500.
    for (const Step& step : steps) {
        EXPECT_EQ(link.Reserve(t0 + milliseconds(step.arrivesMs), step.bytes),
                  t0 + milliseconds(step.passedMs))
            << "arriving at " << step.arrivesMs << " ms";
    }
    cloudsim::LinkPacer unlimited(0);
    // Rate 0 stands for no limit: 1 GiB has passed the moment it arrives.
    EXPECT_EQ(unlimited.Reserve(t0, 1u << 30), t0);
}

}  // namespace
}  // namespace tavrinel
