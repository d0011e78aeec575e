/*
 * Runs tasks and repeating timers one at a time on a single thread. Callers add tasks to a queue
 * and timers to a map ordered by id, both under one mutex; Run alternates between RunDue, which
 * runs what is ready, and a short wait. Tasks and actions run without the mutex, so they can post,
 * set or kill timers or stop the loop themselves. Stop leaves the timers in the map, and a later
 * Start goes on with them.
 */
#include "tavrinel/core/pipeline/PipelineLoop.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <vector>

namespace tavrinel {

PipelineLoop::PipelineLoop(Clock& clock) : m_clock(clock) {}

PipelineLoop::~PipelineLoop() {
    Stop();
}

void PipelineLoop::Start() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_thread.joinable()) return;
    m_stop = false;
    m_thread = std::thread([this] { Run(); });
    m_threadId = m_thread.get_id();
}

void PipelineLoop::Stop() {
    // Moved out under the lock, so a second Stop finds nothing to join; the join is unlocked
    // because the ending loop still needs the mutex.
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_thread.joinable()) return;
        m_stop = true;
        thread = std::move(m_thread);
    }
    m_wake.notify_all();
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();  // asked from within an action: the loop ends after it
        return;
    }
    thread.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_threadId = {};
    m_tasks.clear();
}

bool PipelineLoop::IsRunning() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_thread.joinable();
}

bool PipelineLoop::OnLoopThread() const {
    return std::this_thread::get_id() == m_threadId;
}

void PipelineLoop::Invoke(const std::function<void()>& task) {
    std::future<void> finished;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_thread.joinable() && !m_stop && !OnLoopThread()) {
            // The queued task holds the last reference to the promise. If Stop clears the queue,
            // the promise dies with it and wait() below returns although the task never ran.
            auto done = std::make_shared<std::promise<void>>();
            finished = done->get_future();
            m_tasks.push_back([&task, done] {
                task();
                done->set_value();
            });
        }
    }
    if (!finished.valid()) {
        task();
        return;
    }
    m_wake.notify_all();
    finished.wait();
}

void PipelineLoop::Post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_all();
}

void PipelineLoop::SetTimer(int id, std::uint32_t periodMs, std::function<void()> action) {
    const std::uint64_t now = m_clock.NowMs();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Timer& timer = m_timers[id];
        timer.periodMs = periodMs;
        timer.dueMs = now + periodMs;
        timer.generation = m_nextGeneration++;
        timer.action = std::move(action);
    }
    m_wake.notify_all();
}

void PipelineLoop::PostAfter(std::uint32_t delayMs, std::function<void()> task) {
    int id = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        id = m_nextOneShotId--;
    }
    SetTimer(id, delayMs, [this, id, task = std::move(task)] {
        // RunDue runs a copy of this closure, so erasing the map entry here does not destroy the
        // captured task.
        KillTimer(id);
        task();
    });
}

void PipelineLoop::KillTimer(int id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_timers.erase(id);
}

bool PipelineLoop::IsTimerSet(int id) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_timers.count(id) != 0;
}

std::uint32_t PipelineLoop::TimerPeriod(int id) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_timers.find(id);
    return it == m_timers.end() ? 0 : it->second.periodMs;
}

void PipelineLoop::RunDue() {
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A task posted by one of these tasks waits for the next pass, so the timers get their
        // turn.
        tasks.swap(m_tasks);
    }
    for (auto& task : tasks) task();

    std::vector<int> ids;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& [id, timer] : m_timers) ids.push_back(id);
    }
    for (int id : ids) {
        std::function<void()> action;
        std::uint64_t generation = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop) return;
            const auto it = m_timers.find(id);
            if (it == m_timers.end() || it->second.dueMs > m_clock.NowMs()) continue;
            action = it->second.action;
            generation = it->second.generation;
        }
        action();
        const std::uint64_t now = m_clock.NowMs();
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_timers.find(id);
        // An action that set its own timer again left a new generation, whose fresh due time must
        // not be moved by another period.
        if (it == m_timers.end() || it->second.generation != generation) continue;
        Timer& timer = it->second;
        // Counting from the old due time keeps the pace: due at 3000 with a period of 3000 and
        // done at 3100, it is next due at 6000. Done at 10000, it is due at 10000.
        timer.dueMs += timer.periodMs;
        if (timer.dueMs < now) timer.dueMs = now;  // overran: once more at once, no burst
    }
}

void PipelineLoop::Run() {
    for (;;) {
        RunDue();
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_stop) return;
        if (!m_tasks.empty()) continue;
        // A timer 20 ms away gives a wait of 20 ms, one 3000 ms away gives 50. A timer set during
        // the wait is noticed when the slice ends, as the predicate below looks only for a stop or
        // a task.
        std::uint64_t waitMs = kIdleSliceMs;
        const std::uint64_t now = m_clock.NowMs();
        for (const auto& [id, timer] : m_timers) {
            waitMs = std::min<std::uint64_t>(waitMs, timer.dueMs > now ? timer.dueMs - now : 0);
        }
        if (waitMs == 0) continue;
        m_wake.wait_for(lock, std::chrono::milliseconds(waitMs),
                        [this] { return m_stop || !m_tasks.empty(); });
        if (m_stop) return;
    }
}

}  // namespace tavrinel
