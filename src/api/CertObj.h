// The API's certificate object: one CCertificate with the store access it
// needs, a cached SHA-1 thumbprint and a cached PIN. Used by one thread at a
// time (the connection-manager thread or the API thread that made it).
// Constructors never fail: GetLastResult tells how opening or importing went.
// The PIN and the thumbprint are wiped when replaced or released and never
// logged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CertificateTypes.h"
#include "SecureString.h"
#include "VPNError.h"

class CCertHelper;
class CCertificate;
class CCertificateInfoTlv;

// Kind of certificate a CertObj is opened as.
enum CertType : uint32_t {
    CertTypeNone = 0,
    CertTypeClient = 1,
};

class CertObj {
public:
    // Opens the client certificate with this SHA-1 thumbprint from every
    // store the local policy allows (type CertTypeClient only; any other type
    // gives an object without certificate and last result 0). Owns it.
    CertObj(std::string thumbprint, CertType type, bool flag);
    // Wraps a certificate the caller keeps owning.
    CertObj(CCertificate* certificate, CertType type, bool flag);
    // Imports PKCS#12 bytes into the stores of storeTypes and owns the
    // imported certificate; the passwords are not kept.
    CertObj(unsigned char* pkcs12, unsigned int length, std::string& password, std::string& storePassword,
            unsigned int storeTypes);
    virtual ~CertObj();
    CertObj(const CertObj&) = delete;
    CertObj& operator=(const CertObj&) = delete;

    // The helper over the stores the local policy allows, made on first use.
    CCertHelper* getCertHelperInstance();
    // SHA-1 thumbprint as upper-case hexadecimal, computed once.
    std::string& getCertThumbprint();
    // Always null: no native certificate context here.
    void* getCertificateContext();
    CCertificate* getClientCertificate() const;
    // Not expired; clears the certificate's cached PIN when the
    // ClearSmartcardPin preference asks for it (the default).
    bool isCertificateValid();
    // Whole days until notAfter, -1 once it is reached or unreadable.
    int64_t getDaysUntilExpired();
    // Subject, issuer and store for the log; "" without certificate.
    std::string toString();
    // 0, 403 before notBefore, 402 after notAfter, 400 without properties.
    VPNError getCertificateError();
    unsigned long isSmartCardCert(bool& fromSmartcard);
    std::string getStoreText();
    // Same wrapped certificate object.
    bool operator==(const CertObj& other) const;
    // Keeps the PIN and hands it to the certificate.
    void setCertPin(std::string pin);
    unsigned int GetStoreType();
    // PKCS#1 v1.5 signature of data with the certificate's private key.
    unsigned long HashAndSignData(const std::vector<unsigned char>& data, std::vector<unsigned char>& signature,
                                  eHashAlg hash);
    // The certificate-information record for the agent, with the chain as
    // PKCS#7 when asked.
    unsigned long GetCertificateInfo(CCertificateInfoTlv& info, bool withChain);
    // The same for multiple-certificate authentication.
    unsigned long GetCertificateInfo(CCertificateInfoTlv& info, const std::string& store,
                                     const std::string& hashAlgorithm, const std::string& signatureBase64,
                                     bool withChain);
    // Result of the constructor or of the last store call that records one.
    int64_t GetLastResult() const { return m_lastResult; }

private:
    CCertHelper* m_pCertHelper;
    CertType m_certType;
    bool m_flag;
    SecureString<std::string> m_pin;
    CCertificate* m_pCertificate;
    bool m_borrowed;
    SecureString<std::string> m_thumbprint;
    int64_t m_lastResult;
};
