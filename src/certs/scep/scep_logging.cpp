/*
 * Routes the library's log calls into the program's log. scep_log formats its arguments and passes
 * them, with a fixed source name and line, to log_tq, which maps the level to a log importance.
 * scep_logging_set creates the process-wide context once, and its mask decides, through
 * scep_log_debug_enabled, whether scep_log_openssl_err dumps the OpenSSL error queue after its
 * FIPS hint.
 */
#include "scep_logging.h"

#include <openssl/bio.h>
#include <openssl/err.h>

#include <cstdlib>
#include <cstring>

#include "CAppLog.h"
#include "SafeStringFunctions.h"
#include "scep.h"

scep_log_ctx_t* scep_log_ctx = nullptr;

namespace {
const char kLogSource[] = "vpn/CommonCrypt/SCEP/libscep/scep_logging";
const int kLogLine = 126;
// Reason code OpenSSL gives an algorithm refused in FIPS mode.
const unsigned long kFipsReason = 184;
}  // namespace

int32_t scep_logging_set(uint32_t mask)
{
    // Only the first call creates the context, so the masks of later calls are ignored. A failed
    // allocation leaves the context absent but still returns success.
    if (scep_log_ctx == nullptr) {
        scep_log_ctx_t* ctx = static_cast<scep_log_ctx_t*>(calloc(1, sizeof(scep_log_ctx_t)));
        if (ctx != nullptr) {
            ctx->mask = mask;
            ctx->name = strdup("libscep");
            scep_log_ctx = ctx;
        }
    }
    return SCEP_RC_OK;
}

int32_t scep_logging_unset()
{
    return SCEP_RC_OK;
}

int32_t scep_logging_file_set(const char*)
{
    return SCEP_RC_OK;
}

bool scep_log_debug_enabled()
{
    return scep_log_ctx != nullptr && (scep_log_ctx->mask & SCEP_LOG_DEBUG) != 0;
}

void log_tq(const char* function, const char* file, int line, int level, const char* format, va_list args)
{
    char text[1024];
    memset(text, 0, sizeof(text));
    safe_vsnprintfA(text, sizeof(text), format, args);

    Logging::DebugImportance importance = Logging::IMPORTANCE_INFO;
    const char* levelName = "Unknown";
    // Unknown levels are logged at info importance under the name "Unknown"; debug lines return
    // before anything reaches the log.
    switch (level) {
    case SCEP_LOG_ERROR:
        importance = Logging::IMPORTANCE_ERROR;
        levelName = "Error";
        break;
    case SCEP_LOG_WARNING:
        importance = Logging::IMPORTANCE_WARNING;
        levelName = "Warn";
        break;
    case SCEP_LOG_INFO:
        levelName = "Info";
        break;
    case SCEP_LOG_DEBUG:
        return;
    default:
        break;
    }
    CAppLog::LogDebugMessage(function, file, static_cast<unsigned int>(line), importance, "%s : %s", levelName,
                             text);
}

void scep_log(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    log_tq("scep_log", kLogSource, kLogLine, level, format, args);
    va_end(args);
}

void scep_log_openssl_err()
{
    unsigned long error = ERR_peek_error();
    // Peeks at the earliest queued error without removing it and compares the low 12 bits of its
    // code with the reason code.
    if ((error & 0xFFF) == kFipsReason) {
        scep_log(SCEP_LOG_ERROR,
                 "Certificate enrollment required an algorithm not supported in FIPS mode. This error usually "
                 "indicates a non-FIPS compliant ceriticate authority is being used(e.g. MS 2000 CA).");
    }
    if (!scep_log_debug_enabled()) {
        return;
    }
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr) {
        return;
    }
    // ERR_print_errors empties the queue into the memory stream.
    ERR_print_errors(bio);
    // Terminate the stream's text before handing it to the formatter.
    BIO_write(bio, "", 1);
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    if (length > 0 && data != nullptr) {
        scep_log(SCEP_LOG_DEBUG, "openssl errors: %s\n", data);
    }
    BIO_free(bio);
}
