// What the sources of COpenSSLCertificate share: their log macros and the
// owner of a public key. Private to src/certs/COpenSSLCertificate*.cpp; names
// live in COpenSSLCertificatePrivate so that each exists once.
#pragma once

#include <openssl/evp.h>

#include "CAppLog.h"

#define LOG_E(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, __VA_ARGS__)
#define LOG_W(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, __VA_ARGS__)
#define LOG_I(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, __VA_ARGS__)
#define LOG_RC_E(callee, rc) VLM_LOG_RC(Logging::IMPORTANCE_ERROR, (callee), static_cast<unsigned int>(rc))

namespace COpenSSLCertificatePrivate {

struct OpenSSLKeyHolder {
    EVP_PKEY* key;
    explicit OpenSSLKeyHolder(EVP_PKEY* k) : key(k) {}
    ~OpenSSLKeyHolder() { EVP_PKEY_free(key); }
    OpenSSLKeyHolder(const OpenSSLKeyHolder&) = delete;
    OpenSSLKeyHolder& operator=(const OpenSSLKeyHolder&) = delete;
};

}  // namespace COpenSSLCertificatePrivate
