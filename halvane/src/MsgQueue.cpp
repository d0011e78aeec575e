/*
 * Passes shared messages between threads. Producers push into a locked queue; a worker thread
 * drains it with Shift(), hands each message to Dojob(), and calls an idle hook and sleeps when
 * nothing is left. A message with id 0 ends the worker, which is how Stop() works. The timer
 * thread is another producer: after each interval it pushes one tick to every registered queue.
 */
#include "halvane/MsgQueue.h"

#include <algorithm>
#include <boost/make_shared.hpp>

#include "HeldLock.h"

namespace {

const unsigned kDefaultIdleSleepMs = 10;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Cmessagebase

Cmessagebase::Cmessagebase() : msgId(0) {}

Cmessagebase::Cmessagebase(int id) : msgId(id) {}

Cmessagebase::~Cmessagebase() {}

// ---------------------------------------------------------------------------------------------
// Csafemsgqueue

Csafemsgqueue::Csafemsgqueue() {
    lock.Initialize();
}

// Clear() takes the lock, so it has to run before Uninitialize().
Csafemsgqueue::~Csafemsgqueue() {
    Clear();
    lock.Uninitialize();
}

// Returns -1 when the lock is not held or the list cannot grow; the exception does not reach the
// caller.
int Csafemsgqueue::Push_back(const boost::shared_ptr<Cmessagebase>& msg) {
    HeldLock guard(lock);
    if (!guard.held()) return -1;
    try {
        items.push_back(msg);
    } catch (...) {
        return -1;
    }
    return 0;
}

// Puts the message ahead of the backlog, which Stop() relies on.
int Csafemsgqueue::Push_first(const boost::shared_ptr<Cmessagebase>& msg) {
    HeldLock guard(lock);
    if (!guard.held()) return -1;
    try {
        items.push_front(msg);
    } catch (...) {
        return -1;
    }
    return 0;
}

int Csafemsgqueue::Shift(boost::shared_ptr<Cmessagebase>* msg) {
    if (msg == nullptr) return -1;
    // What the caller held is released after the lock, so its destructor never runs under it.
    boost::shared_ptr<Cmessagebase> previous;
    {
        HeldLock guard(lock);
        // Failure leaves *msg as it was, and -1 stands for both an empty queue and a lock that was
        // not held.
        if (!guard.held() || items.empty()) return -1;
        previous.swap(*msg);
        msg->swap(items.front());
        items.pop_front();
    }
    return 0;
}

void Csafemsgqueue::Clear() {
    // Messages are destroyed outside the lock; a destructor may still use this queue.
    std::list<boost::shared_ptr<Cmessagebase>> removed;
    {
        HeldLock guard(lock);
        if (!guard.held()) return;
        removed.swap(items);
    }
}

// ---------------------------------------------------------------------------------------------
// CMsgQueueThread

CMsgQueueThread::CMsgQueueThread() : CMsgQueueThread(kDefaultIdleSleepMs) {}

// A zero sleep would make the idle loop spin, so it is replaced by the default.
CMsgQueueThread::CMsgQueueThread(unsigned idleSleepMs)
    : idleSleep(idleSleepMs == 0 ? kDefaultIdleSleepMs : idleSleepMs) {}

CMsgQueueThread::~CMsgQueueThread() {
    queue.Clear();
}

void CMsgQueueThread::Stop() {
    // The id 0 message goes to the front, so the worker ends without working through what is
    // already queued.
    waitAndDropThread([this] { queue.Push_first(boost::make_shared<Cmessagebase>(0)); });
    // Drops those unhandled messages, and a stop message nobody took, before a later run.
    queue.Clear();
}

unsigned CMsgQueueThread::GetIdleSleep() const {
    return idleSleep;
}

void CMsgQueueThread::ThreadFunc() {
    boost::shared_ptr<Cmessagebase> msg;
    for (;;) {
        while (queue.Shift(&msg) == 0) {
            if (!msg) continue;  // an empty pointer carries no message
            if (msg->msgId == 0) return;
            // A nonzero result from Dojob() ends the thread just as id 0 does.
            if (Dojob(*msg) != 0) return;
        }
        OnAfterOneMessageLoop();
        sleepMs(idleSleep);
        // A failed Shift() does not touch msg, so the last handled message is still held here and
        // lives through one idle sleep.
        msg.reset();
    }
}

int CMsgQueueThread::Dojob(Cmessagebase&) {
    return 0;
}

void CMsgQueueThread::OnAfterOneMessageLoop() {}

// ---------------------------------------------------------------------------------------------
// CMsgQueueThreadEx

CMsgQueueThreadEx::CMsgQueueThreadEx(Csafemsgqueue& peer, unsigned idleSleepMs)
    : CMsgQueueThread(idleSleepMs), peerQueue(peer) {}

CMsgQueueThreadEx::~CMsgQueueThreadEx() {}

// ---------------------------------------------------------------------------------------------
// TimerMessage

TimerMessage::TimerMessage(unsigned intervalMs) : Cmessagebase(-1), interval(intervalMs) {}

TimerMessage::~TimerMessage() {}

// ---------------------------------------------------------------------------------------------
// ThreadTimer

ThreadTimer::ThreadTimer() : ThreadTimer(0) {}

ThreadTimer::ThreadTimer(unsigned intervalMs) : interval(intervalMs), stopRequested(false) {
    stateLock.Initialize();
}

ThreadTimer::~ThreadTimer() {
    stateLock.Uninitialize();
    destQueues.clear();
}

void ThreadTimer::SetInterval(unsigned intervalMs) {
    interval.store(intervalMs);
}

unsigned ThreadTimer::GetInterval() const {
    return interval.load();
}

// The pointer is stored without ownership, and a queue added twice gets each tick twice.
// ThreadFunc() walks the list without a lock, so change it only while the timer thread is not
// running.
bool ThreadTimer::AddDestMsgQueue(Csafemsgqueue* dest) {
    if (dest == nullptr) return false;
    destQueues.push_back(dest);
    return true;
}

void ThreadTimer::RemoveDestMsgQueue(Csafemsgqueue* dest) {
    const auto found = std::find(destQueues.begin(), destQueues.end(), dest);
    if (found != destQueues.end()) destQueues.erase(found);
}

int ThreadTimer::Start() {
    if (interval.load() == 0) return THREAD_START_FAIL;
    {
        HeldLock guard(stateLock);
        // Cleared before the thread starts; a flag left from an earlier Stop() would end it at
        // once.
        stopRequested = false;
    }
    return CRunThread::Start();
}

// The lock is released before waiting, because the thread needs it to see the flag. The flag is
// read between ticks, so the wait can last a whole interval and one more tick may go out.
void ThreadTimer::Stop() {
    {
        HeldLock guard(stateLock);
        stopRequested = true;
    }
    waitAndDropThread();
}

bool ThreadTimer::isStopRequested() {
    HeldLock guard(stateLock);
    // Without its lock the timer is being destroyed: ending is the only safe answer.
    return !guard.held() || stopRequested;
}

void ThreadTimer::ThreadFunc() {
    while (!isStopRequested()) {
        // Sleeping first puts the first tick one interval after the start.
        sleepMs(interval.load());
        // All queues share this one object. Its id is -1, so a queue thread passes it to Dojob()
        // instead of ending.
        const boost::shared_ptr<Cmessagebase> tick =
            boost::make_shared<TimerMessage>(interval.load());
        for (Csafemsgqueue* dest : destQueues) dest->Push_back(tick);
    }
}
