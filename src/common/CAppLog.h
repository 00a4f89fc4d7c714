// Process-wide logging front end. Every operation but construction and
// destruction is static and may be called from any thread without a lock;
// entries logged while no CAppLog instance exists are dropped.
#pragma once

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
    // a unified-logging sink for the category; ownership passes to CAppLog)
    // and the custom debug-log configuration. result is always 0.
    CAppLog(long& result, const char* category, ILogger* sink = nullptr);
    // The last instance deletes the sink and the configuration.
    ~CAppLog();

    CAppLog(const CAppLog&) = delete;
    CAppLog& operator=(const CAppLog&) = delete;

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
    // Logs a catalogued message with importance 'T'.
    static unsigned long LogMessage(Logging::MessageID id, ...);

    static unsigned long log(Logging::MessageID id, Logging::DebugImportance importance, ...);
    static unsigned long logV(Logging::MessageID id, Logging::DebugImportance importance, va_list args);
    static void getFormattedMessage(const char* format, va_list args, char* out, size_t size);

    // Component name when verbose logging at that level is on for it, else "".
    static std::string IsLogVerboseMessage(CUST_LOG_COMPONENT component, CUST_LOG_LEVEL level);
    static CUST_LOG_LEVEL GetLogLevel(CUST_LOG_COMPONENT component);
    static std::string IsLogAggVerboseMessage(const std::vector<CUST_LOG_COMPONENT>& components,
                                              CUST_LOG_LEVEL level);

private:
    static CManualLock& getLock();
};

// Call-site helpers: pass the caller's function, file and line.
#define VLM_LOG_DEBUG(importance, ...) \
    CAppLog::LogDebugMessage(__FUNCTION__, __FILE__, __LINE__, (importance), __VA_ARGS__)
#define VLM_LOG_RC(importance, callee, code) \
    CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, (importance), (callee), (code), nullptr, nullptr)
#define VLM_LOG_RC_MSG(importance, callee, code, ...) \
    CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, (importance), (callee), (code), nullptr, __VA_ARGS__)
