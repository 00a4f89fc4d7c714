// COpenSSLCertificate, the object: opening, sharing and the operations it
// does not implement, the DER forms of the certificate and its names, and the
// key, type and fingerprints.
#include "COpenSSLCertificate.h"

#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <cstring>

#include "CFipsVerifier.h"
#include "COpenSSLCertUtils.h"
#include "COpenSSLCertificatePrivate.h"
#include "COpensslUtility.h"
#include "ReturnCodes.h"

using namespace COpenSSLCertificatePrivate;

COpenSSLCertificate::COpenSSLCertificate(long& result) : m_pX509(nullptr), m_storeType(CERT_STORE_OSSL)
{
    // This constructor always reports success; the object holds no certificate until Open or Share
    // is called.
    COpensslUtility::InitOpenSSL(true);
    result = 0;
}

COpenSSLCertificate::COpenSSLCertificate(X509* certificate, long& result)
    : m_pX509(nullptr), m_storeType(CERT_STORE_OSSL)
{
    // Open duplicates the passed certificate, so the caller keeps ownership of its own object, and
    // result carries Open's return code.
    result = static_cast<long>(Open(certificate));
}

COpenSSLCertificate::~COpenSSLCertificate()
{
    // For an object filled by Share, this drops one reference instead of destroying a certificate
    // the caller still uses.
    X509_free(m_pX509);
    m_pX509 = nullptr;
}

unsigned long COpenSSLCertificate::Open(unsigned int length, const unsigned char* der)
{
    if (der == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // The previous certificate is released before decoding, so after a failed decode the object
    // holds none and GetX509Cert returns null.
    X509_free(m_pX509);
    m_pX509 = nullptr;
    const unsigned char* cursor = der;
    // A zero length makes d2i_X509 fail, so it ends up in the provider error as well.
    m_pX509 = d2i_X509(nullptr, &cursor, static_cast<long>(length));
    if (m_pX509 == nullptr) {
        LOG_E("d2i_X509 %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

unsigned long COpenSSLCertificate::Open(const X509* certificate)
{
    if (certificate == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    X509_free(m_pX509);
    // A failed duplicate leaves m_pX509 null, because the old certificate was already freed.
    m_pX509 = X509_dup(const_cast<X509*>(certificate));
    if (m_pX509 == nullptr) {
        LOG_E("Failed to duplicate X509 certificate.");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

unsigned long COpenSSLCertificate::Share(X509* certificate)
{
    if (certificate == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // The reference is taken before the old certificate is freed. Example: sharing the object
    // already held raises its count from 1 to 2, and the free then brings it back to 1 instead of
    // destroying it. The caller must still free its own reference.
    if (X509_up_ref(certificate) != 1) {
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    X509_free(m_pX509);
    m_pX509 = certificate;
    return 0;
}

unsigned long COpenSSLCertificate::SetPassword(const char* /*password*/)
{
    // The password is ignored, and success is reported.
    return 0;
}

unsigned long COpenSSLCertificate::DeleteFromStore()
{
    return CERTIFICATE_ERROR_NOT_IMPLEMENTED;
}

unsigned long COpenSSLCertificate::Verify(eCertContextID, bool, const char*, unsigned int&)
{
    return CERTIFICATE_ERROR_NOT_IMPLEMENTED;
}

unsigned long COpenSSLCertificate::AddVerificationCert(unsigned int, const unsigned char*)
{
    return CERTIFICATE_ERROR_NOT_IMPLEMENTED;
}

unsigned long COpenSSLCertificate::SignHash(const unsigned char*, unsigned int, unsigned char*, unsigned int&,
                                            eHashAlg, eRSAPaddingType)
{
    return CERTIFICATE_ERROR_NOT_IMPLEMENTED;
}

unsigned int COpenSSLCertificate::GetStoreType() const
{
    return m_storeType;
}

X509* COpenSSLCertificate::GetX509Cert() const
{
    // The pointer stays owned by this object and stays valid only until the next Open, Share or
    // destruction.
    return m_pX509;
}

// ---------------------------------------------------------------- DER forms

unsigned long COpenSSLCertificate::GetCertDERAlloc(unsigned int& length, unsigned char*& der) const
{
    length = 0;
    der = nullptr;
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    // The buffer comes from new[], so the caller releases it with delete[].
    unsigned long rc = COpenSSLCertUtils::GetDERFromX509(m_pX509, length, der);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertUtils::GetDERFromX509", rc);
    }
    return rc;
}

unsigned long COpenSSLCertificate::nameDERAlloc(bool issuer, unsigned int& length, unsigned char*& der) const
{
    length = 0;
    der = nullptr;
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    const X509_NAME* name = issuer ? X509_get_issuer_name(m_pX509) : X509_get_subject_name(m_pX509);
    if (name == nullptr) {
        LOG_E(issuer ? "X509_get_issuer_name" : "X509_get_subject_name");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // The first call only measures; the second writes and advances a copy of the buffer pointer. A
    // write larger than the measured size is rejected.
    int size = i2d_X509_NAME(name, nullptr);
    if (size <= 0) {
        LOG_E("i2d_X509_NAME");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // The buffer is zero-filled, and the caller releases it with delete[].
    unsigned char* bytes = new unsigned char[static_cast<size_t>(size)]();
    unsigned char* cursor = bytes;
    int written = i2d_X509_NAME(name, &cursor);
    if (written <= 0 || written > size) {
        LOG_E("i2d_X509_NAME");
        delete[] bytes;
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    length = static_cast<unsigned int>(written);
    der = bytes;
    return 0;
}

unsigned long COpenSSLCertificate::GetSubjDistNameDERAlloc(unsigned int& length, unsigned char*& der) const
{
    return nameDERAlloc(false, length, der);
}

unsigned long COpenSSLCertificate::GetIssuerDistNameDERAlloc(unsigned int& length, unsigned char*& der) const
{
    return nameDERAlloc(true, length, der);
}

unsigned long COpenSSLCertificate::callDERFunction(eOSSLDERAllocFN selector, unsigned int& length,
                                                   unsigned char* buffer) const
{
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    unsigned int size = 0;
    unsigned char* der = nullptr;
    unsigned long rc = 0;
    switch (selector) {
    case DER_CERTIFICATE:
        rc = GetCertDERAlloc(size, der);
        break;
    case DER_SUBJECT_NAME:
        rc = GetSubjDistNameDERAlloc(size, der);
        break;
    case DER_ISSUER_NAME:
        rc = GetIssuerDistNameDERAlloc(size, der);
        break;
    default:
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertificate::callDERFunction", rc);
        return rc;
    }
    // On entry length gives the caller's capacity; on return it always gives the DER size.
    // Example: a 1200-byte certificate with a null buffer returns INSUFFICIENT_BUFFER and length
    // 1200, and a second call with a 1200-byte buffer copies it.
    unsigned int capacity = length;
    length = size;
    if (buffer == nullptr || capacity < size) {
        rc = CERTIFICATE_ERROR_INSUFFICIENT_BUFFER;
    } else {
        memcpy(buffer, der, size);
    }
    // The temporary encoding is made and freed on every call, whether it was copied or not.
    delete[] der;
    return rc;
}

unsigned long COpenSSLCertificate::GetCertDER(unsigned int& length, unsigned char* buffer) const
{
    unsigned long rc = callDERFunction(DER_CERTIFICATE, length, buffer);
    // INSUFFICIENT_BUFFER is the normal answer to a size query, so it is not logged.
    if (rc != 0 && rc != CERTIFICATE_ERROR_INSUFFICIENT_BUFFER) {
        LOG_RC_E("COpenSSLCertificate::callDERFunction", rc);
    }
    return rc;
}

unsigned long COpenSSLCertificate::GetSubjDistNameDER(unsigned int& length, unsigned char* buffer) const
{
    unsigned long rc = callDERFunction(DER_SUBJECT_NAME, length, buffer);
    if (rc != 0 && rc != CERTIFICATE_ERROR_INSUFFICIENT_BUFFER) {
        LOG_RC_E("COpenSSLCertificate::callDERFunction", rc);
    }
    return rc;
}

unsigned long COpenSSLCertificate::GetIssuerDistNameDER(unsigned int& length, unsigned char* buffer) const
{
    unsigned long rc = callDERFunction(DER_ISSUER_NAME, length, buffer);
    if (rc != 0 && rc != CERTIFICATE_ERROR_INSUFFICIENT_BUFFER) {
        LOG_RC_E("COpenSSLCertificate::callDERFunction", rc);
    }
    return rc;
}

// ---------------------------------------------------------------- key, type, fingerprints

unsigned long COpenSSLCertificate::GetKeyInfo(eCertKeyType& type, unsigned int& bits, unsigned int& size) const
{
    type = CERT_KEY_TYPE_UNKNOWN;
    bits = 0;
    size = 0;
    if (m_pX509 == nullptr) {
        LOG_E("X509 pointer has not been initialized");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    OpenSSLKeyHolder key(X509_get_pubkey(m_pX509));
    if (key.key == nullptr) {
        LOG_E("X509_get_pubkey returned NULL");
        return CERTIFICATE_ERROR_BAD_KEYTYPE;
    }
    // Only RSA and EC keys are accepted. For any other key the type stays unknown, and bits and
    // size stay zero.
    int id = EVP_PKEY_get_base_id(key.key);
    if (id != EVP_PKEY_RSA && id != EVP_PKEY_EC) {
        return CERTIFICATE_ERROR_BAD_KEYTYPE;
    }
    type = id == EVP_PKEY_RSA ? CERT_KEY_TYPE_RSA : CERT_KEY_TYPE_ECDSA;
    // bits is the key size and size is the largest signature in bytes; a 2048-bit RSA key gives
    // 2048 and 256.
    bits = static_cast<unsigned int>(EVP_PKEY_get_bits(key.key));
    size = static_cast<unsigned int>(EVP_PKEY_get_size(key.key));
    return 0;
}

unsigned long COpenSSLCertificate::GetCertType(eCertType& type) const
{
    type = CERT_TYPE_UNKNOWN;
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    bool selfSigned = false;
    unsigned long rc = COpenSSLCertUtils::IsSelfSigned(m_pX509, selfSigned);
    if (rc != 0) {
        LOG_RC_E("IsSelfSigned", rc);
        return rc;
    }
    // The checks run in order, so a self-signed certificate is reported as self-signed even when
    // it is also a CA, and a certificate that passes neither check counts as a client.
    if (selfSigned) {
        type = CERT_TYPE_SELF_SIGNED;
    } else if (X509_check_ca(m_pX509) != 0) {
        type = CERT_TYPE_CA;
    } else {
        type = CERT_TYPE_CLIENT;
    }
    return 0;
}

bool COpenSSLCertificate::InFipsMode()
{
    // The default library context is asked whether its default properties request FIPS.
    return EVP_default_properties_is_fips_enabled(nullptr) != 0;
}

bool COpenSSLCertificate::InStrictMode()
{
    return CFipsVerifier::IsStrict();
}

unsigned long COpenSSLCertificate::GetFingerprint(CERT_HASH& hash, eHashAlg algorithm) const
{
    // The hash is zeroed before any check, so every error return leaves an empty result.
    memset(&hash, 0, sizeof(hash));
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    // MD5 fingerprints are refused while FIPS or strict mode is on.
    if (algorithm == HASH_ALG_MD5 && (InFipsMode() || InStrictMode())) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const EVP_MD* md = COpenSSLCertUtils::HashEnumToOpenSSLMD(algorithm, CERT_KEY_TYPE_RSA);
    if (md == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    hash.hashAlg = algorithm;
    // The length is first set to the digest size, then replaced by the count X509_digest wrote,
    // for example 32 for SHA-256.
    hash.length = static_cast<uint32_t>(EVP_MD_get_size(md));
    unsigned int length = 0;
    if (X509_digest(m_pX509, md, hash.hash, &length) != 1) {
        LOG_RC_E("X509_digest", CERTIFICATE_ERROR_PROVIDER_ERROR);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    hash.length = length;
    return 0;
}
