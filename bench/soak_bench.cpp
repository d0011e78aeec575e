// Soak run of the headless agent, run by hand (not part of ./test.sh): the Release TavrinelEx
// uploads N DICOM files of about 64 KiB from its watched folder to the cloud emulator over
// loopback with maxTaskCount workers. Prints the agent's resident memory after the first 300
// files and at the end, and files per second against the scheduler's bound (maxTaskCount files
// per 3-second scheduler tick, and one round of them per two ticks).
//
//   soak_bench [--files 3000] [--tasks 16]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "BenchRatio.h"
#include "e2e/AgentHarness.h"

namespace {

using namespace std::chrono_literals;
using tavrinel::testing::AgentSandbox;
using tavrinel::testing::ChildProcess;
using tavrinel::testing::ResidentKiB;
namespace fs = std::filesystem;

int ArgOr(int argc, char** argv, const std::string& name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (argv[i] == name) return std::atoi(argv[i + 1]);
    }
    return fallback;
}

double Seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

}  // namespace

int main(int argc, char** argv) {
    PrintMachine();
    const int files = ArgOr(argc, argv, "--files", 3000);
    const int tasks = ArgOr(argc, argv, "--tasks", 16);
    constexpr int kImagesPerSeries = 50;
    constexpr int kFirstMark = 300;
    if (files < kFirstMark || files % (2 * kImagesPerSeries) != 0) {
        std::fprintf(stderr, "soak_bench: --files must be a multiple of 100, at least 300\n");
        return 64;
    }

    AgentSandbox sandbox;
    if (!sandbox.CloudStarted()) return 1;
    sandbox.SetConfig("Login", "isAutoOpenApp", "0");
    sandbox.SetConfig("SysConfig", "isWatchDirectory", "1");
    sandbox.SetConfig("SysConfig", "WatchDirPathOne", sandbox.WatchDir().string());
    sandbox.SetConfig("SysConfig", "isDicomFileTransfer", "0");
    sandbox.SetConfig("SysConfig", "maxTaskCount", std::to_string(tasks));
    sandbox.SetConfig("SysConfig", "dicomImagePath", (sandbox.Root() / "images/").string());
    if (sandbox.SaveLogin().exitCode != 0) return 1;

    // 181 x 181 16-bit pixels: about 64 KiB a file.
    const fs::path staged = sandbox.Root() / "staged";
    ChildProcess maker({std::string(TAVRINEL_BIN_DIR) + "/makestudies", "--out", staged.string(),
                        "--studies", std::to_string(files / (2 * kImagesPerSeries)), "--series",
                        "2", "--images", std::to_string(kImagesPerSeries), "--size", "181"},
                       {}, {}, sandbox.Root() / "make.out", sandbox.Root() / "make.err");
    if (maker.Wait(600s) != 0) return 1;

    auto agent = sandbox.Start({"--headless"});
    if (!tavrinel::testing::WaitFor(
            [&] { return agent->Stderr().find("collecting and uploading") != std::string::npos; },
            30s)) {
        std::fprintf(stderr, "soak_bench: the agent did not start: %s\n", agent->Stderr().c_str());
        return 1;
    }
    const long startKiB = ResidentKiB(agent->Pid());
    const auto start = std::chrono::steady_clock::now();
    for (const auto& entry : fs::directory_iterator(staged)) {
        fs::rename(entry.path(), sandbox.WatchDir() / entry.path().filename());
    }

    long firstMarkKiB = 0;
    long peakKiB = 0;
    double firstMarkSeconds = 0;
    std::size_t arrived = 0;
    while (agent->Running() && arrived < static_cast<std::size_t>(files) &&
           Seconds(start) < 3 * 3600) {
        std::this_thread::sleep_for(500ms);
        arrived = sandbox.Cloud().Files().size();
        peakKiB = std::max(peakKiB, ResidentKiB(agent->Pid()));
        if (firstMarkKiB == 0 && arrived >= static_cast<std::size_t>(kFirstMark)) {
            firstMarkKiB = ResidentKiB(agent->Pid());
            firstMarkSeconds = Seconds(start);
        }
    }
    const double seconds = Seconds(start);
    const long endKiB = ResidentKiB(agent->Pid());

    std::map<std::string, int> copies;
    for (const auto& file : sandbox.Cloud().Files()) ++copies[file.fileName];
    int duplicates = 0;
    for (const auto& [name, count] : copies) duplicates += count > 1 ? 1 : 0;

    agent->Signal(SIGTERM);
    const auto exitCode = agent->Wait(60s);

    const double rate = static_cast<double>(arrived) / seconds;
    // A result is handled at a tick and its slot refilled at the next: one round per two ticks.
    const double bound = tasks / 3.0;
    const double roundBound = tasks / 6.0;
    std::printf("files %zu of %d in %.0f s (first %d in %.0f s); duplicates %d; exit %d\n", arrived,
                files, seconds, kFirstMark, firstMarkSeconds, duplicates, exitCode.value_or(-1));
    std::printf(
        "files per second %.2f; scheduler bound %.2f (%d per 3 s tick), ratio %.2f; one "
        "round per two ticks %.2f, ratio %.2f\n",
        rate, bound, tasks, rate / bound, roundBound, rate / roundBound);
    std::printf(
        "resident memory: start %.1f MiB, after %d files %.1f MiB, end %.1f MiB, peak %.1f "
        "MiB; growth %.1f MiB (goal under 20)\n",
        startKiB / 1024.0, kFirstMark, firstMarkKiB / 1024.0, endKiB / 1024.0, peakKiB / 1024.0,
        (endKiB - firstMarkKiB) / 1024.0);
    return arrived == static_cast<std::size_t>(files) && duplicates == 0 ? 0 : 1;
}
