#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace tavrinel {

// Tells a queue that stopped moving from one that is busy or waiting for its server: files
// wait, the server answers, and nothing went up for kStallMs. Each stall is reported once,
// until something moves again. Used on the scheduler's thread only.
class UploadQueueWatchdog {
public:
    static constexpr std::uint64_t kStallMs = 600000;

    enum class Event { None, Stalled, MovingAgain };

    // A block or a file was accepted.
    Event NoteProgress(std::uint64_t nowMs);
    // At every scheduler step. Time without an answer from the server does not count: that is
    // an outage, not a stall.
    Event Check(std::uint64_t nowMs, bool filesWaiting, bool serverAnswers);

private:
    std::uint64_t m_quietSinceMs = 0;
    bool m_watching = false;  // files wait and the server answers
    bool m_stalled = false;
};

// The last stall, as the windows show it.
struct UploadStallReport {
    std::uint64_t number = 0;  // 0 while none was seen; one more with every stall
    std::string oldestFile;
    std::size_t waitingFiles = 0;
};

// Posted to by the scheduler; any thread may read it.
class UploadStallBoard {
public:
    void Post(const std::string& oldestFile, std::size_t waitingFiles);
    UploadStallReport Last() const;

private:
    mutable std::mutex m_mutex;
    UploadStallReport m_last;
};

}  // namespace tavrinel
