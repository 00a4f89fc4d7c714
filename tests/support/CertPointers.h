// Owning pointers to OpenSSL keys and certificates made by tests.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

struct PKeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
typedef std::unique_ptr<EVP_PKEY, PKeyFree> KeyPtr;
typedef std::unique_ptr<X509, X509Free> CertPtr;
