#pragma once

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace halvane_test {

// Polls a condition until it holds or the deadline passes; returns whether it held.
template <class Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

inline long CurrentThreadTid() {
    return syscall(SYS_gettid);
}

// Whether the kernel reports the thread as blocked (state S). A test uses it to know that a
// thread has reached a wait inside the code under test that gives no other sign, such as the
// join inside Stop. Reads without allocating so it never contends with the thread it watches.
inline bool IsThreadBlocked(long tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%ld/stat", tid);
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0) return false;
    char text[512];
    const ssize_t length = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (length <= 0) return false;
    text[length] = '\0';
    const char* afterName = std::strrchr(text, ')');
    return afterName != nullptr && afterName[1] == ' ' && afterName[2] == 'S';
}

// Waits until the thread has stayed blocked over several looks in a row.
inline bool WaitUntilBlocked(long tid, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    int blockedLooks = 0;
    return WaitUntil(
        [&] {
            blockedLooks = IsThreadBlocked(tid) ? blockedLooks + 1 : 0;
            return blockedLooks >= 20;
        },
        limit);
}

// A gate a worker waits at until the test lets it through, a number of times or for good.
class Gate {
public:
    void Pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_ || permits_ > 0; });
        if (!open_) --permits_;
        --waiting_;
        ++passed_;
        changed_.notify_all();
    }
    void Grant(int count = 1) {
        std::lock_guard<std::mutex> lock(mutex_);
        permits_ += count;
        changed_.notify_all();
    }
    void OpenForGood() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Waits until `count` callers wait at the gate; false after the deadline.
    bool WaitForWaiters(int count, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return waiting_ >= count; });
    }
    bool WaitForPassed(int count, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return passed_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int permits_ = 0;
    int waiting_ = 0;
    int passed_ = 0;
    bool open_ = false;
};

}  // namespace halvane_test
