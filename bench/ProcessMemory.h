#pragma once

// This process's memory figures from /proc/self/status, for the benchmarks' memory goals.

#include <fstream>
#include <string>

// A "VmRSS:" or "VmHWM:" line of /proc/self/status in KiB; -1 when it cannot be read.
inline long OwnStatusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
    }
    return -1;
}

// The peak resident memory (VmHWM) starts again from the current size.
inline void ResetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}
