/*
 * Holds one OpenSSL PKCS7 structure in m_pPKCS7 as a certificates-only signed-data bundle, built
 * empty, decoded from DER, or built from a CCertificate list. The AddCertToPKCS7 overloads feed
 * one another: a CCertificate becomes DER, the DER becomes an X509, and the X509 goes to
 * PKCS7_add_certificate. The three readers all go through GetX509Stack, which picks the
 * certificate field by content type. Methods return 0 or a CERTPKCS7_ code, and constructors
 * report the same codes through result.
 */
#include "CCertPKCS7.h"

#include <climits>

#include "CAppLog.h"
#include "CCertificate.h"
#include "COpenSSLCertUtils.h"
#include "COpensslUtility.h"
#include "ReturnCodes.h"

// LOG_RC_E logs the callee's name with its code cast to unsigned int, the form used after every
// failing inner call below.
#define LOG_E(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, __VA_ARGS__)
#define LOG_W(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, __VA_ARGS__)
#define LOG_RC_E(callee, rc) VLM_LOG_RC(Logging::IMPORTANCE_ERROR, (callee), static_cast<unsigned int>(rc))

namespace {
// Lets each failing OpenSSL call log the library's error text through
// COpensslUtility::GetLastOpenSSLError.
std::string pkcs7LastError()
{
    return COpensslUtility::GetLastOpenSSLError();
}
}  // namespace

// Starts with m_pPKCS7 null so that initPKCS7's PKCS7_free has nothing to release on first use.
CCertPKCS7::CCertPKCS7(long& result) : m_pPKCS7(nullptr)
{
    unsigned long rc = initPKCS7();
    if (rc != 0) {
        LOG_RC_E("initPKCS7", rc);
    }
    result = static_cast<long>(rc);
}

CCertPKCS7::CCertPKCS7(long& result, const std::vector<unsigned char>& der) : m_pPKCS7(nullptr)
{
    // d2i_PKCS7 takes a long length, so a size above LONG_MAX is refused rather than cast into a
    // wrong or negative value.
    if (der.empty() || der.size() > static_cast<size_t>(LONG_MAX)) {
        result = static_cast<long>(CERTPKCS7_ERROR_BAD_PARAMETER);
        return;
    }
    const unsigned char* cursor = der.data();
    // d2i_PKCS7 advances cursor past the structure it reads, so only the first encoded structure
    // is taken and any bytes after it are not checked.
    m_pPKCS7 = d2i_PKCS7(nullptr, &cursor, static_cast<long>(der.size()));
    if (m_pPKCS7 == nullptr) {
        LOG_E("d2i_PKCS7 %s", pkcs7LastError().c_str());
        result = static_cast<long>(CERTPKCS7_ERROR_OPENSSL_LIB);
        return;
    }
    result = 0;
}

// An empty list is refused before initPKCS7 runs, so m_pPKCS7 stays null and later calls on this
// object return CERTPKCS7_ERROR_NULL_POINTER.
CCertPKCS7::CCertPKCS7(long& result, const std::list<CCertificate*>& certificates) : m_pPKCS7(nullptr)
{
    if (certificates.empty()) {
        result = static_cast<long>(CERTPKCS7_ERROR_BAD_PARAMETER);
        return;
    }
    unsigned long rc = initPKCS7();
    if (rc != 0) {
        LOG_RC_E("initPKCS7", rc);
    } else {
        rc = AddCertListToPKCS7(certificates);
        if (rc != 0) {
            LOG_RC_E("CCertPKCS7::AddCertListToPKCS7", rc);
        }
    }
    result = static_cast<long>(rc);
}

// PKCS7_free accepts null, which covers constructors that failed before anything was decoded or
// created.
CCertPKCS7::~CCertPKCS7()
{
    PKCS7_free(m_pPKCS7);
}

unsigned long CCertPKCS7::Reset()
{
    return initPKCS7();
}

// Frees any held structure first, so Reset discards every certificate added so far, then sets up
// signed-data whose inner content is an empty data item and which has no signers.
unsigned long CCertPKCS7::initPKCS7()
{
    PKCS7_free(m_pPKCS7);
    m_pPKCS7 = PKCS7_new();
    if (m_pPKCS7 == nullptr) {
        LOG_E("PKCS7_new %s", pkcs7LastError().c_str());
        return CERTPKCS7_ERROR_OPENSSL_LIB;
    }
    if (PKCS7_set_type(m_pPKCS7, NID_pkcs7_signed) != 1) {
        LOG_E("PKCS7_set_type %s", pkcs7LastError().c_str());
        return CERTPKCS7_ERROR_OPENSSL_LIB;
    }
    if (PKCS7_content_new(m_pPKCS7, NID_pkcs7_data) != 1) {
        LOG_E("PKCS7_content_new %s", pkcs7LastError().c_str());
        return CERTPKCS7_ERROR_OPENSSL_LIB;
    }
    return 0;
}

// Stops at the first certificate that cannot be added, and the ones added before it stay in the
// bundle.
unsigned long CCertPKCS7::AddCertListToPKCS7(const std::list<CCertificate*>& certificates)
{
    if (certificates.empty()) {
        return CERTPKCS7_ERROR_BAD_PARAMETER;
    }
    for (CCertificate* certificate : certificates) {
        if (certificate == nullptr) {
            LOG_W("Unexpected NULL element in certificate list");
            continue;
        }
        unsigned long rc = AddCertToPKCS7(certificate);
        if (rc != 0) {
            LOG_RC_E("CCertPKCS7::AddCertToPKCS7", rc);
            return rc;
        }
    }
    return 0;
}

// Takes the certificate through DER: GetCertDERAlloc allocates the buffer, and delete[] releases
// it on both the failure path and the success path.
unsigned long CCertPKCS7::AddCertToPKCS7(CCertificate* certificate)
{
    if (certificate == nullptr) {
        return CERTPKCS7_ERROR_BAD_PARAMETER;
    }
    if (m_pPKCS7 == nullptr) {
        return CERTPKCS7_ERROR_NULL_POINTER;
    }
    unsigned int length = 0;
    unsigned char* der = nullptr;
    unsigned long rc = certificate->GetCertDERAlloc(length, der);
    if (rc != 0) {
        LOG_RC_E("CCertificate::GetCertDERAlloc", rc);
        delete[] der;
        return rc;
    }
    rc = AddCertToPKCS7(length, der);
    if (rc != 0) {
        LOG_RC_E("CCertificate::AddCertToPKCS7", rc);
    }
    delete[] der;
    return rc;
}

// Decodes into a fresh X509 and passes it on; the X509_free below drops only this function's
// reference, whether or not the add succeeded.
unsigned long CCertPKCS7::AddCertToPKCS7(unsigned int length, const unsigned char* der)
{
    if (length == 0 || der == nullptr) {
        return CERTPKCS7_ERROR_BAD_PARAMETER;
    }
    if (m_pPKCS7 == nullptr) {
        return CERTPKCS7_ERROR_NULL_POINTER;
    }
    X509* certificate = X509_new();
    if (certificate == nullptr) {
        LOG_E("X509_new %s", pkcs7LastError().c_str());
        return CERTPKCS7_ERROR_OPENSSL_LIB;
    }
    unsigned long rc = COpenSSLCertUtils::GetX509FromDER(length, der, certificate);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertUtils::GetX509FromDER", rc);
    } else {
        rc = AddCertToPKCS7(certificate);
    }
    X509_free(certificate);
    return rc;
}

unsigned long CCertPKCS7::AddCertToPKCS7(X509* certificate)
{
    if (m_pPKCS7 == nullptr) {
        return CERTPKCS7_ERROR_NULL_POINTER;
    }
    if (certificate == nullptr) {
        return CERTPKCS7_ERROR_BAD_PARAMETER;
    }
    if (PKCS7_add_certificate(m_pPKCS7, certificate) != 1) {
        LOG_E("PKCS7_add_certificate %s", pkcs7LastError().c_str());
        return CERTPKCS7_ERROR_OPENSSL_LIB;
    }
    return 0;
}

// Serialises in two passes: i2d_PKCS7 with a null output only measures, and the second pass writes
// into the sized vector. For example, a 1200-byte bundle gives length 1200 and then exactly 1200
// written bytes.
unsigned long CCertPKCS7::GetPKCS7(std::vector<unsigned char>& der)
{
    if (m_pPKCS7 == nullptr) {
        return CERTPKCS7_ERROR_NULL_POINTER;
    }
    int length = i2d_PKCS7(m_pPKCS7, nullptr);
    if (length < 1) {
        LOG_E("i2d_PKCS7 %s", pkcs7LastError().c_str());
        return CERTPKCS7_ERROR_OPENSSL_LIB;
    }
    der.clear();
    der.resize(static_cast<size_t>(length), 0);
    unsigned char* cursor = der.data();
    // i2d_PKCS7 advances the pointer it is given, so a separate cursor is passed to keep
    // der.data() intact.
    if (i2d_PKCS7(m_pPKCS7, &cursor) != length) {
        LOG_E("i2d_PKCS7 %s", pkcs7LastError().c_str());
        return CERTPKCS7_ERROR_OPENSSL_LIB;
    }
    return 0;
}

// Hands back the bundle's internal stack without copying it. A non-null stack on entry is refused
// so that a pointer the caller may own is not overwritten, and only signed and
// signed-and-enveloped content carries certificates here.
unsigned long CCertPKCS7::GetX509Stack(STACK_OF(X509)*& stack)
{
    if (stack != nullptr) {
        return CERTPKCS7_ERROR_BAD_PARAMETER;
    }
    if (m_pPKCS7 == nullptr) {
        return CERTPKCS7_ERROR_NULL_POINTER;
    }
    // OBJ_obj2nid turns the content-type object into a NID so it can be compared with the two
    // supported types.
    int type = OBJ_obj2nid(m_pPKCS7->type);
    if (type == NID_pkcs7_signed) {
        // A signed-data without content (d.sign null) cannot come from the
        // decoder, but the field is read through it only when present.
        stack = m_pPKCS7->d.sign != nullptr ? m_pPKCS7->d.sign->cert : nullptr;
    } else if (type == NID_pkcs7_signedAndEnveloped) {
        // Signed-and-enveloped content keeps its certificates in its own structure, read the same
        // null-guarded way.
        stack = m_pPKCS7->d.signed_and_enveloped != nullptr ? m_pPKCS7->d.signed_and_enveloped->cert : nullptr;
    } else {
        LOG_E("Unexpected PKCS7 type (%d)", type);
        return CERTPKCS7_ERROR_UNSUPPORTED_PKCS7_TYPE;
    }
    return 0;
}

// Gives all or nothing: each certificate is copied with X509_dup, and any failure frees the whole
// new stack and resets stack to null. A bundle with a present but empty certificate field yields a
// new empty stack and 0.
unsigned long CCertPKCS7::GetX509StackAlloc(STACK_OF(X509)*& stack)
{
    STACK_OF(X509)* own = nullptr;
    unsigned long rc = GetX509Stack(own);
    if (rc != 0) {
        LOG_RC_E("CCertPKCS7::GetX509Stack", rc);
        return rc;
    }
    if (own == nullptr) {
        LOG_E("PKCS7 certificate chain is empty");
        return CERTPKCS7_ERROR_NULL_POINTER;
    }
    stack = sk_X509_new_null();
    if (stack == nullptr) {
        LOG_E("sk_new_null %s", pkcs7LastError().c_str());
        return CERTPKCS7_ERROR_OPENSSL_LIB;
    }
    for (int i = 0; i < sk_X509_num(own); ++i) {
        X509* certificate = sk_X509_value(own, i);
        X509* copy = nullptr;
        if (certificate == nullptr) {
            LOG_E("unexpected null pointer in X509 stack");
            rc = CERTPKCS7_ERROR_UNEXPECTED;
        } else if ((copy = X509_dup(certificate)) == nullptr) {
            LOG_E("X509_dup returned NULL");
            rc = CERTPKCS7_ERROR_UNEXPECTED;
        } else if (sk_X509_push(stack, copy) <= 0) {
            LOG_E("sk_X509_push %s", pkcs7LastError().c_str());
            X509_free(copy);
            rc = CERTPKCS7_ERROR_OPENSSL_LIB;
        }
        if (rc != 0) {
            sk_X509_pop_free(stack, X509_free);
            stack = nullptr;
            return rc;
        }
    }
    return 0;
}

// The output is cleared first, so on a mid-list failure it keeps the certificates serialised
// before the failing one. An empty stack gives an empty list and 0.
unsigned long CCertPKCS7::GetDERCertList(std::list<std::vector<unsigned char>>& certificates)
{
    if (m_pPKCS7 == nullptr) {
        return CERTPKCS7_ERROR_NULL_POINTER;
    }
    certificates.clear();
    STACK_OF(X509)* own = nullptr;
    unsigned long rc = GetX509Stack(own);
    if (rc != 0) {
        LOG_RC_E("CCertPKCS7::GetX509Stack", rc);
        return rc;
    }
    if (own == nullptr) {
        LOG_E("PKCS7 certificate chain is empty");
        return CERTPKCS7_ERROR_NULL_POINTER;
    }
    for (int i = 0; i < sk_X509_num(own); ++i) {
        X509* certificate = sk_X509_value(own, i);
        if (certificate == nullptr) {
            LOG_E("sk_X509_value returned NULL");
            return CERTPKCS7_ERROR_OPENSSL_LIB;
        }
        // Each certificate is measured, then written, in the same two-pass i2d pattern as
        // GetPKCS7.
        int length = i2d_X509(certificate, nullptr);
        if (length < 1) {
            LOG_E("i2d_X509 %s", pkcs7LastError().c_str());
            return CERTPKCS7_ERROR_OPENSSL_LIB;
        }
        std::vector<unsigned char> der(static_cast<size_t>(length));
        unsigned char* cursor = der.data();
        if (i2d_X509(certificate, &cursor) != length) {
            LOG_E("i2d_X509 %s", pkcs7LastError().c_str());
            return CERTPKCS7_ERROR_OPENSSL_LIB;
        }
        certificates.push_back(std::move(der));
    }
    return 0;
}
