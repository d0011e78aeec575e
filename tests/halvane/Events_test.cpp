/*
 * Tests event dispatch from IEventSender to its receivers, the switchable Counter and the message
 * of unsupported_error. In the sender tests, receivers append what they are handed to one shared
 * list, which the test then compares with the registrations it made. That list shows the order
 * across receivers as well as the sender, arguments and parameters of each call. The counter tests
 * depend on the order of their steps, because each value builds on the one before.
 */
#include "halvane/Events.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

// The parameters are copied, since the vector behind the pointer belongs to the sender. The sender
// and args pointers are kept only to compare addresses.
struct Call {
    IEventSender* sender;
    unsigned eventId;
    EventArgs* args;
    std::vector<unsigned> params;
    std::string who;
};

// Several receivers write to the same vector by reference, so it must outlive them; the tests
// declare it first for that reason.
class RecordingReceiver : public IEventReceiver {
public:
    RecordingReceiver(std::string name, std::vector<Call>& calls)
        : m_name(std::move(name)), m_calls(calls) {}
    void HandleEvent(IEventSender* sender, unsigned eventId, EventArgs* args,
                     const std::vector<unsigned>* params) override {
        // Dereferences params unchecked: a sender has to pass a vector even for a registration
        // without parameters, where it is empty.
        m_calls.push_back({sender, eventId, args, *params, m_name});
        // Runs after the call is recorded, so a hook that changes the registrations cannot lose
        // the record.
        if (onCall) onCall();
    }
    std::function<void()> onCall;

private:
    std::string m_name;
    std::vector<Call>& m_calls;
};

struct NamedArgs : EventArgs {
    int value = 7;
};

TEST(EventSender, Fire_without_registrations_returns_0) {
    IEventSender sender;
    EXPECT_EQ(sender.Fire(1, nullptr), 0);
}

TEST(EventSender, Fire_calls_each_registration_in_order_with_its_parameters) {
    std::vector<Call> calls;
    RecordingReceiver a("a", calls), b("b", calls);
    IEventSender sender;
    IEventSender other;
    // A null receiver is refused with 0 and leaves no entry; the Fire below reaches three
    // receivers, not four.
    EXPECT_EQ(sender.AddEventHandler(3, nullptr, 0), 0);
    // The number before the values says how many follow, so it must match them: 2 with 10u and 20u
    // arrives as {10, 20}.
    EXPECT_EQ(sender.AddEventHandler(3, &a, 2, 10u, 20u), 1);
    EXPECT_EQ(sender.AddEventHandler(3, &b, 0), 1);
    // The same receiver may be registered twice for an event. It is then called twice, each time
    // with the parameters of that registration.
    EXPECT_EQ(sender.AddEventHandler(3, &a, 1, 30u), 1);
    EXPECT_EQ(sender.AddEventHandler(4, &b, 0), 1);

    NamedArgs args;
    EXPECT_EQ(sender.Fire(3, &args), 1);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].who, "a");
    EXPECT_EQ(calls[0].params, (std::vector<unsigned>{10, 20}));
    EXPECT_EQ(calls[1].who, "b");
    EXPECT_TRUE(calls[1].params.empty());
    EXPECT_EQ(calls[2].who, "a");
    EXPECT_EQ(calls[2].params, std::vector<unsigned>{30});
    for (const Call& call : calls) {
        EXPECT_EQ(call.sender, &sender);
        EXPECT_EQ(call.eventId, 3u);
        EXPECT_EQ(call.args, &args);
    }

    calls.clear();
    // The optional third argument replaces the sender that receivers see, although the
    // registrations used are still those of the object being fired.
    EXPECT_EQ(sender.Fire(4, nullptr, &other), 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].sender, &other);
    EXPECT_EQ(calls[0].args, nullptr);
}

TEST(EventSender, Remove_and_clear) {
    std::vector<Call> calls;
    RecordingReceiver a("a", calls), b("b", calls);
    IEventSender sender;
    sender.AddEventHandler(1, &a, 1, 1u);
    sender.AddEventHandler(1, &b, 0);
    sender.AddEventHandler(1, &a, 1, 2u);

    sender.RemoveEventHandler(1, &a);  // only the first registration of a
    sender.RemoveEventHandler(9, &a);  // unknown event: nothing
    sender.Fire(1, nullptr);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].who, "b");
    EXPECT_EQ(calls[1].params, std::vector<unsigned>{2});

    // An emptied list stays: Fire still answers 1 without calling anyone.
    sender.RemoveEventHandler(1, &a);
    sender.RemoveEventHandler(1, &b);
    calls.clear();
    EXPECT_EQ(sender.Fire(1, nullptr), 1);
    EXPECT_TRUE(calls.empty());

    // Clearing drops the list itself, unlike removing its last receiver, so Fire goes back to
    // answering 0.
    sender.ClearEventHandler(1);
    EXPECT_EQ(sender.Fire(1, nullptr), 0);

    sender.AddEventHandler(5, &a, 0);
    sender.AddEventHandler(6, &b, 0);
    sender.ClearAllEvent();
    EXPECT_EQ(sender.Fire(5, nullptr), 0);
    EXPECT_EQ(sender.Fire(6, nullptr), 0);
}

TEST(EventSender, A_callback_may_clear_the_event_it_is_fired_for) {
    std::vector<Call> calls;
    RecordingReceiver a("a", calls), b("b", calls);
    IEventSender sender;
    sender.AddEventHandler(1, &a, 0);
    sender.AddEventHandler(1, &b, 0);
    // The hook of the first receiver clears the registrations while Fire is still going through
    // them. The second one must be called all the same, and only the next Fire finds nothing.
    a.onCall = [&] { sender.ClearAllEvent(); };
    EXPECT_EQ(sender.Fire(1, nullptr), 1);
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(sender.Fire(1, nullptr), 0);
}

// The get functions add their argument and return the new total, so passing 0 reads a count
// without changing it. While disabled they return 0, and the set function reports false.
TEST(Counter, Counts_only_while_enabled_and_resets_on_a_switch) {
    Counter counter;
    EXPECT_FALSE(counter.getEnabled());
    EXPECT_EQ(counter.getIntCounter(5), 0);
    EXPECT_EQ(counter.getIntCounter(5), 0);
    EXPECT_FALSE(counter.setIntCounter(9));
    EXPECT_EQ(counter.getIntCounter(0), 0);

    counter.setEnabled(true);
    EXPECT_EQ(counter.getIntCounter(5), 5);
    EXPECT_EQ(counter.getIntCounter(5), 10);
    EXPECT_EQ(counter.getULCounter(3), 3u);
    EXPECT_EQ(counter.getUICounter(4), 4u);
    EXPECT_EQ(counter.getLongCounter(-2), -2);

    counter.setEnabled(true);  // same value keeps the counts
    EXPECT_EQ(counter.getIntCounter(0), 10);

    EXPECT_TRUE(counter.setUICounter(100));
    EXPECT_EQ(counter.getUICounter(1), 101u);

    counter.setEnabled(false);  // a change zeroes all four
    counter.setEnabled(true);
    EXPECT_EQ(counter.getIntCounter(0), 0);
    EXPECT_EQ(counter.getULCounter(0), 0u);
    EXPECT_EQ(counter.getUICounter(0), 0u);
    EXPECT_EQ(counter.getLongCounter(0), 0);
}

TEST(Counter, Counters_wrap_at_32_bits) {
    Counter counter;
    counter.setEnabled(true);
    counter.setULCounter(std::numeric_limits<std::uint32_t>::max());
    // 4294967295 + 2 is 2^32 + 1, which leaves 1 in 32 bits.
    EXPECT_EQ(counter.getULCounter(2), 1u);
    counter.setIntCounter(std::numeric_limits<int>::max());
    // As plain int addition this step would be undefined behaviour, so the wrap to the minimum has
    // to be produced deliberately.
    EXPECT_EQ(counter.getIntCounter(1), std::numeric_limits<int>::min());
    counter.setLongCounter(std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(counter.getLongCounter(-1), std::numeric_limits<std::int32_t>::max());
}

TEST(UnsupportedError, Carries_its_message) {
    // Catching the base class also proves that unsupported_error derives from std::logic_error;
    // otherwise the exception would escape and fail the test.
    try {
        throw unsupported_error("no way");
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "no way");
    }
}

}  // namespace
