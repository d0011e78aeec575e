/*
 * Passes settings and timer steps on to a fixed set of folder watchers, which share one extension
 * filter but each have their own queue. Starting and stopping go through the watchers one by one,
 * and a watcher that is not started is passed over when serving or stopping. WatchTimer is
 * independent of them: it runs whatever callback it is given on its own thread until stopped.
 */
#include "tavrinel/intake/watch/DirectoryWatchSet.h"

#include <algorithm>
#include <utility>

namespace tavrinel {

DirectoryWatchSet::DirectoryWatchSet(AppLog& log, Clock& clock,
                                     const NotifierFactory& makeNotifier) {
    for (int number = 1; number <= kWatcherCount; ++number) {
        m_watchers[Index(number)] = std::make_unique<DirectoryWatcher>(
            number, log, clock, m_filter, m_queues[Index(number)], makeNotifier());
    }
}

bool DirectoryWatchSet::StartDirectoryWatches(const WatchFolderSettings& settings) {
    // Set before the early return, so the filter has the configured extensions even when watching
    // is switched off.
    m_filter.SetFileNameExtension(settings.FileNameExtension);
    if (!settings.isWatchDirectory) return false;
    const std::string* folders[kWatcherCount] = {
        &settings.WatchDirPathOne, &settings.WatchDirPathTwo, &settings.WatchDirPathThr};
    bool any = false;
    for (int number = 1; number <= kWatcherCount; ++number) {
        // The call comes first and its result is only noted, so one refused folder does not keep
        // the later ones from starting.
        if (Watcher(number).StartDirectoryWatch(*folders[Index(number)])) any = true;
    }
    return any;
}

void DirectoryWatchSet::SetStateDirectory(const std::string& directory) {
    for (int number = 1; number <= kWatcherCount; ++number) {
        Watcher(number).SetStateFile(directory + "/watch" + std::to_string(number) + ".mark");
    }
}

void DirectoryWatchSet::SetUnmarkedStart(std::int64_t fileTimeNs) {
    for (int number = 1; number <= kWatcherCount; ++number) {
        Watcher(number).SetUnmarkedStart(fileTimeNs);
    }
}

void DirectoryWatchSet::SetFileNameExtension(const std::string& fileNameExtension) {
    m_filter.SetFileNameExtension(fileNameExtension);
}

void DirectoryWatchSet::ServeStartedWatchers() {
    for (auto& watcher : m_watchers) {
        if (watcher->IsStarted()) watcher->ServeWatcher();
    }
}

void DirectoryWatchSet::StopStartedWatchers() {
    for (auto& watcher : m_watchers) {
        if (watcher->IsStarted()) watcher->StopDirectoryWatch();
    }
}

WatchTimer::WatchTimer(Clock& clock, std::function<void()> step, std::uint32_t intervalMs)
    : m_clock(clock), m_step(std::move(step)), m_intervalMs(intervalMs) {}

WatchTimer::~WatchTimer() {
    Stop();
}

void WatchTimer::Start() {
    // Assigning to a thread that is still joinable ends the program, so an earlier run is joined
    // first; only then may the flag be cleared.
    Stop();
    m_stop = false;
    m_thread = std::thread([this] { Run(); });
}

void WatchTimer::Stop() {
    m_stop = true;
    // Waits for a step in progress to finish. The step itself must not call this, as a thread
    // cannot join itself.
    if (m_thread.joinable()) m_thread.join();
}

void WatchTimer::Run() {
    std::uint64_t due = m_clock.NowMs() + m_intervalMs;
    while (!m_stop) {
        const std::uint64_t now = m_clock.NowMs();
        if (now < due) {
            m_clock.SleepMs(
                static_cast<std::uint32_t>(std::min<std::uint64_t>(due - now, kSliceMs)));
            continue;
        }
        m_step();
        due += m_intervalMs;
        // With a 2500 interval, a step due at 2500 that ends at 3000 leaves the next at 5000, so
        // short steps cause no drift. If it ends at 9000, due moves from 5000 to 9000: one step
        // runs at once and the next is due at 11500.
        if (due <= m_clock.NowMs()) due = m_clock.NowMs();  // overran: one step at once
    }
}

}  // namespace tavrinel
