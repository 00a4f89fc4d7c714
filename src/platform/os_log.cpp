/*
 * Each entry has the privacy annotations taken out of its format and is formatted into a fixed
 * buffer. It then goes to the installed capture hook if there is one, and otherwise to syslog,
 * which is opened on first use. Writes and os_log_type_enabled use the same mapping from type to
 * priority.
 */
#include "os_log.h"

#include <syslog.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

struct os_log_s {
    std::string subsystem;
    std::string category;
};

// Static object behind OS_LOG_DEFAULT; its empty category means no prefix, and os_release never
// deletes it.
os_log_s vlm_os_log_default;

namespace {

const char kIdent[] = "com.quarn.velmora.vpn";
constexpr size_t kFormatMax = 1024;
constexpr size_t kEntryMax = 4096;

// Stored with release and read with acquire on each write, so a writer sees the hook's fields as
// they were set before it was installed.
std::atomic<const vlm_os_log_capture*> g_capture{nullptr};

void openSyslogOnce()
{
    // The static's one-time initialization makes openlog run at most once, even when first writes
    // happen at the same time.
    static const bool opened = [] {
        openlog(kIdent, LOG_PID, LOG_USER);
        return true;
    }();
    (void)opened;
}

// Copies the format without the "{...}" privacy annotations that may follow
// a '%'; cut at the buffer's size.
void stripAnnotations(const char* format, char* out, size_t size)
{
    size_t o = 0;
    // o + 1 < size keeps a byte for the terminator. For example "%{public}s" gives "%s": the '%'
    // is copied, p jumps to '}', and the next ++p copies 's'.
    for (const char* p = format; *p != '\0' && o + 1 < size; ++p) {
        out[o++] = *p;
        if (*p != '%') {
            continue;
        }
        // A doubled '%' is copied whole and skipped, so "%%{x}" stays literal text.
        if (p[1] == '%') {
            if (o + 1 < size) {
                out[o++] = '%';
            }
            ++p;
            continue;
        }
        if (p[1] == '{') {
            const char* close = std::strchr(p + 2, '}');
            if (close != nullptr) {
                p = close;
            }
        }
    }
    out[o] = '\0';
}

}  // namespace

os_log_t os_log_create(const char* subsystem, const char* category)
{
    if (subsystem == nullptr || category == nullptr) {
        return nullptr;
    }
    os_log_s* log = new (std::nothrow) os_log_s;
    if (log == nullptr) {
        return nullptr;
    }
    log->subsystem = subsystem;
    log->category = category;
    return log;
}

void os_release(void* object)
{
    if (object == nullptr || object == OS_LOG_DEFAULT) {
        return;
    }
    delete static_cast<os_log_s*>(object);
}

int vlm_os_log_syslog_priority(os_log_type_t type)
{
    switch (type) {
    case OS_LOG_TYPE_FAULT: return LOG_CRIT;
    case OS_LOG_TYPE_ERROR: return LOG_ERR;
    case OS_LOG_TYPE_INFO: return LOG_INFO;
    case OS_LOG_TYPE_DEBUG: return LOG_DEBUG;
    default: return LOG_NOTICE;
    }
}

bool os_log_type_enabled(os_log_t log, os_log_type_t type)
{
    if (log == nullptr) {
        return false;
    }
    switch (type) {
    case OS_LOG_TYPE_DEFAULT:
    case OS_LOG_TYPE_INFO:
    case OS_LOG_TYPE_DEBUG:
    case OS_LOG_TYPE_ERROR:
    case OS_LOG_TYPE_FAULT:
        break;
    default:
        return false;
    }
    // setlogmask(0) reads the mask without changing it.
    return (setlogmask(0) & LOG_MASK(vlm_os_log_syslog_priority(type))) != 0;
}

const char* os_log_category(os_log_t log)
{
    return log == nullptr ? "" : log->category.c_str();
}

void os_log_with_type(os_log_t log, os_log_type_t type, const char* format, ...)
{
    if (log == nullptr || format == nullptr) {
        return;
    }
    char plainFormat[kFormatMax];
    stripAnnotations(format, plainFormat, sizeof(plainFormat));

    char text[kEntryMax];
    va_list args;
    va_start(args, format);
    // A negative result, a format error, leaves an empty entry instead of undefined buffer
    // contents.
    int n = std::vsnprintf(text, sizeof(text), plainFormat, args);
    va_end(args);
    if (n < 0) {
        text[0] = '\0';
    }

    const char* category = os_log_category(log);
    // A hook takes the entry in place of syslog, and syslog is never opened on this path.
    if (const vlm_os_log_capture* capture = g_capture.load(std::memory_order_acquire)) {
        capture->write(capture->context, type, category, text);
        return;
    }
    openSyslogOnce();
    const int priority = vlm_os_log_syslog_priority(type);
    if (category[0] != '\0') {
        // The text is passed as an argument, not as the format, so a '%' in it prints literally.
        syslog(priority, "[%s] %s", category, text);
    } else {
        syslog(priority, "%s", text);
    }
}

void vlm_os_log_set_capture(const vlm_os_log_capture* capture)
{
    g_capture.store(capture, std::memory_order_release);
}
