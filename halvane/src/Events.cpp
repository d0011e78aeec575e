/*
 * Delivers numbered events to registered receivers and keeps a set of switchable counters.
 * AddEventHandler stores a receiver with its extra parameters under the event number, and Fire
 * calls the entries of that event in the order they were added. Receivers are held as plain
 * pointers, so each must stay alive until its registration is removed. The counters are separate
 * from the events and share one enabled flag.
 */
#include "halvane/Events.h"

#include <cstdarg>

EventArgs::EventArgs() = default;
EventArgs::~EventArgs() = default;

IEventReceiver::~IEventReceiver() = default;

IEventSender::IEventSender(unsigned) {}

IEventSender::~IEventSender() {
    ClearAllEvent();
}

// The caller must pass exactly count further arguments of type unsigned, since va_arg cannot check
// them. A receiver added twice for an event is called twice. Returns 0 for a null receiver,
// otherwise 1.
int IEventSender::AddEventHandler(unsigned eventId, IEventReceiver* receiver, unsigned count, ...) {
    if (receiver == nullptr) return 0;
    HandlerEntry entry{receiver, {}};
    entry.params.reserve(count);
    va_list args;
    va_start(args, count);
    for (unsigned i = 0; i < count; ++i) entry.params.push_back(va_arg(args, unsigned));
    va_end(args);
    handlers[eventId].push_back(std::move(entry));
    return 1;
}

void IEventSender::RemoveEventHandler(unsigned eventId, IEventReceiver* receiver) {
    auto found = handlers.find(eventId);
    if (found == handlers.end()) return;
    auto& entries = found->second;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        // Removes just the first match, so a receiver added twice stays registered once.
        if (it->receiver == receiver) {
            entries.erase(it);
            return;
        }
    }
}

void IEventSender::ClearEventHandler(unsigned eventId) {
    handlers.erase(eventId);
}

void IEventSender::ClearAllEvent() {
    handlers.clear();
}

// Returns 0 when the event has no list. A list emptied by RemoveEventHandler still exists and
// gives 1, whereas ClearEventHandler drops the list itself.
int IEventSender::Fire(unsigned eventId, EventArgs* args, IEventSender* sender) {
    auto found = handlers.find(eventId);
    if (found == handlers.end()) return 0;
    // A callback may add or remove registrations (even clear this event); walking a snapshot
    // keeps the iteration valid whatever it does.
    const std::list<HandlerEntry> snapshot = found->second;
    IEventSender* const from = sender != nullptr ? sender : this;
    for (const HandlerEntry& entry : snapshot) {
        // A receiver that an earlier callback removed is still called in this round, so it must
        // not be destroyed before Fire returns. The parameter pointer refers to the snapshot and
        // ends with it.
        entry.receiver->HandleEvent(from, eventId, args, &entry.params);
    }
    return 1;
}

Counter::Counter() = default;
Counter::~Counter() = default;

bool Counter::getEnabled() const {
    return enabled;
}

// A real change in either direction zeroes the counters; setting the current value again keeps the
// counts.
void Counter::setEnabled(bool value) {
    if (value == enabled) return;
    enabled = value;
    ulCounter = 0;
    uiCounter = 0;
    intCounter = 0;
    longCounter = 0;
}

// Adds first and returns the new value, so a delta of 0 just reads. While disabled the delta is
// ignored. Overflow wraps: 0xFFFFFFFF plus 2 gives 1.
std::uint32_t Counter::getULCounter(std::uint32_t delta) {
    if (enabled) ulCounter += delta;
    return ulCounter;
}

unsigned int Counter::getUICounter(unsigned int delta) {
    if (enabled) uiCounter += delta;
    return uiCounter;
}

// Signed counters wrap like the unsigned ones instead of overflowing (undefined in C++).
int Counter::getIntCounter(int delta) {
    if (enabled) {
        // Example: 2147483647 plus 1 becomes -2147483648.
        intCounter = static_cast<int>(static_cast<unsigned int>(intCounter) +
                                      static_cast<unsigned int>(delta));
    }
    return intCounter;
}

std::int32_t Counter::getLongCounter(std::int32_t delta) {
    if (enabled) {
        longCounter = static_cast<std::int32_t>(static_cast<std::uint32_t>(longCounter) +
                                                static_cast<std::uint32_t>(delta));
    }
    return longCounter;
}

// The result tells whether the value was stored, which happens only while enabled.
bool Counter::setULCounter(std::uint32_t value) {
    if (enabled) ulCounter = value;
    return enabled;
}

bool Counter::setUICounter(unsigned int value) {
    if (enabled) uiCounter = value;
    return enabled;
}

bool Counter::setIntCounter(int value) {
    if (enabled) intCounter = value;
    return enabled;
}

bool Counter::setLongCounter(std::int32_t value) {
    if (enabled) longCounter = value;
    return enabled;
}

unsupported_error::unsupported_error(const std::string& message) : std::logic_error(message) {}
unsupported_error::~unsupported_error() = default;
