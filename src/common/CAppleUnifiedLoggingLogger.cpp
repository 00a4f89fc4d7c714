/*
 * Writes log text to the platform's unified logging, choosing the entry type from severity and
 * importance. Log cuts a long text into windows of up to 1000 characters and breaks after the last
 * space or newline inside each window when there is one. It replaces newlines with spaces and adds
 * arrow markers to pieces that continue or are continued. Each piece is written as a public
 * string, and only when its type is enabled.
 */
#include "CAppleUnifiedLoggingLogger.h"

#include <cstring>

#include "ReturnCodes.h"

namespace {

const char kSubsystem[] = "com.quarn.velmora.vpn";
constexpr size_t kPieceMax = 1000;
const char kContinuedFrom[] = "<-- ";
const char kContinuesIn[] = " -->";

}  // namespace

CAppleUnifiedLoggingLogger::CAppleUnifiedLoggingLogger(const char* category)
    : m_log(os_log_create(kSubsystem, category))
{
    // When os_log_create fails, the logger uses the default handle so that Log always has a valid
    // target.
    if (m_log == nullptr) {
        m_log = OS_LOG_DEFAULT;
        if (os_log_type_enabled(m_log, OS_LOG_TYPE_FAULT)) {
            os_log_with_type(m_log, OS_LOG_TYPE_FAULT, "Quarn Velmora failed to create custom log object.");
        }
    }
}

CAppleUnifiedLoggingLogger::~CAppleUnifiedLoggingLogger()
{
    // Only a handle this object created is released; the shared default handle is never released.
    if (m_log != OS_LOG_DEFAULT) {
        os_release(m_log);
    }
}

os_log_type_t CAppleUnifiedLoggingLogger::getLevel(Logging::Severity severity, Logging::DebugImportance importance)
{
    // For example, severity 7 with IMPORTANCE_ERROR gives an error entry, while severity 5 always
    // gives a default entry.
    if (severity <= 2) {
        return OS_LOG_TYPE_FAULT;
    }
    if (severity == 3) {
        return OS_LOG_TYPE_ERROR;
    }
    if (severity <= 6) {
        return OS_LOG_TYPE_DEFAULT;
    }
    return importance == Logging::IMPORTANCE_ERROR ? OS_LOG_TYPE_ERROR : OS_LOG_TYPE_DEFAULT;
}

unsigned long CAppleUnifiedLoggingLogger::Log(Logging::Severity severity, const char* text, const char*,
                                              Logging::MessageID, Logging::DebugImportance importance)
{
    if (text == nullptr) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    const os_log_type_t type = getLevel(severity, importance);
    const size_t n = std::strlen(text);
    size_t p = 0;
    bool continued = false;
    // Marker, piece, marker and terminator.
    char piece[sizeof(kContinuedFrom) - 1 + kPieceMax + sizeof(kContinuesIn)];
    while (p < n) {
        const size_t e = p + kPieceMax;
        size_t length;
        size_t next;
        if (e >= n) {
            length = n - p;
            next = n;
        } else {
            length = kPieceMax;
            next = e;
            // Searches backwards from offset 999. With a space at offset 950, the piece is 950
            // characters, the space is dropped, and the next piece starts at offset 951. Without
            // any separator, the window is cut hard at 1000. The next position is always past p,
            // so the loop always ends.
            for (size_t i = kPieceMax; i-- > 0;) {
                if (text[p + i] == ' ' || text[p + i] == '\n') {
                    length = i;
                    next = p + i + 1;
                    break;
                }
            }
        }

        size_t o = 0;
        if (continued) {
            std::memcpy(piece, kContinuedFrom, sizeof(kContinuedFrom) - 1);
            o = sizeof(kContinuedFrom) - 1;
        }
        for (size_t i = 0; i < length; ++i) {
            const char c = text[p + i];
            piece[o++] = c == '\n' ? ' ' : c;
        }
        // Decided by the window end e rather than by next. A piece whose window did not reach the
        // end gets the trailing marker, and the following piece gets the leading one.
        if (e < n) {
            std::memcpy(piece + o, kContinuesIn, sizeof(kContinuesIn) - 1);
            o += sizeof(kContinuesIn) - 1;
            continued = true;
        }
        piece[o] = '\0';

        if (os_log_type_enabled(m_log, type)) {
            // The public specifier keeps the unified log from redacting the text as private data.
            os_log_with_type(m_log, type, "%{public}s", piece);
        }
        p = next;
    }
    return 0;
}
