// Test helper: keys and certificates made at test time with OpenSSL.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

struct PKeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
typedef std::unique_ptr<EVP_PKEY, PKeyFree> KeyPtr;
typedef std::unique_ptr<X509, X509Free> CertPtr;

KeyPtr MakeRsaKey(unsigned int bits);
KeyPtr MakeEcKey(const char* curve);  // "P-256", "P-384", "P-521"

// Builds one certificate. Subject entries are (short name, value) pairs in
// order; extensions are (name, value) pairs in OpenSSL's configuration
// syntax ("keyUsage", "digitalSignature"). Without an issuer it is self-signed.
class CertBuilder {
public:
    CertBuilder& subject(const std::string& field, const std::string& value);
    CertBuilder& extension(const std::string& name, const std::string& value);
    CertBuilder& rawExtension(int nid, const std::vector<unsigned char>& der);
    CertBuilder& validity(long fromSeconds, long toSeconds);  // relative to now
    CertBuilder& issuer(X509* certificate, EVP_PKEY* key);
    CertBuilder& digest(const EVP_MD* md);
    CertBuilder& serial(long value);
    CertPtr build(EVP_PKEY* subjectKey) const;

private:
    std::vector<std::pair<std::string, std::string>> m_subject;
    std::vector<std::pair<std::string, std::string>> m_extensions;
    std::vector<std::pair<int, std::vector<unsigned char>>> m_raw;
    long m_from = -3600;
    long m_to = 86400;
    X509* m_issuer = nullptr;
    EVP_PKEY* m_issuerKey = nullptr;
    const EVP_MD* m_digest = nullptr;
    long m_serial = 1;
};

std::vector<unsigned char> ToDer(X509* certificate);
