#include "tavrinel/intake/manager/IntakeLoopManager.h"

#include <algorithm>
#include <boost/make_shared.hpp>

namespace tavrinel {

void RunEvent::Set() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_set = true;
    }
    m_changed.notify_all();
}

void RunEvent::Reset() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_set = false;
}

bool RunEvent::IsSet() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_set;
}

void RunEvent::Wait(const std::function<bool()>& wake) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait(lock, [&] { return m_set || (wake && wake()); });
}

// The empty lock is needed because the wake condition can change outside it. A waiter that has
// just found its condition false holds the lock until it sleeps, so the notification cannot fall
// in between and be lost.
void RunEvent::Wake() {
    { std::lock_guard<std::mutex> lock(m_lock); }
    m_changed.notify_all();
}

IntakeLoopManager::IntakeLoopManager(Clock& clock, IntakeLoopIds ids, Step gather, Step mayWork,
                                     Step workWaiting, std::shared_ptr<WakeSignal> workArrived)
    : m_clock(clock),
      m_ids(ids),
      m_gather(std::move(gather)),
      m_mayWork(std::move(mayWork)),
      m_workWaiting(std::move(workWaiting)),
      m_workArrived(workArrived ? std::move(workArrived) : std::make_shared<WakeSignal>()) {}

IntakeLoopManager::~IntakeLoopManager() {
    // First, because a start message handled after the join would create a new cycle thread.
    Stop();  // the control thread
    EndCycleThread();
}

// True means the message was queued; the control thread handles it later.
bool IntakeLoopManager::PostStart(IntakeControlMessage::WorkCallback work) {
    return queue.Push_back(
               boost::make_shared<IntakeControlMessage>(m_ids.start, std::move(work))) == 0;
}

bool IntakeLoopManager::PostPause() {
    return queue.Push_back(boost::make_shared<IntakeControlMessage>(m_ids.pause)) == 0;
}

bool IntakeLoopManager::PostEnd() {
    return queue.Push_back(boost::make_shared<IntakeControlMessage>(m_ids.end)) == 0;
}

int IntakeLoopManager::Dojob(Cmessagebase& message) {
    const int id = message.msgId;
    if (id == m_ids.start) {
        auto* start = dynamic_cast<IntakeControlMessage*>(&message);
        if (start == nullptr || !start->work) return 0;
        // Only the first start stores its callback, before the thread that reads it exists. A
        // later start just resumes the loop, and its callback is ignored.
        if (!m_cycleThread.joinable()) {
            m_stop.store(false);
            m_work = start->work;
            m_cycleThread = std::thread([this] { Cycle(); });
        }
        m_run.Set();
    } else if (id == m_ids.pause) {
        m_run.Reset();
    } else if (id == m_ids.end) {
        EndCycleThread();
        {
            // Set after the cycle thread was joined, and under the lock, so that WaitEnded neither
            // returns early nor misses the notification.
            std::lock_guard<std::mutex> lock(m_endedLock);
            m_ended.store(true);
        }
        m_endedChanged.notify_all();
        return 1;  // ends the control thread
    }
    return 0;
}

void IntakeLoopManager::WaitEnded() {
    std::unique_lock<std::mutex> lock(m_endedLock);
    m_endedChanged.wait(lock, [this] { return m_ended.load(); });
}

void IntakeLoopManager::EndCycleThread() {
    m_run.Set();
    m_stop.store(true);
    m_run.Wake();
    m_workArrived->Wake();
    if (m_cycleThread.joinable()) m_cycleThread.join();
}

bool IntakeLoopManager::PauseUnlessStopped(std::uint32_t milliseconds) {
    // At least one slice: a loop held back by mayWork must not spin while work waits.
    while (milliseconds > 0 && !m_stop.load()) {
        const std::uint32_t slice = std::min(milliseconds, kSleepSliceMs);
        // A wake that is not for work waiting now (a source switched off, the steady pace) ends
        // the slice early but takes nothing off the pause but the time it slept.
        const std::uint64_t start = m_clock.NowMs();
        const bool woken = m_clock.SleepMsUnlessWoken(slice, *m_workArrived);
        const std::uint64_t slept = m_clock.NowMs() - start;
        milliseconds -=
            woken ? static_cast<std::uint32_t>(std::min<std::uint64_t>(slept, slice)) : slice;
        if (m_workWaiting && m_workWaiting()) break;
    }
    return !m_stop.load();
}

// A loop held back by mayWork leaves its sources untouched. After a failed work step, gather runs
// again first, so it must cope with a batch left unfinished.
bool IntakeLoopManager::OneCycleStep() {
    if (m_mayWork && !m_mayWork()) return false;
    if (!m_gather()) return false;
    return m_work();
}

void IntakeLoopManager::Cycle() {
    if (m_stop.load()) return;
    m_run.Wait([this] { return m_stop.load(); });
    while (!m_stop.load()) {
        if (!m_run.IsSet()) {
            m_run.Wait([this] { return m_stop.load(); });
            continue;
        }
        // One batch: a paused loop takes none.
        bool worked = false;
        // A pause takes effect between steps: a batch in work is finished, then the outer loop
        // waits for the run event.
        while (!worked && m_run.IsSet()) {
            worked = OneCycleStep();
            if (!worked && !PauseUnlessStopped(kCyclePauseMs)) return;
        }
        if (worked) {
            ++m_batches;
            if (!PauseUnlessStopped(kCyclePauseMs)) return;
        }
    }
}

}  // namespace tavrinel
