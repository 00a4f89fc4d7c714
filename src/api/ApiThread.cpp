#include "ApiThread.h"

#include "ApiRunnable.h"
#include "CAppLog.h"
#include "CManualLock.h"

ApiThread::ApiThread(ApiRunnable* runnable)
    : m_runnable(runnable), m_threadId(0), m_shared(std::make_shared<Shared>()), m_joined(false)
{
}

ApiThread::~ApiThread()
{
    if (m_threadId != 0 && !m_joined)
        pthread_detach(m_threadId);
}

// Both live for the whole process, so that a thread still ending while the
// program exits never meets a destroyed set.
CManualLock& ApiThread::threadIdSetLock()
{
    static CManualLock* lock = new CManualLock(500);
    return *lock;
}

std::set<pthread_t>& ApiThread::threadIdSet()
{
    static std::set<pthread_t>* ids = new std::set<pthread_t>();
    return *ids;
}

bool ApiThread::StartThread()
{
    StartRecord* record = new StartRecord{m_runnable, m_shared};
    std::lock_guard<std::mutex> gate(m_shared->startGate);
    pthread_t id;
    int rc = pthread_create(&id, nullptr, &ApiThread::threadProcedure, record);
    if (rc != 0) {
        delete record;
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "::pthread_create", static_cast<unsigned int>(rc));
        return false;
    }
    // A second start leaves the earlier thread running on its own.
    if (m_threadId != 0 && !m_joined)
        pthread_detach(m_threadId);
    m_threadId = id;
    m_joined = false;
    return true;
}

void* ApiThread::threadProcedure(void* argument)
{
    std::unique_ptr<StartRecord> record(static_cast<StartRecord*>(argument));
    const pthread_t self = pthread_self();

    threadIdSetLock().Lock();
    threadIdSet().insert(self);
    threadIdSetLock().Unlock();

    // Wait until the starter has stored the identifier, so that run() may join-check itself.
    { std::lock_guard<std::mutex> gate(record->shared->startGate); }

    record->shared->running = true;
    record->runnable->run();
    record->shared->running = false;

    threadIdSetLock().Lock();
    threadIdSet().erase(self);
    threadIdSetLock().Unlock();
    return nullptr;
}

void ApiThread::JoinThread()
{
    if (m_threadId == 0 || pthread_equal(m_threadId, pthread_self())) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Join called on invalid thread id or thread handle.");
        return;
    }
    if (m_joined)
        return;
    pthread_join(m_threadId, nullptr);
    m_joined = true;
}

bool ApiThread::IsApiThread()
{
    const pthread_t self = pthread_self();
    threadIdSetLock().Lock();
    bool found = threadIdSet().count(self) != 0;
    threadIdSetLock().Unlock();
    return found;
}
