/*
 * Wraps one CCertificate that is either opened from or imported into the user's keychain through
 * CMacCertStore, and records the outcome in m_lastResult. The object owns the certificate and
 * deletes it in the destructor. getDaysUntilExpired reads the certificate's notAfter property.
 */
#include "CertObj.h"

#include <ctime>

#include "CAppLog.h"
#include "CCertificate.h"
#include "CMacCertStore.h"
#include "CertificateTypes.h"
#include "ReturnCodes.h"

CertObj::CertObj(std::string thumbprint, CertType type, bool) : m_pCertificate(nullptr), m_lastResult(0)
{
    if (type != CertTypeClient)
        return;
    long result = 0;
    // The store exists only for the lifetime of this constructor. A store error becomes the last
    // result and leaves no certificate.
    CMacCertStore store(result, "", CERT_STORE_MAC);
    if (result != 0) {
        m_lastResult = result;
        return;
    }
    m_lastResult = static_cast<int64_t>(store.OpenCertificate(thumbprint, m_pCertificate, HASH_ALG_SHA1));
    if (m_lastResult != 0) {
        // Frees anything the store set before failing, so a failed object always has a null
        // certificate.
        delete m_pCertificate;
        m_pCertificate = nullptr;
    }
}

CertObj::CertObj(unsigned char* pkcs12, unsigned int length, std::string& password, std::string&,
                 unsigned int storeTypes)
    : m_pCertificate(nullptr), m_lastResult(0)
{
    if (pkcs12 == nullptr || length == 0) {
        m_lastResult = CERTSTORE_ERROR_BAD_PARAMETER;
        return;
    }
    // The keychain is the only store here that takes imports.
    if ((storeTypes & CERT_STORE_MAC) == 0) {
        m_lastResult = CERTSTORE_ERROR_NO_STORE;
        return;
    }
    long result = 0;
    CMacCertStore store(result, "", CERT_STORE_MAC);
    if (result != 0) {
        m_lastResult = result;
        return;
    }
    m_lastResult = static_cast<int64_t>(store.ImportPKCS12(length, pkcs12, password, "", m_pCertificate));
    // A reported success that yields no certificate is counted as an import failure.
    if (m_lastResult == 0 && m_pCertificate == nullptr)
        m_lastResult = CERTSTORE_ERROR_CERT_IMPORT_FAILED;
    if (m_lastResult != 0) {
        delete m_pCertificate;
        m_pCertificate = nullptr;
    }
}

CertObj::~CertObj()
{
    delete m_pCertificate;
}

int64_t CertObj::getDaysUntilExpired()
{
    if (m_pCertificate == nullptr)
        return -1;
    CERT_PROPERTIES* properties = nullptr;
    if (m_pCertificate->GetProperties(properties) != 0 || properties == nullptr)
        return -1;
    const int64_t notAfter = properties->notAfter;
    // notAfter is copied before the properties are freed.
    m_pCertificate->FreeProperties(properties);
    const int64_t now = static_cast<int64_t>(time(nullptr));
    if (notAfter <= now)
        return -1;
    // Rounds down to whole days: 200000 seconds left gives 2, and less than a day left gives 0.
    return (notAfter - now) / 86400;
}
