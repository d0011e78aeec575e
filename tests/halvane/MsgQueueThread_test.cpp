/*
 * Drives the queue worker and the timer on real threads, mostly with their sleeps replaced or
 * gated so that order is observed instead of timed. LoggingQueueThread records what its worker
 * does, GatedTimer holds a sleep until the case grants it, and EchoThread answers on a second
 * queue. Messages enter through Push_back and reach Dojob until a quit message with id 0, a
 * nonzero answer or Stop ends the worker. These subclasses call Stop in their own destructors,
 * because the running thread uses their overrides or members.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ThreadTestSupport.h"
#include "halvane/MsgQueue.h"

namespace {

using halvane_test::CurrentThreadTid;
using halvane_test::Gate;
using halvane_test::WaitUntil;
using halvane_test::WaitUntilBlocked;
using MsgPtr = boost::shared_ptr<Cmessagebase>;

MsgPtr Msg(int id) {
    return boost::make_shared<Cmessagebase>(id);
}

// --- CMsgQueueThread --------------------------------------------------------------------------

// Logs what the worker does; Dojob answers 1 for `endingId` and waits at `jobGate` for
// `gatedId`. The sleeper is replaced so idle passes are seen, not slept.
class LoggingQueueThread : public CMsgQueueThread {
public:
    LoggingQueueThread() { InstallSleeper(); }
    explicit LoggingQueueThread(unsigned idleSleep) : CMsgQueueThread(idleSleep) {
        InstallSleeper();
    }
    // Stopping is not left to the base: once this destructor is done, log_, mutex_ and the
    // overrides are gone, while the worker could still be using them.
    ~LoggingQueueThread() override { Stop(); }

    std::vector<std::string> Log() {
        std::lock_guard<std::mutex> lock(mutex_);
        return log_;
    }
    std::vector<int> Handled() {
        std::lock_guard<std::mutex> lock(mutex_);
        return handled_;
    }
    bool LogHas(const std::string& entry) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& e : log_)
            if (e == entry) return true;
        return false;
    }

    // No message in these cases has the id -100, so neither feature is on by default. Both ids are
    // plain ints read by the worker, so set them before Start.
    int endingId = -100;
    int gatedId = -100;
    Gate jobGate;
    std::atomic<bool> bodyEnded{false};

protected:
    void ThreadFunc() override {
        CMsgQueueThread::ThreadFunc();
        // Marks the end of the base loop, not of the thread: the handle is still held until Stop.
        bodyEnded = true;
    }
    int Dojob(Cmessagebase& msg) override {
        // Recorded before the gate, so Handled also lists a job that is still waiting there, and
        // the one whose answer ends the loop.
        Append("job" + std::to_string(msg.msgId), msg.msgId);
        if (msg.msgId == gatedId) jobGate.Pass();
        return msg.msgId == endingId ? 1 : 0;
    }
    void OnAfterOneMessageLoop() override { Append("after"); }

private:
    void InstallSleeper() {
        // Records the requested time but sleeps 1 ms, so a setting of 25 is checked without
        // waiting for it and the idle loop does not spin.
        setSleepFunction([this](unsigned ms) {
            Append("sleep" + std::to_string(ms));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    }
    void Append(const std::string& entry, int handledId = 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Done before the duplicate check below, so two equal ids in a row give one log entry but
        // two handled ones. rfind at position 0 is a prefix test.
        if (entry.rfind("job", 0) == 0) handled_.push_back(handledId);
        // Idle passes repeat; one of each in a row is enough to read the order.
        if (!log_.empty() && log_.back() == entry) return;
        log_.push_back(entry);
    }

    std::mutex mutex_;
    std::vector<std::string> log_;
    std::vector<int> handled_;
};

TEST(CMsgQueueThread, Drains_a_burst_in_order_then_reports_and_idles) {
    LoggingQueueThread thread;
    // Queued before Start, so the worker finds all three waiting and the first five log entries
    // are fixed.
    for (int id : {1, 2, 3}) thread.queue.Push_back(Msg(id));
    ASSERT_EQ(thread.Start(), 1);
    ASSERT_TRUE(WaitUntil([&] { return thread.LogHas("sleep10"); }));
    thread.queue.Push_back(Msg(4));
    // Stop discards what is still queued, so job 4 must have begun before it is called.
    ASSERT_TRUE(WaitUntil([&] { return thread.LogHas("job4"); }));
    thread.Stop();
    const std::vector<std::string> log = thread.Log();
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 5),
              std::vector<std::string>({"job1", "job2", "job3", "after", "sleep10"}));
    EXPECT_EQ(thread.Handled(), std::vector<int>({1, 2, 3, 4}));
}

TEST(CMsgQueueThread, Idle_sleep_defaults_to_ten_also_when_zero_is_given) {
    struct Case {
        const char* name;
        bool useDefaultConstructor;
        unsigned argument;
        unsigned idleSleep;
    };
    // A zero argument falls back to 10 instead of a loop without a pause; 25 is taken as given.
    const Case cases[] = {
        {"default", true, 0, 10},
        {"zero", false, 0, 10},
        {"given", false, 25, 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto thread = c.useDefaultConstructor ? std::make_unique<LoggingQueueThread>()
                                              : std::make_unique<LoggingQueueThread>(c.argument);
        EXPECT_EQ(thread->GetIdleSleep(), c.idleSleep);
        ASSERT_EQ(thread->Start(), 1);
        const std::string expected = "sleep" + std::to_string(c.idleSleep);
        ASSERT_TRUE(WaitUntil([&] { return thread->LogHas(expected); }));
        thread->Stop();
    }
}

TEST(CMsgQueueThread, Ends_on_a_quit_message_or_a_nonzero_dojob_and_skips_empty_pointers) {
    struct Case {
        const char* name;
        std::vector<MsgPtr> messages;
        int endingId;
        std::vector<int> handled;
    };
    // In the first row, 3 sits behind the quit message and is left for Stop to clear. In the row
    // ending at 5, that job counts as handled although its answer ends the loop.
    const Case cases[] = {
        {"quit pushed at the back", {Msg(1), Msg(2), Msg(0), Msg(3)}, -100, {1, 2}},
        {"default message is quit",
         {Msg(1), boost::make_shared<Cmessagebase>(), Msg(2)},
         -100,
         {1}},
        {"dojob answers 1", {Msg(1), Msg(5), Msg(3)}, 5, {1, 5}},
        {"empty pointer skipped", {Msg(1), MsgPtr(), Msg(2), Msg(0)}, -100, {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoggingQueueThread thread;
        thread.endingId = c.endingId;
        for (const auto& m : c.messages) thread.queue.Push_back(m);
        ASSERT_EQ(thread.Start(), 1);
        ASSERT_TRUE(WaitUntil([&] { return thread.bodyEnded.load(); }));
        EXPECT_EQ(thread.Handled(), c.handled);
        EXPECT_FALSE(thread.LogHas("after"));  // ended inside the burst
        EXPECT_EQ(thread.Start(), 0);          // the finished thread's handle is still held
        // The body has ended, but it takes Stop to release the handle and bring threadid back to
        // 0.
        thread.Stop();
        EXPECT_EQ(thread.threadid(), 0u);
        MsgPtr out;
        EXPECT_EQ(thread.queue.Shift(&out), -1);  // Stop cleared what was left
    }
}

TEST(CMsgQueueThread, Stop_with_ten_queued_lets_the_current_job_finish_and_discards_the_rest) {
    LoggingQueueThread thread;
    thread.gatedId = 1;
    thread.queue.Push_back(Msg(1));
    ASSERT_EQ(thread.Start(), 1);
    ASSERT_TRUE(thread.jobGate.WaitForWaiters(1));  // the worker is inside Dojob(1)

    std::vector<boost::weak_ptr<Cmessagebase>> queued;
    for (int id = 2; id <= 11; ++id) {
        // m goes out of scope each round and a weak pointer keeps nothing alive, so the queue
        // becomes the sole owner and expired() later proves the discard.
        MsgPtr m = Msg(id);
        queued.push_back(m);
        thread.queue.Push_back(m);
    }
    std::atomic<long> stopperTid{0};
    // Stop blocks until the worker ends, and the worker waits for a grant from this thread, so
    // calling Stop here directly would deadlock. The stopper publishes its thread id to let the
    // case see when it blocks; 0 means it has not started.
    std::thread stopper([&] {
        stopperTid = CurrentThreadTid();
        thread.Stop();
    });
    ASSERT_TRUE(WaitUntil([&] { return stopperTid.load() != 0; }));
    // Stop puts its quit message first and then waits for the worker: let the job end then.
    ASSERT_TRUE(WaitUntilBlocked(stopperTid.load()));
    // Granted any earlier, the worker could finish job 1 and take message 2 before the quit
    // message was at the head.
    thread.jobGate.Grant();
    stopper.join();

    EXPECT_EQ(thread.Handled(), std::vector<int>({1}));
    for (const auto& w : queued) EXPECT_TRUE(w.expired());
    EXPECT_TRUE(thread.bodyEnded.load());
}

TEST(CMsgQueueThread, Stop_without_a_thread_still_clears_the_queue) {
    LoggingQueueThread thread;
    boost::weak_ptr<Cmessagebase> watch;
    {
        // The block drops this local pointer and leaves the message to the queue alone.
        MsgPtr m = Msg(4);
        watch = m;
        thread.queue.Push_back(m);
    }
    thread.Stop();
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(thread.Log().empty());
}

TEST(CMsgQueueThread, Restarts_after_stop_and_survives_many_quick_stops_under_load) {
    LoggingQueueThread thread;
    std::atomic<bool> producing{true};
    std::thread producer([&] {
        int id = 1;
        while (producing) {
            thread.queue.Push_back(Msg(id));
            // Runs from 1 to 1000 and back to 1, as 1000 % 1000 + 1 = 1.
            id = id % 1000 + 1;  // never 0: only Stop ends the worker
            std::this_thread::yield();
        }
    });
    // Stop may come before the worker has taken a message or in the middle of a burst; either way
    // the next Start must answer 1 again.
    for (int round = 0; round < 150; ++round) {
        ASSERT_EQ(thread.Start(), 1) << round;
        thread.Stop();
        ASSERT_EQ(thread.threadid(), 0u);
    }
    producing = false;
    producer.join();
    // Stop cleared the queue while the producer was still pushing; after the join, nothing can
    // refill it behind this call.
    thread.queue.Clear();

    thread.queue.Push_back(Msg(77));
    ASSERT_EQ(thread.Start(), 1);
    ASSERT_TRUE(WaitUntil([&] { return thread.LogHas("job77"); }));
    thread.Stop();
}

// A queue worker that answers each message on the peer queue.
class EchoThread : public CMsgQueueThreadEx {
public:
    // The worker posts to peer for as long as it runs, so the caller has to keep that queue alive
    // until Stop has returned.
    explicit EchoThread(Csafemsgqueue& peer) : CMsgQueueThreadEx(peer) {}
    ~EchoThread() override { Stop(); }

protected:
    int Dojob(Cmessagebase& msg) override {
        peerQueue.Push_back(boost::make_shared<Cmessagebase>(msg.msgId + 100));
        return 0;
    }
};

TEST(CMsgQueueThreadEx, Subclass_posts_to_the_callers_peer_queue) {
    Csafemsgqueue replies;
    EchoThread echo(replies);
    echo.queue.Push_back(Msg(1));
    echo.queue.Push_back(Msg(2));
    ASSERT_EQ(echo.Start(), 1);
    std::vector<int> got;
    MsgPtr reply;
    // Each poll moves the replies that have arrived into got, so the count grows from poll to poll
    // until both are there.
    ASSERT_TRUE(WaitUntil([&] {
        while (replies.Shift(&reply) == 0) got.push_back(reply->msgId);
        return got.size() == 2;
    }));
    echo.Stop();
    EXPECT_EQ(got, std::vector<int>({101, 102}));
}

// --- ThreadTimer ------------------------------------------------------------------------------

// A timer whose sleeps wait at a gate, so each tick happens when the test grants it.
class GatedTimer : public ThreadTimer {
public:
    explicit GatedTimer(unsigned interval) : ThreadTimer(interval) {
        setSleepFunction([this](unsigned ms) {
            {
                // The interval is recorded before the gate, so a sleep seen waiting is already in
                // the list. The lock is released first; held at the gate, it would block Sleeps()
                // until the next grant.
                std::lock_guard<std::mutex> lock(mutex_);
                sleeps_.push_back(ms);
            }
            gate.Pass();
        });
    }
    ~GatedTimer() override {
        // Stop waits for the thread, and the thread may be standing at the gate, so the gate has
        // to open first or the two would wait for each other.
        gate.OpenForGood();
        Stop();
    }
    std::vector<unsigned> Sleeps() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sleeps_;
    }
    Gate gate;

private:
    std::mutex mutex_;
    std::vector<unsigned> sleeps_;
};

std::vector<MsgPtr> DrainAll(Csafemsgqueue& queue) {
    std::vector<MsgPtr> all;
    MsgPtr m;
    while (queue.Shift(&m) == 0) all.push_back(m);
    return all;
}

// Interval 0 means no timer: Start answers 0 whether the zero is the default or was set later over
// 250.
TEST(ThreadTimer, Zero_interval_starts_nothing_and_null_destinations_are_refused) {
    ThreadTimer timer;
    EXPECT_EQ(timer.GetInterval(), 0u);
    EXPECT_EQ(timer.Start(), 0);
    EXPECT_EQ(timer.threadid(), 0u);
    EXPECT_FALSE(timer.AddDestMsgQueue(nullptr));
    timer.Stop();  // nothing held: returns at once

    ThreadTimer configured(250);
    EXPECT_EQ(configured.GetInterval(), 250u);
    configured.SetInterval(0);
    EXPECT_EQ(configured.Start(), 0);
}

TEST(ThreadTimer, Each_tick_is_one_shared_message_to_every_destination_in_turn) {
    Csafemsgqueue twice;
    Csafemsgqueue once;
    GatedTimer timer(30);
    // Registering a queue twice makes two entries, so this one receives each tick twice.
    ASSERT_TRUE(timer.AddDestMsgQueue(&twice));
    ASSERT_TRUE(timer.AddDestMsgQueue(&once));
    ASSERT_TRUE(timer.AddDestMsgQueue(&twice));
    ASSERT_EQ(timer.Start(), 1);
    EXPECT_EQ(timer.Start(), 0);  // a thread is held

    // The first tick comes only after one full interval.
    ASSERT_TRUE(timer.gate.WaitForWaiters(1));
    EXPECT_TRUE(DrainAll(once).empty());
    timer.gate.Grant();
    // The passed count is checked first, because a waiter seen without it could still be the sleep
    // just granted.
    ASSERT_TRUE(timer.gate.WaitForPassed(1));
    ASSERT_TRUE(timer.gate.WaitForWaiters(1));  // back in the next sleep: the tick is posted

    const auto fromTwice = DrainAll(twice);
    const auto fromOnce = DrainAll(once);
    ASSERT_EQ(fromTwice.size(), 2u);
    ASSERT_EQ(fromOnce.size(), 1u);
    // One message object serves all three entries, so the pointers are compared and not the
    // contents.
    EXPECT_EQ(fromTwice[0].get(), fromOnce[0].get());
    EXPECT_EQ(fromTwice[1].get(), fromOnce[0].get());
    const auto* tick = dynamic_cast<const TimerMessage*>(fromOnce[0].get());
    ASSERT_NE(tick, nullptr);
    EXPECT_EQ(tick->msgId, -1);
    EXPECT_EQ(tick->interval, 30u);

    // A new interval is used from the next sleep and carried by the ticks made after it.
    timer.SetInterval(70);
    timer.gate.Grant();  // ends the sleep begun with 30
    ASSERT_TRUE(timer.gate.WaitForPassed(2));
    ASSERT_TRUE(timer.gate.WaitForWaiters(1));
    timer.gate.Grant();  // ends the sleep begun with 70
    ASSERT_TRUE(timer.gate.WaitForPassed(3));
    ASSERT_TRUE(timer.gate.WaitForWaiters(1));
    const auto later = DrainAll(once);
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(dynamic_cast<const TimerMessage&>(*later[0]).interval, 70u);
    EXPECT_EQ(dynamic_cast<const TimerMessage&>(*later[1]).interval, 70u);
    EXPECT_EQ(timer.Sleeps(), std::vector<unsigned>({30, 30, 70, 70}));
}

TEST(ThreadTimer, Stop_during_a_sleep_lets_one_more_tick_out) {
    Csafemsgqueue dest;
    GatedTimer timer(40);
    timer.AddDestMsgQueue(&dest);
    ASSERT_EQ(timer.Start(), 1);
    ASSERT_TRUE(timer.gate.WaitForWaiters(1));

    std::atomic<long> stopperTid{0};
    std::thread stopper([&] {
        stopperTid = CurrentThreadTid();
        timer.Stop();
    });
    ASSERT_TRUE(WaitUntil([&] { return stopperTid.load() != 0; }));
    ASSERT_TRUE(WaitUntilBlocked(stopperTid.load()));
    // Stop does not cut the sleep short. Once granted, the loop posts its tick and ends without a
    // second sleep, which the single recorded sleep confirms.
    timer.gate.Grant();
    stopper.join();
    EXPECT_EQ(DrainAll(dest).size(), 1u);
    EXPECT_EQ(timer.threadid(), 0u);
    EXPECT_EQ(timer.Sleeps().size(), 1u);
}

TEST(ThreadTimer, Removing_a_duplicate_destination_drops_one_entry) {
    struct Case {
        const char* name;
        int removals;
        size_t ticksToTwice;
    };
    // Each removal takes out one entry, so the two entries give two ticks, then one, then none; a
    // third removal finds nothing and changes nothing.
    const Case cases[] = {{"none removed", 0, 2},
                          {"one removed", 1, 1},
                          {"both removed", 2, 0},
                          {"removing more than held", 3, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Csafemsgqueue twice;
        // Its one tick shows that the timer did fire, so an empty twice means removed and not
        // merely late.
        Csafemsgqueue marker;
        GatedTimer timer(10);
        timer.AddDestMsgQueue(&twice);
        timer.AddDestMsgQueue(&twice);
        timer.AddDestMsgQueue(&marker);
        for (int i = 0; i < c.removals; ++i) timer.RemoveDestMsgQueue(&twice);
        ASSERT_EQ(timer.Start(), 1);
        ASSERT_TRUE(timer.gate.WaitForWaiters(1));
        timer.gate.Grant();
        ASSERT_TRUE(timer.gate.WaitForPassed(1));
        ASSERT_TRUE(timer.gate.WaitForWaiters(1));
        EXPECT_EQ(DrainAll(twice).size(), c.ticksToTwice);
        EXPECT_EQ(DrainAll(marker).size(), 1u);
    }
}

TEST(ThreadTimer, Restarts_after_stop_and_survives_quick_start_stop_rounds) {
    // Declared before the timer, which was given a plain pointer to it, so the queue is destroyed
    // last.
    Csafemsgqueue dest;
    ThreadTimer timer(1);
    timer.AddDestMsgQueue(&dest);
    // The sleep is not gated here, so Stop can meet the thread at different points of its loop.
    for (int round = 0; round < 100; ++round) {
        ASSERT_EQ(timer.Start(), 1) << round;
        timer.Stop();
        ASSERT_EQ(timer.threadid(), 0u);
    }
    ASSERT_EQ(timer.Start(), 1);
    MsgPtr tick;
    ASSERT_TRUE(WaitUntil([&] { return dest.Shift(&tick) == 0; }));
    timer.Stop();
    EXPECT_EQ(tick->msgId, -1);
}

}  // namespace
