// Log sink writing to the platform's unified logging under the subsystem
// "com.quarn.velmora.vpn" and a category. Long texts are cut into pieces of at
// most 1000 characters, continued pieces marked with "<-- " and " -->".
#pragma once

#include "ILogger.h"
#include "os_log.h"

class CAppleUnifiedLoggingLogger : public ILogger {
public:
    // Falls back to the default handle (and writes one fault entry) when the
    // category's handle cannot be created.
    explicit CAppleUnifiedLoggingLogger(const char* category);
    ~CAppleUnifiedLoggingLogger() override;

    CAppleUnifiedLoggingLogger(const CAppleUnifiedLoggingLogger&) = delete;
    CAppleUnifiedLoggingLogger& operator=(const CAppleUnifiedLoggingLogger&) = delete;

    // 0xFE000002 (bad parameter) for a null text; otherwise writes the pieces
    // whose type is enabled and returns 0. Name and id are not used.
    unsigned long Log(Logging::Severity severity, const char* text, const char* messageName,
                      Logging::MessageID id, Logging::DebugImportance importance) override;

    // Output type: severity 0-2 fault, 3 error, 4-6 default, 7 and above
    // error with importance 'E', default otherwise.
    static os_log_type_t getLevel(Logging::Severity severity, Logging::DebugImportance importance);

private:
    os_log_t m_log;
};
