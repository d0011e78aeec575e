#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <list>
#include <vector>

#include "halvane/Threads.h"

// Root of every message. Id 0 is the quit message of CMsgQueueThread, -1 a ThreadTimer tick.
class Cmessagebase {
public:
    Cmessagebase();
    explicit Cmessagebase(int id);
    virtual ~Cmessagebase();

    Cmessagebase(const Cmessagebase&) = default;
    Cmessagebase& operator=(const Cmessagebase&) = default;

    int msgId;
};

// A first-in first-out queue of shared messages that any number of threads may use at once.
// It never waits for a message: consumers poll with Shift.
class Csafemsgqueue {
public:
    Csafemsgqueue();
    virtual ~Csafemsgqueue();

    Csafemsgqueue(const Csafemsgqueue&) = delete;
    Csafemsgqueue& operator=(const Csafemsgqueue&) = delete;

    int Push_back(const boost::shared_ptr<Cmessagebase>& msg);   // 0; -1 when it cannot grow
    int Push_first(const boost::shared_ptr<Cmessagebase>& msg);  // 0; -1 when it cannot grow
    // 0 and the head message moved into *msg; -1 with *msg untouched when the queue is empty.
    int Shift(boost::shared_ptr<Cmessagebase>* msg);
    void Clear();

private:
    CRTMutex lock;
    std::list<boost::shared_ptr<Cmessagebase>> items;
};

// A worker that hands each message of its queue to Dojob, in order, and sleeps `idleSleep`
// milliseconds whenever the queue is empty. A message with id 0 ends it.
class CMsgQueueThread : public CRunThread {
public:
    CMsgQueueThread();
    explicit CMsgQueueThread(unsigned idleSleepMs);  // 0 gives the default of 10
    ~CMsgQueueThread() override;  // clears the queue, then waits for a held thread

    // Puts a quit message at the head, waits for the worker, then clears the queue in any case.
    void Stop() override;

    unsigned GetIdleSleep() const;

    // The input queue; other threads post to it with Push_back.
    Csafemsgqueue queue;

protected:
    void ThreadFunc() override;

    virtual int Dojob(Cmessagebase& msg);  // non-zero ends the worker
    virtual void OnAfterOneMessageLoop();  // after each drain of the queue

private:
    unsigned idleSleep;
};

// A queue worker that also knows a peer queue owned by the caller, for subclasses to post to.
class CMsgQueueThreadEx : public CMsgQueueThread {
public:
    explicit CMsgQueueThreadEx(Csafemsgqueue& peer, unsigned idleSleepMs = 10);
    ~CMsgQueueThreadEx() override;

protected:
    Csafemsgqueue& peerQueue;
};

// The tick a ThreadTimer posts: id -1 and the timer's interval when it was made.
class TimerMessage : public Cmessagebase {
public:
    explicit TimerMessage(unsigned intervalMs);
    ~TimerMessage() override;

    std::uint32_t interval;
};

// Posts one shared TimerMessage to every destination queue each `interval` milliseconds.
class ThreadTimer : public CRunThread {
public:
    ThreadTimer();
    explicit ThreadTimer(unsigned intervalMs);
    ~ThreadTimer() override;  // waits for a held thread; call Stop first

    void SetInterval(unsigned intervalMs);  // used from the worker's next sleep on
    unsigned GetInterval() const;

    // Destinations are not owned; change them only while the timer is stopped.
    bool AddDestMsgQueue(Csafemsgqueue* dest);     // false for null; duplicates allowed
    void RemoveDestMsgQueue(Csafemsgqueue* dest);  // the first equal entry, if any

    int Start() override;  // 0 when the interval is 0 or a thread is held; 1 when started
    void Stop() override;  // blocks for up to one interval

protected:
    void ThreadFunc() override;

private:
    bool isStopRequested();

    std::atomic<std::uint32_t> interval;
    std::vector<Csafemsgqueue*> destQueues;
    CRTMutex stateLock;
    bool stopRequested;
};
