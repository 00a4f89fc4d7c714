// Test helper: concrete stores for the collective store, made through its
// store factory. Each store type gets a configuration: either a set of
// trusted roots (the store then verifies chains with OpenSSL and checks the
// pins it is handed) or a scripted verdict; and client certificates to list.
// The latest store made for each type can be inspected while it lives.
#pragma once

#include <openssl/x509.h>

#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "CCertStore.h"
#include "support/FakeStoreCertificate.h"

struct FakeStoreConfig {
    // Roots that make a chain trusted; empty: the scripted verdict below.
    std::vector<std::vector<unsigned char>> roots;
    // Reads the roots afresh for each verification instead (code signing).
    std::function<X509_STORE*()> rootStore;
    unsigned long result = 0;
    unsigned int reasons = 0;
    // Client certificates listed by Enumerate(CERT_TYPE_CLIENT).
    std::vector<std::vector<unsigned char>> clientCerts;
    // Result of the store's construction.
    long openResult = 0;
};

class FakeCertStore : public CCertStore {
public:
    using CCertStore::OpenCertificate;

    FakeCertStore(unsigned int type, const FakeStoreConfig& config);
    ~FakeCertStore() override;

    unsigned long Enumerate(eCertType type, std::list<CCertificate*>& certificates) override;
    unsigned long OpenCertificate(unsigned int length, const unsigned char* der, CCertificate*& certificate) override;
    unsigned long GetCertChain(CCertificate* certificate, std::list<CCertificate*>& chain) override;
    unsigned long AddVerificationCertificate(unsigned int length, const unsigned char* der) override;
    unsigned long VerifyServerCertificate(unsigned int length, const unsigned char* der, eCertContextID context,
                                          const char* hostName, unsigned int& confirmReasons,
                                          eCertVerifyRevocationType revocation, bool allowConfirm) override;
    unsigned long ClearVerificationCertificates() override;
    unsigned long ImportPKCS12(unsigned int length, const unsigned char* data, const std::string& password,
                               const std::string& text, CCertificate*& certificate) override;
    unsigned long ImportCertificate(const std::vector<unsigned char>& der, const std::string& text, eCertType type,
                                    CCertificate** certificate) override;
    bool FindCertInStore(const std::vector<unsigned char>& der, eCertType type) override;
    bool ExternalVerificationNeeded() override { return false; }

    // Records.
    int verifyCalls = 0;
    std::list<std::string> pinsAtVerify;
    std::vector<std::vector<unsigned char>> verificationCerts;
    size_t verificationCertsAtVerify = 0;
    std::vector<std::vector<unsigned char>> imported;
    int deletions = 0;

    // Installs the factory for the configured types (others fail to open)
    // and removes it again.
    static void Install(const std::map<unsigned int, FakeStoreConfig>& configs);
    static void Uninstall();
    // The live store of a type, null when none.
    static FakeCertStore* Get(unsigned int type);

private:
    FakeStoreConfig m_config;
};

// The pin text of a certificate: SHA-512 of its SubjectPublicKeyInfo, upper-case hex.
std::string PinOf(X509* certificate);
