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

// PEM text of a certificate.
std::string ToPem(X509* certificate);
// PKCS#8 PEM text of a private key, AES-256 encrypted when password is given.
std::string KeyToPem(EVP_PKEY* key, const char* password = nullptr);
// A PKCS#12 container of a key, its certificate and extra CA certificates.
std::vector<unsigned char> MakePkcs12(EVP_PKEY* key, X509* certificate, const std::vector<X509*>& cas,
                                      const char* password);
// Whether signature (raw r||s for EC, else as OpenSSL writes it) over digest
// verifies with the certificate's key; pss selects RSA-PSS (salt = digest length).
bool VerifyDigestSignature(X509* certificate, const std::vector<unsigned char>& digest,
                           const std::vector<unsigned char>& signature, const EVP_MD* md, bool pss);

// A small PKI made once per process: a root CA, an intermediate CA below it,
// a server certificate for "localhost" / 127.0.0.1 and RSA and EC client
// certificates below the intermediate.
struct TestPki {
    KeyPtr rootKey;
    CertPtr root;
    KeyPtr interKey;
    CertPtr inter;
    KeyPtr serverKey;
    CertPtr server;
    KeyPtr clientKey;
    CertPtr client;
    KeyPtr ecKey;
    CertPtr ecClient;

    static const TestPki& get();
    // A server certificate from the intermediate for name with the validity
    // (relative to now) and extended key usage ("" for none).
    CertPtr issueServer(const std::string& name, long from, long to, const std::string& eku = "serverAuth",
                        EVP_PKEY* key = nullptr) const;

private:
    TestPki();
};
