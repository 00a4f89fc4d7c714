/*
 * Implements a certificate backed by PEM files. It wraps a decoded certificate in a
 * COpenSSLCertificate (m_pOSSLCert), reads the private key from m_keyPath only when signing, and
 * verifies the certificate as a server certificate with OpenSSL. Verification certificates and a
 * trusted set are collected into OpenSSL stacks by AddVerificationCert, AddVerificationX509 and
 * SetTrusted, which have to precede each Verify that should use them. verify_callback turns
 * OpenSSL errors that may be tolerated into confirm-reason bits and hands them back to Verify
 * through static maps keyed by the verification context and guarded by sm_verificationLock. Verify
 * then adds host-name, pin and FIPS checks, and reports ASKUSER when the chain held but some
 * confirm bit was set.
 */
#include "CFileCertificate.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "CAppLog.h"
#include "CLoggingMessages.h"
#include "COpenSSLCertUtils.h"
#include "COpenSSLCertificate.h"
#include "CSubjectAltName.h"
#include "CVerifyServerName.h"
#include "ReturnCodes.h"

#define LOG_E(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, __VA_ARGS__)
#define LOG_W(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, __VA_ARGS__)
#define LOG_I(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, __VA_ARGS__)
#define LOG_RC_E(callee, rc) VLM_LOG_RC(Logging::IMPORTANCE_ERROR, (callee), static_cast<unsigned int>(rc))
#define LOG_RC_W(callee, rc) VLM_LOG_RC(Logging::IMPORTANCE_WARNING, (callee), static_cast<unsigned int>(rc))

// Confirm-reason bits gathered by verify_callback for each verification context. Verify reads and
// erases its own entry right after X509_verify_cert, so entries exist only while one verification
// runs.
std::map<X509_STORE_CTX*, unsigned int> CFileCertificate::sm_confirmReasonsForCtx;
// Per context, whether the leaf itself is in the trusted set. Verify sets it before
// X509_verify_cert, because the callback gets only the context and can learn it no other way.
std::map<X509_STORE_CTX*, bool> CFileCertificate::sm_confirmLeafTrustedForCtx;
CManualLock CFileCertificate::sm_verificationLock(500);

namespace {


// Frees the held key on every return path of SignHash and HashAndSignData. EVP_PKEY_free accepts
// null, so a holder that getPrivateKey never filled needs no special case.
struct PKeyHolder {
    EVP_PKEY* key = nullptr;
    ~PKeyHolder() { EVP_PKEY_free(key); }
};

// Closes the key file's BIO on every return path of getPrivateKey, including the failed read and
// the key mismatch.
struct BioHolder {
    BIO* bio;
    explicit BioHolder(BIO* b) : bio(b) {}
    ~BioHolder() { BIO_free(bio); }
};

// Records one confirm-reason bit for the verification running on context.
int recordReason(X509_STORE_CTX* context, unsigned int bit, std::map<X509_STORE_CTX*, unsigned int>& reasons,
                 CManualLock& lock)
{
    CManualLockGuard hold(lock);
    // operator[] creates a zero entry the first time a context records a bit, so the bits of one
    // verification accumulate.
    reasons[context] |= bit;
    // Returning 1 tells OpenSSL to go on verifying, so the finding becomes a confirm reason rather
    // than a failed chain.
    return 1;
}

// Logs the finding and returns OpenSSL's own ok unchanged, so the callback leaves the verdict on
// errors it does not handle as OpenSSL set it.
int logFinding(int ok, int error)
{
    VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "X509_verify_cert", static_cast<unsigned int>(error), "%s",
                   X509_verify_cert_error_string(error));
    return ok;
}

}  // namespace

CFileCertificate::CFileCertificate(long& result, unsigned int storeType)
    : m_storeType(storeType),
      m_verificationCerts(nullptr),
      m_trustedCerts(nullptr),
      m_passwordRequested(false)
{
    // This constructor starts with no certificate and no stacks, and never fails.
    result = 0;
}

CFileCertificate::CFileCertificate(long& result, unsigned int storeType, X509* certificate)
    : CFileCertificate(result, storeType)
{
    // m_pOSSLCert is kept even when its constructor reports an error; result carries that error
    // back to the caller.
    m_pOSSLCert = new COpenSSLCertificate(certificate, result);
    if (result != 0) {
        LOG_RC_E("COpenSSLCertificate::COpenSSLCertificate", result);
    }
}

// Form used for store files. An empty keyPath makes GetCertType and GetProperties report a server
// certificate, and a non-empty one is what getPrivateKey opens.
CFileCertificate::CFileCertificate(long& result, unsigned int storeType, X509* certificate,
                                   std::string certificatePath, std::string keyPath)
    : CFileCertificate(result, storeType, certificate)
{
    m_certificatePath = std::move(certificatePath);
    m_keyPath = std::move(keyPath);
}

CFileCertificate::~CFileCertificate()
{
    // Each stack holds its own reference to every member (from d2i, X509_up_ref or SetTrusted), so
    // freeing them here drops only this object's share.
    COpenSSLCertUtils::FreeX509Stack(m_verificationCerts);
    COpenSSLCertUtils::FreeX509Stack(m_trustedCerts);
}

unsigned long CFileCertificate::Open(unsigned int length, const unsigned char* der)
{
    if (length == 0 || der == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // The old certificate is dropped before decoding, so a failed Open leaves no certificate and
    // Verify then returns NOT_INITIALIZED.
    delete m_pOSSLCert;
    m_pOSSLCert = nullptr;
    COpenSSLCertificate* opened = nullptr;
    unsigned long rc = COpenSSLCertUtils::GetOpenSSLCertFromDER(length, der, opened);
    if (rc != 0) {
        // The two log forms only tell apart a failure that produced no wrapper from one that did;
        // both wrappers are deleted.
        if (opened == nullptr) {
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "COpenSSLCertUtils::GetOpenSSLCertFromDER",
                           static_cast<unsigned int>(rc), "m_pOSSLCert = NULL");
        } else {
            LOG_RC_E("COpenSSLCertUtils::GetOpenSSLCertFromDER", rc);
        }
        delete opened;
        return rc;
    }
    m_pOSSLCert = opened;
    return 0;
}

unsigned long CFileCertificate::OpenShared(X509* certificate)
{
    if (certificate == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    delete m_pOSSLCert;
    m_pOSSLCert = nullptr;
    long result = 0;
    // unique_ptr deletes the new wrapper on any failure; release hands it over only after Share
    // has succeeded.
    std::unique_ptr<COpenSSLCertificate> opened(new COpenSSLCertificate(result));
    // A constructor failure code wins, and Share is not attempted.
    unsigned long rc = result != 0 ? static_cast<unsigned long>(result) : opened->Share(certificate);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertificate::Share", rc);
        return rc;
    }
    m_pOSSLCert = opened.release();
    return 0;
}

unsigned long CFileCertificate::DeleteFromStore()
{
    return CERTIFICATE_ERROR_NOT_IMPLEMENTED;
}

unsigned long CFileCertificate::SetPassword(const char* password)
{
    // A null password leaves any earlier password in place. privateKeyPasswordCB reads it only
    // when a key file asks for one.
    if (password != nullptr) {
        m_password = SecureString<std::string>(password);
    }
    return 0;
}

unsigned long CFileCertificate::AddVerificationCert(unsigned int length, const unsigned char* der)
{
    if (der == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // The stack is created lazily on the first added certificate; until then Verify passes null as
    // the untrusted set.
    if (m_verificationCerts == nullptr) {
        m_verificationCerts = sk_X509_new_null();
        if (m_verificationCerts == nullptr) {
            return CERTIFICATE_ERROR_PROVIDER_ERROR;
        }
    }
    const unsigned char* p = der;
    X509* certificate = d2i_X509(nullptr, &p, static_cast<long>(length));
    // When the push fails, the stack has not taken ownership, so the decoded certificate is freed
    // here.
    if (certificate != nullptr && sk_X509_push(m_verificationCerts, certificate) == 0) {
        X509_free(certificate);
    }
    return 0;
}

unsigned long CFileCertificate::AddVerificationX509(X509* certificate)
{
    if (certificate == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (m_verificationCerts == nullptr) {
        m_verificationCerts = sk_X509_new_null();
        if (m_verificationCerts == nullptr) {
            return CERTIFICATE_ERROR_PROVIDER_ERROR;
        }
    }
    // The stack takes its own reference, so the caller keeps and frees its own. If the push fails,
    // that added reference is dropped again.
    if (X509_up_ref(certificate) == 1 && sk_X509_push(m_verificationCerts, certificate) == 0) {
        X509_free(certificate);
    }
    return 0;
}

unsigned long CFileCertificate::SetTrusted(STACK_OF(X509)* trusted)
{
    if (trusted == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // Any earlier trusted set is replaced, not merged.
    COpenSSLCertUtils::FreeX509Stack(m_trustedCerts);
    m_trustedCerts = sk_X509_new_null();
    if (m_trustedCerts == nullptr) {
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // Each member gains a reference, so the caller's stack and its certificates can be freed
    // independently of this object.
    for (int i = 0; i < sk_X509_num(trusted); ++i) {
        X509* member = sk_X509_value(trusted, i);
        // Null members are skipped instead of failing the whole set.
        if (member == nullptr) {
            continue;
        }
        if (X509_up_ref(member) != 1) {
            // On any failure the partly built set is released, and no trusted set remains.
            COpenSSLCertUtils::FreeX509Stack(m_trustedCerts);
            return CERTIFICATE_ERROR_PROVIDER_ERROR;
        }
        if (sk_X509_push(m_trustedCerts, member) == 0) {
            X509_free(member);
            COpenSSLCertUtils::FreeX509Stack(m_trustedCerts);
            return CERTIFICATE_ERROR_PROVIDER_ERROR;
        }
    }
    return 0;
}

// Called by Verify while it holds sm_verificationLock; it does not lock on its own.
bool CFileCertificate::isTrusted()
{
    X509* own = m_pOSSLCert != nullptr ? m_pOSSLCert->GetX509Cert() : nullptr;
    if (own == nullptr) {
        LOG_E("Unexpected NULL cert");
        return false;
    }
    if (m_trustedCerts == nullptr) {
        return false;
    }
    // Compares SHA-1 fingerprints, so the leaf counts as trusted only if a byte-identical
    // certificate is in m_trustedCerts, not merely one that issued it.
    unsigned char ownDigest[EVP_MAX_MD_SIZE];
    unsigned int ownLength = 0;
    if (X509_digest(own, EVP_sha1(), ownDigest, &ownLength) != 1) {
        return false;
    }
    for (int i = 0; i < sk_X509_num(m_trustedCerts); ++i) {
        X509* member = sk_X509_value(m_trustedCerts, i);
        if (member == nullptr) {
            LOG_E("Unexpected NULL cert in trusted stack");
            continue;
        }
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (X509_digest(member, EVP_sha1(), digest, &length) == 1 && length == ownLength &&
            std::memcmp(digest, ownDigest, length) == 0) {
            return true;
        }
    }
    return false;
}

int CFileCertificate::verify_callback(int ok, X509_STORE_CTX* context)
{
    if (context == nullptr) {
        LOG_E("unexpected NULL pointer");
        return 0;
    }
    // OpenSSL calls this after each check; error is the finding for the certificate currently
    // being examined.
    const int error = X509_STORE_CTX_get_error(context);
    bool leafTrusted = false;
    {
        CManualLockGuard hold(sm_verificationLock);
        auto found = sm_confirmLeafTrustedForCtx.find(context);
        leafTrusted = found != sm_confirmLeafTrustedForCtx.end() && found->second;
    }
    auto record = [context](unsigned int bit) {
        return recordReason(context, bit, sm_confirmReasonsForCtx, sm_verificationLock);
    };
    auto accept = [context]() {
        X509_STORE_CTX_set_error(context, X509_V_OK);
        return 1;
    };
    switch (error) {
    case X509_V_OK: return ok;
    // A missing issuer is always recorded as an untrusted source and accepted, even for a trusted
    // leaf.
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT: return record(CERT_CONFIRM_UNTRUSTED_SOURCE);
    // Validity-period findings become confirm bits, and verification continues.
    case X509_V_ERR_CERT_NOT_YET_VALID: return record(CERT_CONFIRM_NOT_YET_VALID);
    case X509_V_ERR_CERT_HAS_EXPIRED: return record(CERT_CONFIRM_EXPIRED);
    // Self-signed certificates and non-CA issuers are recorded as untrusted sources, whatever the
    // leaf flag says.
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_INVALID_CA: return record(CERT_CONFIRM_UNTRUSTED_SOURCE);
    // No local anchor: a leaf that is itself in the trusted set is accepted outright with the
    // error cleared, so no bit is recorded; otherwise the finding becomes an untrusted-source bit.
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_CERT_UNTRUSTED:
        return leafTrusted ? accept() : record(CERT_CONFIRM_UNTRUSTED_SOURCE);
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: {
        if (leafTrusted) {
            return accept();
        }
        // A chain of one certificate that did not issue itself is treated as an unknown source;
        // any other shape keeps OpenSSL's verdict.
        STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context);
        X509* current = X509_STORE_CTX_get_current_cert(context);
        if (chain != nullptr && sk_X509_num(chain) == 1 && current != nullptr &&
            X509_check_issued(current, current) != X509_V_OK) {
            return record(CERT_CONFIRM_UNTRUSTED_SOURCE);
        }
        return logFinding(ok, error);
    }
    // A wrong purpose is forgiven for a trusted leaf; otherwise it becomes a wrong-purpose bit the
    // user can confirm.
    case X509_V_ERR_INVALID_PURPOSE: return leafTrusted ? accept() : record(CERT_CONFIRM_WRONG_PURPOSE);
    // Every other error keeps OpenSSL's ok, which normally fails the verification.
    default: return logFinding(ok, error);
    }
}

unsigned long CFileCertificate::Verify(eCertContextID context, bool, const char* serverName,
                                       unsigned int& confirmReasons)
{
    if (m_pOSSLCert == nullptr) {
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    // A null server name is checked as an empty host.
    const std::string host = serverName != nullptr ? serverName : "";
    unsigned long result = 0;
    // A fresh, empty X509_STORE: anchors come only from the trusted stack set below, never from
    // system locations.
    X509_STORE* store = X509_STORE_new();
    X509_STORE_CTX* ctx = nullptr;
    STACK_OF(X509)* chain = nullptr;
    if (store == nullptr) {
        LOG_RC_E("X509_STORE_new", CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED);
        result = CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED;
    } else if ((ctx = X509_STORE_CTX_new()) == nullptr) {
        LOG_RC_E("X509_STORE_CTX_new", CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED);
        result = CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED;
    } else if (X509_STORE_CTX_init(ctx, store, m_pOSSLCert->GetX509Cert(), m_verificationCerts) != 1) {
        LOG_RC_E("X509_STORE_CTX_init", CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED);
        result = CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED;
    }

    if (result == 0) {
        if (m_trustedCerts != nullptr) {
            // The context borrows m_trustedCerts. It is detached again before the stack is freed
            // below.
            X509_STORE_CTX_set0_trusted_stack(ctx, m_trustedCerts);
        }
        {
            // isTrusted runs, and its answer is stored, under the same lock the callback reads it
            // with.
            CManualLockGuard hold(sm_verificationLock);
            if (isTrusted()) {
                // Only true is stored; a missing entry reads as false in verify_callback.
                sm_confirmLeafTrustedForCtx[ctx] = true;
            }
        }
        // IPsec and code-signing contexts accept any purpose; every other context requires TLS
        // server usage.
        const int purpose = (context == CERT_CONTEXT_IPSEC_SERVER || context == CERT_CONTEXT_CODE_SIGN)
                                ? X509_PURPOSE_ANY
                                : X509_PURPOSE_SSL_SERVER;
        X509_STORE_CTX_set_purpose(ctx, purpose);
        X509_STORE_CTX_set_verify_cb(ctx, verify_callback);
        const int verified = X509_verify_cert(ctx);
        {
            // Bits are ORed into confirmReasons, so bits the caller passed in stay. Both entries
            // for this context are erased, so a later context at the same address starts clean.
            CManualLockGuard hold(sm_verificationLock);
            auto found = sm_confirmReasonsForCtx.find(ctx);
            if (found != sm_confirmReasonsForCtx.end()) {
                confirmReasons |= found->second;
                sm_confirmReasonsForCtx.erase(found);
            }
            sm_confirmLeafTrustedForCtx.erase(ctx);
        }
        if (verified == 1) {
            // Example: an expired code-signing certificate with a trusted issuer verifies, the
            // expired bit is cleared here, and with no other bits the result stays 0. In a TLS
            // context the same certificate ends as ASKUSER.
            if (context == CERT_CONTEXT_CODE_SIGN) {
                confirmReasons &= ~static_cast<unsigned int>(CERT_CONFIRM_EXPIRED);
            } else if (context == CERT_CONTEXT_SSL_SERVER) {
                // The host is matched against the subjectAltName and commonName lists. Failures to
                // fetch either list are only logged, and the match runs on whatever was returned.
                CSubjectAltName names;
                unsigned long rc = m_pOSSLCert->GetAltNameExtensions(names);
                if (rc != 0) {
                    LOG_RC_W("COpenSSLCertificate::GetAltNameExtensions", rc);
                }
                std::list<std::string> commonNames;
                rc = COpenSSLCertUtils::GetDistNameListByNID(m_pOSSLCert->GetX509Cert(), NID_commonName,
                                                             commonNames);
                if (rc != 0) {
                    LOG_RC_W("COpenSSLCertUtils::GetDistNameListByNID", rc);
                }
                rc = CVerifyServerName::VerifyCertName(host, names, commonNames);
                if (rc == CERTIFICATE_ERROR_VERIFY_NAME_FAILED) {
                    confirmReasons |= CERT_CONFIRM_NAME_MISMATCH;
                    LOG_W("server name verification failed");
                    result = CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
                } else if (rc != 0) {
                    LOG_RC_E("CVerifyServerName::VerifyCertName", rc);
                    result = rc;
                }
            }
            // Pins are checked only when some are configured and the chain held. The pin result
            // replaces result, so after a name mismatch a pin match gives 0, and the NAME_MISMATCH
            // bit then turns it into ASKUSER.
            if (!m_certificatePinList.empty() &&
                (result == 0 || result == CERTIFICATE_ERROR_VERIFY_NAME_FAILED)) {
                // get1_chain returns a new stack with its own references, released with pop_free
                // below.
                chain = X509_STORE_CTX_get1_chain(ctx);
                if (chain == nullptr) {
                    result = CERTIFICATE_ERROR_BUILD_CHAIN_FAILED;
                } else {
                    result = verifyCertificatePinPolicy(chain);
                    if (result != 0) {
                        LOG_RC_E("CFileCertificate::verifyCertificatePinPolicy", result);
                        if (result == CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED) {
                            confirmReasons |= CERT_CONFIRM_PIN_FAILED;
                        }
                    }
                }
            }
        } else {
            // OpenSSL's final verdict is a hard failure. Bits recorded along the way were already
            // merged above.
            const int error = X509_STORE_CTX_get_error(ctx);
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "X509_verify_cert", static_cast<unsigned int>(error), "%s",
                           X509_verify_cert_error_string(error));
            result = CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED;
        }
    }

    // A verification consumes the trusted set.
    if (ctx != nullptr) {
        X509_STORE_CTX_set0_trusted_stack(ctx, nullptr);
    }
    COpenSSLCertUtils::FreeX509Stack(m_trustedCerts);
    if (chain != nullptr) {
        sk_X509_pop_free(chain, X509_free);
    }
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);

    // In FIPS or strict mode a hard failure is returned unchanged. Otherwise the chain's
    // algorithms are checked, and a FIPS failure overrides even a name mismatch.
    if (COpenSSLCertificate::InFipsMode() || COpenSSLCertificate::InStrictMode()) {
        if (result != 0 && result != CERTIFICATE_ERROR_VERIFY_NAME_FAILED) {
            return result;
        }
        unsigned int flags = 0;
        unsigned long rc = verifyFIPSPolicy(flags);
        if (rc != 0) {
            confirmReasons |= CERT_CONFIRM_NOT_FIPS_COMPLIANT;
            LOG_RC_E("verifyFIPSPolicy", rc);
            return rc;
        }
    }
    // The chain held but something needs the user's decision. Example: confirmReasons 0 on entry
    // plus a recorded CERT_CONFIRM_NOT_YET_VALID gives ..._ASKUSER instead of 0.
    if (result == 0 && confirmReasons != 0) {
        result = CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER;
    }
    return result;
}

unsigned long CFileCertificate::verifyCertificatePinPolicy(STACK_OF(X509)* chain)
{
    CAppLog::LogMessage(MID_QVNCOMMONCRYPT_I_CERT_PIN_CHECK);
    if (chain == nullptr) {
        LOG_E("Certificate chain is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    std::map<std::string, std::string> mismatches;
    // Walks the chain in OpenSSL's order, leaf first. The first member that satisfies the pin list
    // ends the check with success.
    for (int i = 0; i < sk_X509_num(chain); ++i) {
        X509* member = sk_X509_value(chain, i);
        if (member == nullptr) {
            LOG_W("X509 certificate got from the chain is NULL");
            continue;
        }
        long result = 0;
        COpenSSLCertificate candidate(result);
        if (result == 0) {
            result = static_cast<long>(candidate.Share(member));
        }
        // A member that cannot be wrapped is logged and skipped, so it neither passes nor is
        // listed as a mismatch.
        if (result != 0) {
            LOG_RC_E("COpenSSLCertificate::COpenSSLCertificate", result);
            continue;
        }
        std::string pin;
        std::string names;
        if (candidate.VerifyCertificatePinPolicy(m_certificatePinList, pin, names) == 0) {
            CAppLog::LogMessage(MID_QVNCOMMONCRYPT_I_CERT_PIN_CHECK_SUCCESS, ("\n" + names).c_str());
            return 0;
        }
        // std::map is keyed by names, so members with equal names keep the last pin and the log
        // lists them sorted. An empty pin is shown as Indeterminate.
        mismatches[names] = pin.empty() ? "Indeterminate" : pin;
    }
    std::string detail;
    for (const auto& entry : mismatches) {
        detail += "\n" + entry.first + " => " + entry.second;
    }
    CAppLog::LogMessage(MID_QVNCOMMONCRYPT_E_CERT_PIN_CHECK_FAILURE, detail.c_str());
    return CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED;
}

unsigned long CFileCertificate::verifyFIPSPolicy(unsigned int& flags)
{
    // Starts as not compliant; only a finished walk that left flags at zero sets 0.
    unsigned long result = CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT;
    STACK_OF(X509)* candidates = sk_X509_new_null();
    STACK_OF(X509)* chain = sk_X509_new_null();
    if (candidates == nullptr || chain == nullptr) {
        sk_X509_free(candidates);
        sk_X509_free(chain);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // Candidates borrow the pointers without taking references, so the stack is freed with
    // sk_X509_free, not FreeX509Stack.
    for (STACK_OF(X509)* source : {m_verificationCerts, m_trustedCerts}) {
        for (int i = 0; source != nullptr && i < sk_X509_num(source); ++i) {
            sk_X509_push(candidates, sk_X509_value(source, i));
        }
    }
    X509* own = m_pOSSLCert != nullptr ? m_pOSSLCert->GetX509Cert() : nullptr;
    unsigned long rc = COpenSSLCertUtils::GetCertChain(own, candidates, chain);
    bool ended = false;
    if (rc != 0) {
        LOG_RC_W("COpenSSLCertUtils::GetCertChain", rc);
        // Without a chain, the unqualified IsFIPSCompliant fills flags. Its success counts as a
        // finished walk, so flags alone then decide the result.
        rc = IsFIPSCompliant(flags);
        if (rc != 0) {
            LOG_RC_E("IsFIPSCompliant", rc);
        } else {
            ended = true;
        }
    } else {
        ended = true;
        for (int i = 0; i < sk_X509_num(chain); ++i) {
            unsigned int bits = 0;
            // Each member's non-compliance bits are ORed into flags. If any one member reports a
            // nonzero value, flags stays nonzero and the result is NOT_FIPS_COMPLIANT; if a
            // member's call fails, the walk stops unfinished.
            rc = COpenSSLCertificate::IsFIPSCompliant(sk_X509_value(chain, i), bits);
            if (rc != 0) {
                LOG_RC_E("COpenSSLCertificate::IsFIPSCompliant", rc);
                ended = false;
                break;
            }
            // The per-certificate trace is written only when verbose logging of the certificate
            // component at level 3 is on.
            std::string component = CAppLog::IsLogVerboseMessage(kCertificateComponent, 3);
            if (!component.empty()) {
                CAppLog::LogVerboseMessage(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_TRACE, component, 3,
                                           "COpenSSLCertificate::IsFIPSCompliant on cert index %d returned 0x%08x", i,
                                           bits);
            }
            flags |= bits;
        }
    }
    if (ended) {
        if (flags != 0) {
            LOG_I("COpenSSLCertificate::IsFIPSCompliant reason 0x%08x", flags);
        } else {
            result = 0;
        }
    }
    sk_X509_free(candidates);
    COpenSSLCertUtils::FreeX509Stack(chain);
    return result;
}

int CFileCertificate::privateKeyPasswordCB(char* buffer, int size, int, void* userData)
{
    if (buffer == nullptr || userData == nullptr) {
        LOG_E("Bad Parameter");
        return 0;
    }
    CFileCertificate* self = static_cast<CFileCertificate*>(userData);
    // Marks that the key file asked for a password, so getPrivateKey can tell a wrong password
    // from an unreadable file.
    self->m_passwordRequested = true;
    if (self->m_password.length() == 0) {
        LOG_I("Password length is zero");
        // Returning 0 makes the PEM read fail, which getPrivateKey then reports as BAD_PASSWORD.
        return 0;
    }
    // Copies at most size bytes and no terminator, since OpenSSL uses the returned length.
    // Example: a 12-character password with size 1024 returns 12; a negative size copies nothing.
    const size_t count = std::min(self->m_password.length(), static_cast<size_t>(size > 0 ? size : 0));
    std::memcpy(buffer, self->m_password.c_str(), count);
    return static_cast<int>(count);
}

unsigned long CFileCertificate::getPrivateKey(EVP_PKEY*& key)
{
    // key must come in null. On success it holds a new key that the caller frees.
    if (key != nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (m_pOSSLCert == nullptr) {
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    // The key file is opened on every call, so each signature reads the key from disk again.
    BioHolder file(BIO_new_file(m_keyPath.c_str(), "r"));
    if (file.bio == nullptr) {
        LOG_E("BIO_new_file failed on %s", m_keyPath.c_str());
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // Reset before the read, so only a request made by this read counts.
    m_passwordRequested = false;
    EVP_PKEY* read = PEM_read_bio_PrivateKey(file.bio, nullptr, privateKeyPasswordCB, this);
    if (read == nullptr) {
        const unsigned long rc =
            m_passwordRequested ? CERTIFICATE_ERROR_BAD_PASSWORD : CERTIFICATE_ERROR_PROVIDER_ERROR;
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "PEM_read_bio_PrivateKey", static_cast<unsigned int>(rc),
                       "Failed to read private key from file: %s", m_keyPath.c_str());
        // OpenSSL's error queue is cleared, so this failure does not surface in later error
        // reports.
        ERR_clear_error();
        return rc;
    }
    // The key must belong to this certificate; a key file holding another key is rejected.
    if (X509_check_private_key(m_pOSSLCert->GetX509Cert(), read) != 1) {
        LOG_RC_E("X509_check_private_key", CERTIFICATE_ERROR_PRIVKEY_VERIFY_FAILED);
        EVP_PKEY_free(read);
        ERR_clear_error();
        return CERTIFICATE_ERROR_PRIVKEY_VERIFY_FAILED;
    }
    key = read;
    return 0;
}

unsigned long CFileCertificate::SignHash(const unsigned char* digest, unsigned int digestLength,
                                         unsigned char* signature, unsigned int& signatureLength, eHashAlg algorithm,
                                         eRSAPaddingType padding)
{
    if (digest == nullptr) {
        LOG_E("NULL hash pointer");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // A null signature with length 0 is a size query. It passes on to the size check below, which
    // returns the needed length.
    if (signature == nullptr && signatureLength != 0) {
        LOG_E("Invalid length request paramters");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    if (m_pOSSLCert == nullptr) {
        LOG_E("OpenSSL cert pointer is null");
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    eCertKeyType type = CERT_KEY_TYPE_UNKNOWN;
    unsigned int bits = 0;
    unsigned int size = 0;
    unsigned long rc = m_pOSSLCert->GetKeyInfo(type, bits, size);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertificate::GetKeyInfo", rc);
        return rc;
    }
    // The needed size comes from the certificate's key info before the key file is read, so size
    // queries never touch the key.
    if (size > signatureLength) {
        signatureLength = size;
        return CERTIFICATE_ERROR_INSUFFICIENT_BUFFER;
    }
    PKeyHolder key;
    rc = getPrivateKey(key.key);
    if (rc != 0) {
        LOG_RC_E("CFileCertificate::getPrivateKey", rc);
        return rc;
    }
    // ECDSA_do_sign yields a DER structure, which is converted to the raw form using the key's bit
    // count before it is copied out.
    if (type == CERT_KEY_TYPE_ECDSA) {
        EC_KEY* ec = EVP_PKEY_get1_EC_KEY(key.key);
        ECDSA_SIG* sig = ec != nullptr ? ECDSA_do_sign(digest, static_cast<int>(digestLength), ec) : nullptr;
        EC_KEY_free(ec);
        if (sig == nullptr) {
            LOG_RC_E("ECDSA_do_sign", CERTIFICATE_ERROR_SIGN_FAILED);
            return CERTIFICATE_ERROR_SIGN_FAILED;
        }
        unsigned char* der = nullptr;
        const int derLength = i2d_ECDSA_SIG(sig, &der);
        ECDSA_SIG_free(sig);
        std::vector<unsigned char> encoded;
        if (derLength > 0) {
            encoded.assign(der, der + derLength);
        }
        OPENSSL_free(der);
        std::vector<unsigned char> raw;
        rc = derLength > 0 ? COpenSSLCertUtils::GetRawSigFromECDSASig(bits, encoded, raw)
                           : CERTIFICATE_ERROR_SIGN_FAILED;
        if (rc != 0 || raw.size() > signatureLength) {
            LOG_RC_E("COpenSSLCertUtils::GetRawSigFromECDSASig", rc);
            return CERTIFICATE_ERROR_SIGN_FAILED;
        }
        std::memcpy(signature, raw.data(), raw.size());
        signatureLength = static_cast<unsigned int>(raw.size());
        return 0;
    }
    if (type == CERT_KEY_TYPE_RSA) {
        RSA* rsa = EVP_PKEY_get1_RSA(key.key);
        if (rsa == nullptr) {
            LOG_E("EVP_PKEY_get1_RSA failed");
            return CERTIFICATE_ERROR_PROVIDER_ERROR;
        }
        std::vector<unsigned char> block(digest, digest + digestLength);
        // With padding 0, the digest must already be a complete, padded block.
        if (padding != 0) {
            rc = COpenSSLCertUtils::AddRSAPaddingToDigest(block, key.key, algorithm, padding);
            if (rc != 0) {
                LOG_RC_E("COpenSSLCertUtils::AddRSAPaddingToDigest", rc);
                RSA_free(rsa);
                return CERTIFICATE_ERROR_SIGN_FAILED;
            }
        }
        // RSA_private_encrypt with RSA_NO_PADDING takes exactly the modulus length, which size has
        // to match. Example: for a 2048-bit key that is 256 bytes, so a bare 32-byte SHA-256
        // digest fails unless padding was added.
        if (block.size() != size) {
            LOG_E("Digest is not of the expected size for RSA signing");
            RSA_free(rsa);
            return CERTIFICATE_ERROR_SIGN_FAILED;
        }
        const int written =
            RSA_private_encrypt(static_cast<int>(block.size()), block.data(), signature, rsa, RSA_NO_PADDING);
        RSA_free(rsa);
        if (written <= 0) {
            LOG_RC_E("RSA_private_encrypt", CERTIFICATE_ERROR_SIGN_FAILED);
            return CERTIFICATE_ERROR_SIGN_FAILED;
        }
        return 0;
    }
    LOG_E("Unexpected key type: %d", static_cast<int>(type));
    return CERTIFICATE_ERROR_SIGN_FAILED;
}

unsigned long CFileCertificate::HashAndSignData(const unsigned char* data, unsigned int dataLength,
                                                unsigned char* signature, unsigned int& signatureLength,
                                                eHashAlg algorithm, eRSAPaddingType)
{
    if (data == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (m_pOSSLCert == nullptr) {
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    // MD5 is refused only in FIPS mode; strict mode alone allows it.
    if (algorithm == HASH_ALG_MD5 && COpenSSLCertificate::InFipsMode()) {
        LOG_E("Trying to use MD5 in FIPS Mode");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    eCertKeyType type = CERT_KEY_TYPE_UNKNOWN;
    unsigned int bits = 0;
    unsigned int size = 0;
    unsigned long rc = m_pOSSLCert->GetKeyInfo(type, bits, size);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertificate::GetKeyInfo", rc);
        return rc;
    }
    // Unlike SignHash, a null signature always gets the size-query answer, whatever
    // signatureLength was.
    if (size > signatureLength || signature == nullptr) {
        signatureLength = size;
        return CERTIFICATE_ERROR_INSUFFICIENT_BUFFER;
    }
    const EVP_MD* md = COpenSSLCertUtils::HashEnumToOpenSSLMD(algorithm, type);
    if (md == nullptr) {
        LOG_E("COpenSSLCertUtils::HashEnumToOpenSSLMD failed");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    PKeyHolder key;
    rc = getPrivateKey(key.key);
    if (rc != 0) {
        LOG_RC_E("CFileCertificae::getPrivateKey", rc);
        return rc;
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr) {
        LOG_E("EVP_CTX_new returned NULL");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // The buffer has slack above the key's largest signature and is trimmed to producedLength
    // after signing.
    std::vector<unsigned char> produced(static_cast<size_t>(EVP_PKEY_get_size(key.key)) + 16);
    unsigned int producedLength = 0;
    rc = 0;
    if (EVP_SignInit_ex(ctx, md, nullptr) != 1) {
        LOG_E("EVP_SignInit_ex failed");
        rc = CERTIFICATE_ERROR_PROVIDER_ERROR;
    } else if (EVP_SignUpdate(ctx, data, dataLength) != 1) {
        LOG_E("EVP_SignUpdate failed");
        rc = CERTIFICATE_ERROR_PROVIDER_ERROR;
    } else if (EVP_SignFinal(ctx, produced.data(), &producedLength, key.key) != 1) {
        LOG_E("EVP_SignFinal failed: %s", ERR_error_string(ERR_get_error(), nullptr));
        rc = CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    EVP_MD_CTX_free(ctx);
    if (rc != 0) {
        return rc;
    }
    produced.resize(producedLength);
    // ECDSA output is converted to the raw form, the same form SignHash returns.
    if (type == CERT_KEY_TYPE_ECDSA) {
        std::vector<unsigned char> raw;
        rc = COpenSSLCertUtils::GetRawSigFromECDSASig(bits, produced, raw);
        if (rc != 0) {
            LOG_RC_E("COpenSSLCertUtils::GetRawSigFromECDSASig", rc);
            return rc;
        }
        produced.swap(raw);
    }
    // Checked again after the conversion, because the final length can differ from the size
    // checked earlier.
    if (produced.size() > signatureLength) {
        signatureLength = static_cast<unsigned int>(produced.size());
        return CERTIFICATE_ERROR_INSUFFICIENT_BUFFER;
    }
    std::memcpy(signature, produced.data(), produced.size());
    signatureLength = static_cast<unsigned int>(produced.size());
    return 0;
}

unsigned long CFileCertificate::GetCertType(eCertType& type) const
{
    type = CERT_TYPE_UNKNOWN;
    if (m_pOSSLCert == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    unsigned long rc = m_pOSSLCert->GetCertType(type);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertificate::GetCertType", rc);
        return rc;
    }
    // Without a key path, anything other than server is reported as CERT_TYPE_SERVER, whatever the
    // certificate itself says.
    if (type != CERT_TYPE_SERVER && m_keyPath.empty()) {
        type = CERT_TYPE_SERVER;
    }
    return 0;
}

unsigned long CFileCertificate::GetProperties(CERT_PROPERTIES*& properties) const
{
    if (m_pOSSLCert == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    unsigned long rc = m_pOSSLCert->GetProperties(properties);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertificate::GetProperties", rc);
        return rc;
    }
    // The same override as GetCertType, applied to the properties the wrapper filled in.
    if (properties != nullptr && properties->certType != CERT_TYPE_SERVER && m_keyPath.empty()) {
        properties->certType = CERT_TYPE_SERVER;
    }
    return 0;
}

unsigned int CFileCertificate::GetStoreType() const
{
    return m_storeType;
}

// Forwards to the wrapped certificate and logs failures; before a certificate is present it
// returns NULL_POINTER.
unsigned long CFileCertificate::GetSubjectAltName(CSubjectAltName& names) const
{
    if (m_pOSSLCert == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    unsigned long rc = m_pOSSLCert->GetSubjectAltName(names);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertificate::GetSubjectAltName", rc);
    }
    return rc;
}

// Forwards to the wrapped certificate and logs failures; before a certificate is present it
// returns NULL_POINTER.
unsigned long CFileCertificate::GetCNList(std::list<std::string>& commonNames) const
{
    if (m_pOSSLCert == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    unsigned long rc = m_pOSSLCert->GetCNList(commonNames);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertificate::GetCNList", rc);
    }
    return rc;
}
