#pragma once

#include "halvane/Threads.h"

namespace tavrinel {

// Holds a foundation-library lock for a scope.
class HeldLock {
public:
    explicit HeldLock(CRTMutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~HeldLock() { m_mutex.Unlock(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

private:
    CRTMutex& m_mutex;
};

}  // namespace tavrinel
