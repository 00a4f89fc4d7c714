// Logging of the SCEP library: a process-wide context and a sink into the
// program's log.
#pragma once

#include <openssl/x509.h>

#include <cstdarg>
#include <cstdint>

#define SCEP_LOG_ERROR 1
#define SCEP_LOG_WARNING 2
#define SCEP_LOG_INFO 4
#define SCEP_LOG_DEBUG 8

struct scep_log_ctx_t {
    uint32_t mask;
    char* name;
};

// Absent until scep_logging_set creates it; never freed.
extern scep_log_ctx_t* scep_log_ctx;

// Creates the context with the mask unless it exists already.
int32_t scep_logging_set(uint32_t mask);
int32_t scep_logging_unset();
int32_t scep_logging_file_set(const char* path);

// True when the context exists and has the debug bit.
bool scep_log_debug_enabled();

void scep_log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Writes one library line into the program's log; debug lines are dropped.
void log_tq(const char* function, const char* file, int line, int level, const char* format, va_list args);
// FIPS hint for the queued OpenSSL error and, with debug on, the whole queue.
void scep_log_openssl_err();
