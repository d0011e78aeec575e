// The main program binds to these classes by their virtual tables, so the order of the virtual
// operations is part of the interface. With the Itanium C++ ABI a pointer to a virtual member
// holds 1 + the byte offset of its slot; slots 0 and 1 are the two destructor entries.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "halvane/MsgQueue.h"

namespace {

template <class MemberPointer>
std::ptrdiff_t SlotOf(MemberPointer member) {
    static_assert(sizeof(MemberPointer) == 2 * sizeof(std::ptrdiff_t));
    std::ptrdiff_t raw = 0;
    std::memcpy(&raw, &member, sizeof raw);
    if ((raw & 1) == 0) return -1;  // not virtual
    return (raw - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

struct Slot {
    const char* name;
    std::ptrdiff_t slot;
};

// Reaches the protected operations through a subclass; the pointers keep the declaring class.
struct GeneralSlots : GeneralThread {
    static std::vector<Slot> All() {
        return {{"Start", SlotOf(&GeneralSlots::Start)},
                {"Stop", SlotOf(&GeneralSlots::Stop)},
                {"ThreadFunc", SlotOf(&GeneralSlots::ThreadFunc)},
                {"threadInit", SlotOf(&GeneralSlots::threadInit)},
                {"threadDestroy", SlotOf(&GeneralSlots::threadDestroy)},
                {"threadAction", SlotOf(&GeneralSlots::threadAction)},
                {"onTimer", SlotOf(&GeneralSlots::onTimer)},
                {"initialize", SlotOf(&GeneralSlots::initialize)},
                {"destroy", SlotOf(&GeneralSlots::destroy)}};
    }
};

struct QueueSlots : CMsgQueueThreadEx {
    static std::vector<Slot> All() {
        return {{"Start", SlotOf(&QueueSlots::Start)},
                {"Stop", SlotOf(&QueueSlots::Stop)},
                {"ThreadFunc", SlotOf(&QueueSlots::ThreadFunc)},
                {"Dojob", SlotOf(&QueueSlots::Dojob)},
                {"OnAfterOneMessageLoop", SlotOf(&QueueSlots::OnAfterOneMessageLoop)}};
    }
};

struct TimerSlots : ThreadTimer {
    static std::vector<Slot> All() {
        return {{"Start", SlotOf(&TimerSlots::Start)},
                {"Stop", SlotOf(&TimerSlots::Stop)},
                {"ThreadFunc", SlotOf(&TimerSlots::ThreadFunc)}};
    }
};

void ExpectConsecutiveAfterDestructor(const std::vector<Slot>& slots) {
    for (size_t i = 0; i < slots.size(); ++i) {
        EXPECT_EQ(slots[i].slot, static_cast<std::ptrdiff_t>(i) + 2) << slots[i].name;
    }
}

TEST(VirtualSlots, Thread_classes_keep_the_published_order) {
    {
        SCOPED_TRACE("GeneralThread");
        ExpectConsecutiveAfterDestructor(GeneralSlots::All());
    }
    {
        SCOPED_TRACE("CMsgQueueThreadEx");
        ExpectConsecutiveAfterDestructor(QueueSlots::All());
    }
    {
        SCOPED_TRACE("ThreadTimer");
        ExpectConsecutiveAfterDestructor(TimerSlots::All());
    }
}

}  // namespace
