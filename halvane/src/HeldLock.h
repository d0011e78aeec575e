#pragma once

#include "halvane/Threads.h"

// Internal to the library's sources: the unnamed namespace keeps it out of the exported symbols.
namespace {

// Holds a CRTMutex for one scope. held() is false only for a lock that is not initialised,
// which callers treat as a failed operation.
class HeldLock {
public:
    explicit HeldLock(CRTMutex& mutex) : mutex_(mutex), held_(mutex.Lock() == 0) {}
    ~HeldLock() {
        if (held_) mutex_.Unlock();
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    bool held() const { return held_; }

private:
    CRTMutex& mutex_;
    const bool held_;
};

}  // namespace
