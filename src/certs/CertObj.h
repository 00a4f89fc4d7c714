// The API's certificate object, handed between the connection manager, the
// enrolment link and the API core. Constructors never fail: GetLastResult
// tells how opening or importing went. Used by one thread at a time.
// Still missing: the certificate helper behind it (the collective store and
// the store mask of the local policy), the signing and information queries;
// until then it opens and imports through the user's keychain only.
#pragma once

#include <cstdint>
#include <string>

class CCertificate;

// Kind of certificate a CertObj is opened as.
enum CertType : uint32_t {
    CertTypeNone = 0,
    CertTypeClient = 1,
};

class CertObj {
public:
    // Opens the client certificate with this SHA-1 thumbprint (type
    // CertTypeClient only; any other type gives an object without
    // certificate and last result 0). Owns it.
    CertObj(std::string thumbprint, CertType type, bool flag);
    // Imports PKCS#12 bytes into the stores of storeTypes and owns the
    // imported certificate; the passwords are not kept.
    CertObj(unsigned char* pkcs12, unsigned int length, std::string& password, std::string& storePassword,
            unsigned int storeTypes);
    virtual ~CertObj();
    CertObj(const CertObj&) = delete;
    CertObj& operator=(const CertObj&) = delete;

    // Null when opening or importing failed.
    CCertificate* getClientCertificate() const { return m_pCertificate; }
    // Whole days until notAfter, -1 once it is reached or unreadable.
    int64_t getDaysUntilExpired();
    // Result of the constructor.
    int64_t GetLastResult() const { return m_lastResult; }

private:
    CCertificate* m_pCertificate;
    int64_t m_lastResult;
};
