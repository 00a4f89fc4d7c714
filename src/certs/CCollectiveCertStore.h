// The process's one certificate store, acquired through AcquireStore.
// Still missing: the concrete keychain and PEM stores behind it, enumeration,
// client certificates and imports; for now it checks chains for code
// signing against the product's signing root (SecCodeGetSigningRootPath).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "CInstanceSmartPtr.h"
#include "CertificateTypes.h"

class CCollectiveCertStore {
public:
    // Fills `holder` with the instance (created by the first acquisition).
    // CERTSTORE_ERROR_BAD_PARAMETER for a store mask of 0.
    static unsigned long AcquireStore(CInstanceSmartPtr<CCollectiveCertStore>& holder, unsigned int storeMask,
                                      const std::string& userName, eCertContextID context);
    // Gives one acquisition back; the last destroys the instance.
    static void releaseInstance(CCollectiveCertStore* instance);

    // Adds an intermediate certificate (DER) for the following verifications.
    unsigned long AddVerificationCertificate(unsigned int length, const unsigned char* der);
    unsigned long ClearVerificationCertificates();
    // Verifies the certificate's chain for `context`: 0 with no reason bits
    // when it chains to a trusted root and every certificate is in date;
    // 0 with confirm-reason bits for a chain that does not; a failure code
    // for a certificate that cannot be read or a context of 0.
    unsigned long VerifyServerCertificate(unsigned int length, const unsigned char* der, eCertContextID context,
                                          const char* hostName, uint32_t& confirmReasons,
                                          eCertVerifyRevocationType revocation, bool allowConfirm);

private:
    CCollectiveCertStore() = default;

    std::mutex m_lock;
    std::vector<std::vector<unsigned char>> m_verificationCerts;
};
