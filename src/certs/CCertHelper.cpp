/*
 * Wraps one collective certificate store, acquired at construction, for both sides of a TLS
 * connection. On the server side, a peer chain arrives as an OpenSSL store context, a PKCS7
 * bundle, an X509 stack or a list. Its intermediates are added to the store as temporary
 * verification certificates, the leaf is verified with the pin list and store masks, and the
 * temporary certificates are then cleared. The list-based overloads build a short-lived context
 * with initStoreCtx, delegate to the context overload, and release it with clearStoreCtx. On the
 * client side, the store's certificates are enumerated, looked up by SHA1 thumbprint, imported,
 * deleted and exported as PKCS7 or DER, and their CRL distribution points are resolved.
 */
#include "CCertHelper.h"

#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "CAppLog.h"
#include "CCertNameList.h"
#include "CCertPKCS7.h"
#include "CCertificate.h"
#include "CHostLocator.h"
#include "CIPv6Util.h"
#include "ReturnCodes.h"
#include "URL.h"

// Error and warning logging helpers; the return-code forms cast the code to the unsigned int the
// log call takes.
#define LOG_E(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, __VA_ARGS__)
#define LOG_RC_E(callee, rc) VLM_LOG_RC(Logging::IMPORTANCE_ERROR, (callee), static_cast<unsigned int>(rc))
#define LOG_RC_W(callee, rc) VLM_LOG_RC(Logging::IMPORTANCE_WARNING, (callee), static_cast<unsigned int>(rc))

namespace {

// Codes the user may still accept: logged as warnings with "Ask User Error".
bool isAskUser(unsigned long code)
{
    switch (code) {
    case CERTIFICATE_ERROR_VERIFY_REVOKED_ASKUSER:
    case CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER:
    case CERTIFICATE_ERROR_VERIFY_NAME_FAILED:
    case CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED:
    case CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND:
    case CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED:
    case CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND:
    case CERTIFICATE_ERROR_VERIFY_POLICY_FAILED:
    case CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER:
        return true;
    default:
        // Any code in the OCSP range counts as ask-user, so this relies on every code from
        // RESPONDER_TIMEOUT to CLIENT_ERROR being numbered contiguously.
        return code >= CERTIFICATE_ERROR_VERIFY_OCSP_RESPONDER_TIMEOUT &&
               code <= CERTIFICATE_ERROR_VERIFY_OCSP_CLIENT_ERROR;
    }
}

void logVerifyFailure(Logging::DebugImportance importance, const char* callee, unsigned long rc)
{
    // The extra text tags user-acceptable failures so they can be told apart in the log from hard
    // failures.
    CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, importance, callee, static_cast<unsigned int>(rc),
                           isAskUser(rc) ? "Ask User Error" : "", nullptr);
}

// A verdict of 0 stands only with no reason bit; anything else is a failure.
unsigned long settle(unsigned long rc, unsigned int reasons)
{
    // For example, a store verdict of 0 with a reason bit set becomes the status code that
    // GetStatusCodeFromConfirmReasons maps from those reasons, while a non-zero verdict is kept as
    // it is.
    if (rc == 0 && reasons != 0) {
        return CCertStore::GetStatusCodeFromConfirmReasons(reasons);
    }
    return rc;
}

// Owns the array that X509ToDER allocates with new[], so every early return after encoding still
// frees it.
struct DerBuffer {
    unsigned char* bytes = nullptr;
    unsigned int length = 0;
    ~DerBuffer() { delete[] bytes; }
};

// Returns the context's borrowed intermediate stack, or null; the const_cast is needed because the
// OpenSSL getter takes a non-const context.
STACK_OF(X509) * untrustedOf(const X509_STORE_CTX* storeContext)
{
    return X509_STORE_CTX_get0_untrusted(const_cast<X509_STORE_CTX*>(storeContext));
}

// Returns the context's borrowed leaf certificate; the caller must not free it.
X509* peerOf(const X509_STORE_CTX* storeContext)
{
    return X509_STORE_CTX_get0_cert(const_cast<X509_STORE_CTX*>(storeContext));
}

// Deleter that lets unique_ptr free a context on every return path; it does not release the
// certificate references that initStoreCtx took, so clearStoreCtx must run first.
struct CtxFree {
    void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};

}  // namespace

CCertHelper::CCertHelper(long& result, unsigned int storeMask, const std::string& userName)
    : m_storeMask(storeMask)
{
    // result carries the acquisition code to the caller; the other methods test m_store before use
    // instead of relying on result. m_storeMask is later passed to every server verification.
    result = static_cast<long>(CCollectiveCertStore::AcquireStore(m_store, storeMask, userName, CERT_CONTEXT_ANY));
    if (result != 0) {
        LOG_RC_E("CCollectiveCertStore::AcquireStore", result);
    }
}

CCertHelper::~CCertHelper() = default;

// ------------------------------------------------------------ server side

unsigned long CCertHelper::VerifyServerCertificate(const X509_STORE_CTX* storeContext, eCertContextID context,
                                                   const char* host, std::string& thumbprint, unsigned int& reasons,
                                                   eCertVerifyRevocationType revocation, bool allowConfirm,
                                                   unsigned int verificationStoreMask)
{
    // The outputs are reset first, so an early return never leaves a thumbprint or reasons from an
    // earlier call.
    thumbprint.clear();
    reasons = 0;
    if (storeContext == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    unsigned long rc = 0;
    // Failing to add intermediates is only a warning: verification still runs with whatever the
    // store can already build.
    if (untrustedOf(storeContext) != nullptr) {
        rc = AddVerificationCerts(storeContext);
        if (rc != 0) {
            LOG_RC_W("CCertHelper::AddVerificationCerts", rc);
        }
    }
    // The peer is handed down decoded: no layer decodes it again.
    X509* peer = peerOf(storeContext);
    // The certificate is opened only to compute the SHA1 thumbprint returned to the caller; it is
    // deleted after the store has been cleared.
    CCertificate* certificate = nullptr;
    if (peer == nullptr) {
        rc = CERTSTORE_ERROR_BAD_PARAMETER;
        LOG_RC_W("CCertHelper::X509ToDER", rc);
    } else if ((rc = m_store->OpenParsedCertificate(peer, certificate)) != 0) {
        LOG_RC_E("CCollectiveCertStore::OpenCertificate", rc);
    } else if ((rc = certificate->GetFingerprint(thumbprint, HASH_ALG_SHA1)) != 0) {
        LOG_RC_E("CCertificate::GetFingerprint", rc);
        // On a fingerprint failure the thumbprint is cleared so no partial text is returned, and
        // verification is skipped.
        thumbprint.clear();
    } else {
        // Verification combines the constructor's store mask, the per-call verification mask and
        // the pin list from SetCertificatePinList.
        rc = m_store->VerifyParsedServerCertificate(peer, context, host, reasons, revocation, allowConfirm,
                                                    m_storeMask, verificationStoreMask, m_pins);
        rc = settle(rc, reasons);
        if (rc != 0) {
            logVerifyFailure(Logging::IMPORTANCE_WARNING, "CCollectiveCertStore::VerifyServerCertificate", rc);
        }
    }
    // The clear runs on every path after the argument checks, so intermediates from this chain do
    // not remain for the next verification; NOT_IMPLEMENTED counts as success.
    const unsigned long cleared = m_store->ClearVerificationCertificates();
    if (cleared != 0 && cleared != CERTSTORE_ERROR_NOT_IMPLEMENTED) {
        LOG_RC_W("CCertStore::ClearVerificationCerts", cleared);
    }
    // certificate is still null when opening failed or was never tried; deleting null does
    // nothing.
    delete certificate;
    return rc;
}

unsigned long CCertHelper::VerifyServerCertificate(const std::vector<unsigned char>& pkcs7, eCertContextID context,
                                                   const char* host, unsigned int& reasons,
                                                   eCertVerifyRevocationType revocation, bool allowConfirm,
                                                   unsigned int verificationStoreMask)
{
    reasons = 0;
    if (pkcs7.empty()) {
        LOG_E("CCertHelper::VerifyServerCertificate parameter, PKCS7, is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    long created = 0;
    // Parses the bundle; created reports a parse failure, and nothing else in the bundle is used
    // in that case.
    CCertPKCS7 bundle(created, pkcs7);
    if (created != 0) {
        LOG_RC_E("CCertPKCS7::CCertPKCS7", created);
        return static_cast<unsigned long>(created);
    }
    STACK_OF(X509)* stack = nullptr;
    // The stack is used only while bundle is in scope, which lasts through the delegated call
    // below.
    unsigned long rc = bundle.GetX509Stack(stack);
    if (rc != 0) {
        LOG_RC_E("CCertPKCS7::GetX509Stack", rc);
        return rc;
    }
    if (stack == nullptr) {
        LOG_E("certificate chain is NULL");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    // Delegates to the stack overload, which adds the intermediates, verifies the leaf and clears
    // the store.
    rc = VerifyServerCertificate(stack, context, host, reasons, revocation, allowConfirm, verificationStoreMask);
    if (rc != 0) {
        LOG_RC_E("CCertHelper::VerifyServerCertificate", rc);
    }
    return rc;
}

unsigned long CCertHelper::VerifyServerCertificate(const STACK_OF(X509) * chain, eCertContextID context,
                                                   const char* host, unsigned int& reasons,
                                                   eCertVerifyRevocationType revocation, bool allowConfirm,
                                                   unsigned int verificationStoreMask)
{
    reasons = 0;
    if (chain == nullptr) {
        LOG_E("CCertHelper::VerifyServerCertificate was passed NULL to the STACKOF(X509)parameter");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    // The certificates are handed down decoded; only an empty stack goes
    // down as (empty) DER.
    X509* leaf = nullptr;
    unsigned long rc = 0;
    // The loop stops at the first error. For a stack of three, index 0 becomes the leaf and
    // indices 1 and 2 are added as verification certificates.
    for (int i = 0; i < sk_X509_num(chain) && rc == 0; ++i) {
        X509* element = sk_X509_value(chain, i);
        if (element == nullptr) {
            LOG_E("sk_X509_value returned NULL");
            rc = CERTIFICATE_ERROR_UNKNOWN;
            break;
        }
        // Passing a null output only asks for the encoded length; here it checks only that each
        // element can be encoded.
        if (i2d_X509(element, nullptr) <= 0) {
            LOG_E("i2d_X509 returned 0");
            rc = CERTIFICATE_ERROR_UNKNOWN;
            break;
        }
        if (i == 0) {
            leaf = element;
            continue;
        }
        // Without a store, the loop stops at index 1 with NOT_INITIALIZED; a one-element stack is
        // caught by the check after the loop.
        rc = m_store ? m_store->AddParsedVerificationCertificate(element) : CERTSTORE_ERROR_NOT_INITIALIZED;
        if (rc != 0) {
            LOG_RC_E("CCertHelper::AddVerifcationCert", rc);
        }
    }
    if (rc == 0 && !m_store) {
        rc = CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    if (rc == 0) {
        // An empty stack leaves leaf null, so the store's DER overload is called with length 0 and
        // the empty vector's data pointer.
        const std::vector<unsigned char> none;
        rc = leaf != nullptr ? m_store->VerifyParsedServerCertificate(leaf, context, host, reasons, revocation,
                                                                      allowConfirm, m_storeMask,
                                                                      verificationStoreMask, m_pins)
                             : m_store->VerifyServerCertificate(0, none.data(), context, host, reasons, revocation,
                                                                allowConfirm, m_storeMask, verificationStoreMask,
                                                                m_pins);
        rc = settle(rc, reasons);
        if (rc != 0) {
            logVerifyFailure(Logging::IMPORTANCE_ERROR, "CCertStore::VerifyServerCertificate", rc);
        }
    }
    // Runs even after a failed add, so partially added intermediates are removed.
    if (m_store) {
        const unsigned long cleared = m_store->ClearVerificationCertificates();
        if (cleared != 0 && cleared != CERTSTORE_ERROR_NOT_IMPLEMENTED) {
            LOG_RC_W("CCertStore::ClearVerificationCerts", cleared);
        }
    }
    return rc;
}

unsigned long CCertHelper::VerifyServerCertificate(const std::list<const X509*>& chain, eCertContextID context,
                                                   const char* host, unsigned int& reasons,
                                                   eCertVerifyRevocationType revocation, bool allowConfirm,
                                                   unsigned int verificationStoreMask)
{
    reasons = 0;
    // An empty list is rejected before a context is allocated; null entries are skipped later by
    // initStoreCtx.
    if (chain.empty()) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    std::unique_ptr<X509_STORE_CTX, CtxFree> storeContext(X509_STORE_CTX_new());
    if (!storeContext) {
        LOG_E("Memory allocation failure.");
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    // Takes a reference on each non-null certificate: the first becomes the leaf and the rest
    // become the untrusted stack.
    initStoreCtx(chain, storeContext.get());
    // The thumbprint is required by the context overload but is not used here.
    std::string thumbprint;
    unsigned long rc = VerifyServerCertificate(storeContext.get(), context, host, thumbprint, reasons, revocation,
                                               allowConfirm, verificationStoreMask);
    if (rc != 0) {
        LOG_RC_E("CCertHelper::VerifyServerCertificate", rc);
    }
    // Releases the references taken by initStoreCtx; only then does the unique_ptr free the
    // context itself.
    clearStoreCtx(storeContext.get());
    return rc;
}

unsigned long CCertHelper::AddVerificationCerts(const X509_STORE_CTX* storeContext)
{
    if (storeContext == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    STACK_OF(X509)* untrusted = untrustedOf(storeContext);
    X509* peer = peerOf(storeContext);
    // A context without intermediates leaves the loop unentered and returns 0.
    for (int i = 0; untrusted != nullptr && i < sk_X509_num(untrusted); ++i) {
        X509* element = sk_X509_value(untrusted, i);
        if (element == nullptr) {
            LOG_RC_E("sk_X509_value", CERTSTORE_ERROR_NULL_POINTER);
            return CERTSTORE_ERROR_NULL_POINTER;
        }
        // Skips any copy of the peer so the leaf is never registered as one of its own
        // intermediates.
        if (peer != nullptr && X509_cmp(element, peer) == 0) {
            continue;
        }
        unsigned long rc = m_store->AddParsedVerificationCertificate(element);
        if (rc != 0) {
            LOG_RC_E("CCollectiveCertStore::AddVerificationCertificate", rc);
            // Returns at the first failure; certificates added before it stay in the store until
            // ClearVerificationCertificates runs.
            return rc;
        }
    }
    return 0;
}

unsigned long CCertHelper::AddVerificationCert(unsigned int length, const unsigned char* der)
{
    if (der == nullptr || length == 0) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    // The certificate remains a verification certificate until the store is cleared, which the
    // VerifyServerCertificate overloads do at their end.
    return m_store->AddVerificationCertificate(length, der);
}

unsigned long CCertHelper::X509ToDER(X509* certificate, unsigned int& length, unsigned char*& der)
{
    der = nullptr;
    length = 0;
    if (certificate == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    // Two passes: the first measures and the second encodes. A 1200-byte certificate yields needed
    // 1200, a 1200-byte array and length 1200.
    const int needed = i2d_X509(certificate, nullptr);
    if (needed <= 0) {
        LOG_RC_E("i2d_X509", CERTSTORE_ERROR_PROVIDER_ERROR);
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    der = new unsigned char[static_cast<size_t>(needed)];
    // i2d_X509 advances the pointer it is given, so a copy is passed and der keeps pointing at the
    // start; the caller frees der with delete[].
    unsigned char* at = der;
    // A second encoding shorter or longer than the first is treated as a provider failure, and the
    // buffer is freed before returning.
    if (i2d_X509(certificate, &at) != needed) {
        delete[] der;
        der = nullptr;
        LOG_RC_E("i2d_X509", CERTSTORE_ERROR_PROVIDER_ERROR);
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    length = static_cast<unsigned int>(needed);
    return 0;
}

void CCertHelper::initStoreCtx(const std::list<const X509*>& chain, X509_STORE_CTX* storeContext)
{
    // Drops any earlier state in the context before it is initialised again.
    X509_STORE_CTX_cleanup(storeContext);
    X509* first = nullptr;
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    for (const X509* certificate : chain) {
        if (certificate == nullptr) {
            continue;
        }
        // A reference, not a copy: copying decodes the certificate again.
        X509* copy = const_cast<X509*>(certificate);
        // The context does not own its certificates, so each one gets its own reference, which
        // clearStoreCtx later releases.
        if (X509_up_ref(copy) != 1) {
            LOG_E("X509_up_ref failed");
            continue;
        }
        if (first == nullptr) {
            first = copy;
        } else if (untrusted == nullptr || sk_X509_push(untrusted, copy) == 0) {
            X509_free(copy);
        }
    }
    // No trust store is attached; the context only carries the chain to the methods that read its
    // leaf and intermediates.
    X509_STORE_CTX_init(storeContext, nullptr, first, untrusted);
}

// Only for contexts built by initStoreCtx, since it releases references that initStoreCtx took.
void CCertHelper::clearStoreCtx(X509_STORE_CTX* storeContext)
{
    if (storeContext == nullptr) {
        return;
    }
    // X509_free and sk_X509_pop_free accept null, so a context without a leaf or stack is handled.
    X509_free(X509_STORE_CTX_get0_cert(storeContext));
    sk_X509_pop_free(X509_STORE_CTX_get0_untrusted(storeContext), X509_free);
    // The pointers are reset so the context no longer refers to the freed certificates before
    // X509_STORE_CTX_free runs.
    X509_STORE_CTX_set_cert(storeContext, nullptr);
    X509_STORE_CTX_set0_untrusted(storeContext, nullptr);
}

unsigned long CCertHelper::GetServerCertThumbprint(const X509_STORE_CTX* storeContext, eHashAlg algorithm,
                                                   std::string& thumbprint)
{
    thumbprint.clear();
    if (storeContext == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    DerBuffer der;
    // A context without a peer makes X509ToDER return BAD_PARAMETER; unlike verification, the peer
    // is opened from its DER encoding.
    unsigned long rc = X509ToDER(peerOf(storeContext), der.length, der.bytes);
    if (rc != 0) {
        LOG_RC_E("CCertHelper::X509ToDER", rc);
        return rc;
    }
    CCertificate* certificate = nullptr;
    rc = m_store->OpenCertificate(der.length, der.bytes, certificate);
    if (rc != 0) {
        LOG_RC_E("CCollectiveCertStore::OpenCertificate", rc);
        return rc;
    }
    // The fingerprint uses the caller's algorithm rather than the fixed SHA1 that verification
    // reports.
    rc = certificate->GetFingerprint(thumbprint, algorithm);
    if (rc != 0) {
        LOG_RC_E("CCertificate::GetFingerprint", rc);
    }
    delete certificate;
    return rc;
}

unsigned long CCertHelper::CheckServerCertThumbprint(const X509_STORE_CTX* storeContext, const std::string& expected,
                                                     eHashAlg algorithm)
{
    if (storeContext == nullptr || expected.empty()) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    std::string thumbprint;
    unsigned long rc = GetServerCertThumbprint(storeContext, algorithm, thumbprint);
    if (rc != 0) {
        LOG_RC_E("CCertHelper::GetServerCertThumbprint", rc);
        return rc;
    }
    // The comparison is on exact text, so expected must match the formatting GetFingerprint
    // produces; any difference gives HASH_MISMATCH.
    return thumbprint == expected ? 0 : CERTSTORE_ERROR_HASH_MISMATCH;
}

unsigned long CCertHelper::GetAcceptableIssuerList(const SSL* ssl, CCertNameList*& issuers)
{
    if (ssl == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    // On the client side this is the list of acceptable CA names the server sent with its
    // certificate request; a missing or empty list is reported as NULL_POINTER.
    STACK_OF(X509_NAME)* names = SSL_get_client_CA_list(ssl);
    if (names == nullptr || sk_X509_NAME_num(names) <= 0) {
        LOG_RC_W("SSL_get_client_CA_list", CERTSTORE_ERROR_NULL_POINTER);
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    long created = 0;
    std::unique_ptr<CCertNameList> list(new CCertNameList(created));
    if (created != 0) {
        LOG_RC_E("CCertNameList::CCertNameList", created);
        return static_cast<unsigned long>(created);
    }
    const long rc = list->AddStack(names);
    // Ownership passes to the caller even when AddStack fails, so the caller frees the list in
    // both cases; issuers is left untouched on the earlier returns.
    issuers = list.release();
    if (rc != 0) {
        LOG_RC_E("CCertNameList::AddStack", rc);
        return static_cast<unsigned long>(rc);
    }
    return 0;
}

unsigned long CCertHelper::SetCertificatePinList(const std::list<std::string>& pins) const
{
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    // Replaces the whole pin list and does not merge with it; the store check comes first even
    // though the pins are kept locally.
    m_pins.clear();
    for (const std::string& pin : pins) {
        // Each pin is cut at its first NUL, so "abc\0xyz" is stored as "abc"; a pin without a NUL
        // makes find return npos and keeps the whole string.
        m_pins.push_back(pin.substr(0, pin.find('\0')));
    }
    return 0;
}

unsigned long CCertHelper::FlushCachedCRLsIfNeeded(const std::list<const X509*>&, const std::string&, unsigned int)
{
    return 0;
}

unsigned long CCertHelper::flushCachedCRL(const std::string&)
{
    return 0;
}

// ------------------------------------------------------------ client side

unsigned long CCertHelper::GetClientCertificates(CERT_ENTRY* filter, CCertNameList* issuers,
                                                 std::list<CCertificate*>& certificates, unsigned int storeMask)
{
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    // Entries already in the output list are freed through the store, so results replace them
    // instead of being appended.
    if (!certificates.empty()) {
        m_store->FreeCertList(certificates);
    }
    unsigned long rc = 0;
    // With either criterion, the store's matching search is used; otherwise every client
    // certificate in the mask is enumerated. The caller frees the result with FreeCertificates.
    if (filter != nullptr || issuers != nullptr) {
        rc = m_store->GetCertificates(filter, issuers, certificates, storeMask);
        if (rc != 0) {
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_WARNING, "CCollectiveCertStore::GetCertificates",
                           static_cast<unsigned int>(rc),
                           "No certificates were found using the specified certificate matching criteria");
        }
    } else {
        rc = m_store->Enumerate(CERT_TYPE_CLIENT, certificates, storeMask);
        if (rc != 0) {
            LOG_RC_W("CCollectiveCertStore::Enumerate", rc);
        }
    }
    return rc;
}

unsigned long CCertHelper::Enumerate(eCertType type, std::list<CCertificate*>& certificates, unsigned int storeMask)
{
    if (!m_store) {
        // Unlike the other methods, a missing store is reported here as BAD_PARAMETER.
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    if (!certificates.empty()) {
        m_store->FreeCertList(certificates);
    }
    // Every store is enumerated, and filtering by mask happens afterwards on each certificate's
    // store type.
    unsigned long rc = m_store->Enumerate(type, certificates, CERT_STORE_ALL);
    if (rc != 0) {
        LOG_RC_E("CCertStore::Enumerate", rc);
        return rc;
    }
    for (auto it = certificates.begin(); it != certificates.end();) {
        // Entries whose store type shares no bit with storeMask are deleted and erased, and null
        // entries are kept; a mask of 0 removes every non-null entry.
        if (*it != nullptr && ((*it)->GetStoreType() & storeMask) == 0) {
            delete *it;
            it = certificates.erase(it);
        } else {
            ++it;
        }
    }
    return 0;
}

namespace {

// True when a ranks before b: EC before RSA, longer key, later expiry.
template <typename T>
bool certPred(T a, T b)
{
    // GetProperties is called for b only if it succeeded for a, and each set of properties is
    // freed by the certificate that produced it.
    CERT_PROPERTIES* first = nullptr;
    CERT_PROPERTIES* second = nullptr;
    bool before = false;
    if (a != nullptr && b != nullptr && a->GetProperties(first) == 0 && b->GetProperties(second) == 0 &&
        first != nullptr && second != nullptr) {
        if (first->keyType != second->keyType) {
            // Differing key types rank a first only for ECDSA over RSA; any other pair of types
            // returns false both ways, so those certificates count as equal.
            before = first->keyType == CERT_KEY_TYPE_ECDSA && second->keyType == CERT_KEY_TYPE_RSA;
        } else if (first->keyLength != second->keyLength) {
            // Longer keys rank first, so 384 before 256; with equal lengths the later notAfter
            // ranks first. Unreadable properties return false, which ranks the pair as equal.
            before = first->keyLength > second->keyLength;
        } else {
            before = first->notAfter > second->notAfter;
        }
    }
    if (first != nullptr) {
        a->FreeProperties(first);
    }
    if (second != nullptr) {
        b->FreeProperties(second);
    }
    return before;
}

}  // namespace

void CCertHelper::SortCertList(std::list<CCertificate*>& certificates)
{
    if (certificates.size() < 2) {
        return;
    }
    // std::sort needs random-access iterators, so the pointers are sorted in a vector and copied
    // back; ownership is unchanged, and equal ranks may change order.
    std::vector<CCertificate*> entries(certificates.begin(), certificates.end());
    std::sort(entries.begin(), entries.end(), certPred<CCertificate*>);
    certificates.assign(entries.begin(), entries.end());
}

unsigned long CCertHelper::OpenClientCertificate(const std::string& thumbprint, CCertificate*& certificate,
                                                 unsigned int storeMask)
{
    certificate = nullptr;
    std::list<CCertificate*> certificates;
    // Searches client certificates only; its NOT_INITIALIZED result also covers a missing store
    // for the callers below.
    unsigned long rc = GetClientCertificates(nullptr, nullptr, certificates, storeMask);
    if (rc != 0) {
        FreeCertificates(certificates);
        LOG_RC_E("GetClientCertificates", rc);
        return rc;
    }
    for (auto it = certificates.begin(); it != certificates.end(); ++it) {
        std::string text;
        if (*it == nullptr || (*it)->GetFingerprint(text, HASH_ALG_SHA1) != 0) {
            continue;
        }
        // The first certificate whose SHA1 text equals thumbprint exactly wins; it is erased from
        // the list so the free below leaves it to the caller, who deletes it.
        if (text == thumbprint) {
            certificate = *it;
            certificates.erase(it);
            // The break is needed because erase invalidates it.
            break;
        }
    }
    FreeCertificates(certificates);
    // When nothing matched, every certificate was freed and NO_SUCH_ENTRY is returned.
    return certificate != nullptr ? 0 : CERTIFICATE_ERROR_NO_SUCH_ENTRY;
}

unsigned long CCertHelper::OpenCertificate(unsigned int length, const unsigned char* der, CCertificate*& certificate)
{
    if (der == nullptr || length == 0) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    // On success the caller owns the opened certificate.
    unsigned long rc = m_store->OpenCertificate(length, der, certificate);
    if (rc != 0) {
        LOG_RC_E("CCollectiveCertStore::OpenCertificate", rc);
    }
    return rc;
}

void CCertHelper::FreeCertificates(std::list<CCertificate*>& certificates)
{
    // Without a store nothing is freed and the list is left as it is.
    if (m_store) {
        m_store->FreeCertList(certificates);
    }
}

unsigned long CCertHelper::GetCertChain(CCertificate* certificate, std::list<CCertificate*>& chain)
{
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    return m_store->GetCertChain(certificate, chain);
}

unsigned long CCertHelper::GetCertPKCS7(const std::string& thumbprint, std::vector<unsigned char>& pkcs7)
{
    CCertificate* certificate = nullptr;
    // Searches every store regardless of any mask; the certificate is deleted once the bundle has
    // been serialised.
    unsigned long rc = OpenClientCertificate(thumbprint, certificate, CERT_STORE_ALL);
    if (rc != 0) {
        LOG_RC_E("CCertHelper::OpenClientCertificate", rc);
        return rc;
    }
    rc = GetCertPKCS7(certificate, pkcs7);
    delete certificate;
    return rc;
}

unsigned long CCertHelper::GetCertPKCS7(CCertificate* certificate, std::vector<unsigned char>& pkcs7)
{
    long created = 0;
    // Builds an empty bundle, fills it with the certificate's chain, then serialises it into the
    // caller's vector.
    CCertPKCS7 bundle(created);
    if (created != 0) {
        LOG_RC_E("CCertPKCS7", created);
        return static_cast<unsigned long>(created);
    }
    unsigned long rc = GetCertPKCS7(certificate, bundle);
    if (rc != 0) {
        LOG_RC_E("CCertHelper::GetCertPKCS7", rc);
        return rc;
    }
    rc = bundle.GetPKCS7(pkcs7);
    if (rc != 0) {
        LOG_RC_E("CCertPKCS7::GetPKCS7", rc);
    }
    return rc;
}

unsigned long CCertHelper::GetCertPKCS7(CCertificate* certificate, CCertPKCS7& pkcs7)
{
    if (certificate == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    std::list<CCertificate*> chain;
    // The chain list is freed through the store on every path below, including after a failed
    // lookup.
    unsigned long rc = m_store->GetCertChain(certificate, chain);
    if (rc != 0) {
        LOG_RC_E("CCollectiveCertStore::GetCertChain", rc);
        m_store->FreeCertList(chain);
        return rc;
    }
    // Reset discards whatever the caller's bundle held, so only this chain is written.
    rc = pkcs7.Reset();
    if (rc != 0) {
        LOG_RC_E("CCertPKCS7::Reset", rc);
    } else if ((rc = pkcs7.AddCertListToPKCS7(chain)) != 0) {
        LOG_RC_E("CCertPKCS7::AddCertListToPKCS7", rc);
    }
    m_store->FreeCertList(chain);
    return rc;
}

unsigned long CCertHelper::GetCertPKCS7(const X509_STORE_CTX* storeContext, std::vector<unsigned char>& pkcs7)
{
    pkcs7.clear();
    long created = 0;
    CCertPKCS7 bundle(created);
    if (created != 0) {
        LOG_RC_E("CCertPKCS7", created);
        return static_cast<unsigned long>(created);
    }
    // A null context is treated the same as a context without a peer.
    X509* peer = storeContext != nullptr ? peerOf(storeContext) : nullptr;
    if (peer == nullptr) {
        LOG_E("CCertHelper::GetCertPKCS7 - missing peer certificate");
        return CERTIFICATE_ERROR_UNKNOWN;
    }
    // The peer goes in first and then each intermediate that differs from it, in stack order, so
    // the leaf appears once and at the front, which GetServerCertificate relies on.
    unsigned long rc = bundle.AddCertToPKCS7(peer);
    STACK_OF(X509)* untrusted = untrustedOf(storeContext);
    for (int i = 0; rc == 0 && untrusted != nullptr && i < sk_X509_num(untrusted); ++i) {
        X509* element = sk_X509_value(untrusted, i);
        if (element != nullptr && X509_cmp(element, peer) != 0) {
            rc = bundle.AddCertToPKCS7(element);
        }
    }
    if (rc != 0) {
        LOG_RC_E("CCertHelper::AddCertToPKCS7", rc);
        return rc;
    }
    rc = bundle.GetPKCS7(pkcs7);
    if (rc != 0) {
        LOG_RC_E("CCertPKCS7::GetPKCS7", rc);
    }
    return rc;
}

unsigned long CCertHelper::GetCertDERChain(const std::string& thumbprint, std::list<std::vector<unsigned char>>& chain,
                                           unsigned int storeMask)
{
    CCertificate* certificate = nullptr;
    unsigned long rc = OpenClientCertificate(thumbprint, certificate, storeMask);
    if (rc != 0) {
        LOG_RC_E("CCertHelper::OpenClientCertificate", rc);
        return rc;
    }
    std::list<CCertificate*> certificates;
    // OpenClientCertificate succeeds only when a store exists, so m_store is set here.
    rc = m_store->GetCertChain(certificate, certificates);
    // The starting certificate is deleted right after the lookup; the chain entries are freed
    // separately through the store.
    delete certificate;
    if (rc != 0) {
        LOG_RC_E("CCollectiveCertStore::GetCertChain", rc);
        m_store->FreeCertList(certificates);
        return rc;
    }
    for (CCertificate* link : certificates) {
        if (link == nullptr) {
            continue;
        }
        unsigned int length = 0;
        // A size query with a null buffer; INSUFFICIENT_BUFFER is the expected answer and carries
        // the length.
        rc = link->GetCertDER(length, nullptr);
        if (rc != 0 && rc != CERTIFICATE_ERROR_INSUFFICIENT_BUFFER) {
            LOG_RC_E("CCertificate::GetCertDER", rc);
            break;
        }
        std::vector<unsigned char> der(length);
        rc = link->GetCertDER(length, der.data());
        if (rc != 0) {
            LOG_RC_E("CCertificate::GetCertDER", rc);
            break;
        }
        // Trims the buffer to the length written by the second call. A failure breaks with the
        // earlier certificates already appended, since chain is not cleared first.
        der.resize(length);
        chain.push_back(der);
    }
    m_store->FreeCertList(certificates);
    return rc;
}

unsigned long CCertHelper::GetCertificateChain(const std::vector<unsigned char>& pkcs7,
                                               std::list<std::vector<unsigned char>>& ders)
{
    long created = 0;
    CCertPKCS7 bundle(created, pkcs7);
    if (created != 0) {
        LOG_RC_E("CCertPKCS7", created);
        return static_cast<unsigned long>(created);
    }
    // The DER certificates come back in the order the bundle lists them.
    unsigned long rc = bundle.GetDERCertList(ders);
    if (rc != 0) {
        LOG_RC_E("CCertPKCS7::GetDERCertList", rc);
    }
    return rc;
}

unsigned long CCertHelper::GetServerCertificate(const std::vector<unsigned char>& pkcs7,
                                                std::vector<unsigned char>& der)
{
    std::list<std::vector<unsigned char>> chain;
    unsigned long rc = GetCertificateChain(pkcs7, chain);
    if (rc != 0) {
        LOG_RC_E("CCertHelper::GetServerCertificateChain", rc);
        return rc;
    }
    if (chain.empty()) {
        LOG_E("No server certificate");
        return CERTIFICATE_ERROR_UNKNOWN;
    }
    // The first certificate is taken as the server's, which assumes the bundle lists the leaf
    // first.
    der = chain.front();
    return 0;
}

unsigned long CCertHelper::GetCertThumbprint(std::vector<unsigned char> der, std::string& thumbprint,
                                             eHashAlg algorithm)
{
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    CCertificate* certificate = nullptr;
    // Opening parses the DER through the store; the certificate is deleted after fingerprinting.
    unsigned long rc = m_store->OpenCertificate(static_cast<unsigned int>(der.size()), der.data(), certificate);
    if (rc != 0) {
        LOG_RC_E("CCollectiveCertStore::OpenCertificate", rc);
        return rc;
    }
    rc = certificate->GetFingerprint(thumbprint, algorithm);
    if (rc != 0) {
        LOG_RC_E("CCertificate::GetFingerprint", rc);
    }
    delete certificate;
    return rc;
}

unsigned long CCertHelper::GetCertThumbprintPKCS7(std::vector<unsigned char> pkcs7, std::string& thumbprint,
                                                  eHashAlg algorithm)
{
    thumbprint.clear();
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    std::vector<unsigned char> der;
    // Extracts the bundle's first certificate and fingerprints it with the caller's algorithm.
    unsigned long rc = GetServerCertificate(pkcs7, der);
    if (rc != 0) {
        LOG_RC_E("CCertHelper::GetServerCertificate", rc);
        return rc;
    }
    rc = GetCertThumbprint(der, thumbprint, algorithm);
    if (rc != 0) {
        LOG_RC_E("CCertHelper::GetCertThumbprint", rc);
    }
    return rc;
}

unsigned long CCertHelper::DeleteCertificate(const std::string& thumbprint, unsigned int storeMask,
                                             const std::string& text)
{
    // An empty thumbprint or a zero mask would name nothing, so both are rejected before the store
    // is used.
    if (thumbprint.empty() || storeMask == 0) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    unsigned long rc = m_store->DeleteCertificate(thumbprint, storeMask, text);
    if (rc != 0) {
        LOG_RC_E("CCollectiveCertStore::DeleteCertificate", rc);
    }
    return rc;
}

unsigned long CCertHelper::ImportPKCS12(unsigned int length, const unsigned char* data, const std::string& password,
                                        const std::string& text, CCertificate*& certificate, unsigned int storeMask)
{
    if (data == nullptr || length == 0) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    // On success, certificate receives the imported certificate; password and text are passed
    // through unchanged.
    unsigned long rc = m_store->ImportPKCS12(length, data, password, text, certificate, storeMask);
    if (rc != 0) {
        LOG_RC_E("CCollectiveCertStore::ImportPKCS12", rc);
    }
    return rc;
}

unsigned long CCertHelper::ImportCertificate(const std::vector<unsigned char>& der, const std::string& text,
                                             eCertType type, unsigned int storeMask, CCertificate** certificate)
{
    if (der.empty()) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    // The store takes the mask before the type, the reverse of this method's parameter order.
    unsigned long rc = m_store->ImportCertificate(der, text, storeMask, type, certificate);
    if (rc != 0) {
        LOG_RC_E("CCollectiveCertStore::ImportCertificate", rc);
    }
    return rc;
}

bool CCertHelper::FindCertInStore(const std::vector<unsigned char>& der, unsigned int storeMask, eCertType type)
{
    // Every error collapses to false, so callers cannot tell a failure apart from a certificate
    // that is not present.
    if (der.empty()) {
        LOG_E("Bad Parameter");
        return false;
    }
    if (!m_store) {
        LOG_E("Not initialized");
        return false;
    }
    return m_store->FindCertInStore(der, storeMask, type);
}

bool CCertHelper::ExternalVerificationNeeded()
{
    // Without a store no external verification is reported.
    return m_store ? m_store->ExternalVerificationNeeded() : false;
}

unsigned long CCertHelper::GetCertCDPsFromChain(const X509_STORE_CTX* storeContext, std::list<CHostLocator>& locations)
{
    locations.clear();
    if (storeContext == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    // Intermediates are added to the store as in verification, and failing to add them is only a
    // warning.
    STACK_OF(X509)* untrusted = untrustedOf(storeContext);
    if (untrusted != nullptr) {
        unsigned long rc = AddVerificationCerts(storeContext);
        if (rc != 0) {
            LOG_RC_W("CCertHelper::AddVerificationCerts", rc);
        }
    }
    DerBuffer der;
    unsigned long rc = X509ToDER(peerOf(storeContext), der.length, der.bytes);
    if (rc != 0) {
        LOG_RC_E("CCertHelper::X509ToDER", rc);
        return rc;
    }
    CCertificate* peer = nullptr;
    rc = m_store->OpenCertificate(der.length, der.bytes, peer);
    if (rc != 0) {
        LOG_RC_E("CCollectiveCertStore::OpenCertificate", rc);
        return rc;
    }
    // The peer comes first and is followed by every intermediate, including any copy of the peer;
    // duplicate locations are removed further down.
    std::list<CCertificate*> examined{peer};
    if (untrusted != nullptr) {
        rc = stackOfX509ToCertList(untrusted, examined);
        if (rc != 0) {
            // A conversion failure is only logged: the certificates converted so far are still
            // examined, and rc is reset before the loop.
            LOG_RC_E("CCertHelper::stackOfX509ToCertList", rc);
        }
    }
    // IPv6 hosts are allowed only when IPv6 VPN connections are supported; otherwise only IPv4 is
    // used.
    const ADDR_FAMILY family = CIPv6Util::IsIPv6VpnConnectionSupported() ? ADDR_FAMILY_ANY : ADDR_FAMILY_IPV4;
    rc = 0;
    for (CCertificate* certificate : examined) {
        if (certificate == nullptr) {
            continue;
        }
        CERT_PROPERTIES* properties = nullptr;
        rc = certificate->GetProperties(properties);
        if (rc != 0) {
            LOG_RC_E("CCertificate::GetProperties", rc);
            break;
        }
        // Each distribution point URL is parsed and resolved into a host locator; the first parse
        // or lookup failure stops both loops.
        for (const std::string& text : properties->crlDistributionPoints) {
            long parsed = 0;
            URL url(parsed, text);
            if (parsed != 0) {
                LOG_RC_E("URL", parsed);
                rc = static_cast<unsigned long>(parsed);
                break;
            }
            if (url.m_port.empty()) {
                // A URL that gives no port is resolved on port 80.
                url.m_port = "80";
            }
            long located = 0;
            CHostLocator locator(located, url, nullptr, nullptr, false, nullptr, family, 5000);
            if (located != 0) {
                LOG_RC_E("CHostLocator", located);
                rc = static_cast<unsigned long>(located);
                break;
            }
            // Locators equal to one already collected are skipped, so a point shared by several
            // certificates appears once.
            if (std::find(locations.begin(), locations.end(), locator) == locations.end()) {
                locations.push_back(locator);
            }
        }
        // The properties are freed before the error check, so a break does not leak them.
        certificate->FreeProperties(properties);
        if (rc != 0) {
            break;
        }
    }
    // Frees the peer and every converted intermediate through the store.
    m_store->FreeCertList(examined);
    return rc;
}

unsigned long CCertHelper::GetCertCDPsFromChain(const std::list<const X509*>& chain, std::list<CHostLocator>& locations)
{
    locations.clear();
    if (chain.empty()) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    std::unique_ptr<X509_STORE_CTX, CtxFree> storeContext(X509_STORE_CTX_new());
    if (!storeContext) {
        LOG_E("Memory allocation failure.");
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    // Builds a temporary context from the list exactly as the verification overload does, and
    // clearStoreCtx releases its references afterwards.
    initStoreCtx(chain, storeContext.get());
    unsigned long rc = GetCertCDPsFromChain(storeContext.get(), locations);
    if (rc != 0) {
        LOG_RC_E("CCertHelper::GetCertCDPsFromChain", rc);
    }
    clearStoreCtx(storeContext.get());
    return rc;
}

unsigned long CCertHelper::stackOfX509ToCertList(STACK_OF(X509) * stack, std::list<CCertificate*>& certificates)
{
    if (stack == nullptr) {
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    if (!m_store) {
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    // Each certificate is re-encoded and opened through the store, then appended to the caller's
    // list.
    for (int i = 0; i < sk_X509_num(stack); ++i) {
        X509* element = sk_X509_value(stack, i);
        if (element == nullptr) {
            LOG_RC_E("sk_X509_value", CERTSTORE_ERROR_NULL_POINTER);
            return CERTSTORE_ERROR_NULL_POINTER;
        }
        // Scoped to one pass, so each encoding is freed before the next is made.
        DerBuffer der;
        unsigned long rc = X509ToDER(element, der.length, der.bytes);
        if (rc != 0) {
            LOG_RC_E("CCertOpenSSLAdapter::X509ToDER", rc);
            return rc;
        }
        CCertificate* certificate = nullptr;
        rc = m_store->OpenCertificate(der.length, der.bytes, certificate);
        if (rc != 0) {
            LOG_RC_E("CCollectiveCertStore::OpenCertificate", rc);
            // On failure, the certificates opened so far stay in the caller's list for the caller
            // to free.
            return rc;
        }
        certificates.push_back(certificate);
    }
    return 0;
}
