/*
 * Provides a recursive mutex, a restartable worker thread and a periodic thread built on it.
 * CRunThread starts one std::thread that runs ThreadFunc and keeps its handle under a lock until
 * Stop joins it. GeneralThread adds a started flag, which its loop checks on each pass, and hooks
 * around the run: initialize and destroy belong to the caller's side, threadInit and threadDestroy
 * to the worker. Sleep and clock are replaceable functions, so timing can be driven from outside.
 */
#include "halvane/Threads.h"

#include <chrono>
#include <system_error>

#include "HeldLock.h"

namespace {

// Linux has no small thread handle value; each created thread gets the next number, never 0.
unsigned NextHandleNumber() {
    static std::atomic<unsigned> last{0};
    unsigned number = ++last;
    while (number == 0) number = ++last;
    return number;
}

void RealSleep(unsigned milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::uint64_t SteadyMilliseconds() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CRTMutex

CRTMutex::CRTMutex() : lock(), initialized(0) {}

CRTMutex::~CRTMutex() {}

int CRTMutex::Initialize() {
    if (initialized.load() != 0) return -1;
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0) return -1;
    // Recursive, so the owning thread can lock again without blocking, but every Lock needs its
    // own Unlock.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    const int created = pthread_mutex_init(&lock, &attributes);
    pthread_mutexattr_destroy(&attributes);
    if (created != 0) return -1;
    initialized.store(1);
    return 0;
}

int CRTMutex::Uninitialize() {
    if (initialized.load() != 0) {
        initialized.store(0);
        pthread_mutex_destroy(&lock);
    }
    return 0;
}

int CRTMutex::Lock() {
    if (initialized.load() == 0) return -1;
    pthread_mutex_lock(&lock);
    return 0;
}

int CRTMutex::Unlock() {
    if (initialized.load() == 0) return -1;
    pthread_mutex_unlock(&lock);
    return 0;
}

int CRTMutex::Isinit() const {
    return initialized.load();
}

// ---------------------------------------------------------------------------------------------
// CRunThread

CRunThread::CRunThread() : CRunThread("unkown thread") {}

CRunThread::CRunThread(const std::string& name)
    : handleNumber(0), threadName(name), sleeper(RealSleep) {}

// Derived parts are already destroyed when this runs. A class whose ThreadFunc uses its own
// members must therefore call Stop in its own destructor.
CRunThread::~CRunThread() {
    std::lock_guard<std::mutex> guard(handleLock);
    if (!threadHandle.joinable()) return;
    // An object deleted by its own worker cannot wait for itself.
    if (threadHandle.get_id() == std::this_thread::get_id()) {
        threadHandle.detach();
    } else {
        threadHandle.join();
    }
}

int CRunThread::Start() {
    std::lock_guard<std::mutex> guard(handleLock);
    // A worker that has finished stays joinable until it is joined, so Stop is needed before a
    // restart even if ThreadFunc has returned.
    if (threadHandle.joinable()) return THREAD_START_FAIL;
    try {
        threadHandle = std::thread(&CRunThread::sThreadFunc, static_cast<void*>(this));
    } catch (const std::system_error&) {
        return THREAD_START_FAIL;
    }
    // Set after the thread is launched, so the worker may briefly still read 0 from threadid.
    handleNumber.store(NextHandleNumber());
    return THREAD_START_SUC;
}

void CRunThread::Stop() {
    waitAndDropThread();
}

void CRunThread::ThreadFunc() {}

unsigned CRunThread::sThreadFunc(void* self) {
    static_cast<CRunThread*>(self)->ThreadFunc();
    return 0;
}

void CRunThread::setThreadName(const std::string& name) {
    threadName = name;
}

const std::string& CRunThread::getThreadName() const {
    return threadName;
}

unsigned CRunThread::threadid() const {
    return handleNumber.load();
}

void CRunThread::setSleepFunction(SleepFunction sleepMs) {
    // An empty function restores the real sleep, so sleeper can always be called.
    sleeper = sleepMs ? std::move(sleepMs) : SleepFunction(RealSleep);
}

bool CRunThread::hasThreadHandle() const {
    std::lock_guard<std::mutex> guard(handleLock);
    return threadHandle.joinable();
}

// Returns true only if a worker was joined. The handle lock is held through beforeWait and the
// join, so Start and hasThreadHandle on other threads wait until the worker ends.
bool CRunThread::waitAndDropThread(const std::function<void()>& beforeWait) {
    std::lock_guard<std::mutex> guard(handleLock);
    if (!threadHandle.joinable()) return false;
    // The worker waiting for itself would never return; the handle stays for its owner.
    if (threadHandle.get_id() == std::this_thread::get_id()) return false;
    if (beforeWait) beforeWait();
    threadHandle.join();
    handleNumber.store(0);
    return true;
}

void CRunThread::sleepMs(unsigned milliseconds) const {
    sleeper(milliseconds);
}

// ---------------------------------------------------------------------------------------------
// GeneralThread

GeneralThread::GeneralThread(const std::string& name, unsigned intervalMs)
    : CRunThread(name), started(false), interval(intervalMs), clock(SteadyMilliseconds) {
    startStopLock.Initialize();
}

GeneralThread::~GeneralThread() {
    startStopLock.Uninitialize();
}

// Returns 1 when the worker was started and 0 otherwise, including when it is already started. A
// worker that ended by itself leaves the flag set, so Stop must come before the next Start.
int GeneralThread::Start() {
    startStopLock.Lock();
    if (started.load()) {
        startStopLock.Unlock();
        lastErrMsg = getThreadName() + " is started";
        return 0;
    }
    if (!initialize()) {
        startStopLock.Unlock();
        return 0;
    }
    if (!hasThreadHandle()) {
        // Must be set before the thread exists, because ThreadFunc returns at once when it finds
        // the flag false.
        started.store(true);
        if (CRunThread::Start() == THREAD_START_SUC) {
            startStopLock.Unlock();
            return 1;
        }
        started.store(false);
    }
    startStopLock.Unlock();
    // Undoes the successful initialize; true marks a failed start, while Stop passes false.
    destroy(true);
    lastErrMsg = getThreadName() + "start fail";
    return 0;
}

void GeneralThread::Stop() {
    {
        HeldLock guard(startStopLock);
        if (!started.load()) return;
        // Cleared before the join, otherwise the worker's loop would not end and the wait would
        // not return.
        started.store(false);
        waitAndDropThread();
    }
    // Runs after the join and outside the lock. A Stop without a start returns earlier and never
    // gets here.
    destroy(false);
}

bool GeneralThread::isStarted() {
    return started.load();
}

const std::string& GeneralThread::getLastErrMsg() const {
    return lastErrMsg;
}

void GeneralThread::setClockFunction(ClockFunction nowMs) {
    clock = nowMs ? std::move(nowMs) : ClockFunction(SteadyMilliseconds);
}

std::uint64_t GeneralThread::nowMs() const {
    return clock();
}

void GeneralThread::ThreadFunc() {
    if (!started.load()) return;
    // A failed threadInit skips threadDestroy too, so it must release whatever it had set up
    // itself.
    if (!threadInit()) return;
    // Milliseconds since the previous tick not yet reported: the last pause as measured.
    std::uint64_t carried = 0;
    while (started.load()) {
        const std::uint64_t t0 = nowMs();
        if (!threadAction()) break;
        const std::uint64_t t1 = nowMs();
        const std::uint64_t t2 = nowMs();
        // A pass shorter than one clock step still counts as 10 ms.
        onTimer(static_cast<unsigned long>(carried + (t1 > t0 ? t1 - t0 : 10)));
        sleepMs(interval);
        const std::uint64_t t3 = nowMs();
        // Measured from before onTimer, so time spent in that hook is counted as well. If each
        // action takes 30 ms and the pause measures 101 ms, the first tick reports 30 and the
        // second 131. When the clock shows no progress, the nominal interval is used.
        carried = t3 > t2 ? t3 - t2 : interval;
    }
    threadDestroy();
}

bool GeneralThread::threadInit() {
    return true;
}

void GeneralThread::threadDestroy() {}

bool GeneralThread::threadAction() {
    // By default the loop ends in its first pass, before any onTimer call; a derived class returns
    // true to keep running.
    return false;
}

void GeneralThread::onTimer(unsigned long) {}

bool GeneralThread::initialize() {
    return true;
}

void GeneralThread::destroy(bool) {}
