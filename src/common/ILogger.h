// A log sink: receives every finished log text from CAppLog.
#pragma once

#include "LoggingTypes.h"

class ILogger {
public:
    // Writes one entry. Called from any thread without a lock; returns a
    // return code (0 on success).
    virtual unsigned long Log(Logging::Severity severity, const char* text, const char* messageName,
                              Logging::MessageID id, Logging::DebugImportance importance) = 0;
    virtual ~ILogger() {}
};
