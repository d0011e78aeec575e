// Idle cost of the traffic monitor: starts the real Brenmoor program from the same folder, lets
// it settle, then measures its processor time over a window (default 60 s) and its resident
// memory. Prints both against their goals (under 1% of one core, under 60 MiB).
//   monitor_idle_bench [seconds]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchRatio.h"
#include "support/TempDir.h"

extern char** environ;

namespace {

// utime + stime of a process, in clock ticks; -1 when it is gone.
long long CpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    // Fields after the name start at 3 (state); utime is 14 and stime 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) utime = std::stoll(field);
        if (index == 15) stime = std::stoll(field);
    }
    return utime + stime;
}

// A "VmRSS:"-style line of /proc/<pid>/status in KiB; -1 when missing.
long StatusKiB(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    PrintMachine();
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const auto folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    const std::string program = (folder / "Brenmoor").string();
    if (!std::filesystem::exists(program)) {
        std::fprintf(stderr, "no %s: build the Brenmoor target\n", program.c_str());
        return 1;
    }

    // A lock folder of its own, so a monitor already running on this desktop cannot make this
    // one stop at the second-start warning; offscreen unless a display is asked for.
    tavrinel::testing::TempDir runtime;
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    setenv("QT_QPA_PLATFORM", std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM")
                                                             : "offscreen", 1);
    std::vector<char*> args = {const_cast<char*>(program.c_str()), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, program.c_str(), nullptr, nullptr, args.data(), environ) != 0) {
        std::perror("posix_spawn");
        return 1;
    }

    std::this_thread::sleep_for(std::chrono::seconds(5));  // start-up is not idle cost
    const long long before = CpuTicks(child);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const long long after = CpuTicks(child);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long rssKiB = StatusKiB(child, "VmRSS:");
    const long peakKiB = StatusKiB(child, "VmHWM:");
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    if (before < 0 || after < 0 || rssKiB < 0) {
        std::fprintf(stderr, "Brenmoor ended during the measurement\n");
        return 1;
    }

    const double cpuSeconds = static_cast<double>(after - before) / sysconf(_SC_CLK_TCK);
    const double percent = 100.0 * cpuSeconds / elapsed;
    std::printf("Brenmoor idle over %.0f s: %.2f s of processor time = %.2f%% of one core "
                "(goal under 1%%, ratio to goal %.2f)\n",
                elapsed, cpuSeconds, percent, percent / 1.0);
    std::printf("resident memory %.1f MiB, peak %.1f MiB (goal under 60 MiB, ratio to goal %.2f)\n",
                rssKiB / 1024.0, peakKiB / 1024.0, peakKiB / 1024.0 / 60.0);
    return 0;
}
