/*
 * Wraps the OpenSSL provider and default-property calls that turn FIPS mode on and off for the
 * default library context. A process-wide mutex serialises the loads, and the two loaded providers
 * are cached in globals so repeated switches reuse them. The strict flag is an independent atomic.
 */
#include "CFipsVerifier.h"

#include <atomic>
#include <mutex>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include "CAppLog.h"
#include "COpensslUtility.h"
#include "ReturnCodes.h"

namespace {

// Atomic so SetStrict and IsStrict need no lock from any thread.
std::atomic<bool> g_strictMode(false);

std::mutex& providerLock()
{
    // Heap-allocated and never freed, like the providers it guards.
    static std::mutex* lock = new std::mutex;
    return *lock;
}

// Loaded providers are kept for the life of the process.
OSSL_PROVIDER* g_defaultProvider = nullptr;
OSSL_PROVIDER* g_fipsProvider = nullptr;

void logSwitchFailure(int on)
{
    unsigned long error = 0;
    char text[512];
    // Pulls the latest OpenSSL error code and text into the 512-byte buffer for the log line.
    COpensslUtility::GetLastOpenSSLError(error, text, sizeof(text));
    VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "FIPS_mode_set(%d) failed with error %lXh, '%s'", on, error, text);
}

}  // namespace

CFipsVerifier::CFipsVerifier() {}

CFipsVerifier::~CFipsVerifier() {}

unsigned long CFipsVerifier::VerifyOSEnvironment()
{
    return 0;
}

unsigned long CFipsVerifier::EnableFips()
{
    unsigned long rc = VerifyOSEnvironment();
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "FipsVerifier::VerifyOSEnvironment", rc);
        return rc;
    }
    if (IsFipsEnabled()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "FIPS mode already enabled");
        return 0;
    }

    COpensslUtility::InitOpenSSL(true);
    std::lock_guard<std::mutex> guard(providerLock());
    // Any explicit provider load turns off OpenSSL's automatic fallback to the
    // default provider, so load that one first: a failed FIPS load must leave
    // the library working, and switching back needs it.
    if (g_defaultProvider == nullptr)
        g_defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
    // A provider kept from an earlier attempt is reused rather than loaded again.
    if (g_fipsProvider == nullptr)
        g_fipsProvider = OSSL_PROVIDER_load(nullptr, "fips");
    // On failure the loaded providers stay cached for the next attempt.
    if (g_fipsProvider == nullptr || EVP_default_properties_enable_fips(nullptr, 1) != 1) {
        logSwitchFailure(1);
        return FIPSVERIFIER_ERROR_OPENSSL_VERIFICATION_FAILED;
    }
    return 0;
}

unsigned long CFipsVerifier::DisableFips()
{
    if (!IsFipsEnabled()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "FIPS mode already disabled");
        return 0;
    }

    std::lock_guard<std::mutex> guard(providerLock());
    if (g_defaultProvider == nullptr)
        g_defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
    // The FIPS provider stays loaded; only the default property is switched back, so a later
    // EnableFips needs no new load.
    if (g_defaultProvider == nullptr || EVP_default_properties_enable_fips(nullptr, 0) != 1) {
        logSwitchFailure(0);
        return FIPSVERIFIER_ERROR_OPENSSL_VERIFICATION_FAILED;
    }
    return 0;
}

bool CFipsVerifier::IsFipsEnabled()
{
    // Queries the default library context's fips property, the same one the switches set.
    return EVP_default_properties_is_fips_enabled(nullptr) != 0;
}

void CFipsVerifier::SetStrict(bool strict)
{
    g_strictMode.store(strict);
}

bool CFipsVerifier::IsStrict()
{
    return g_strictMode.load();
}

std::string CFipsVerifier::MapStatusToString(long status)
{
    switch (status) {
    case static_cast<long>(FIPSVERIFIER_ERROR_UNSUPPORTED_PLATFORM):
        return "FIPS is not currently supported on this platform.";
    case static_cast<long>(FIPSVERIFIER_ERROR_REGISTRY_ACCESS):
        return "Unable to verify the necessary registry keys for FIPS.";
    case static_cast<long>(FIPSVERIFIER_ERROR_BAD_FIPS_MODE_REGISTRY):
        return "FIPS compliant algorithms for encryption, hashing, and signing have not been enabled on this system.";
    case static_cast<long>(FIPSVERIFIER_ERROR_OPENSSL_VERIFICATION_FAILED):
        return "The FIPS verification of the OpenSSL libraries have failed. Reinstalling Quarn Velmora might fix "
               "this issue.";
    // Any other code, including 0, gets the generic message.
    default:
        return "Failed to verify FIPS mode.";
    }
}
