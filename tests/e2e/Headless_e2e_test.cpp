// The headless agent's whole pipeline: the real TavrinelEx as a child process, a watched folder
// and the receiver's buffer database as sources, the cloud emulator over loopback.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "HeadlessHelpers.h"
#include "ordwell/DBManagerEx.h"
#include "support/NotifyListener.h"

namespace tavrinel::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST_F(HeadlessAgent, Uploads_watched_and_received_files_and_stops_in_order_on_SIGTERM) {
    // Files the receiver stored before the agent starts, recorded in its buffer database.
    sandbox.SetConfig("SysConfig", "isDicomFileTransfer", "1");
    const auto received = MakeStudies(sandbox.Root() / "received", 1, 1, 3, "scp");
    {
        DBManagerEx buffer;
        ASSERT_TRUE(buffer.open((sandbox.ConfigDir() / DBManagerEx::kFileName).string()));
        for (const auto& file : received) {
            ASSERT_TRUE(buffer.InsertSCPFileInfo(file.string(), "2026-01-01 10:00:00"));
        }
    }
    auto agent = StartAgent();
    ASSERT_TRUE(agent->Running());
    EXPECT_EQ(sandbox.ConfigValue("Login", "isExitApp"), "0");

    const auto staged = MakeStudies(sandbox.Root() / "staged", 2, 1, 3, "watch");
    std::vector<fs::path> watched;
    for (const auto& file : staged) {
        watched.push_back(sandbox.WatchDir() / file.filename());
        fs::copy_file(file, watched.back());
    }
    std::vector<fs::path> all = watched;
    all.insert(all.end(), received.begin(), received.end());
    EXPECT_TRUE(WaitFor([&] { return AllArrived(sandbox.Cloud(), all); }, 60s))
        << ReadFile(sandbox.LogFile());
    ExpectEachOnceWithItsMd5(sandbox.Cloud(), all);
    // The operator's record: each of the three studies once the agent recorded its last file
    // (the stop empties the study model first), and every file.
    const auto completedStudies = [&] {
        const std::string log = ReadFile(sandbox.LogFile());
        std::size_t studies = 0;
        for (auto at = log.find("' uploaded: 3 files\n"); at != std::string::npos;
             at = log.find("' uploaded: 3 files\n", at + 1)) {
            ++studies;
        }
        return studies;
    };
    EXPECT_TRUE(WaitFor([&] { return completedStudies() == 3; }, 30s))
        << ReadFile(sandbox.LogFile());
    const std::string log = ReadFile(sandbox.LogFile());
    for (const auto& file : all) {
        EXPECT_NE(log.find("Upload file '" + file.string() + "' uploaded"), std::string::npos)
            << file << "\n"
            << log;
    }

    agent->Signal(SIGTERM);
    EXPECT_EQ(agent->Wait(30s), 0) << agent->Stderr();
    EXPECT_NE(agent->Stderr().find("SIGTERM received; stopping"), std::string::npos);
    EXPECT_EQ(sandbox.ConfigValue("Login", "isExitApp"), "1");
}

TEST_F(HeadlessAgent, A_login_server_that_is_down_at_start_is_waited_for_then_files_upload) {
    cloudsim::Fault down;
    down.httpStatus = 503;
    down.uses = 1;
    sandbox.Cloud().SetFault("webLogin", down);
    auto agent = StartAgent();  // after the first wait of 5 s
    ASSERT_TRUE(agent->Running());
    EXPECT_NE(agent->Stderr().find("Login attempt 1 failed (web login: the server answered HTTP "
                                   "503); trying again in 5 s"),
              std::string::npos)
        << agent->Stderr();
    EXPECT_NE(ReadFile(sandbox.LogFile()).find("Login succeeded at attempt 2"), std::string::npos);

    const auto staged = MakeStudies(sandbox.Root() / "staged", 1, 1, 2, "late");
    std::vector<fs::path> watched;
    for (const auto& file : staged) {
        watched.push_back(sandbox.WatchDir() / file.filename());
        fs::copy_file(file, watched.back());
    }
    // A damaged file beside them: the toolkit's complaint goes to the log, naming it.
    const fs::path damaged = sandbox.WatchDir() / "damaged.dcm";
    fs::copy_file(staged.front(), sandbox.Root() / "damaged.part");
    fs::resize_file(sandbox.Root() / "damaged.part", fs::file_size(staged.front()) / 2);
    fs::rename(sandbox.Root() / "damaged.part", damaged);
    EXPECT_TRUE(WaitFor([&] { return AllArrived(sandbox.Cloud(), watched); }, 60s))
        << ReadFile(sandbox.LogFile());
    EXPECT_TRUE(WaitFor(
        [&] {
            return ReadFile(sandbox.LogFile()).find("(file " + damaged.string() + ")") !=
                   std::string::npos;
        },
        30s))
        << ReadFile(sandbox.LogFile());
    agent->Signal(SIGTERM);
    EXPECT_EQ(agent->Wait(30s), 0) << agent->Stderr();
    EXPECT_EQ(agent->Stderr().find("DcmElement"), std::string::npos) << agent->Stderr();
}

// A workstation that boots during an outage: the files copied into the watched folder while
// the agent waits for its login server (its first run: no progress mark yet) go once it is in.
TEST_F(HeadlessAgent, Files_that_arrive_while_the_login_server_is_down_at_boot_are_uploaded) {
    cloudsim::Fault down;
    down.httpStatus = 503;
    sandbox.Cloud().SetFault("webLogin", down);
    auto agent = sandbox.Start({"--headless"});
    ASSERT_TRUE(WaitFor(
        [&] { return agent->Stderr().find("Login attempt 1 failed") != std::string::npos; }, 30s))
        << agent->Stderr();
    const std::vector<fs::path> during =
        DropIntoWatch(sandbox, MakeStudies(sandbox.Root() / "during", 1, 1, 5, "boot"));
    sandbox.Cloud().ClearFaults();
    EXPECT_TRUE(WaitFor([&] { return AllArrived(sandbox.Cloud(), during); }, 90s))
        << ReadFile(sandbox.LogFile()) << agent->Stderr();
    ExpectEachOnceWithItsMd5(sandbox.Cloud(), during);
    agent->Signal(SIGTERM);
    EXPECT_EQ(agent->Wait(30s), 0) << agent->Stderr();
}

// The same instance again, in the next run, under another name: the study database knows it,
// although that study is no longer in memory (uploaded in the earlier run).
TEST_F(HeadlessAgent, An_instance_uploaded_in_an_earlier_run_is_not_sent_again) {
    auto agent = StartAgent();
    const std::vector<fs::path> first =
        DropIntoWatch(sandbox, MakeStudies(sandbox.Root() / "first", 1, 1, 2, "twice"));
    ASSERT_TRUE(WaitFor(
        [&] {
            return AllArrived(sandbox.Cloud(), first) &&
                   CountRows(sandbox.ConfigDir() / "buffer.db",
                             "select count(*) from FilesInfo where UploadFlag = '1'") == 2;
        },
        60s))
        << ReadFile(sandbox.LogFile());
    agent->Signal(SIGTERM);
    ASSERT_EQ(agent->Wait(30s), 0) << agent->Stderr();

    agent = StartAgent();
    const fs::path again = sandbox.WatchDir() / "again-other-name.dcm";
    fs::copy_file(first.front(), sandbox.Root() / "again.part");
    fs::rename(sandbox.Root() / "again.part", again);
    const std::vector<fs::path> fresh =
        DropIntoWatch(sandbox, MakeStudies(sandbox.Root() / "fresh", 1, 1, 1, "fresh"));
    EXPECT_TRUE(WaitFor([&] { return AllArrived(sandbox.Cloud(), fresh); }, 60s));
    EXPECT_TRUE(WaitFor(
        [&] {
            return LogCount(sandbox, "Skipped " + again.string() +
                                         ": the same instance was taken already") == 1;
        },
        30s))
        << ReadFile(sandbox.LogFile());
    ExpectEachOnceWithItsMd5(sandbox.Cloud(), first);
    EXPECT_EQ(Stored(sandbox.Cloud(), {}).count.count(again.filename().string()), 0u);
    agent->Signal(SIGTERM);
    EXPECT_EQ(agent->Wait(30s), 0) << agent->Stderr();
}

// Twenty orderly stops at random moments while a corpus uploads (every fifth instance also in
// a second copy under another name, as a collection with two encodings of one instance holds),
// files arriving across the runs, then a run to the end: each instance once on the cloud.
TEST_P(PacedHeadlessAgent, Twenty_orderly_stops_while_uploading_send_each_instance_once) {
    sandbox.SetConfig("SysConfig", "maxTaskCount", "8");
    const std::vector<fs::path> staged = MakeStudies(sandbox.Root() / "staged", 3, 2, 10, "stops");
    std::vector<fs::path> corpus = staged;
    std::map<std::string, std::string> copyOf;  // the second name of an instance -> the first
    for (std::size_t i = 0; i < staged.size(); i += 5) {
        const fs::path copy = staged[i].parent_path() / ("copy-" + staged[i].filename().string());
        fs::copy_file(staged[i], copy);
        corpus.push_back(copy);
        copyOf[copy.filename().string()] = staged[i].filename().string();
    }
    std::shuffle(corpus.begin(), corpus.end(), std::mt19937(20261214));
    // Every block takes a while, so that stops find uploads on their way.
    cloudsim::Fault slow;
    slow.delayMs = 300;
    sandbox.Cloud().SetFault("fileUpload", slow);

    std::mt19937 random(1214);
    std::uniform_int_distribution<int> moment(1000, 5000);
    std::size_t dropped = 0;
    const auto dropSome = [&](std::size_t count) {
        std::vector<fs::path> some;
        for (; count > 0 && dropped < corpus.size(); --count) some.push_back(corpus[dropped++]);
        DropIntoWatch(sandbox, some);
    };
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        auto agent = StartAgent();
        dropSome(4);
        // The moment of the stop is what this test varies, not a wait for something.
        std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
        agent->Signal(SIGTERM);
        ASSERT_EQ(agent->Wait(60s), 0) << agent->Stderr();
    }
    sandbox.Cloud().ClearFaults();
    auto agent = StartAgent();
    dropSome(corpus.size());
    const auto instancesStored = [&] {
        const CloudFiles stored = Stored(sandbox.Cloud());
        for (const fs::path& file : staged) {
            int count = stored.count.count(file.filename().string())
                            ? stored.count.at(file.filename().string())
                            : 0;
            const std::string copy = "copy-" + file.filename().string();
            if (copyOf.count(copy) && stored.count.count(copy)) count += stored.count.at(copy);
            if (count != 1) return false;
        }
        return true;
    };
    EXPECT_TRUE(WaitFor(instancesStored, 120s)) << ReadFile(sandbox.LogFile());
    for (const auto& [name, count] : Stored(sandbox.Cloud()).count) {
        EXPECT_EQ(count, 1) << name << " sent again";
    }
    agent->Signal(SIGTERM);
    EXPECT_EQ(agent->Wait(60s), 0) << agent->Stderr();
}

TEST_P(PacedHeadlessAgent, Killed_while_uploading_100_files_then_restarted_uploads_each_once) {
    sandbox.SetConfig("SysConfig", "maxTaskCount", "16");
    const auto staged = MakeStudies(sandbox.Root() / "staged", 5, 2, 10, "crash");
    ASSERT_EQ(staged.size(), 100u);
    const fs::path database = sandbox.ConfigDir() / "buffer.db";
    const char* const recorded = "select count(*) from FilesInfo";
    const char* const uploaded = "select count(*) from FilesInfo where UploadFlag = 1";

    // Each block waits a second, so even the fast pace is still uploading when every file has
    // been recorded, however quick the machine.
    cloudsim::Fault slow;
    slow.delayMs = 1000;
    sandbox.Cloud().SetFault("fileUpload", slow);
    auto agent = StartAgent();
    ASSERT_TRUE(agent->Running());
    std::vector<fs::path> watched;
    for (const auto& file : staged) {
        watched.push_back(sandbox.WatchDir() / file.filename());
        fs::copy_file(file, watched.back());
    }
    // Every file is recorded and some are uploaded. Then every block request hangs and is
    // refused, so no file can be finished any more while the workers sit in the middle of their
    // blocks; the agent records what was finished before.
    ASSERT_TRUE(WaitFor(
        [&] {
            return CountRows(database, recorded) == 100 && sandbox.Cloud().Files().size() >= 10;
        },
        60s))
        << ReadFile(sandbox.LogFile());
    cloudsim::Fault hang;
    hang.delayMs = 2000;
    hang.httpStatus = 503;
    sandbox.Cloud().SetFault("fileUpload", hang);
    // Settled: the uploads recorded equal the files on the cloud, and stay so over more than
    // one period of the upload timer.
    std::size_t settled = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::size_t onCloud = sandbox.Cloud().Files().size();
            if (CountRows(database, uploaded) != static_cast<int>(onCloud)) {
                settled = 0;
                return false;
            }
            if (settled != onCloud) {
                settled = onCloud;
                std::this_thread::sleep_for(3500ms);
                return false;
            }
            return true;
        },
        30s))
        << CountRows(database, uploaded) << " recorded as uploaded, "
        << sandbox.Cloud().Files().size() << " on the cloud";
    EXPECT_LT(sandbox.Cloud().Files().size(), 100u);
    agent->Signal(SIGKILL);
    ASSERT_EQ(agent->Wait(10s), 128 + SIGKILL);

    // What the killed agent left behind.
    EXPECT_EQ(sandbox.ConfigValue("Login", "isExitApp"), "0");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        std::string verdict;
        sqlite3_exec(
            db, "PRAGMA integrity_check",
            [](void* into, int, char** values, char**) {
                *static_cast<std::string*>(into) += values[0] ? values[0] : "";
                return 0;
            },
            &verdict, nullptr);
        sqlite3_close(db);
        EXPECT_EQ(verdict, "ok");
    }

    sandbox.Cloud().ClearFaults();
    auto again = StartAgent();
    ASSERT_TRUE(again->Running());
    EXPECT_TRUE(WaitFor(
        [&] {
            return AllArrived(sandbox.Cloud(), watched) && CountRows(database, uploaded) == 100;
        },
        60s))
        << ReadFile(sandbox.LogFile());
    ExpectEachOnceWithItsMd5(sandbox.Cloud(), watched);
    again->Signal(SIGTERM);
    EXPECT_EQ(again->Wait(30s), 0);
    EXPECT_EQ(sandbox.ConfigValue("Login", "isExitApp"), "1");
}

INSTANTIATE_TEST_SUITE_P(BothPaces, PacedHeadlessAgent, ::testing::Values(0, 1), PaceName);

TEST_F(HeadlessAgent, A_second_instance_refuses_while_the_first_keeps_running) {
    auto first = StartAgent();
    ASSERT_TRUE(first->Running());
    const auto second = sandbox.Run({"--headless"});
    EXPECT_EQ(second.exitCode, 4);
    EXPECT_NE(second.err.find("The application is already running !"), std::string::npos);
    EXPECT_TRUE(first->Running());
    first->Signal(SIGINT);
    EXPECT_EQ(first->Wait(30s), 0);
    EXPECT_EQ(sandbox.ConfigValue("Login", "isExitApp"), "1");
}

TEST_F(HeadlessAgent, A_study_database_that_cannot_be_opened_ends_with_1_and_the_box_text) {
    // A folder where the database file belongs.
    fs::create_directories(sandbox.ConfigDir() / "buffer.db" / "x");
    const auto outcome = sandbox.Run({"--headless"});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_NE(outcome.err.find("Error-Prompt: Open DataBase Failed !"), std::string::npos)
        << outcome.err;
    EXPECT_NE(ReadFile(sandbox.LogFile()).find("[Error]: Open DataBase Failed !"),
              std::string::npos);
    EXPECT_EQ(sandbox.Cloud().Requests("webLogin").size(), 1u);  // only the --save-login one
}

TEST_F(HeadlessAgent, A_password_changed_on_the_server_ends_with_2_and_the_login_message) {
    sandbox.Cloud().AddUser(AgentSandbox::kUser, "a-new-password");
    const auto outcome = sandbox.Run({"--headless"});
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_NE(outcome.err.find("Login failure: ERROR Incorrect username or password or userType !"),
              std::string::npos)
        << outcome.err;
    EXPECT_TRUE(sandbox.Cloud().Requests("fileNameMap").empty());
}

TEST_F(HeadlessAgent, Without_DefaultInfo_the_four_addresses_are_emptied_and_the_login_fails) {
    sandbox.RemoveDefaultInfo();
    const auto outcome = sandbox.Run({"--headless"});
    EXPECT_EQ(outcome.exitCode, 2);
    for (const char* key : {"WebLoginURL", "RegisterURL", "RetrievalPWDURL", "VersionManageURL"}) {
        EXPECT_EQ(sandbox.ConfigValue("SysConfig", key), "") << key;
    }
    EXPECT_EQ(sandbox.Cloud().Requests("webLogin").size(), 1u);  // only the --save-login one
}

// One agent through the server's faults, one after the other: each fault is set, a small
// study is dropped into the watched folder, and once the fault has cleared every file of it is
// on the emulator once with its MD5, while the agent keeps running.
TEST_F(HeadlessAgent, Every_server_fault_clears_and_each_file_arrives_once) {
    auto agent = StartAgent();
    ASSERT_TRUE(agent->Running());
    auto fault = [](auto change) {
        cloudsim::Fault f;
        f.uses = 3;
        change(f);
        return f;
    };
    // Each round puts a fault on the mapping and one on the blocks at the same time.
    struct Case {
        const char* name;
        cloudsim::Fault mapping;
        cloudsim::Fault block;
    };
    const Case cases[] = {
        {"500 on mapping, 503 on blocks", fault([](auto& f) { f.httpStatus = 500; }),
         fault([](auto& f) { f.httpStatus = 503; })},
        {"503 on mapping, 500 on blocks", fault([](auto& f) { f.httpStatus = 503; }),
         fault([](auto& f) { f.httpStatus = 500; })},
        {"replies that are not JSON", fault([](auto& f) {
             f.replaceBody = true;
             f.body = "<html>busy</html>";
         }),
         fault([](auto& f) {
             f.replaceBody = true;
             f.body = "{";
         })},
        {"connection reset in the middle of a block", fault([](auto& f) { f.uses = 0; }),
         fault([](auto& f) { f.resetRequest = true; })},
    };
    std::vector<fs::path> all;
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.mapping.uses != 0) sandbox.Cloud().SetFault("fileNameMap", c.mapping);
        sandbox.Cloud().SetFault("fileUpload", c.block);
        const auto watched =
            DropIntoWatch(sandbox, MakeStudies(sandbox.Root() / ("staged" + std::to_string(round)),
                                               1, 1, 3, "fault" + std::to_string(round)));
        ++round;
        EXPECT_TRUE(WaitFor([&] { return AllArrived(sandbox.Cloud(), watched); }, 60s))
            << ReadFile(sandbox.LogFile());
        ASSERT_TRUE(agent->Running());
        sandbox.Cloud().ClearFaults();
        all.insert(all.end(), watched.begin(), watched.end());
    }

    // The server forgets every session: the agent logs in again and goes on.
    const std::size_t loginsBefore = sandbox.Cloud().Requests("webLogin").size();
    sandbox.Cloud().ForgetSessions();
    const auto late =
        DropIntoWatch(sandbox, MakeStudies(sandbox.Root() / "staged-late", 1, 1, 4, "late"));
    all.insert(all.end(), late.begin(), late.end());
    EXPECT_TRUE(WaitFor([&] { return AllArrived(sandbox.Cloud(), all); }, 60s))
        << ReadFile(sandbox.LogFile());
    EXPECT_EQ(sandbox.Cloud().Requests("webLogin").size(), loginsBefore + 1);
    EXPECT_EQ(LogCount(sandbox, "logging in again with the stored login"), 1u)
        << "only the lost session, not the server's errors, asks for a new login";
    ExpectEachOnceWithItsMd5(sandbox.Cloud(), all);

    // Every file marked uploaded in the study database; none logged as given up.
    agent->Signal(SIGTERM);
    EXPECT_EQ(agent->Wait(30s), 0) << agent->Stderr();
    EXPECT_EQ(CountRows(sandbox.ConfigDir() / "buffer.db",
                        "select count(*) from FilesInfo where UploadFlag = '1'"),
              static_cast<int>(all.size()));
    const std::string log = ReadFile(sandbox.LogFile());
    EXPECT_EQ(LogCount(sandbox, "id Failed"), 0u) << log;
    EXPECT_EQ(log.find(AgentSandbox::kPassword), std::string::npos);
}

// The cloud goes down while files wait and comes back without its sessions: the files wait
// (parked, not hammering the network), then go through with a new login, each once.
TEST_F(HeadlessAgent, A_cloud_that_restarts_gets_every_file_once_after_a_new_login) {
    auto agent = StartAgent();
    ASSERT_TRUE(agent->Running());
    std::vector<fs::path> all =
        DropIntoWatch(sandbox, MakeStudies(sandbox.Root() / "before", 1, 1, 2, "before"));
    // Stopped only once the agent has its answers: a reply cut by the stop would make it send
    // a stored file again, the one repeat the protocol cannot avoid.
    ASSERT_TRUE(WaitFor(
        [&] {
            return AllArrived(sandbox.Cloud(), all) &&
                   CountRows(sandbox.ConfigDir() / "buffer.db",
                             "select count(*) from FilesInfo where UploadFlag = '1'") ==
                       static_cast<int>(all.size());
        },
        60s));

    sandbox.StopCloud();
    const auto during =
        DropIntoWatch(sandbox, MakeStudies(sandbox.Root() / "during", 1, 1, 3, "during"));
    all.insert(all.end(), during.begin(), during.end());
    // Long enough for the files to use up their retries and be parked.
    EXPECT_TRUE(WaitFor([&] { return LogCount(sandbox, "id Failed") == during.size(); }, 60s))
        << ReadFile(sandbox.LogFile());
    ASSERT_TRUE(sandbox.RestartCloud());
    const auto back = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitFor(
        [&] {
            const CloudFiles stored = Stored(sandbox.Cloud(), sandbox.EarlierFiles());
            return stored.count.size() == all.size();
        },
        90s))
        << ReadFile(sandbox.LogFile());
    // The rule (within 15 s) is tested with the scheduler's clock; this is the real figure.
    const auto through = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - back);
    std::cout << "[ recovery ] the waiting files went through " << through.count()
              << " ms after the cloud came back without its sessions\n";
    RecordProperty("ThroughAfterRestartMs", static_cast<int>(through.count()));
    ExpectEachOnceWithItsMd5(sandbox.Cloud(), all, sandbox.EarlierFiles());
    EXPECT_EQ(LogCount(sandbox, "id Failed"), during.size()) << "one line per file";
    EXPECT_EQ(LogCount(sandbox, "Logged in again; uploads go on with the new session"), 1u);
    agent->Signal(SIGTERM);
    EXPECT_EQ(agent->Wait(30s), 0) << agent->Stderr();
}

// A study database that cannot grow (a file size limit on the agent, as a full disk): the
// intake fails and is retried, the agent keeps running, and once there is room again every
// file is recorded and uploaded once.
TEST_F(HeadlessAgent, A_full_disk_for_the_study_database_only_delays_the_files) {
    auto agent = StartAgent();
    ASSERT_TRUE(agent->Running());
    const auto database = sandbox.ConfigDir() / "buffer.db";
    // No write of the agent gets through: the database, its journal, the log.
    struct rlimit full {
        0, RLIM_INFINITY
    };
    ASSERT_EQ(prlimit(agent->Pid(), RLIMIT_FSIZE, &full, nullptr), 0);

    const auto watched =
        DropIntoWatch(sandbox, MakeStudies(sandbox.Root() / "staged", 1, 1, 3, "full"));
    // Uploading needs no disk: the files reach the cloud while they cannot be recorded.
    EXPECT_TRUE(WaitFor([&] { return AllArrived(sandbox.Cloud(), watched); }, 60s));
    EXPECT_EQ(CountRows(database, "select count(*) from FilesInfo"), 0);
    ASSERT_TRUE(agent->Running());

    struct rlimit room {
        RLIM_INFINITY, RLIM_INFINITY
    };
    ASSERT_EQ(prlimit(agent->Pid(), RLIMIT_FSIZE, &room, nullptr), 0);
    EXPECT_TRUE(WaitFor(
        [&] {
            return CountRows(database, "select count(*) from FilesInfo where UploadFlag = '1'") ==
                   3;
        },
        60s))
        << ReadFile(sandbox.LogFile());
    ExpectEachOnceWithItsMd5(sandbox.Cloud(), watched);
    agent->Signal(SIGTERM);
    EXPECT_EQ(agent->Wait(30s), 0) << agent->Stderr();
}

// As systemd runs it (Type=notify, WatchdogSec=): a stand-in notification socket hears READY,
// the pings and the status line; `--status` beside the running agent tells what waits and
// what failed, and exits 1 while a file has failed.
TEST_F(HeadlessAgent, Reports_to_the_service_manager_and_its_status_command_shows_failures) {
    NotifyListener listener(sandbox.Root());
    ASSERT_TRUE(listener.bound());
    NotifyCollector heard(listener);
    sandbox.extraEnvironment["NOTIFY_SOCKET"] = listener.path();
    sandbox.extraEnvironment["WATCHDOG_USEC"] = "1000000";  // a ping every 500 ms
    auto agent = StartAgent();
    ASSERT_TRUE(agent->Running());
    auto is = [](const std::string& text) {
        return [text](const std::string& message) { return message == text; };
    };
    auto startsWith = [](const std::string& text) {
        return [text](const std::string& message) { return message.rfind(text, 0) == 0; };
    };
    EXPECT_TRUE(heard.WaitFor(is("READY=1"), 10s));
    EXPECT_TRUE(heard.WaitFor(is("WATCHDOG=1"), 10s, 3));
    EXPECT_TRUE(heard.WaitFor(is("STATUS=logging in as " + std::string(AgentSandbox::kUser)), 1s));

    auto status = [&] {
        const auto ran = sandbox.Run({"--status", "--json"});
        Json::Value json;
        Json::CharReaderBuilder builder;
        std::string errors;
        std::istringstream in(ran.out);
        EXPECT_TRUE(Json::parseFromStream(builder, in, &json, &errors)) << errors << ran.out;
        return std::make_pair(ran.exitCode.value_or(-1), json);
    };

    const auto first = DropIntoWatch(sandbox, MakeStudies(sandbox.Root() / "ok", 1, 1, 2, "ok"));
    ASSERT_TRUE(WaitFor([&] { return AllArrived(sandbox.Cloud(), first); }, 60s))
        << ReadFile(sandbox.LogFile());
    EXPECT_TRUE(heard.WaitFor(startsWith("STATUS=nothing waiting, last upload "), 30s))
        << ::testing::PrintToString(heard.Messages());
    auto [code, json] = status();
    EXPECT_EQ(code, 0) << json;
    EXPECT_EQ(json["agent"]["state"].asString(), "running");
    EXPECT_EQ(json["agent"]["pid"].asInt64(), agent->Pid());
    EXPECT_EQ(json["filesWaiting"].asInt(), 0);
    EXPECT_EQ(fs::path(json["lastUpload"]["file"].asString()).parent_path(), sandbox.WatchDir());

    // The server refuses every block: once its attempts are used up the file counts as failed
    // with the server's answer, until it goes through after the fault.
    cloudsim::Fault broken;
    broken.httpStatus = 500;
    sandbox.Cloud().SetFault("fileUpload", broken);
    const auto second = DropIntoWatch(sandbox, MakeStudies(sandbox.Root() / "bad", 1, 1, 1, "bad"));
    EXPECT_TRUE(WaitFor([&] { return status().first == 1; }, 90s)) << ReadFile(sandbox.LogFile());
    std::tie(code, json) = status();
    ASSERT_EQ(json["failed"].size(), 1u) << json;
    EXPECT_EQ(json["failed"][0]["file"].asString(), second.front().string());
    EXPECT_NE(json["failed"][0]["error"].asString().find("result = "), std::string::npos) << json;
    EXPECT_TRUE(heard.WaitFor(startsWith("STATUS=1 study, 0 files waiting, 1 failed"), 30s))
        << ::testing::PrintToString(heard.Messages());
    const auto text = sandbox.Run({"--status"});
    EXPECT_EQ(text.exitCode, 1);
    for (const std::string& line :
         {std::string("Failed:         1 file\n"), "  " + second.front().string() + "\n    "}) {
        EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
    }

    sandbox.Cloud().ClearFaults();
    EXPECT_TRUE(WaitFor([&] { return AllArrived(sandbox.Cloud(), second); }, 90s))
        << ReadFile(sandbox.LogFile());
    EXPECT_TRUE(WaitFor([&] { return status().first == 0; }, 10s));

    agent->Signal(SIGTERM);
    EXPECT_EQ(agent->Wait(30s), 0) << agent->Stderr();
    EXPECT_TRUE(heard.WaitFor(is("STOPPING=1"), 5s));
    // Stopped: the lock is free, the study database still reads.
    std::tie(code, json) = status();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(json["agent"]["state"].asString(), "stopped");
}

}  // namespace
}  // namespace tavrinel::testing
