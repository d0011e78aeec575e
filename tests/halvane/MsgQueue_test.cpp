/*
 * Pins down the message queue: delivery order, the answer of an empty queue, and who keeps a
 * message alive. Messages are shared pointers, so weak pointers and a live counter show when one
 * is destroyed. Push_back and Push_first add at the two ends; Shift takes from the head and
 * answers 0, or -1 when there is nothing to take. The last case puts four producer threads on one
 * queue, while the others use a single thread.
 */
#include "halvane/MsgQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>
#include <string>
#include <thread>
#include <vector>

#include "ThreadTestSupport.h"

namespace {

using MsgPtr = boost::shared_ptr<Cmessagebase>;

MsgPtr Msg(int id) {
    return boost::make_shared<Cmessagebase>(id);
}

// Leaves the queue empty. It reads the id of each message, so the queue must not hold null
// pointers.
std::vector<int> DrainIds(Csafemsgqueue& queue) {
    std::vector<int> ids;
    MsgPtr msg;
    while (queue.Shift(&msg) == 0) ids.push_back(msg->msgId);
    return ids;
}

TEST(Cmessagebase, Default_id_is_the_quit_id_and_copies_keep_the_id) {
    EXPECT_EQ(Cmessagebase().msgId, 0);
    EXPECT_EQ(Cmessagebase(8102).msgId, 8102);
    Cmessagebase original(-1);
    Cmessagebase copy(original);
    EXPECT_EQ(copy.msgId, -1);
}

// 'b' pushes at the tail, 'f' at the head; the digit is the message id.
struct OrderCase {
    const char* name;
    std::vector<std::pair<char, int>> pushes;
    std::vector<int> shifted;
};

TEST(Csafemsgqueue, Push_back_is_fifo_and_push_first_jumps_the_line) {
    // The interleaved row grows as 1, then 2 1, then 2 1 3, then 4 2 1 3. Pushes at the head come
    // out newest first.
    const std::vector<OrderCase> cases = {
        {"back only", {{'b', 1}, {'b', 2}, {'b', 3}}, {1, 2, 3}},
        {"A B then first Q", {{'b', 1}, {'b', 2}, {'f', 9}}, {9, 1, 2}},
        {"first Q1 then first Q2", {{'f', 1}, {'f', 2}}, {2, 1}},
        {"first into empty then back", {{'f', 5}, {'b', 6}}, {5, 6}},
        {"interleaved", {{'b', 1}, {'f', 2}, {'b', 3}, {'f', 4}}, {4, 2, 1, 3}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Csafemsgqueue queue;
        for (const auto& [where, id] : c.pushes) {
            EXPECT_EQ(where == 'b' ? queue.Push_back(Msg(id)) : queue.Push_first(Msg(id)), 0);
        }
        EXPECT_EQ(DrainIds(queue), c.shifted);
    }
}

TEST(Csafemsgqueue, Shift_on_empty_queue_leaves_the_callers_pointer_alone) {
    Csafemsgqueue queue;
    MsgPtr held = Msg(7);
    Cmessagebase* const before = held.get();
    EXPECT_EQ(queue.Shift(&held), -1);
    // A failed Shift must not reset the pointer: the caller still owns the message it held before.
    EXPECT_EQ(held.get(), before);
    EXPECT_EQ(queue.Shift(nullptr), -1);

    MsgPtr empty;
    EXPECT_EQ(queue.Shift(&empty), -1);
    EXPECT_FALSE(empty);
}

TEST(Csafemsgqueue, Shift_replaces_and_releases_what_the_caller_held) {
    Csafemsgqueue queue;
    MsgPtr held = Msg(1);
    // Observes message 1 without owning it, so it expires as soon as Shift overwrites held.
    boost::weak_ptr<Cmessagebase> old = held;
    queue.Push_back(Msg(2));
    EXPECT_EQ(queue.Shift(&held), 0);
    EXPECT_EQ(held->msgId, 2);
    EXPECT_TRUE(old.expired());
}

TEST(Csafemsgqueue, Clear_destroys_messages_only_the_queue_held) {
    Csafemsgqueue queue;
    MsgPtr kept = Msg(1);
    boost::weak_ptr<Cmessagebase> dropped;
    {
        // After this block the queue alone owns message 2, while message 1 keeps an owner outside
        // it.
        MsgPtr only = Msg(2);
        dropped = only;
        queue.Push_back(only);
    }
    queue.Push_back(kept);
    EXPECT_FALSE(dropped.expired());

    queue.Clear();
    EXPECT_TRUE(dropped.expired());
    // Clear gave up the queue's share of message 1, but the message lives on in kept.
    EXPECT_EQ(kept.use_count(), 1);
    MsgPtr out;
    EXPECT_EQ(queue.Shift(&out), -1);
}

TEST(Csafemsgqueue, Destructor_releases_what_is_still_queued) {
    boost::weak_ptr<Cmessagebase> left;
    {
        Csafemsgqueue queue;
        MsgPtr msg = Msg(3);
        left = msg;
        queue.Push_back(msg);
    }
    EXPECT_TRUE(left.expired());
}

TEST(Csafemsgqueue, Message_in_two_queues_lives_until_every_holder_lets_go) {
    Csafemsgqueue first;
    Csafemsgqueue second;
    boost::weak_ptr<Cmessagebase> watch;
    {
        MsgPtr msg = Msg(-1);
        watch = msg;
        first.Push_back(msg);
        second.Push_back(msg);
    }
    MsgPtr fromFirst;
    MsgPtr fromSecond;
    ASSERT_EQ(first.Shift(&fromFirst), 0);
    // first is already empty, and clearing it must not affect the pointer that second holds.
    first.Clear();
    EXPECT_FALSE(watch.expired());
    ASSERT_EQ(second.Shift(&fromSecond), 0);
    EXPECT_EQ(fromFirst.get(), fromSecond.get());
    // Two holders remain at this point, so the message goes with the second reset and not with the
    // first.
    fromFirst.reset();
    EXPECT_FALSE(watch.expired());
    fromSecond.reset();
    EXPECT_TRUE(watch.expired());
}

// A message whose destructor posts a follow-up to the queue it came from.
class ChainMessage : public Cmessagebase {
public:
    // Keeps a reference that the destructor uses, so the queue has to outlive the message.
    ChainMessage(Csafemsgqueue& queue, int id) : Cmessagebase(id), queue_(queue) {}
    // Runs inside whichever call drops the last pointer. The follow-up is a plain message, so the
    // chain ends after one step.
    ~ChainMessage() override { queue_.Push_back(boost::make_shared<Cmessagebase>(msgId + 1)); }

private:
    Csafemsgqueue& queue_;
};

TEST(Csafemsgqueue, Message_destructor_may_use_the_queue_while_it_is_cleared_or_shifted) {
    Csafemsgqueue queue;
    queue.Push_back(boost::make_shared<ChainMessage>(queue, 10));
    // Destroying message 10 pushes 11 during this call. The queue must not hold a non-recursive
    // lock at that moment, or the push would deadlock, and 11 must survive the clearing.
    queue.Clear();
    EXPECT_EQ(DrainIds(queue), std::vector<int>({11}));

    MsgPtr held = boost::make_shared<ChainMessage>(queue, 20);
    queue.Push_back(Msg(1));
    // Message 1 has left the queue when 20 is destroyed and pushes 21, so 21 is all that remains
    // to drain.
    ASSERT_EQ(queue.Shift(&held), 0);  // releases the chain message
    EXPECT_EQ(held->msgId, 1);
    EXPECT_EQ(DrainIds(queue), std::vector<int>({21}));
}

// Counts live messages so the contention test can prove nothing leaked or was freed twice.
std::atomic<long> g_liveSequenced{0};

class SequencedMessage : public Cmessagebase {
public:
    SequencedMessage(int producer, int sequence)
        : Cmessagebase(1000 + producer), producer(producer), sequence(sequence) {
        // The counter is atomic because producer threads create messages while the consumer
        // destroys others.
        ++g_liveSequenced;
    }
    ~SequencedMessage() override { --g_liveSequenced; }
    int producer;
    int sequence;
};

TEST(Csafemsgqueue, Four_producers_one_consumer_lose_nothing_and_keep_each_producers_order) {
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 250000;
    constexpr long kTotal = static_cast<long>(kProducers) * kPerProducer;
    {
        Csafemsgqueue queue;
        // Holds the producers back until all four exist, so that their pushes overlap.
        std::atomic<bool> go{false};
        std::atomic<int> failedPushes{0};
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; ++p) {
            producers.emplace_back([&, p] {
                while (!go.load()) std::this_thread::yield();
                for (int i = 0; i < kPerProducer; ++i) {
                    // Failures are counted here and checked after the join, which keeps assertions
                    // out of the producer threads.
                    if (queue.Push_back(boost::make_shared<SequencedMessage>(p, i)) != 0) {
                        ++failedPushes;
                    }
                }
            });
        }

        std::vector<int> nextExpected(kProducers, 0);
        long received = 0;
        long outOfOrder = 0;
        long foreign = 0;
        // With a message lost, received would stay below 1,000,000 and the loop would not end; the
        // deadline turns that into a failure.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        go.store(true);
        MsgPtr msg;
        while (received < kTotal && std::chrono::steady_clock::now() < deadline) {
            if (queue.Shift(&msg) != 0) {
                std::this_thread::yield();
                continue;
            }
            ++received;
            const auto* sequenced = dynamic_cast<const SequencedMessage*>(msg.get());
            // Also guards the index below: a foreign type or a producer number out of range is
            // counted and skipped before nextExpected is touched.
            if (sequenced == nullptr || sequenced->producer < 0 ||
                sequenced->producer >= kProducers) {
                ++foreign;
                continue;
            }
            if (sequenced->sequence != nextExpected[sequenced->producer]) ++outOfOrder;
            // Continuing from the received number counts a gap once: 0, 2, 3 gives one error, and
            // 4 is expected next.
            nextExpected[sequenced->producer] = sequenced->sequence + 1;
        }
        msg.reset();
        for (auto& t : producers) t.join();

        EXPECT_EQ(failedPushes.load(), 0);
        EXPECT_EQ(received, kTotal);
        EXPECT_EQ(outOfOrder, 0);
        EXPECT_EQ(foreign, 0);
        for (int p = 0; p < kProducers; ++p) EXPECT_EQ(nextExpected[p], kPerProducer) << p;
        EXPECT_EQ(queue.Shift(&msg), -1) << "a message was delivered twice";
    }
    // Checked after the block, when queue and msg are gone: above 0 would mean a leak, below 0 a
    // double destruction.
    EXPECT_EQ(g_liveSequenced.load(), 0);
}

}  // namespace
