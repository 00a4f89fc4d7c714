// Builds one test certificate. Subject entries are (short name, value) pairs
// in order; extensions are (name, value) pairs in OpenSSL's configuration
// syntax ("keyUsage", "digitalSignature"). Without an issuer it is self-signed.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/CertPointers.h"

class CertBuilder {
public:
    CertBuilder& subject(const std::string& field, const std::string& value);
    CertBuilder& extension(const std::string& name, const std::string& value);
    CertBuilder& rawExtension(int nid, const std::vector<unsigned char>& der);
    CertBuilder& validity(long fromSeconds, long toSeconds);  // relative to now
    CertBuilder& issuer(X509* certificate, EVP_PKEY* key);
    CertBuilder& digest(const EVP_MD* md);
    CertBuilder& serial(long value);
    // The certificate of subjectKey, signed (SHA-256 unless digest() said otherwise).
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
