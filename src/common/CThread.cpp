/*
 * Runs an IRunnable on a POSIX thread: either this object's own Run, when a subclass overrides it,
 * or another object's. Start runs it on this object, and the thread is joined later by
 * WaitForCompletion or the destructor. FireAndForget instead runs a clone on a detached thread,
 * and the clone destroys itself after Run. createThread holds the mutex m_startGate across
 * pthread_create. Each new thread first waits on that mutex, so m_threadId is stored before the
 * runnable starts. m_started refuses a second start until a join resets it.
 */
#include "CThread.h"

#include <cerrno>
#include <cstdint>

#include "CAppLog.h"
#include "ReturnCodes.h"

namespace {
// The only timeout WaitForCompletion accepts.
constexpr unsigned int kThreadInfiniteWait = 0xFFFFFFFF;

// Default attributes, so the gate is an ordinary non-recursive mutex.
void initGate(pthread_mutex_t& gate)
{
    pthread_mutex_init(&gate, nullptr);
}

// Runs one runnable and logs a failure; the result is the thread's exit value.
long runAndLog(IRunnable& runnable)
{
    long rc = runnable.Run();
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "IRunnable::Run", static_cast<unsigned int>(rc));
    return rc;
}
}  // namespace

// With no separate runnable the thread calls this object's own Run, so a subclass overrides Run.
CThread::CThread(unsigned int stackSize)
    : m_started(false), m_runnable(this), m_stackSize(stackSize), m_fireAndForget(false), m_threadId(0)
{
    initGate(m_startGate);
}

CThread::CThread(IRunnable& runnable, unsigned int stackSize)
    : m_started(false), m_runnable(&runnable), m_stackSize(stackSize), m_fireAndForget(false), m_threadId(0)
{
    initGate(m_startGate);
}

// A null runnable is only reported through result; the object is still built, and starting it
// would use the null pointer.
CThread::CThread(long& result, IRunnable* runnable, unsigned int stackSize)
    : m_started(false), m_runnable(runnable), m_stackSize(stackSize), m_fireAndForget(false), m_threadId(0)
{
    initGate(m_startGate);
    result = 0;
    if (runnable == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "IRunnable is NULL");
        result = static_cast<long>(THREAD_ERROR_BAD_PARAMETER);
    }
}

// A copy of a self-running thread runs itself, not the original. The run state and thread id are
// not copied, and the copy gets its own gate.
CThread::CThread(CThread& other)
    : IRunnable(other),
      m_started(false),
      m_runnable(other.m_runnable == &other ? this : other.m_runnable),
      m_stackSize(other.m_stackSize),
      m_fireAndForget(false),
      m_threadId(0)
{
    initGate(m_startGate);
}

CThread::~CThread()
{
    // A joinable thread that is still recorded is joined before the object goes away. From inside
    // that thread it is detached instead, because a thread cannot join itself.
    if (m_started && !m_fireAndForget) {
        if (IsCurrentThread()) {
            pthread_detach(m_threadId);
        } else {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                          "Waiting for a running thread before destroying it, Reference: '%p'",
                          static_cast<void*>(this));
            pthread_join(m_threadId, nullptr);
        }
    }
    m_started = false;
    m_threadId = 0;
    pthread_mutex_destroy(&m_startGate);
}

long CThread::Run()
{
    return 0;
}

// Returning null makes FireAndForget fail with THREAD_ERROR_NOT_IMPLEMENTED unless a subclass
// overrides Clone.
IRunnable* CThread::Clone()
{
    return nullptr;
}

void CThread::Destroy()
{
    VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "IRunnable::Destroy not Implemented");
}

unsigned long CThread::createThread(void* (*entry)(void*), void* argument)
{
    if (m_started)
        return THREAD_ERROR_INVALID_STATE;
    // Set before the thread exists and cleared again on every failure path below.
    m_started = true;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // A stack size of 0 keeps the system default.
    if (m_stackSize != 0 && pthread_attr_setstacksize(&attr, m_stackSize) != 0) {
        pthread_attr_destroy(&attr);
        m_started = false;
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid stack size");
        return THREAD_ERROR_INVALID_STACK_SIZE;
    }
    if (m_fireAndForget)
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);

    // The new thread blocks in waitForStarter until this is released. So m_threadId is stored
    // before the runnable can call IsCurrentThread or TerminateSelf.
    pthread_mutex_lock(&m_startGate);
    pthread_t id;
    int rc = pthread_create(&id, &attr, entry, argument);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        pthread_mutex_unlock(&m_startGate);
        m_started = false;
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "pthread_create", static_cast<unsigned int>(rc));
        return THREAD_ERROR_CREATE_FAILED;
    }
    m_threadId = id;
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO,
                  "A thread has been successfully created, Reference: '%p', System ID: '%d', Fire and Forget: '%s'",
                  static_cast<void*>(this), 0, m_fireAndForget ? "YES" : "NO");
    // A fire-and-forget clone may be destroyed by its thread once this is released.
    pthread_mutex_unlock(&m_startGate);
    return 0;
}

// Locking and then unlocking at once only waits until the creating thread has left createThread.
void CThread::waitForStarter()
{
    pthread_mutex_lock(&m_startGate);
    pthread_mutex_unlock(&m_startGate);
}

void* CThread::threadEntry(void* object)
{
    CThread* self = static_cast<CThread*>(object);
    self->waitForStarter();
    // The run result becomes the thread's exit value; WaitForCompletion turns it back into an
    // unsigned int.
    long rc = runAndLog(*self->m_runnable);
    return reinterpret_cast<void*>(static_cast<uintptr_t>(rc));
}

void* CThread::fireAndForgetEntry(void* clone)
{
    IRunnable* runnable = static_cast<IRunnable*>(clone);
    // Only a clone that is itself a CThread has a gate this thread waits on; the carrier's gate is
    // never touched.
    if (CThread* thread = dynamic_cast<CThread*>(runnable))
        thread->waitForStarter();
    runAndLog(*runnable);
    // After running, the clone is handed back through Destroy; no other code touches it from then
    // on.
    runnable->Destroy();
    return nullptr;
}

unsigned long CThread::Start()
{
    return createThread(&CThread::threadEntry, this);
}

unsigned long CThread::FireAndForget()
{
    if (m_started)
        return THREAD_ERROR_INVALID_STATE;
    IRunnable* clone = m_runnable->Clone();
    if (clone == nullptr)
        return THREAD_ERROR_NOT_IMPLEMENTED;

    CThread* cloneThread = dynamic_cast<CThread*>(clone);
    if (cloneThread != nullptr) {
        // Set before createThread so the thread is created detached and the clone's destructor
        // does not join it.
        cloneThread->m_fireAndForget = true;
        unsigned long rc = cloneThread->createThread(&CThread::fireAndForgetEntry, clone);
        // When no thread was started, nothing else will destroy the clone.
        if (rc != 0)
            clone->Destroy();
        return rc;
    }

    // A clone that is not itself a CThread is carried by a helper object that
    // the thread never touches; only its settings are used.
    CThread carrier(*clone, m_stackSize);
    carrier.m_fireAndForget = true;
    unsigned long rc = carrier.createThread(&CThread::fireAndForgetEntry, clone);
    if (rc != 0)
        clone->Destroy();
    return rc;
}

unsigned long CThread::WaitForCompletion(unsigned int& exitCode, unsigned int timeout)
{
    if (!m_started)
        return THREAD_ERROR_INVALID_STATE;
    if (IsCurrentThread()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "Thread attempting to wait for completion of itself, Reference: '%p', System ID: '%d'",
                      static_cast<void*>(this), 0);
        return THREAD_ERROR_INVALID_CALLER;
    }
    // Finite timeouts are refused with THREAD_ERROR_BAD_PARAMETER; only a full join is supported.
    if (timeout != kThreadInfiniteWait)
        return THREAD_ERROR_BAD_PARAMETER;

    void* exitValue = nullptr;
    int rc = pthread_join(m_threadId, &exitValue);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "pthread_join", static_cast<unsigned int>(rc));
        return THREAD_ERROR_POSIX_JOIN_FAILED;
    }
    exitCode = static_cast<unsigned int>(reinterpret_cast<uintptr_t>(exitValue));
    // Clearing the state lets Start be called again on this object.
    m_started = false;
    m_threadId = 0;
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO,
                  "Thread has successfully completed execution, Reference: '%p', System ID: '%d'",
                  static_cast<void*>(this), 0);
    return 0;
}

bool CThread::IsCurrentThread() const
{
    // A zero id means no thread is recorded, so the answer is false before any start or after a
    // join.
    return m_threadId != 0 && pthread_equal(m_threadId, pthread_self());
}

unsigned long CThread::TerminateSelf(unsigned int exitCode)
{
    if (!IsCurrentThread())
        return THREAD_ERROR_INVALID_CALLER;
    // pthread_exit does not return; the exit code becomes the value a joiner reads.
    pthread_exit(reinterpret_cast<void*>(static_cast<uintptr_t>(exitCode)));
}

// Records the caller as this object's thread, so IsCurrentThread is true for it; m_started is left
// unchanged.
pthread_t CThread::CacheCurrentThreadID()
{
    m_threadId = pthread_self();
    return m_threadId;
}

pthread_t CThread::GetCurrentThreadID()
{
    return pthread_self();
}
