#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "tavrinel/platform/Clock.h"

namespace tavrinel {

// The pipeline's own thread: it runs the pipeline operations handed to it and the pipeline
// timers, one at a time, as the window thread runs its messages and timers. A timer action that
// waits (the scheduler's settle wait, the pruning's recount wait) holds up only this thread,
// never a window.
//
// Time is read from the Clock, so tests drive the timers with a clock they advance, calling
// RunDue themselves without starting the thread.
class PipelineLoop {
public:
    explicit PipelineLoop(Clock& clock);
    // Stops the thread; timers and tasks not yet run are dropped.
    ~PipelineLoop();
    PipelineLoop(const PipelineLoop&) = delete;
    PipelineLoop& operator=(const PipelineLoop&) = delete;

    // Starts the thread (once). Until then Invoke runs tasks on the caller.
    void Start();
    // Ends the thread after the task or timer action it is running; waits for it.
    void Stop();
    bool IsRunning() const;

    // Runs `task` on the loop thread and waits for it to finish; runs it at once when called on
    // the loop thread or while the thread is not running. A task still waiting when the loop
    // stops is dropped, and Invoke returns without having run it.
    void Invoke(const std::function<void()>& task);
    // Hands `task` to the loop thread without waiting (run at the next RunDue without a thread).
    void Post(std::function<void()> task);

    // Timers, as a window's: setting an id that is set restarts it; the first action comes one
    // period from now. An action that overruns its period is followed by one action at once,
    // never by a burst of the missed ones. Killing a timer from within an action is allowed.
    void SetTimer(int id, std::uint32_t periodMs, std::function<void()> action);
    void KillTimer(int id);
    bool IsTimerSet(int id) const;
    std::uint32_t TimerPeriod(int id) const;  // 0 when not set
    // Runs `task` once on the loop thread `delayMs` milliseconds from now: a wait that holds up
    // nothing else on the loop. Its timer id is negative, apart from the numbered timers.
    void PostAfter(std::uint32_t delayMs, std::function<void()> task);

    // Runs the posted tasks, then every timer that is due, in id order. The loop thread calls
    // this; tests without the thread call it after advancing the clock.
    void RunDue();

    // Longest real-time nap of the idle thread before it looks at the clock again.
    static constexpr std::uint32_t kIdleSliceMs = 50;

private:
    struct Timer {
        std::uint32_t periodMs = 0;
        std::uint64_t dueMs = 0;
        std::uint64_t generation = 0;  // tells a timer set again during its action apart
        std::function<void()> action;
    };

    void Run();
    bool OnLoopThread() const;

    Clock& m_clock;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::map<int, Timer> m_timers;
    std::uint64_t m_nextGeneration = 1;
    int m_nextOneShotId = -1;
    bool m_stop = false;
    std::thread m_thread;
    std::thread::id m_threadId;
};

}  // namespace tavrinel
