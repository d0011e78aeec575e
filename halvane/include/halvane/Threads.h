#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// A re-entrant lock. It is created by Initialize and destroyed by Uninitialize, never by the
// constructor or the destructor: the owner calls both.
class CRTMutex {
public:
    CRTMutex();
    virtual ~CRTMutex();

    CRTMutex(const CRTMutex&) = delete;
    CRTMutex& operator=(const CRTMutex&) = delete;

    int Initialize();    // 0; -1 when already initialised
    int Uninitialize();  // always 0; destroys the lock when initialised
    int Lock();          // 0; -1 (nothing done) when not initialised
    int Unlock();        // 0; -1 (nothing done) when not initialised
    int Isinit() const;  // 1 between Initialize and Uninitialize, else 0

private:
    pthread_mutex_t lock;
    std::atomic<int> initialized;
};

// A thread object whose subclasses supply the body in ThreadFunc. Start does not wait for the
// thread to begin; Stop only waits for the body to return (the subclass makes it return).
class CRunThread {
public:
    static constexpr int THREAD_START_SUC = 1;
    static constexpr int THREAD_START_FAIL = 0;

    // Milliseconds to sleep; the default really sleeps. Tests replace it before Start.
    using SleepFunction = std::function<void(unsigned)>;

    CRunThread();
    explicit CRunThread(const std::string& name);
    virtual ~CRunThread();  // waits without limit for a held thread; does not stop it

    CRunThread(const CRunThread&) = delete;
    CRunThread& operator=(const CRunThread&) = delete;

    // THREAD_START_SUC, or THREAD_START_FAIL when a handle is already held (even for a thread
    // whose body has returned) or the thread could not be created.
    virtual int Start();
    // Waits for a held thread to end and drops its handle; nothing when none is held.
    virtual void Stop();

    void setThreadName(const std::string& name);
    const std::string& getThreadName() const;
    // Non-zero number of the held thread handle; 0 when none is held.
    unsigned threadid() const;

    // Replaces the sleep the worker loops use; call only while no thread is held.
    void setSleepFunction(SleepFunction sleepMs);

protected:
    virtual void ThreadFunc();

    bool hasThreadHandle() const;
    // Under the handle lock: when a handle is held, runs beforeWait, waits for the thread to end
    // and drops the handle. Returns whether it waited; never waits when called by the worker
    // itself (it would wait for its own end), which leaves the handle held.
    bool waitAndDropThread(const std::function<void()>& beforeWait = {});
    void sleepMs(unsigned milliseconds) const;

private:
    static unsigned sThreadFunc(void* self);

    mutable std::mutex handleLock;  // guards threadHandle against concurrent Start and Stop
    std::thread threadHandle;
    std::atomic<unsigned> handleNumber;  // what threadid reports; 0 while no handle is held
    std::string threadName;
    SleepFunction sleeper;
};

// A named periodic worker: threadInit once, then threadAction and onTimer each pass with a pause
// of `interval` milliseconds, then threadDestroy. initialize and destroy run on the caller.
class GeneralThread : public CRunThread {
public:
    // Milliseconds of a monotonic clock; the default reads the steady clock.
    using ClockFunction = std::function<std::uint64_t()>;

    explicit GeneralThread(const std::string& name = "", unsigned intervalMs = 50);
    ~GeneralThread() override;

    int Start() override;  // 1 when started; 0 with lastErrMsg set (or initialize said no)
    void Stop() override;  // ends the loop, waits for the worker, then destroy(false)

    bool isStarted();
    const std::string& getLastErrMsg() const;

    // Replaces the clock used to measure onTimer's elapsed time; call only while not started.
    void setClockFunction(ClockFunction nowMs);

protected:
    void ThreadFunc() override;

    virtual bool threadInit();
    virtual void threadDestroy();
    virtual bool threadAction();
    virtual void onTimer(unsigned long elapsedMs);
    virtual bool initialize();
    virtual void destroy(bool afterFailedStart);

private:
    GeneralThread(const GeneralThread&);
    GeneralThread& operator=(const GeneralThread&);

    std::uint64_t nowMs() const;

    std::atomic<bool> started;
    std::uint32_t interval;  // milliseconds of pause after each pass
    std::string lastErrMsg;
    CRTMutex startStopLock;
    ClockFunction clock;
};
