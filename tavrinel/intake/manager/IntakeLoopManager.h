#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "halvane/MsgQueue.h"
#include "tavrinel/platform/Clock.h"

namespace tavrinel {

// A manual-reset event: stays set until reset; waiters also wake when the owner ends.
class RunEvent {
public:
    void Set();
    void Reset();
    bool IsSet() const;
    // Returns when the event is set or `wake` returns true (checked on every Set/Wake).
    void Wait(const std::function<bool()>& wake);
    // Wakes the waiters so they check their condition again.
    void Wake();

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_set = false;
};

// Message ids and names of one intake loop.
struct IntakeLoopIds {
    int start;
    int pause;
    int end;
};
inline constexpr IntakeLoopIds kLocalIntakeIds{1057, 1058, 1059};
inline constexpr IntakeLoopIds kReceiverIntakeIds{1169, 1170, 1171};

// The control message of an intake loop; a start message carries the work callback.
class IntakeControlMessage : public Cmessagebase {
public:
    using WorkCallback = std::function<bool()>;
    IntakeControlMessage(int id, WorkCallback work = {})
        : Cmessagebase(id), work(std::move(work)) {}
    WorkCallback work;
};

// The control thread of an intake loop: a message-queue thread that creates the cycle thread on
// the first start message, pauses and resumes it through the run event, and ends it.
//
// The cycle thread: wait for the run event; then, while not stopped, one cycle at a time:
// repeat { if the loop may not work now, or gather finds nothing, or the work callback
// returns false: sleep 4000 ms } until the work callback returned true; then sleep 4000 ms.
// A sleep ends early once `workWaiting` (optional) tells that new work waits; `workArrived`
// (optional; the loop has its own otherwise, woken at the end) is woken when work comes, so that
// is seen at once rather than a slice later.
class IntakeLoopManager : public CMsgQueueThread {
public:
    static constexpr std::uint32_t kCyclePauseMs = 4000;
    // Sleeps are cut into slices of this length so that an end request is seen promptly.
    static constexpr std::uint32_t kSleepSliceMs = 100;

    using Step = std::function<bool()>;

    // `gather` fills the loop's queue and tells whether there is work; `mayWork` (optional)
    // holds the loop back while it returns false; `workWaiting` (optional) cuts a pause short.
    IntakeLoopManager(Clock& clock, IntakeLoopIds ids, Step gather, Step mayWork = {},
                      Step workWaiting = {}, std::shared_ptr<WakeSignal> workArrived = nullptr);
    ~IntakeLoopManager() override;

    bool PostStart(IntakeControlMessage::WorkCallback work);
    bool PostPause();
    bool PostEnd();

    // Cycles whose work callback returned true (for tests and the status display).
    std::uint64_t BatchCount() const { return m_batches.load(); }
    bool IsRunning() const { return m_run.IsSet() && !m_stop.load(); }
    bool HasEnded() const { return m_ended.load(); }
    // Blocks until an end message was handled (the cycle thread has ended).
    void WaitEnded();

protected:
    int Dojob(Cmessagebase& message) override;

private:
    void Cycle();
    bool OneCycleStep();
    // False when the stop flag was set during the sleep; ends early when work waits.
    bool PauseUnlessStopped(std::uint32_t milliseconds);
    void EndCycleThread();

    Clock& m_clock;
    IntakeLoopIds m_ids;
    Step m_gather;
    Step m_mayWork;
    Step m_workWaiting;
    std::shared_ptr<WakeSignal> m_workArrived;
    IntakeControlMessage::WorkCallback m_work;
    RunEvent m_run;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_ended{false};
    std::mutex m_endedLock;
    std::condition_variable m_endedChanged;
    std::atomic<std::uint64_t> m_batches{0};
    std::thread m_cycleThread;
};

}  // namespace tavrinel
