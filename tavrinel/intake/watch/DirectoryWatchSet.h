#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "tavrinel/base/AppLog.h"
#include "tavrinel/intake/watch/DirectoryWatcher.h"
#include "tavrinel/intake/watch/WatchIntakeQueue.h"
#include "tavrinel/intake/watch/WatchedFileFilter.h"
#include "tavrinel/platform/Clock.h"
#include "tavrinel/platform/FolderChangeNotifier.h"

namespace tavrinel {

// The settings the watches read (keys of config.ini).
struct WatchFolderSettings {
    bool isWatchDirectory = false;
    std::string WatchDirPathOne;
    std::string WatchDirPathTwo;
    std::string WatchDirPathThr;
    std::string FileNameExtension = ".dcm;.DCM;.dic;.DIC";
};

// The three folder watchers (numbers 1, 2, 3) with their intake queues and the shared
// extension list. Made once when the program starts; the local intake loop empties the queues.
class DirectoryWatchSet {
public:
    using NotifierFactory = std::function<std::unique_ptr<FolderChangeNotifier>()>;
    static constexpr int kWatcherCount = 3;

    DirectoryWatchSet(AppLog& log, Clock& clock,
                      const NotifierFactory& makeNotifier = MakeFolderChangeNotifier);

    // With isWatchDirectory set, starts one watch per configured folder (each refusal is
    // logged by its watcher); returns whether any started.
    bool StartDirectoryWatches(const WatchFolderSettings& settings);
    // Where each watch keeps its progress mark across runs ("watch1.mark" .. "watch3.mark");
    // set before the watches start.
    void SetStateDirectory(const std::string& directory);
    // Where the watches without a stored mark begin (DirectoryWatcher::SetUnmarkedStart).
    void SetUnmarkedStart(std::int64_t fileTimeNs);
    // After a settings change: the new extension list applies to the next filter step.
    void SetFileNameExtension(const std::string& fileNameExtension);
    // The timer step: ServeWatcher for every started watcher, in number order.
    void ServeStartedWatchers();
    // Stops every started watcher.
    void StopStartedWatchers();

    // number 1..3
    DirectoryWatcher& Watcher(int number) { return *m_watchers.at(Index(number)); }
    WatchIntakeQueue& IntakeQueue(int number) { return m_queues.at(Index(number)); }
    bool IsStarted(int number) { return Watcher(number).IsStarted(); }

private:
    static std::size_t Index(int number) { return static_cast<std::size_t>(number - 1); }

    WatchedFileFilter m_filter;
    std::array<WatchIntakeQueue, kWatcherCount> m_queues;
    std::array<std::unique_ptr<DirectoryWatcher>, kWatcherCount> m_watchers;
};

// Milliseconds between two timer steps of the watches.
inline constexpr std::uint32_t kWatchTimerIntervalMs = 2500;

// Runs a step every interval on its own thread, like a window timer: a step that overruns
// the interval is followed by one step at once, never by a burst of missed ones. Stops within
// one sleep slice.
class WatchTimer {
public:
    WatchTimer(Clock& clock, std::function<void()> step,
               std::uint32_t intervalMs = kWatchTimerIntervalMs);
    ~WatchTimer();
    WatchTimer(const WatchTimer&) = delete;
    WatchTimer& operator=(const WatchTimer&) = delete;

    // (Re)starts the timer; the first step comes one interval from now.
    void Start();
    void Stop();
    bool IsRunning() const { return m_thread.joinable(); }

    // Milliseconds per sleep while waiting for the next step (the stop latency).
    static constexpr std::uint32_t kSliceMs = 100;

private:
    void Run();

    Clock& m_clock;
    std::function<void()> m_step;
    const std::uint32_t m_intervalMs;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace tavrinel
