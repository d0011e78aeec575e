#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

class IEventSender;

// Base of the argument objects handed to HandleEvent; callers derive their own types.
class EventArgs {
public:
    EventArgs();
    virtual ~EventArgs();
};

// Implemented by whoever registers with an IEventSender.
class IEventReceiver {
public:
    virtual ~IEventReceiver();
    // Called synchronously by Fire. args may be null; params are the entry's registration
    // parameters and stay valid for the duration of the call.
    virtual void HandleEvent(IEventSender* sender, unsigned eventId, EventArgs* args,
                             const std::vector<unsigned>* params) = 0;
};

// A synchronous event dispatcher; used from one thread at a time.
class IEventSender {
public:
    explicit IEventSender(unsigned unused = 0);
    virtual ~IEventSender();
    IEventSender(const IEventSender&) = delete;
    IEventSender& operator=(const IEventSender&) = delete;

    // Appends a registration with count unsigned parameters following it.
    // 0 for a null receiver, 1 otherwise.
    int AddEventHandler(unsigned eventId, IEventReceiver* receiver, unsigned count, ...);
    // Removes the first registration of the receiver for that event; an emptied list is kept.
    void RemoveEventHandler(unsigned eventId, IEventReceiver* receiver);
    // Drops the event with all its registrations.
    void ClearEventHandler(unsigned eventId);
    void ClearAllEvent();
    // 0 when the event has no list; otherwise calls every registration in order and gives 1.
    // sender null means this object.
    int Fire(unsigned eventId, EventArgs* args, IEventSender* sender = nullptr);

private:
    struct HandlerEntry {
        IEventReceiver* receiver;  // not owned
        std::vector<unsigned> params;
    };
    std::map<unsigned, std::list<HandlerEntry>> handlers;
};

// Four counters that only move while enabled; switching enabled on or off zeroes them.
class Counter {
public:
    Counter();
    virtual ~Counter();

    bool getEnabled() const;
    void setEnabled(bool value);

    // Adds delta when enabled (wrapping at 32 bits) and returns the counter; delta 0 reads it.
    std::uint32_t getULCounter(std::uint32_t delta);
    unsigned int getUICounter(unsigned int delta);
    int getIntCounter(int delta);
    std::int32_t getLongCounter(std::int32_t delta);

    // Stores the value when enabled; returns enabled.
    bool setULCounter(std::uint32_t value);
    bool setUICounter(unsigned int value);
    bool setIntCounter(int value);
    bool setLongCounter(std::int32_t value);

private:
    bool enabled = false;
    std::uint32_t ulCounter = 0;  // "unsigned long" of the 32-bit target
    unsigned int uiCounter = 0;
    int intCounter = 0;
    std::int32_t longCounter = 0;  // "long" of the 32-bit target
};

class unsupported_error : public std::logic_error {
public:
    explicit unsupported_error(const std::string& message);
    ~unsupported_error() override;
};
