#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/FileBytes.h"
#include "tavrinel/platform/Clock.h"
#include "tavrinel/platform/FileProbe.h"
#include "tavrinel/platform/FolderChangeNotifier.h"

namespace tavrinel::testing {

// A clock whose sleeps take no time: each sleep is recorded, advances the clock and runs the
// test's hook, which stands for whatever happens meanwhile.
class ScriptedClock final : public Clock {
public:
    std::uint64_t NowMs() override { return m_now.load(); }
    void SleepMs(std::uint32_t milliseconds) override {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_sleeps.push_back(milliseconds);
        }
        m_now += milliseconds;
        if (onSleep) onSleep(milliseconds);
    }
    std::vector<std::uint32_t> Sleeps() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_sleeps;
    }
    // The calendar clock: the real one until a test sets it.
    std::int64_t WallSeconds() override {
        const std::int64_t set = wall.load();
        return set != 0 ? set : Clock::WallSeconds();
    }
    std::function<void(std::uint32_t)> onSleep;
    std::atomic<std::int64_t> wall{0};

private:
    std::atomic<std::uint64_t> m_now{1000000};
    std::mutex m_lock;
    std::vector<std::uint32_t> m_sleeps;
};

// A notifier the test feeds by hand.
class ScriptedNotifier final : public FolderChangeNotifier {
public:
    bool Open(const std::string& folder) override {
        if (failOpen) return false;
        openedFolder = folder;
        m_open = true;
        return true;
    }
    bool IsOpen() const override { return m_open; }
    bool WaitForChanges(std::vector<FolderChange>& changes) override {
        changes.clear();
        std::unique_lock<std::mutex> lock(m_lock);
        m_wake.wait(lock, [this] { return !m_pending.empty() || m_interrupted || m_failed; });
        if (m_failed) return false;
        m_interrupted = false;
        changes.assign(m_pending.begin(), m_pending.end());
        m_pending.clear();
        return true;
    }
    void Interrupt() override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_interrupted = true;
        m_wake.notify_all();
    }
    void Close() override { m_open = false; }
    bool WatchesWholeTree() const override { return wholeTree; }

    void Push(FolderChangeAction action, const std::string& name, bool isFolder = false) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_pending.push_back({action, name, isFolder});
        m_wake.notify_all();
    }
    void Fail() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_failed = true;
        m_wake.notify_all();
    }

    bool failOpen = false;
    bool wholeTree = true;  // false: some folder past the watch limit
    std::string openedFolder;

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<FolderChange> m_pending;
    bool m_interrupted = false;
    bool m_failed = false;
    std::atomic<bool> m_open{false};
};

// Polls a condition until it holds or five seconds pass.
inline bool WaitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Touches a scratch file in `folder` until the file system's change time has moved past `after`
// (its clock ticks coarsely); returns that time, which no file written before this call reaches.
inline std::int64_t ChangeTimeAfter(const std::string& folder, std::int64_t after) {
    const std::string scratch = folder + "/.tick";
    std::int64_t now = 0;
    WaitUntil([&] {
        std::ofstream(scratch, std::ios::binary | std::ios::app) << "x";
        now = StampFile(scratch).changeTimeNs;
        return now > after;
    });
    std::remove(scratch.c_str());
    return now;
}

// The state file as a stopped watch leaves it.
inline void WriteWatchMark(const std::string& stateFile, std::int64_t mark,
                           const std::string& folder) {
    std::ofstream(stateFile) << mark << "\n" << folder << "\n";
}

}  // namespace tavrinel::testing
