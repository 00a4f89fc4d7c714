// Process-wide logging front end. Every operation but construction and
// destruction is static and may be called from any thread without a lock;
// entries logged while no CAppLog instance exists are dropped. Each thread
// formats into buffers of its own; the logging path allocates nothing.
// A sink or configuration that is replaced or released is deleted only once
// no logging call can still be using it.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "LoggingTypes.h"

class ILogger;
class CAppLogCustomConfig;
class CManualLock;
struct ErrorTableRow;

class CAppLog {
public:
    // Counts the instance; the first one installs the sink (the given one, or
    // a unified-logging sink for the category) and the custom debug-log
    // configuration. Ownership of a given sink passes to CAppLog; one that is
    // not installed because a sink exists already is deleted. result is always 0.
    CAppLog(long& result, const char* category, ILogger* sink = nullptr);
    // The last instance deletes the sink and the configuration.
    ~CAppLog();

    CAppLog(const CAppLog&) = delete;
    CAppLog& operator=(const CAppLog&) = delete;

    // A new unified-logging sink for the category, owned by the caller; returns 0.
    static unsigned long createLogger(const char* category, ILogger*& out);
    static bool HasLogger();
    // Replaces the sink by a new unified-logging sink; GLOBAL_ERROR_NO_INSTANCE
    // when no instance exists.
    static unsigned long UpdateLogger(const char* category);

    static unsigned long LogDebugMessage(const char* function, const char* file, unsigned int line,
                                         Logging::DebugImportance importance, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    static unsigned long LogReturnCode(const char* function, const char* file, unsigned int line,
                                       Logging::DebugImportance importance, const char* invokedFunction,
                                       unsigned int code, const char* description, const char* format, ...)
        __attribute__((format(printf, 8, 9)));
    static unsigned long LogVerboseMessage(const char* function, const char* file, unsigned int line,
                                           Logging::DebugImportance importance, const std::string& component,
                                           CUST_LOG_LEVEL level, const char* format, ...)
        __attribute__((format(printf, 7, 8)));
    // Logging operations return the sink's result, 0 without a sink. Texts
    // are cut at 2048 characters (caller's text) and 2560 (final text).
    // Logs a catalogued message with importance 'T'; the arguments are the row's.
    static unsigned long LogMessage(Logging::MessageID id, ...);

    // Formats one catalogue row (the default row for an unknown id) and hands it to the sink.
    // The importance is taken as int: the last named parameter before "..."
    // must not be a type that default promotions change.
    static unsigned long log(Logging::MessageID id, int importance, ...);
    static unsigned long logV(Logging::MessageID id, Logging::DebugImportance importance, va_list args);
    // Empties out, then formats into it when format and size are given.
    static void getFormattedMessage(const char* format, va_list args, char* out, size_t size);

    // Component name when verbose logging at that level is on for it, else "".
    static std::string IsLogVerboseMessage(CUST_LOG_COMPONENT component, CUST_LOG_LEVEL level);
    static CUST_LOG_LEVEL GetLogLevel(CUST_LOG_COMPONENT component);
    static std::string IsLogAggVerboseMessage(const std::vector<CUST_LOG_COMPONENT>& components,
                                              CUST_LOG_LEVEL level);

private:
    static CManualLock& getLock();
    // Name of a code from 0xFE000000 up, null when the table has none.
    static const char* getReturnCodeName(unsigned int code);
    // Deletes what was taken out of use once no logging call may still hold it.
    static void retire(ILogger* sink, CAppLogCustomConfig* config);

    static uint32_t sm_instanceCount;
    static std::atomic<const ErrorTableRow*> sm_pErrorTables;
    static std::atomic<uint32_t> sm_errorTablesCount;
    static std::atomic<ILogger*> sm_pLogger;
    static std::atomic<CAppLogCustomConfig*> sm_pCustomConfig;
};

// Call-site helpers: pass the caller's function, file and line.
#define VLM_LOG_DEBUG(importance, ...) \
    CAppLog::LogDebugMessage(__FUNCTION__, __FILE__, __LINE__, (importance), __VA_ARGS__)
#define VLM_LOG_RC(importance, callee, code) \
    CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, (importance), (callee), (code), nullptr, nullptr)
#define VLM_LOG_RC_MSG(importance, callee, code, ...) \
    CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, (importance), (callee), (code), nullptr, __VA_ARGS__)
