/*
 * Checks three kinds of object from the library by driving them with real threads: a re-entrant
 * lock, a thread that runs one body per start, and a worker that repeats an action with a pause
 * between passes. Small subclasses override the virtual hooks and count the calls in atomics, so a
 * test can read the counts while the worker still runs. Tests avoid guessing at timing: they hold
 * a body at a gate, poll a counter, or replace the worker's clock and sleep. Each stop joins the
 * thread, so exact totals and plain members are read only after it.
 */
#include "halvane/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ThreadTestSupport.h"

namespace {

using halvane_test::Gate;
using halvane_test::WaitUntil;

// --- CRTMutex ---------------------------------------------------------------------------------

TEST(CRTMutex, Operations_on_an_uninitialised_lock_fail_and_do_nothing) {
    struct Case {
        const char* name;
        bool initialiseFirst;
        bool uninitialiseAfter;
        int lockResult;
        int unlockResult;
        // Expected answer of Isinit after the setup steps: 1 only while the lock is initialised,
        // so an uninitialised lock must look the same as one that never was.
        int isInit;
    };
    const Case cases[] = {
        {"never initialised", false, false, -1, -1, 0},
        {"initialised", true, false, 0, 0, 1},
        {"initialised then uninitialised", true, true, -1, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRTMutex mutex;
        if (c.initialiseFirst) {
            EXPECT_EQ(mutex.Initialize(), 0);
        }
        if (c.uninitialiseAfter) {
            EXPECT_EQ(mutex.Uninitialize(), 0);
        }
        EXPECT_EQ(mutex.Isinit(), c.isInit);
        EXPECT_EQ(mutex.Lock(), c.lockResult);
        EXPECT_EQ(mutex.Unlock(), c.unlockResult);
        // Runs in all three cases, even where the lock is already uninitialised, because a
        // repeated Uninitialize is harmless and still returns 0.
        mutex.Uninitialize();
    }
}

TEST(CRTMutex, Initialize_twice_fails_and_uninitialize_always_succeeds) {
    CRTMutex mutex;
    EXPECT_EQ(mutex.Uninitialize(), 0);
    EXPECT_EQ(mutex.Initialize(), 0);
    // The refused second call must leave the lock as it was: Isinit still answers 1 on the next
    // line, and one Uninitialize is enough to allow a new Initialize.
    EXPECT_EQ(mutex.Initialize(), -1);
    EXPECT_EQ(mutex.Isinit(), 1);
    EXPECT_EQ(mutex.Uninitialize(), 0);
    EXPECT_EQ(mutex.Uninitialize(), 0);
    EXPECT_EQ(mutex.Initialize(), 0);  // usable again
    EXPECT_EQ(mutex.Lock(), 0);
    EXPECT_EQ(mutex.Unlock(), 0);
    mutex.Uninitialize();
}

TEST(CRTMutex, Owner_may_lock_again_and_others_are_excluded) {
    CRTMutex mutex;
    ASSERT_EQ(mutex.Initialize(), 0);
    ASSERT_EQ(mutex.Lock(), 0);
    ASSERT_EQ(mutex.Lock(), 0);  // re-entrant: would hang here otherwise

    // Atomic because this thread reads it while the other may still be running. The other thread
    // can set it only between its own Lock and Unlock, so seeing true means it got the lock.
    std::atomic<bool> otherHasIt{false};
    std::thread other([&] {
        mutex.Lock();
        otherHasIt = true;
        mutex.Unlock();
    });
    // Two locks were taken, so this release takes the hold count from 2 to 1. The check that
    // follows cannot fail by bad timing, since the other thread stays shut out however the two are
    // scheduled.
    mutex.Unlock();
    // Still held once by this thread.
    EXPECT_FALSE(otherHasIt.load());
    // The count reaches 0 here and the other thread can enter. The join has to come after this
    // line, or both threads would wait for each other.
    mutex.Unlock();
    other.join();
    EXPECT_TRUE(otherHasIt.load());

    // Unsynchronised increments stay exact only under mutual exclusion.
    long counter = 0;
    // Four workers with 20000 increments each must give 80000. The counter is deliberately not
    // atomic, so a lock that let two workers in together could lose updates and fall short.
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                mutex.Lock();
                ++counter;
                mutex.Unlock();
            }
        });
    }
    // All workers must be joined before the counter is read and before the lock is uninitialised,
    // because until then they still use both.
    for (auto& w : workers) w.join();
    EXPECT_EQ(counter, 80000);
    mutex.Uninitialize();
}

// --- CRunThread -------------------------------------------------------------------------------

// Body that runs until released, counting its runs.
class GatedThread : public CRunThread {
public:
    using CRunThread::CRunThread;
    // The body blocks here between the two counters. Stop waits for the body, so a test must open
    // the gate or grant a permit before or during Stop, or Stop never returns.
    Gate gate;
    std::atomic<int> runs{0};
    // Raised after the gate, so runs minus finished is the number of bodies still held inside.
    std::atomic<int> finished{0};

protected:
    void ThreadFunc() override {
        ++runs;
        gate.Pass();
        ++finished;
    }
};

TEST(CRunThread, Names_default_to_unkown_thread_and_can_be_replaced) {
    CRunThread unnamed;
    EXPECT_EQ(unnamed.getThreadName(), "unkown thread");
    CRunThread named("uploader");
    EXPECT_EQ(named.getThreadName(), "uploader");
    named.setThreadName("heartbeat");
    EXPECT_EQ(named.getThreadName(), "heartbeat");
    EXPECT_EQ(unnamed.threadid(), 0u);
}

// What blocks a second start is the held handle, not a running body. The id stays non-zero after
// the body has returned, and only Stop gives the handle up and sets the id back to 0.
TEST(CRunThread, Second_start_fails_while_a_handle_is_held_even_after_the_body_returned) {
    GatedThread thread;
    thread.gate.OpenForGood();
    ASSERT_EQ(thread.Start(), CRunThread::THREAD_START_SUC);
    // Makes sure the body has got past its last counter, so that the refused start below cannot be
    // put down to a body still at work.
    ASSERT_TRUE(WaitUntil([&] { return thread.finished.load() == 1; }));
    EXPECT_EQ(thread.Start(), CRunThread::THREAD_START_FAIL);
    EXPECT_NE(thread.threadid(), 0u);

    thread.Stop();
    EXPECT_EQ(thread.threadid(), 0u);
    EXPECT_EQ(thread.Start(), CRunThread::THREAD_START_SUC);  // restart after Stop
    thread.Stop();
    EXPECT_EQ(thread.runs.load(), 2);
}

TEST(CRunThread, Stop_without_a_thread_returns_at_once) {
    GatedThread thread;
    thread.Stop();
    thread.Stop();
    EXPECT_EQ(thread.runs.load(), 0);
    EXPECT_EQ(thread.threadid(), 0u);
}

// The ids are compared while both bodies are held at their gates and both handles are open. After
// a thread has been joined, the system may give its id to a new one.
TEST(CRunThread, Held_threads_have_distinct_nonzero_ids) {
    GatedThread first;
    GatedThread second;
    ASSERT_EQ(first.Start(), 1);
    ASSERT_EQ(second.Start(), 1);
    EXPECT_NE(first.threadid(), 0u);
    EXPECT_NE(second.threadid(), 0u);
    EXPECT_NE(first.threadid(), second.threadid());
    first.gate.OpenForGood();
    second.gate.OpenForGood();
    first.Stop();
    second.Stop();
}

TEST(CRunThread, Stop_from_another_thread_waits_for_the_running_body) {
    GatedThread thread;
    ASSERT_EQ(thread.Start(), 1);
    // Without this wait the stopper could run before the body had reached the gate, and the test
    // would no longer show Stop waiting on a body that is under way.
    ASSERT_TRUE(thread.gate.WaitForWaiters(1));

    std::atomic<bool> stopReturned{false};
    // A plain int is enough: the stopper writes it and this thread reads it only after joining the
    // stopper. The start value -1 cannot be mistaken for a real count.
    int finishedWhenStopReturned = -1;
    std::thread stopper([&] {
        thread.Stop();
        finishedWhenStopReturned = thread.finished.load();
        stopReturned = true;
    });
    EXPECT_FALSE(stopReturned.load());
    // One permit lets exactly one waiter through. The body then raises its finished count and
    // returns, which lets Stop come back, so the stopper must read 1.
    thread.gate.Grant();
    stopper.join();
    EXPECT_EQ(finishedWhenStopReturned, 1);
    EXPECT_EQ(thread.threadid(), 0u);
}

TEST(CRunThread, Destructor_waits_for_a_held_thread) {
    std::atomic<int> finished{0};
    {
        class Counting : public CRunThread {
        public:
            explicit Counting(std::atomic<int>& done) : done_(done) {}
            ~Counting() override { Stop(); }  // the owner waits before its members go

        protected:
            void ThreadFunc() override { ++done_; }

        private:
            // Refers to a counter outside the block, so the result can still be read once the
            // thread object is gone.
            std::atomic<int>& done_;
        } thread(finished);
        ASSERT_EQ(thread.Start(), 1);
    }
    EXPECT_EQ(finished.load(), 1);
}

// A plain thread runs its body even when Stop follows at once, so both counts must equal the
// number of rounds. The general worker differs: an early Stop may keep its hooks from running.
TEST(CRunThread, Start_then_stop_at_once_many_times_runs_each_body_once) {
    GatedThread thread;
    thread.gate.OpenForGood();
    constexpr int kRounds = 300;
    for (int i = 0; i < kRounds; ++i) {
        ASSERT_EQ(thread.Start(), 1) << i;
        thread.Stop();
    }
    EXPECT_EQ(thread.runs.load(), kRounds);
    EXPECT_EQ(thread.finished.load(), kRounds);
}

// --- GeneralThread ----------------------------------------------------------------------------

// Records every hook; the test sets what the hooks answer.
class RecordingWorker : public GeneralThread {
public:
    explicit RecordingWorker(const std::string& name = "", unsigned interval = 1)
        : GeneralThread(name, interval) {}
    // Stop has to run here and not only in a base destructor: by then the overridden hooks and the
    // counters they touch would already be gone while the thread could still call them.
    ~RecordingWorker() override { Stop(); }

    std::atomic<bool> initializeResult{true};
    std::atomic<bool> threadInitResult{true};
    // With 3, calls 1 to 3 answer true and call 4 answers false. The call count carries on over
    // restarts, so the limit covers the worker's whole life and not one start.
    std::atomic<int> actionsBeforeFalse{-1};  // -1: the action always answers true

    std::atomic<int> initializeCalls{0};
    std::atomic<int> threadInitCalls{0};
    std::atomic<int> actionCalls{0};
    std::atomic<int> timerCalls{0};
    std::atomic<int> threadDestroyCalls{0};
    std::atomic<int> destroyAfterFailedStart{0};
    std::atomic<int> destroyAfterStop{0};

    // The plain thread start, to hold a handle while the worker is not started.
    int StartPlainThread() { return CRunThread::Start(); }
    void StopPlainThread() { CRunThread::Stop(); }

protected:
    bool initialize() override {
        ++initializeCalls;
        return initializeResult;
    }
    bool threadInit() override {
        ++threadInitCalls;
        return threadInitResult;
    }
    bool threadAction() override {
        const int call = ++actionCalls;
        const int limit = actionsBeforeFalse;
        return limit < 0 || call <= limit;
    }
    void onTimer(unsigned long) override { ++timerCalls; }
    void threadDestroy() override { ++threadDestroyCalls; }
    void destroy(bool afterFailedStart) override {
        // The conditional yields the chosen counter itself and not a copy, so the increment lands
        // on the right one. The flag tells a start that failed after initialize from an ordinary
        // stop.
        ++(afterFailedStart ? destroyAfterFailedStart : destroyAfterStop);
    }
};

TEST(GeneralThread, Start_on_a_started_worker_fails_with_the_name_and_is_started) {
    const std::pair<std::string, std::string> cases[] = {
        {"Heart", "Heart is started"},
        {"", " is started"},
    };
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        RecordingWorker worker(name);
        EXPECT_EQ(worker.getLastErrMsg(), "");
        ASSERT_EQ(worker.Start(), 1);
        EXPECT_TRUE(worker.isStarted());
        EXPECT_EQ(worker.Start(), 0);
        EXPECT_EQ(worker.getLastErrMsg(), message);
        EXPECT_EQ(worker.initializeCalls.load(), 1);  // refused before initialize
        worker.Stop();
        EXPECT_FALSE(worker.isStarted());
        EXPECT_EQ(worker.destroyAfterStop.load(), 1);
        EXPECT_EQ(worker.destroyAfterFailedStart.load(), 0);
        // A Stop before the worker's first look at `started` runs no hook at all.
        EXPECT_EQ(worker.threadDestroyCalls.load(), worker.threadInitCalls.load());
    }
}

// A refusal by initialize comes before any thread is created, so there is nothing to destroy and
// no message is written. The earlier text staying in place shows this, as neither Stop nor the
// refused start clears it.
TEST(GeneralThread, Refused_initialize_cancels_the_start_quietly) {
    RecordingWorker worker("Heart");
    ASSERT_EQ(worker.Start(), 1);
    worker.Start();  // leaves " is started" behind
    worker.Stop();

    worker.initializeResult = false;
    EXPECT_EQ(worker.Start(), 0);
    EXPECT_FALSE(worker.isStarted());
    EXPECT_EQ(worker.getLastErrMsg(), "Heart is started");
    EXPECT_EQ(worker.destroyAfterFailedStart.load(), 0);
    EXPECT_EQ(worker.destroyAfterStop.load(), 1);
    EXPECT_EQ(worker.threadid(), 0u);
}

// Start passes its own started check and initialize, then fails on the handle that is already
// held. It must undo the initialize through destroy(true) and leave the worker not started. The
// message joins name and text with no space between.
TEST(GeneralThread, Held_handle_makes_start_fail_with_start_fail_and_destroy_true) {
    RecordingWorker worker("Heart");
    // A plain thread start leaves a handle while the worker is not started; its body returns
    // at once because `started` is false.
    ASSERT_EQ(worker.StartPlainThread(), 1);
    EXPECT_EQ(worker.Start(), 0);
    EXPECT_EQ(worker.getLastErrMsg(), "Heartstart fail");
    EXPECT_FALSE(worker.isStarted());
    EXPECT_EQ(worker.destroyAfterFailedStart.load(), 1);
    worker.StopPlainThread();  // GeneralThread::Stop leaves it: the worker was never started
    EXPECT_EQ(worker.threadInitCalls.load(), 0);
    EXPECT_EQ(worker.actionCalls.load(), 0);
    EXPECT_EQ(worker.threadid(), 0u);
}

// The end of the loop does not reset the started state; only Stop does, and it also makes the one
// destroy(false) call. A new start is therefore refused even though the thread's work is over.
TEST(GeneralThread, Worker_ending_by_itself_stays_started_until_stop) {
    struct Case {
        const char* name;
        bool threadInitResult;
        int actionsBeforeFalse;
        int threadDestroyCalls;
        int timerCalls;
    };
    // The timer runs once after each action that answers true, so three good passes give 3 ticks
    // and the failing fourth gives none. If threadInit refuses, the action, the timer and
    // threadDestroy are all skipped.
    const Case cases[] = {
        {"action false at once", true, 0, 1, 0},
        {"action false after three passes", true, 3, 1, 3},
        {"threadInit false", false, -1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingWorker worker("W");
        worker.threadInitResult = c.threadInitResult;
        worker.actionsBeforeFalse = c.actionsBeforeFalse;
        ASSERT_EQ(worker.Start(), 1);
        // Waits for the last hook each case will reach. Where threadInit refuses, threadDestroy
        // never comes, so waiting for it would only run into the deadline.
        ASSERT_TRUE(WaitUntil([&] {
            return c.threadInitResult ? worker.threadDestroyCalls.load() == 1
                                      : worker.threadInitCalls.load() == 1;
        }));
        EXPECT_TRUE(worker.isStarted());
        EXPECT_EQ(worker.Start(), 0);
        EXPECT_EQ(worker.getLastErrMsg(), "W is started");

        worker.Stop();
        EXPECT_FALSE(worker.isStarted());
        EXPECT_EQ(worker.threadDestroyCalls.load(), c.threadDestroyCalls);
        EXPECT_EQ(worker.timerCalls.load(), c.timerCalls);
        EXPECT_EQ(worker.destroyAfterStop.load(), 1);
        EXPECT_EQ(worker.destroyAfterFailedStart.load(), 0);
    }
}

TEST(GeneralThread, Stop_on_an_idle_worker_does_nothing) {
    RecordingWorker worker;
    worker.Stop();
    EXPECT_EQ(worker.destroyAfterStop.load(), 0);
    EXPECT_FALSE(worker.isStarted());
}

// A worker on a fake clock: each action and each pause advances it by scripted amounts.
class ScriptedClockWorker : public GeneralThread {
public:
    ScriptedClockWorker(unsigned interval, std::vector<unsigned> actionMs,
                        std::vector<unsigned> pauseMs)
        : GeneralThread("scripted", interval),
          actionMs_(std::move(actionMs)),
          pauseMs_(std::move(pauseMs)) {
        // Both functions are set before any start, so the worker never sees the real clock or a
        // real sleep. They capture this object, which is why the destructor must stop the thread
        // before the members go.
        setClockFunction([this] { return now_.load(); });
        setSleepFunction([this](unsigned ms) {
            sleepsAsked_.push_back(ms);
            const size_t pass = sleepsAsked_.size() - 1;
            // The clock moves by the scripted amount, which may differ from the pause asked for.
            // Once the script runs out, it moves by exactly what was asked.
            now_ += pass < pauseMs_.size() ? pauseMs_[pass] : ms;
        });
    }
    ~ScriptedClockWorker() override { Stop(); }

    std::vector<unsigned long> ticks;  // written by the worker, read after Stop
    std::vector<unsigned> sleepsAsked_;
    std::atomic<bool> done{false};

protected:
    bool threadAction() override {
        // Ends the worker when the script is used up. The action answers false, so this pass gets
        // no tick and no pause, and threadDestroy then sets the done flag.
        if (pass_ >= actionMs_.size()) return false;
        now_ += actionMs_[pass_++];
        return true;
    }
    void onTimer(unsigned long elapsed) override { ticks.push_back(elapsed); }
    void threadDestroy() override { done = true; }

private:
    std::atomic<std::uint64_t> now_{1000};
    std::vector<unsigned> actionMs_;
    std::vector<unsigned> pauseMs_;
    size_t pass_ = 0;
};

TEST(GeneralThread, OnTimer_gets_the_measured_pause_plus_the_action_or_ten) {
    struct Case {
        const char* name;
        unsigned interval;
        std::vector<unsigned> actionMs;
        std::vector<unsigned> pauseMs;  // how far the clock moves during each pause
        std::vector<unsigned long> ticks;
    };
    // Each tick is the previous pause as measured plus the current action, with 10 in place of an
    // action that took 0. In the third case that gives 0+10=10, 50+5=55, 63+10=73 and 70+30=100.
    // In the last case the pauses measure 0, so the interval of 40 is carried instead: 3, then
    // 40+10=50, then 40+2=42.
    const Case cases[] = {
        {"first pass gets only the action", 50, {7}, {50}, {7}},
        {"action under one clock step counts 10", 50, {0}, {50}, {10}},
        {"measured pause carried into next tick",
         50,
         {0, 5, 0, 30},
         {50, 63, 70, 50},
         {10, 55, 73, 100}},
        {"clock standing still in the pause carries the interval",
         40,
         {3, 0, 2},
         {0, 0, 40},
         {3, 50, 42}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedClockWorker worker(c.interval, c.actionMs, c.pauseMs);
        ASSERT_EQ(worker.Start(), 1);
        // An earlier Stop could cut the script short and leave ticks missing.
        ASSERT_TRUE(WaitUntil([&] { return worker.done.load(); }));
        worker.Stop();
        EXPECT_EQ(worker.ticks, c.ticks);
        // Expects one pause per scripted action, each asking for the full interval: time spent in
        // the action is not taken off the next pause.
        EXPECT_EQ(worker.sleepsAsked_, std::vector<unsigned>(c.actionMs.size(), c.interval));
    }
}

// Stop may come before the worker has looked at its started state, so the number of action or
// threadInit calls is not fixed. What must hold is one destroy(false) per round and no handle left
// over.
TEST(GeneralThread, Start_then_stop_at_once_many_times_pairs_every_start_with_one_destroy) {
    RecordingWorker worker("race", 0);
    constexpr int kRounds = 200;
    for (int i = 0; i < kRounds; ++i) {
        ASSERT_EQ(worker.Start(), 1) << i;
        worker.Stop();
        ASSERT_FALSE(worker.isStarted());
    }
    EXPECT_EQ(worker.destroyAfterStop.load(), kRounds);
    EXPECT_EQ(worker.threadid(), 0u);
}

TEST(GeneralThread, Stop_from_another_thread_while_the_body_runs) {
    RecordingWorker worker("race", 1);
    constexpr int kRounds = 50;
    for (int i = 0; i < kRounds; ++i) {
        // The counter is never reset, so each round compares with its own starting value. Waiting
        // for a new action proves that threadInit has passed, which is why threadDestroy must have
        // run exactly once more after Stop.
        const int actionsBefore = worker.actionCalls.load();
        ASSERT_EQ(worker.Start(), 1);
        ASSERT_TRUE(WaitUntil([&] { return worker.actionCalls.load() > actionsBefore; }));
        std::thread stopper([&] { worker.Stop(); });
        stopper.join();
        ASSERT_FALSE(worker.isStarted());
        ASSERT_EQ(worker.threadDestroyCalls.load(), i + 1);
    }
    EXPECT_EQ(worker.destroyAfterStop.load(), kRounds);
}

TEST(GeneralThread, Concurrent_start_and_stop_neither_deadlock_nor_lose_a_destroy) {
    RecordingWorker worker("race", 0);
    constexpr int kRounds = 200;
    int started = 0;
    for (int i = 0; i < kRounds; ++i) {
        // Both threads spin on this flag until released together, which makes their calls overlap
        // more often than starting them one after the other would.
        std::atomic<bool> go{false};
        int result = 0;
        std::thread starter([&] {
            while (!go) std::this_thread::yield();
            result = worker.Start();
        });
        std::thread stopper([&] {
            while (!go) std::this_thread::yield();
            worker.Stop();
        });
        go = true;
        starter.join();
        stopper.join();
        // Adds 1 for a successful start. Every round begins with an idle worker, so the start must
        // succeed whether the rival Stop comes before or after it, and the sum must reach the
        // number of rounds.
        started += result;
        worker.Stop();  // whichever came first, the worker is idle afterwards
        ASSERT_FALSE(worker.isStarted());
        ASSERT_EQ(worker.threadid(), 0u);
    }
    EXPECT_EQ(started, kRounds);
    // Each successful start is matched by one destroy(false), made either by the rival Stop or by
    // the one at the end of the round, but never by both.
    EXPECT_EQ(worker.destroyAfterStop.load(), started);
    EXPECT_EQ(worker.destroyAfterFailedStart.load(), 0);
}

}  // namespace
