#include "CAppLog.h"

#include <cstring>
#include <chrono>
#include <mutex>
#include <thread>

#include "CAppLogCustomConfig.h"
#include "CAppleUnifiedLoggingLogger.h"
#include "CLoggingMessages.h"
#include "CManualLock.h"
#include "ILogger.h"
#include "ReturnCodeTable.h"
#include "ReturnCodes.h"
#include "SafeStringFunctions.h"

uint32_t CAppLog::sm_instanceCount = 0;
std::atomic<const ErrorTableRow*> CAppLog::sm_pErrorTables{nullptr};
std::atomic<uint32_t> CAppLog::sm_errorTablesCount{0};
std::atomic<ILogger*> CAppLog::sm_pLogger{nullptr};
std::atomic<CAppLogCustomConfig*> CAppLog::sm_pCustomConfig{nullptr};

namespace {

constexpr size_t kCallerTextSize = 2049;
constexpr size_t kFinalTextSize = 2561;
constexpr size_t kSystemTextSize = 256;
constexpr uint32_t kFirstModuleCode = 0xFE000000u;
const char kUnknownDescription[] = "unknown";

// Per-thread buffers, so that concurrent callers never share one.
thread_local char t_debugText[kCallerTextSize];
thread_local char t_verboseText[kCallerTextSize];
thread_local char t_returnCodeText[kCallerTextSize];
thread_local char t_finalText[kFinalTextSize];

// Logging calls in flight, counted in one of two slots chosen by the epoch's
// low bit. Retiring a sink or configuration first takes it out of the shared
// pointer, then flips the epoch twice and waits each time for the slot that
// new calls no longer enter to drain: a call that could have read the old
// pointer was counted before that pointer was replaced, so it is seen by one
// of the two waits. New calls never delay the wait.
//
// The counts are spread over stripes on cache lines of their own, one stripe
// per thread (threads beyond the stripe count share): calls on different
// threads then never write the same line. A slot has drained when it reads
// zero on every stripe; each stripe's count only reaches zero once every call
// counted on it before has left, so the guarantee above holds stripe by stripe.
constexpr size_t kCacheLine = 64;
constexpr unsigned kStripeCount = 64;

struct alignas(kCacheLine) CallStripe {
    std::atomic<long> inFlight[2];
};

alignas(kCacheLine) std::atomic<unsigned> g_epoch{0};
CallStripe g_stripes[kStripeCount];
std::atomic<unsigned> g_nextStripe{0};
thread_local unsigned t_stripe = kStripeCount;
std::mutex g_retireMutex;
constexpr std::chrono::seconds kRetireWaitLimit{2};

inline CallStripe& threadStripe()
{
    unsigned stripe = t_stripe;
    if (stripe == kStripeCount) {
        stripe = g_nextStripe.fetch_add(1, std::memory_order_relaxed) % kStripeCount;
        t_stripe = stripe;
    }
    return g_stripes[stripe];
}

class LoggingCall {
public:
    LoggingCall() : m_count(&threadStripe().inFlight[g_epoch.load() & 1u]) { m_count->fetch_add(1); }
    ~LoggingCall() { m_count->fetch_sub(1, std::memory_order_release); }
    LoggingCall(const LoggingCall&) = delete;
    LoggingCall& operator=(const LoggingCall&) = delete;

private:
    std::atomic<long>* m_count;
};

// True when every call that was in flight at entry has left; false when that
// took longer than the limit (a sink blocked in its write).
bool waitForCallsInFlight()
{
    std::lock_guard<std::mutex> guard(g_retireMutex);
    const auto deadline = std::chrono::steady_clock::now() + kRetireWaitLimit;
    for (int flip = 0; flip < 2; ++flip) {
        const unsigned drained = g_epoch.fetch_add(1) & 1u;
        for (CallStripe& stripe : g_stripes) {
            while (stripe.inFlight[drained].load() != 0) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    return false;
                }
                std::this_thread::yield();
            }
        }
    }
    return true;
}

// The system's text for an errno value; "" when the system has none.
const char* systemErrorText(unsigned int code, char* buffer, size_t size)
{
    const int value = static_cast<int>(code);
    // glibc's strerror_r invents "Unknown error N"; strerrordesc_np tells
    // whether the value has a text of its own.
    if (strerrordesc_np(value) == nullptr) {
        return "";
    }
    return strerror_r(value, buffer, size);
}

}  // namespace

CAppLog::CAppLog(long& result, const char* category, ILogger* sink)
{
    CManualLock& lock = getLock();
    lock.Lock();
    ++sm_instanceCount;
    sm_errorTablesCount.store(g_errorTablesCount);
    sm_pErrorTables.store(g_errorTables);
    ILogger* installed = sm_pLogger.load();
    if (installed == nullptr) {
        if (sink == nullptr) {
            createLogger(category, sink);
        }
        sm_pLogger.store(sink);
    } else if (sink != nullptr && sink != installed) {
        // Handed over but not needed: a sink is installed already.
        delete sink;
    }
    if (sm_pCustomConfig.load() == nullptr) {
        sm_pCustomConfig.store(new CAppLogCustomConfig());
    }
    lock.Unlock();
    result = 0;
}

CAppLog::~CAppLog()
{
    CManualLock& lock = getLock();
    lock.Lock();
    ILogger* sink = nullptr;
    CAppLogCustomConfig* config = nullptr;
    if (sm_instanceCount != 0 && --sm_instanceCount == 0) {
        sink = sm_pLogger.exchange(nullptr);
        config = sm_pCustomConfig.exchange(nullptr);
    }
    lock.Unlock();
    retire(sink, config);
}

void CAppLog::retire(ILogger* sink, CAppLogCustomConfig* config)
{
    if (sink == nullptr && config == nullptr) {
        return;
    }
    if (!waitForCallsInFlight()) {
        // A call still holds it: leaving it allocated is the safe choice.
        return;
    }
    delete config;
    delete sink;
}

unsigned long CAppLog::createLogger(const char* category, ILogger*& out)
{
    out = new CAppleUnifiedLoggingLogger(category);
    return 0;
}

bool CAppLog::HasLogger()
{
    CManualLock& lock = getLock();
    lock.Lock();
    const bool has = sm_pLogger.load() != nullptr;
    lock.Unlock();
    return has;
}

unsigned long CAppLog::UpdateLogger(const char* category)
{
    CManualLock& lock = getLock();
    lock.Lock();
    if (sm_instanceCount == 0) {
        lock.Unlock();
        return GLOBAL_ERROR_NO_INSTANCE;
    }
    ILogger* fresh = nullptr;
    createLogger(category, fresh);
    ILogger* old = sm_pLogger.exchange(fresh);
    lock.Unlock();
    retire(old, nullptr);
    return 0;
}

void CAppLog::getFormattedMessage(const char* format, va_list args, char* out, size_t size)
{
    if (out == nullptr || size == 0) {
        return;
    }
    out[0] = '\0';
    if (format != nullptr) {
        safe_vsnprintfA(out, size, format, args);
    }
}

unsigned long CAppLog::logV(Logging::MessageID id, Logging::DebugImportance importance, va_list args)
{
    const LogMessageRow* row = CLoggingMessages::GetLogMessage(id);
    LoggingCall call;
    ILogger* sink = sm_pLogger.load();
    if (sink == nullptr) {
        return 0;
    }
    getFormattedMessage(row->format, args, t_finalText, sizeof(t_finalText));
    return sink->Log(row->severity, t_finalText, row->name, id, importance);
}

unsigned long CAppLog::log(Logging::MessageID id, int importance, ...)
{
    va_list args;
    va_start(args, importance);
    const unsigned long rc = logV(id, static_cast<Logging::DebugImportance>(importance), args);
    va_end(args);
    return rc;
}

unsigned long CAppLog::LogMessage(Logging::MessageID id, ...)
{
    va_list args;
    va_start(args, id);
    const unsigned long rc = logV(id, Logging::IMPORTANCE_TRACE, args);
    va_end(args);
    return rc;
}

unsigned long CAppLog::LogDebugMessage(const char* function, const char* file, unsigned int line,
                                       Logging::DebugImportance importance, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    getFormattedMessage(format, args, t_debugText, sizeof(t_debugText));
    va_end(args);
    return log(MID_DEBUG_MESSAGE, importance, function, file, line, t_debugText);
}

unsigned long CAppLog::LogVerboseMessage(const char* function, const char* file, unsigned int line,
                                         Logging::DebugImportance importance, const std::string& component,
                                         CUST_LOG_LEVEL level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    getFormattedMessage(format, args, t_verboseText, sizeof(t_verboseText));
    va_end(args);
    return log(MID_VERBOSE_MESSAGE, importance, level, component.c_str(), file, line, function, t_verboseText);
}

const char* CAppLog::getReturnCodeName(unsigned int code)
{
    const ErrorTableRow* tables = sm_pErrorTables.load();
    if (tables == nullptr || code < kFirstModuleCode) {
        return nullptr;
    }
    const uint32_t module = (code - kFirstModuleCode) >> 16;
    const uint32_t index = code & 0xFFFFu;
    if (module >= sm_errorTablesCount.load()) {
        return nullptr;
    }
    const ErrorTableRow& row = tables[module];
    if (row.names == nullptr || row.count == 0) {
        return nullptr;
    }
    if (index < row.count && row.names[index] != nullptr) {
        return row.names[index];
    }
    return row.names[row.count - 1];
}

unsigned long CAppLog::LogReturnCode(const char* function, const char* file, unsigned int line,
                                     Logging::DebugImportance importance, const char* invokedFunction,
                                     unsigned int code, const char* description, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    getFormattedMessage(format, args, t_returnCodeText, sizeof(t_returnCodeText));
    va_end(args);

    char systemText[kSystemTextSize];
    if (description == nullptr && code != 0) {
        description = code < kFirstModuleCode ? systemErrorText(code, systemText, sizeof(systemText))
                                              : getReturnCodeName(code);
    }

    const char* descriptionSlot;
    const char* finalSlot;
    if (description == nullptr && code == 0 && format != nullptr) {
        descriptionSlot = t_returnCodeText;
        finalSlot = "";
    } else {
        descriptionSlot = description != nullptr ? description : kUnknownDescription;
        finalSlot = t_returnCodeText;
    }
    return log(MID_DEBUG_RETURN_CODE, importance, function, file, line, invokedFunction, code, code,
               descriptionSlot, finalSlot);
}

CUST_LOG_LEVEL CAppLog::GetLogLevel(CUST_LOG_COMPONENT component)
{
    LoggingCall call;
    const CAppLogCustomConfig* config = sm_pCustomConfig.load();
    if (config == nullptr) {
        return 0;
    }
    const auto& levels = config->GetConfiguration();
    const auto it = levels.find(component);
    return it == levels.end() ? 0 : it->second;
}

std::string CAppLog::IsLogVerboseMessage(CUST_LOG_COMPONENT component, CUST_LOG_LEVEL level)
{
    LoggingCall call;
    const CAppLogCustomConfig* config = sm_pCustomConfig.load();
    if (level == 0 || config == nullptr || GetLogLevel(component) < level) {
        return std::string();
    }
    return config->GetComponentName(component);
}

std::string CAppLog::IsLogAggVerboseMessage(const std::vector<CUST_LOG_COMPONENT>& components, CUST_LOG_LEVEL level)
{
    LoggingCall call;
    const CAppLogCustomConfig* config = sm_pCustomConfig.load();
    std::string names;
    if (level == 0 || config == nullptr) {
        return names;
    }
    for (CUST_LOG_COMPONENT component : components) {
        if (GetLogLevel(component) >= level) {
            if (!names.empty()) {
                names += ' ';
            }
            names += config->GetComponentName(component);
        }
    }
    return names;
}

CManualLock& CAppLog::getLock()
{
    // Never destroyed, so that loggers torn down at exit can still take it.
    static CManualLock* lock = new CManualLock(500);
    return *lock;
}
