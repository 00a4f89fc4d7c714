/*
 * Concrete PKCS#12 container on OpenSSL: it holds one parsed PKCS12 object and converts between it
 * and DER parts. Create constructs an instance that parses the given DER and stores the password
 * enciphered through CDataCrypt. GetPKCS12Cracked checks the MAC with the stored password, then
 * splits the container into key, leaf and CA DER, sorting the CAs with IsRootCert. The multi-part
 * OpenPKCS12 rebuilds a container from such parts, which is how StripRoot drops roots. Each
 * OpenSSL object a call allocates is freed before it returns; only m_pPKCS12 lives on, freed by
 * the destructor.
 */
#include "CCertPKCS12OpenSSL.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <climits>

#include "CAppLog.h"
#include "CDataCrypt.h"
#include "COpenSSLCertUtils.h"
#include "COpenSSLCertificate.h"
#include "COpensslUtility.h"
#include "ReturnCodes.h"
#include "SecureString.h"

#define LOG_E(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, __VA_ARGS__)
#define LOG_RC_E(callee, rc) VLM_LOG_RC(Logging::IMPORTANCE_ERROR, (callee), static_cast<unsigned int>(rc))

namespace {
std::string lastError()
{
    return COpensslUtility::GetLastOpenSSLError();
}

void wipePkcs12Bytes(std::vector<unsigned char>& bytes)
{
    // Zeroes the private-key bytes before clearing the vector.
    if (!bytes.empty()) {
        SecureZeroBytes(bytes.data(), bytes.size());
    }
    bytes.clear();
}

// DER of a certificate into der; false (logged) on failure.
bool certificateDer(X509* certificate, std::vector<unsigned char>& der)
{
    // The first i2d_X509 call, with a null output, only measures the encoding. The second writes
    // into the sized vector and advances cursor, so a different count means the encoding failed.
    int length = i2d_X509(certificate, nullptr);
    if (length < 1) {
        LOG_E("i2d_X509 returned %d: %s", length, lastError().c_str());
        return false;
    }
    der.assign(static_cast<size_t>(length), 0);
    unsigned char* cursor = der.data();
    if (i2d_X509(certificate, &cursor) != length) {
        LOG_E("i2d_X509 copy failed: %s", lastError().c_str());
        der.clear();
        return false;
    }
    return true;
}
}  // namespace

CCertPKCS12OpenSSL::CCertPKCS12OpenSSL(long& result, const std::vector<unsigned char>& der,
                                       const std::string& password)
    : CCertPKCS12Base(result, &CDataCrypt::CreateDataCrypt), m_pPKCS12(nullptr)
{
    // A failed base construction, such as a CDataCrypt factory failure, stops here before OpenSSL
    // is used.
    if (result != 0) {
        LOG_RC_E("CCertPKCS12Base", result);
        return;
    }
    // OpenSSL is initialised before the container is parsed.
    COpensslUtility::InitOpenSSL(false);
    unsigned long rc = OpenPKCS12(password, der);
    if (rc != 0) {
        LOG_RC_E("CCertPKCS12Base::OpenPKCS12", rc);
        result = static_cast<long>(rc);
    }
}

CCertPKCS12OpenSSL::~CCertPKCS12OpenSSL()
{
    PKCS12_free(m_pPKCS12);
    m_pPKCS12 = nullptr;
}

unsigned long CCertPKCS12OpenSSL::Create(CCertPKCS12Base*& container, const std::vector<unsigned char>& der,
                                         const std::string& password)
{
    // Any container the caller already holds is released first, so on failure the out-parameter is
    // null and never the old object.
    if (container != nullptr) {
        container->Release();
        container = nullptr;
    }
    long result = 0;
    CCertPKCS12OpenSSL* created = new CCertPKCS12OpenSSL(result, der, password);
    if (result != 0) {
        // The failed instance is destroyed through Release, which also clears the base's password
        // and cipher.
        created->Release();
        LOG_RC_E("CCertPKCS12OpenSSL", result);
        return static_cast<unsigned long>(result);
    }
    container = created;
    return 0;
}

void CCertPKCS12OpenSSL::Release()
{
    // The object must be heap-allocated, as Create does, and must not be touched after this call.
    delete this;
}

unsigned long CCertPKCS12OpenSSL::OpenPKCS12(const std::string& password, const std::vector<unsigned char>& der)
{
    if (der.empty()) {
        LOG_E("PKCS12 is empty");
        return CERTPKCS12_ERROR_BAD_PARAMETER;
    }
    // BIO_new_mem_buf takes an int length, hence the INT_MAX bound.
    if (der.size() > static_cast<size_t>(INT_MAX)) {
        LOG_E("PKCS12 is too large");
        return CERTPKCS12_ERROR_BAD_PARAMETER;
    }
    BIO* bio = BIO_new_mem_buf(der.data(), static_cast<int>(der.size()));
    if (bio == nullptr) {
        LOG_E("BIO is NULL");
        return CERTPKCS12_ERROR_NULL_POINTER;
    }
    PKCS12* parsed = d2i_PKCS12_bio(bio, nullptr);
    BIO_free(bio);
    if (parsed == nullptr) {
        LOG_E("d2i_PKCS12_bio %s", lastError().c_str());
        return CERTPKCS12_ERROR_OPENSSL_LIB;
    }
    // The old container is freed only after the new one has parsed, so bad DER leaves the previous
    // container and password in place.
    PKCS12_free(m_pPKCS12);
    m_pPKCS12 = parsed;
    // A wrong password is not detected here; it surfaces later as CERTPKCS12_ERROR_BAD_PASSWORD
    // from GetPKCS12Cracked.
    unsigned long rc = SetPassword(password);
    if (rc != 0) {
        LOG_RC_E("CCertPKCS12Base::SetPassword", rc);
    }
    return rc;
}

unsigned long CCertPKCS12OpenSSL::OpenPKCS12(const std::string& password, const std::vector<unsigned char>& leaf,
                                             const std::vector<unsigned char>& key,
                                             const std::list<std::vector<unsigned char>>& intermediates,
                                             const std::list<std::vector<unsigned char>>& roots)
{
    // The held container is dropped before any check, so after a failure none is held, while the
    // previous password stays set.
    PKCS12_free(m_pPKCS12);
    m_pPKCS12 = nullptr;
    // The LONG_MAX bounds match the long lengths that d2i_AutoPrivateKey and d2i_X509 take.
    if (leaf.empty() || leaf.size() > static_cast<size_t>(LONG_MAX)) {
        LOG_E("Leaf cert DER is empty");
        return CERTPKCS12_ERROR_BAD_PARAMETER;
    }
    if (key.empty() || key.size() > static_cast<size_t>(LONG_MAX)) {
        LOG_E("Leaf cert private key DER is empty");
        return CERTPKCS12_ERROR_BAD_PARAMETER;
    }
    unsigned long rc = 0;
    EVP_PKEY* privateKey = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* stack = nullptr;
    const unsigned char* cursor = key.data();
    // d2i_AutoPrivateKey detects the key type from the DER itself, so no key algorithm has to be
    // passed.
    privateKey = d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(key.size()));
    if (privateKey == nullptr) {
        LOG_E("Private key is NULL");
        rc = CERTPKCS12_ERROR_NULL_POINTER;
    }
    // Each step runs only if every earlier step succeeded; the frees at the end run on every path.
    if (rc == 0) {
        cursor = leaf.data();
        certificate = d2i_X509(nullptr, &cursor, static_cast<long>(leaf.size()));
        if (certificate == nullptr) {
            LOG_E("Leaf cert is NULL");
            rc = CERTPKCS12_ERROR_NULL_POINTER;
        }
    }
    if (rc == 0) {
        rc = COpenSSLCertUtils::CreateX509Stack(stack);
        if (rc != 0) {
            LOG_RC_E("COpenSSLCertUtils::CreateX509Stack", rc);
        }
    }
    if (rc == 0) {
        rc = COpenSSLCertUtils::AddToX509Stack(intermediates, stack);
        if (rc == 0) {
            // Intermediates go into the stack before roots. With an empty roots list, as StripRoot
            // passes, only intermediates are added.
            rc = COpenSSLCertUtils::AddToX509Stack(roots, stack);
        }
        if (rc != 0) {
            LOG_RC_E("COpenSSLCertUtils::GetX509Stack", rc);
        }
    }
    if (rc == 0) {
        // Certificates are encrypted with SHA-1/3DES PBE, and the zeros for key algorithm,
        // iterations, MAC iterations and key type select library defaults. The container encodes
        // its inputs, so the key, leaf and stack are freed below.
        PKCS12* built = PKCS12_create(password.c_str(), nullptr, privateKey, certificate, stack, 0,
                                      NID_pbe_WithSHA1And3_Key_TripleDES_CBC, 0, 0, 0);
        if (built == nullptr) {
            LOG_E("PKCS12_create %s", lastError().c_str());
            rc = CERTPKCS12_ERROR_OPENSSL_LIB;
        } else {
            m_pPKCS12 = built;
            // The password is stored only once the container exists, so it always matches the one
            // protecting the held container.
            rc = SetPassword(password);
            if (rc != 0) {
                LOG_RC_E("CCertPKCS12Base::SetPassword", rc);
            }
        }
    }
    EVP_PKEY_free(privateKey);
    X509_free(certificate);
    COpenSSLCertUtils::FreeX509Stack(stack);
    return rc;
}

unsigned long CCertPKCS12OpenSSL::GetPKCS12Der(std::vector<unsigned char>& der)
{
    der.clear();
    if (m_pPKCS12 == nullptr) {
        LOG_E("PKCS12 is NULL");
        return CERTPKCS12_ERROR_NOT_INITIALIZED;
    }
    // Uses the same measure-then-write pattern as certificateDer; der is empty after every
    // failure.
    int length = i2d_PKCS12(m_pPKCS12, nullptr);
    if (length < 1) {
        LOG_E("i2d_PKCS12 %s", lastError().c_str());
        return CERTPKCS12_ERROR_OPENSSL_LIB;
    }
    der.resize(static_cast<size_t>(length));
    unsigned char* cursor = der.data();
    if (i2d_PKCS12(m_pPKCS12, &cursor) != length) {
        LOG_E("i2d_PKCS12 copy failed: %s", lastError().c_str());
        der.clear();
        return CERTPKCS12_ERROR_OPENSSL_LIB;
    }
    return 0;
}

unsigned long CCertPKCS12OpenSSL::GetPKCS12Cracked(std::vector<unsigned char>& leaf, std::vector<unsigned char>& key,
                                                   std::list<std::vector<unsigned char>>& intermediates,
                                                   std::list<std::vector<unsigned char>>& roots)
{
    // Every output is reset first, the key by wiping, so no part from an earlier call survives.
    leaf.clear();
    wipePkcs12Bytes(key);
    intermediates.clear();
    roots.clear();
    std::string password;
    unsigned long rc = GetPassword(password);
    if (rc != 0) {
        LOG_RC_E("CCertPKCS12Base::GetPassword", rc);
        SecureString<std::string>::Reset(password);
        return rc;
    }
    // A container whose integrity MAC does not check out under the password
    // was opened with the wrong password.
    if (m_pPKCS12 != nullptr && PKCS12_mac_present(m_pPKCS12) == 1 &&
        PKCS12_verify_mac(m_pPKCS12, password.c_str(), -1) != 1) {
        SecureString<std::string>::Reset(password);
        LOG_E("PKCS12 password is wrong");
        return CERTPKCS12_ERROR_BAD_PASSWORD;
    }
    EVP_PKEY* privateKey = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* authorities = nullptr;
    int parsed = m_pPKCS12 != nullptr
                     ? PKCS12_parse(m_pPKCS12, password.c_str(), &privateKey, &certificate, &authorities)
                     : 0;
    SecureString<std::string>::Reset(password);
    // The password copy is wiped straight after parsing. Success needs both key and leaf, while a
    // missing CA stack only means no intermediates or roots, because sk_X509_num on null is
    // negative.
    if (parsed != 1 || privateKey == nullptr || certificate == nullptr) {
        LOG_E("PKCS12_parse %s", lastError().c_str());
        rc = CERTPKCS12_ERROR_OPENSSL_LIB;
    }
    if (rc == 0) {
        int length = i2d_PrivateKey(privateKey, nullptr);
        if (length < 1) {
            LOG_E("i2d_PrivateKey returned %d: %s", length, lastError().c_str());
            rc = CERTPKCS12_ERROR_OPENSSL_LIB;
        } else {
            key.assign(static_cast<size_t>(length), 0);
            unsigned char* cursor = key.data();
            if (i2d_PrivateKey(privateKey, &cursor) != length) {
                LOG_E("i2d_PrivateKey copy failed: %s", lastError().c_str());
                wipePkcs12Bytes(key);
                rc = CERTPKCS12_ERROR_OPENSSL_LIB;
            }
        }
    }
    if (rc == 0 && !certificateDer(certificate, leaf)) {
        rc = CERTPKCS12_ERROR_OPENSSL_LIB;
    }
    for (int i = 0; rc == 0 && i < sk_X509_num(authorities); ++i) {
        std::vector<unsigned char> der;
        X509* authority = sk_X509_value(authorities, i);
        if (authority == nullptr || !certificateDer(authority, der)) {
            rc = CERTPKCS12_ERROR_OPENSSL_LIB;
            break;
        }
        bool isRoot = false;
        // Each CA is opened through a COpenSSLCertificate. Self-signed ones go to roots and the
        // rest to intermediates, each list in container order.
        rc = IsRootCert(der, isRoot);
        if (rc != 0) {
            LOG_RC_E("CCertPKCS12Base::IsRootCert", rc);
            break;
        }
        (isRoot ? roots : intermediates).push_back(std::move(der));
    }
    EVP_PKEY_free(privateKey);
    X509_free(certificate);
    // sk_X509_pop_free frees the stack together with every certificate that PKCS12_parse returned.
    sk_X509_pop_free(authorities, X509_free);
    return rc;
}

unsigned long CCertPKCS12OpenSSL::CreateCertificate(CCertificate*& certificate) const
{
    // Any certificate already in the out-parameter is deleted before the new one is made.
    ReleaseCertificate(certificate);
    long result = 0;
    COpenSSLCertificate* created = new COpenSSLCertificate(result);
    if (result != 0) {
        delete created;
        LOG_RC_E("COpenSSLCertificate", result);
        return static_cast<unsigned long>(result);
    }
    certificate = created;
    return 0;
}

unsigned long CCertPKCS12OpenSSL::ReleaseCertificate(CCertificate*& certificate) const
{
    // Deleting null does nothing, so releasing an empty pointer also returns 0.
    delete certificate;
    certificate = nullptr;
    return 0;
}
