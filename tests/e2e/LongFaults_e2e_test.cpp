// The server's long outages at full length, against the real TavrinelEx: a server that stops
// answering for 90 s, then an emulator that is stopped for 60 s and started again. The agent
// keeps running with bounded memory, logs each file's trouble at most once, and afterwards every
// file is on the emulator once with its MD5 and marked uploaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "HeadlessHelpers.h"

namespace tavrinel::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Waits `length` while the agent runs; the most memory it held meanwhile, or -1 when it ended.
long RideOut(ChildProcess& agent, std::chrono::seconds length) {
    long peak = 0;
    const auto end = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < end) {
        if (!agent.Running()) return -1;
        peak = std::max(peak, ResidentKiB(agent.Pid()));
        std::this_thread::sleep_for(1s);
    }
    return peak;
}

TEST_F(HeadlessAgent, A_server_silent_for_90_s_and_a_cloud_stopped_for_60_s_only_delay_the_files) {
    // A small allocator quarantine when sanitized, so resident memory shows what the agent keeps.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    sandbox.extraEnvironment["ASAN_OPTIONS"] =
        std::string(sanitizer ? sanitizer : "") + ":quarantine_size_mb=8";
    auto agent = StartAgent();
    ASSERT_TRUE(agent->Running());
    std::vector<fs::path> all =
        DropIntoWatch(sandbox, MakeStudies(sandbox.Root() / "warm", 1, 1, 10, "warm"));
    ASSERT_TRUE(WaitFor([&] { return AllArrived(sandbox.Cloud(), all); }, 60s))
        << ReadFile(sandbox.LogFile());
    const long baseline = ResidentKiB(agent->Pid());
    ASSERT_GT(baseline, 0);

    // The server takes requests in and never answers; files keep arriving meanwhile.
    sandbox.Cloud().SetSilent(true);
    const auto silent =
        DropIntoWatch(sandbox, MakeStudies(sandbox.Root() / "silent", 2, 2, 5, "silent"));
    all.insert(all.end(), silent.begin(), silent.end());
    const long peakSilent = RideOut(*agent, 90s);
    ASSERT_GE(peakSilent, 0) << agent->Stderr();
    sandbox.Cloud().SetSilent(false);
    const auto spoke = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitFor([&] { return AllArrived(sandbox.Cloud(), all); }, 120s))
        << ReadFile(sandbox.LogFile());

    // The server is gone for a minute and comes back without its sessions.
    const std::chrono::duration<double> afterSilence = std::chrono::steady_clock::now() - spoke;
    sandbox.StopCloud();
    const auto stopped =
        DropIntoWatch(sandbox, MakeStudies(sandbox.Root() / "stopped", 1, 2, 5, "stopped"));
    all.insert(all.end(), stopped.begin(), stopped.end());
    const long peakStopped = RideOut(*agent, 60s);
    ASSERT_GE(peakStopped, 0) << agent->Stderr();
    ASSERT_TRUE(sandbox.RestartCloud());
    const auto restarted = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitFor(
        [&] { return Stored(sandbox.Cloud(), sandbox.EarlierFiles()).count.size() == all.size(); },
        180s))
        << ReadFile(sandbox.LogFile());
    const std::chrono::duration<double> afterRestart = std::chrono::steady_clock::now() - restarted;
    ExpectEachOnceWithItsMd5(sandbox.Cloud(), all, sandbox.EarlierFiles());

    const long grown = std::max({peakSilent, peakStopped, ResidentKiB(agent->Pid())}) - baseline;
    EXPECT_LT(grown, 32 * 1024) << "KiB more than after the first files";
    EXPECT_EQ(LogCount(sandbox, "Logged in again; uploads go on with the new session"), 1u)
        << "a silent server is not a lost session";
    for (const auto& file : all) {
        EXPECT_LE(LogCount(sandbox, "'" + file.string() + "' id Failed"), 1u) << file;
    }
    agent->Signal(SIGTERM);
    EXPECT_EQ(agent->Wait(60s), 0) << agent->Stderr();
    EXPECT_EQ(CountRows(sandbox.ConfigDir() / "buffer.db",
                        "select count(*) from FilesInfo where UploadFlag = '1'"),
              static_cast<int>(all.size()));
    std::printf(
        "all files arrived %.1f s after the silence, %.1f s after the restart; resident "
        "memory after the first files %ld KiB, most during the faults %ld KiB\n",
        afterSilence.count(), afterRestart.count(), baseline, baseline + grown);
}

}  // namespace
}  // namespace tavrinel::testing
