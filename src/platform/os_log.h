// Unified-logging interface, backed here by syslog(3): every entry goes out
// under the ident "com.quarn.velmora.vpn" with the handle's category as a
// "[category] " prefix. Types map to fault->LOG_CRIT, error->LOG_ERR,
// default->LOG_NOTICE, info->LOG_INFO, debug->LOG_DEBUG.
#pragma once

#include <cstdint>

struct os_log_s;
typedef struct os_log_s* os_log_t;
typedef uint8_t os_log_type_t;

constexpr os_log_type_t OS_LOG_TYPE_DEFAULT = 0x00;
constexpr os_log_type_t OS_LOG_TYPE_INFO = 0x01;
constexpr os_log_type_t OS_LOG_TYPE_DEBUG = 0x02;
constexpr os_log_type_t OS_LOG_TYPE_ERROR = 0x10;
constexpr os_log_type_t OS_LOG_TYPE_FAULT = 0x11;

// The process's default handle: no category, never released.
extern struct os_log_s vlm_os_log_default;
#define OS_LOG_DEFAULT (&vlm_os_log_default)

// New handle for the subsystem and category (copied); null when either is
// null. The caller owns it and gives it back with os_release.
os_log_t os_log_create(const char* subsystem, const char* category);

// Releases a handle from os_log_create; null and the default handle are ignored.
void os_release(void* object);

// True when the type's syslog priority is in the process's log mask
// (setlogmask); false for a null handle or an unknown type.
bool os_log_type_enabled(os_log_t log, os_log_type_t type);

// Writes one entry. The format is a printf format whose conversions may carry
// a privacy annotation ("%{public}s"); the annotation is dropped. The entry is
// cut at 4095 bytes. Safe to call from any thread.
void os_log_with_type(os_log_t log, os_log_type_t type, const char* format, ...);

// Category of a handle; "" for the default handle and null.
const char* os_log_category(os_log_t log);

// syslog priority that a type is written with; LOG_NOTICE for unknown types.
int vlm_os_log_syslog_priority(os_log_type_t type);

// Test hook: while installed, entries go to the hook instead of syslog.
// The hook object must stay valid until it is removed (null) and no write is
// in flight; write may be called from several threads at once.
struct vlm_os_log_capture {
    void (*write)(void* context, os_log_type_t type, const char* category, const char* text);
    void* context;
};
void vlm_os_log_set_capture(const vlm_os_log_capture* capture);
