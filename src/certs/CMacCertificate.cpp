/*
 * Wraps a keychain certificate, optionally with its identity, for the certificate layer. The
 * identity and certificate-reference constructors also open an OpenSSL copy of the same DER
 * (m_pOSSLCert), which answers the field queries and the key info. The Security framework objects
 * serve trust evaluation, deletion and signing. Verify runs evaluateTrust and sorts the trust
 * result into confirm-reason bits, using examineRecoverableFailure and examineEvidence for results
 * that may prompt the user; it then runs the FIPS check over the built chain and the pin check.
 * SignHash picks a SecKeyAlgorithm with getKeyAlg and signs with the identity's private key.
 * Intermediates added through AddVerificationCert are offered to every later Verify.
 */
#include "CMacCertificate.h"

#include <cstring>
#include <map>
#include <vector>

#include "CAppLog.h"
#include "CLoggingMessages.h"
#include "COpenSSLCertUtils.h"
#include "COpenSSLCertificate.h"
#include "CoreFoundationUtils.h"
#include "ReturnCodes.h"

#define LOG_E(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, __VA_ARGS__)
#define LOG_RC_E(callee, rc) VLM_LOG_RC(Logging::IMPORTANCE_ERROR, (callee), static_cast<unsigned int>(rc))

namespace {


// Verbose trace of the certificate component at the given level.
#define TRACE_AT(level, importance, ...)                                                                       \
    do {                                                                                                       \
        std::string component_ = CAppLog::IsLogVerboseMessage(kCertificateComponent, (level));                 \
        if (!component_.empty()) {                                                                             \
            CAppLog::LogVerboseMessage(__FUNCTION__, __FILE__, __LINE__, (importance), component_, (level),    \
                                       __VA_ARGS__);                                                           \
        }                                                                                                      \
    } while (0)
// Most traces in this code are at level 3 with trace importance; TRACE_AT is called directly only
// for the level-1 FIPS notice.
#define TRACE(...) TRACE_AT(3, Logging::IMPORTANCE_TRACE, __VA_ARGS__)

// Used by both the Deny-type branch and the unknown-result branch of Verify, and by
// examineRecoverableFailure nowhere else.
const char kNotTrusted[] =
    "Certificate is explicitly not trusted. Certificate verification failed. User will not be prompted.";
// Traced whenever examineRecoverableFailure ends with confirm reasons set.
const char kUnsuccessful[] = "Examination of certificate completed unsuccessfully. Certificate verification failed.";

// Turns an OSStatus into the framework's message text as a std::string for the error logs. The
// wrapper releases the CFString.
std::string statusText(OSStatus status)
{
    auto_cfref<CFStringRef> text(SecCopyErrorMessageString(status, nullptr));
    return CoreFoundationUtils::CFStringToSTDString(text.get());
}

// The codes that examineEvidence, examineRecoverableFailure and isKnownStatusCode treat as a
// failure to check revocation: three ranges and four single values. For example, 0x8001240C falls
// in the first range and 0x8001242A in the last.
bool isRevocationCheckFailure(uint32_t code)
{
    return (code >= 0x8001240B && code <= 0x8001240E) || (code >= 0x80012412 && code <= 0x80012414) ||
           code == 0x8001241F || code == 0x80012421 || code == 0x80012423 || code == 0x80012424 ||
           (code >= 0x80012428 && code <= 0x8001242D);
}

// Whether a status code is one this code knows how to judge.
bool isKnownStatusCode(uint32_t code)
{
    // Exactly the codes examineEvidence maps to a confirm reason, plus the revocation-check set.
    // examineRecoverableFailure refuses any non-zero overall code outside this set.
    switch (code) {
    case 0x8001210A:
    case 0x8001210B:
    case 0x8001210C:
    case 0x8001210D:
    case 0x80012112:
    case 0x80012116:
    case 0x8001212A:
    case 0x80010918:
    case 0x80012400:
    case 0x80012406:
    case 0x80012407:
    case 0x8001241E: return true;
    default: return isRevocationCheckFailure(code);
    }
}

}  // namespace

// The base constructor holds nothing and cannot fail, so result is set to 0 here.
CMacCertificate::CMacCertificate(long& result, unsigned int storeType)
    : m_storeType(storeType), m_identity(nullptr), m_certificate(nullptr), m_verificationCerts(nullptr)
{
    result = 0;
}

// A null identity yields an empty object with result 0. The identity is retained only after its
// certificate has opened in OpenSSL, so on failure the object holds no identity and result carries
// the code.
CMacCertificate::CMacCertificate(long& result, unsigned int storeType, SecIdentityRef identity)
    : CMacCertificate(result, storeType)
{
    if (identity == nullptr) {
        return;
    }
    unsigned long rc = openOpenSSLCert(identity);
    if (rc != 0) {
        LOG_RC_E("openOpenSSLCert", rc);
        result = static_cast<long>(rc);
        return;
    }
    // CFRetain returns the same reference, and the cast restores the identity type. The destructor
    // releases it.
    m_identity = static_cast<SecIdentityRef>(const_cast<void*>(CFRetain(identity)));
}

// Copies the passed certificate's DER and reopens it through Open, which makes a new
// SecCertificateRef and the OpenSSL copy. The passed reference itself is not retained. A null
// reference gives BAD_PARAMETER.
CMacCertificate::CMacCertificate(long& result, unsigned int storeType, SecCertificateRef certificate)
    : CMacCertificate(result, storeType)
{
    if (certificate == nullptr) {
        result = CERTIFICATE_ERROR_BAD_PARAMETER;
        return;
    }
    auto_cfref<CFDataRef> der(SecCertificateCopyData(certificate));
    if (der.get() == nullptr) {
        LOG_E("SecCertificateCopyData failed");
        result = CERTIFICATE_ERROR_PROVIDER_ERROR;
        return;
    }
    unsigned long rc = Open(static_cast<unsigned int>(CFDataGetLength(der)), CFDataGetBytePtr(der));
    if (rc != 0) {
        LOG_RC_E("CMacCertificate::Open", rc);
        result = static_cast<long>(rc);
    }
}

CMacCertificate::~CMacCertificate()
{
    if (m_identity != nullptr) {
        CFRelease(m_identity);
    }
    if (m_certificate != nullptr) {
        CFRelease(m_certificate);
    }
    if (m_verificationCerts != nullptr) {
        // Made without callbacks: this object owns one count of each element.
        for (CFIndex i = 0; i < CFArrayGetCount(m_verificationCerts); ++i) {
            CFRelease(CFArrayGetValueAtIndex(m_verificationCerts, i));
        }
        CFRelease(m_verificationCerts);
    }
}

// Copies the identity's certificate as DER and hands it to the base OpenOpenSSLCert, so only the
// OpenSSL side is filled and m_certificate is not touched. A success status that comes with a null
// reference is also a provider error.
unsigned long CMacCertificate::openOpenSSLCert(SecIdentityRef identity)
{
    auto_cfref<SecCertificateRef> certificate;
    OSStatus status = SecIdentityCopyCertificate(identity, &certificate);
    if (status != 0 || certificate.get() == nullptr) {
        LOG_RC_E("SecIdentityCopyCertificate", status);
        if (status == 0) {
            LOG_E("SecIdentityCopyCertificate returned nil certificate reference but no error code");
        }
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    auto_cfref<CFDataRef> der(SecCertificateCopyData(certificate));
    if (der.get() == nullptr) {
        LOG_E("SecCertificateCopyData failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    unsigned long rc = OpenOpenSSLCert(static_cast<unsigned int>(CFDataGetLength(der)), CFDataGetBytePtr(der));
    if (rc != 0) {
        LOG_RC_E("OpenOpenSSLCert", rc);
    }
    return rc;
}

// Replaces any certificate already held. The old SecCertificateRef and its OpenSSL copy are
// dropped before the new one is made, so a failure after that point leaves the object with no
// certificate. A null pointer is refused, but the length is not checked here.
unsigned long CMacCertificate::Open(unsigned int length, const unsigned char* der)
{
    if (der == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    auto_cfref<CFDataRef> data(CFDataCreate(kCFAllocatorDefault, der, static_cast<CFIndex>(length)));
    if (data.get() == nullptr) {
        LOG_E("CFDataCreate failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    if (m_certificate != nullptr) {
        CFRelease(m_certificate);
        m_certificate = nullptr;
        delete m_pOSSLCert;
        m_pOSSLCert = nullptr;
    }
    m_certificate = SecCertificateCreateWithData(kCFAllocatorDefault, data);
    if (m_certificate == nullptr) {
        LOG_E("SecCertificateCreateWithData failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    unsigned long rc = OpenOpenSSLCert(length, der);
    if (rc != 0) {
        LOG_RC_E("OpenOpenSSLCert", rc);
    }
    return rc;
}

// Only objects built from an identity can delete. Only the identity's certificate item is passed
// to SecKeychainItemDelete.
unsigned long CMacCertificate::DeleteFromStore()
{
    if (m_identity == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    auto_cfref<SecCertificateRef> certificate;
    OSStatus status = SecIdentityCopyCertificate(m_identity, &certificate);
    if (status != 0 || certificate.get() == nullptr) {
        LOG_RC_E("SecIdentityCopyCertificate", status);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    status = SecKeychainItemDelete(certificate.get());
    if (status != 0) {
        LOG_RC_E("SecKeychainItemDelete", status);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

// Keychain identities take no password here, so any value, null included, is accepted and ignored.
unsigned long CMacCertificate::SetPassword(const char*)
{
    return 0;
}

// The array is created on the first call, without retain callbacks, so it never retains on its
// own. Each certificate's creation count is kept by the array and released in the destructor. No
// duplicate check is made.
unsigned long CMacCertificate::AddVerificationCert(unsigned int length, const unsigned char* der)
{
    if (length == 0 || der == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (m_verificationCerts == nullptr) {
        m_verificationCerts = CFArrayCreateMutable(kCFAllocatorDefault, 0, nullptr);
        if (m_verificationCerts == nullptr) {
            LOG_RC_E("CFArrayCreateMutable", 12);
            return CERTIFICATE_ERROR_PROVIDER_ERROR;
        }
    }
    auto_cfref<CFDataRef> data(CFDataCreate(kCFAllocatorDefault, der, static_cast<CFIndex>(length)));
    if (data.get() == nullptr) {
        LOG_E("CFDataCreate failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    SecCertificateRef certificate = SecCertificateCreateWithData(kCFAllocatorDefault, data);
    if (certificate == nullptr) {
        LOG_E("SecCertificateCreateWithData failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    CFArrayAppendValue(m_verificationCerts, certificate);  // the array now holds our count
    return 0;
}

unsigned long CMacCertificate::getSecurityPolicy(eCertContextID context, const char* host,
                                                 auto_cfref<SecPolicyRef>& policy)
{
    policy.reset();
    auto_cfref<SecPolicySearchRef> search;
    // Code is checked under the code-signing policy: its anchors are not
    // the CAs trusted for servers.
    const CSSM_OID* oid = context == CERT_CONTEXT_SSL_SERVER  ? &CSSMOID_APPLE_TP_SSL
                          : context == CERT_CONTEXT_CODE_SIGN ? &CSSMOID_APPLE_TP_CODE_SIGNING
                                                              : &CSSMOID_APPLE_X509_BASIC;
    OSStatus status = SecPolicySearchCreate(CSSM_CERT_X_509v3, oid, nullptr, &search);
    if (status != 0) {
        LOG_RC_E("SecPolicySearchCreate", status);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    status = SecPolicySearchCopyNext(search, &policy);
    // The search is released as soon as the policy has been copied out, because the copied policy
    // is owned separately.
    search.reset();
    if (status != 0) {
        LOG_RC_E("SecPolicySearchCopyNext", status);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    if (context == CERT_CONTEXT_SSL_SERVER) {
        // The options live on the stack and are passed to SecPolicySetValue as a CSSM_DATA blob of
        // their size.
        CSSM_APPLE_TP_SSL_OPTIONS options;
        options.Version = CSSM_APPLE_TP_SSL_OPTS_VERSION;
        options.ServerNameLen = host != nullptr ? static_cast<uint32_t>(std::strlen(host)) : 0;
        options.ServerName = host;
        options.Flags = 0;
        CSSM_DATA data{sizeof(options), reinterpret_cast<uint8_t*>(&options)};
        status = SecPolicySetValue(policy, &data);
        if (status != 0) {
            policy.reset();
            LOG_RC_E("SecPolicySetValue", status);
            return CERTIFICATE_ERROR_PROVIDER_ERROR;
        }
    }
    return 0;
}

// Needs both the Security certificate and the OpenSSL copy. A non-zero return means verification
// stopped or was refused: a provider error, an unknown status code or a failed pin check. A 0
// return with bits in confirmReasons means failures the caller decides on. For example, an overall
// expired code on a chain that reaches a root returns 0 with CERT_CONFIRM_EXPIRED. Bits present on
// entry are kept, except that code signing removes EXPIRED.
unsigned long CMacCertificate::Verify(eCertContextID context, bool checkRevocation, const char* serverName,
                                      unsigned int& confirmReasons)
{
    if (m_certificate == nullptr || m_pOSSLCert == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    TRACE("Performing verification of Mac certificate");
    auto_cfref<CFMutableArrayRef> certificates;
    auto_cfref<SecTrustRef> trust;
    SecTrustResultType result = kSecTrustResultInvalid;
    unsigned long rc = evaluateTrust(context, serverName, certificates, trust, result);
    if (rc != 0) {
        return rc;
    }

    auto_cfref<CFArrayRef> chain;
    CSSM_TP_APPLE_EVIDENCE_INFO* evidence = nullptr;
    SecTrustResultType ignored = kSecTrustResultInvalid;
    OSStatus status = 0;
    // Proceed and Unspecified are accepted, and only the built chain is fetched, for the FIPS and
    // pin checks below. If the fetch fails, the chain is dropped and those checks fall back to the
    // leaf or the offered certificates.
    switch (result) {
    case kSecTrustResultProceed:
    case kSecTrustResultUnspecified:
        TRACE("Certificate is valid.");
        status = SecTrustGetResult(trust, &ignored, &chain, &evidence);
        if (status != 0) {
            LOG_E("Failed to get trust result (%d). %s", static_cast<int>(status), statusText(status).c_str());
            chain.reset();
        }
        break;
    // Deny-type results mark the certificate explicitly distrusted and are never offered as a
    // prompt. The revoked bit is added as well when the overall code is one of the two codes the
    // revocation trace names. No chain is fetched in this branch.
    case kSecTrustResultDeny:
    case kSecTrustResultFatalTrustFailure:
    case kSecTrustResultOtherError: {
        CSSM_RETURN code = 0;
        status = SecTrustGetCssmResultCode(trust, &code);
        // When the code cannot be read, only CERT_CONFIRM_FAILED is set; the distrust bit is not.
        if (status != 0) {
            LOG_E("Failed to get CSSM result (%d). %s", static_cast<int>(status), statusText(status).c_str());
            confirmReasons |= CERT_CONFIRM_FAILED;
            break;
        }
        TRACE("cssm_result: %d", static_cast<int>(code));
        const uint32_t ucode = static_cast<uint32_t>(code);
        if (ucode == 0x8001210C || ucode == 0x8001210D) {
            TRACE("Certificate is revoked. Certificate verification failed. User will not be prompted.");
            confirmReasons |= CERT_CONFIRM_REVOKED;
        }
        TRACE("%s", kNotTrusted);
        confirmReasons |= CERT_CONFIRM_EXPLICITLY_DISTRUSTED;
        break;
    }
    // These are the results a user may accept. A non-zero return from the examination, such as an
    // unknown code, ends Verify before the FIPS and pin checks run.
    case kSecTrustResultConfirm:
    case kSecTrustResultRecoverableTrustFailure:
        rc = examineRecoverableFailure(trust, result, context, checkRevocation, chain, confirmReasons);
        if (rc != 0) {
            return rc;
        }
        break;
    default:
        // kSecTrustResultInvalid or a result this code does not know: refused.
        TRACE("%s", kNotTrusted);
        confirmReasons |= CERT_CONFIRM_EXPLICITLY_DISTRUSTED;
        break;
    }

    // Runs after the trust verdict and adds its own bit whatever the verdict was. It checks the
    // whole built chain when one was fetched, and otherwise only the leaf through the base
    // IsFIPSCompliant.
    if (COpenSSLCertificate::InFipsMode() || COpenSSLCertificate::InStrictMode()) {
        TRACE_AT(1, Logging::IMPORTANCE_INFO, "Performing FIPS compliance check on certificate%s",
                 COpenSSLCertificate::InFipsMode() ? "." : " due to Strict Certificate Trust configuration.");
        unsigned long fips = 0;
        if (chain.get() != nullptr) {
            TRACE("Certificate chain is available. Performing FIPS compliance check on certificate chain.");
            fips = verifyFIPSPolicy(chain, confirmReasons);
        } else {
            TRACE("No chain for certificate. Performing FIPS compliance check on leaf certificate");
            fips = IsFIPSCompliant(confirmReasons);
        }
        if (fips != 0) {
            confirmReasons |= CERT_CONFIRM_NOT_FIPS_COMPLIANT;
            TRACE("FIPS compliance check failed. Certificate verification failed. User will not be prompted.");
        } else {
            TRACE("FIPS compliance check successful.");
        }
    }

    // Pins are checked last. They are checked against the built chain when there is one, and
    // otherwise against the leaf plus the offered intermediates, which evaluateTrust always
    // supplies once it has succeeded. A pin mismatch sets CERT_CONFIRM_PIN_FAILED and also returns
    // the error code.
    if (!m_certificatePinList.empty()) {
        CFArrayRef examined = chain.get();
        if (examined == nullptr) {
            TRACE("Certificate chain is not available. Performing pin checks on the certificates received from "
                  "headend.");
            examined = certificates.get();
        }
        rc = verifyCertificatePinPolicy(examined);
        if (rc != 0) {
            LOG_RC_E("CMacCertificate::verifyCertificatePinPolicy", rc);
            if (rc == CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED) {
                confirmReasons |= CERT_CONFIRM_PIN_FAILED;
            }
            return rc;
        }
    }
    return 0;
}

// Verify's first step: the trust of the certificate and the intermediates
// offered, under the context's policy, evaluated.
unsigned long CMacCertificate::evaluateTrust(eCertContextID context, const char* serverName,
                                             auto_cfref<CFMutableArrayRef>& certificates,
                                             auto_cfref<SecTrustRef>& trust, SecTrustResultType& result)
{
    TRACE("Getting security policy");
    auto_cfref<SecPolicyRef> policy;
    unsigned long rc = getSecurityPolicy(context, serverName, policy);
    if (rc != 0) {
        LOG_RC_E("MacCertificate::getSecurityPolicy", rc);
        return rc;
    }
    TRACE("Got security policy. Getting trust info");
    // The leaf is inserted into a copy of the collected intermediates, so m_verificationCerts
    // itself never changes. With none collected, a new empty array with the standard retain
    // callbacks is used.
    certificates.reset(
        m_verificationCerts != nullptr ? CFArrayCreateMutableCopy(kCFAllocatorDefault, 0, m_verificationCerts)
                                       : CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks));
    if (certificates.get() == nullptr) {
        LOG_RC_E("CFArrayCreateMutable", 12);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // SecTrustCreateWithCertificates evaluates the first element; the rest are offered only as
    // possible intermediates.
    CFArrayInsertValueAtIndex(certificates, 0, m_certificate);
    OSStatus status = SecTrustCreateWithCertificates(certificates.get(), policy.get(), &trust);
    if (status != 0) {
        LOG_E("Failed to create trust object (%d). %s", static_cast<int>(status), statusText(status).c_str());
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    TRACE("Got trust info. Evaluating trust info");
    auto_cfref<CFErrorRef> error;
    // The boolean verdict is only traced, and an error object is only logged. Verify switches on
    // the finer result read by SecTrustGetTrustResult below.
    const bool evaluated = SecTrustEvaluateWithError(trust, &error);
    if (error.get() != nullptr) {
        LOG_E("SecTrustEvaluateWithError failed: %s", CoreFoundationUtils::CFErrorToString(error).c_str());
    }
    TRACE("SecTrustEvaluateWithError returned %s", evaluated ? "true" : "false");
    status = SecTrustGetTrustResult(trust, &result);
    if (status != 0) {
        LOG_E("Failed to get trust result (%d). %s", static_cast<int>(status), statusText(status).c_str());
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    TRACE("Trust info evaluated. secTrustType: %d", static_cast<int>(result));
    return 0;
}

// A result that may call for the user: the overall status code, then the
// evidence of each certificate of the chain built.
unsigned long CMacCertificate::examineRecoverableFailure(SecTrustRef trust, SecTrustResultType result,
                                                         eCertContextID context, bool checkRevocation,
                                                         auto_cfref<CFArrayRef>& chain, unsigned int& confirmReasons)
{
    CSSM_TP_APPLE_EVIDENCE_INFO* evidence = nullptr;
    SecTrustResultType ignored = kSecTrustResultInvalid;
    TRACE("Certificate may require a user prompt. Examining certificate.");
    CSSM_RETURN code = 0;
    // If the overall code cannot be read, the certificate is failed with CERT_CONFIRM_FAILED but 0
    // is returned, so the caller sees a confirmable failure rather than an error.
    OSStatus status = SecTrustGetCssmResultCode(trust, &code);
    if (status != 0) {
        LOG_E("Failed to get CSSM result (%d). %s", static_cast<int>(status), statusText(status).c_str());
        confirmReasons |= CERT_CONFIRM_FAILED;
        return 0;
    }
    TRACE("CSSM result: %d", static_cast<int>(code));
    const uint32_t overall = static_cast<uint32_t>(code);
    if (overall != 0 && !isKnownStatusCode(overall)) {
        // A failure this code cannot judge is never accepted.
        TRACE("Unexpected status code. Certificate verification failed. User will not be prompted.");
        return CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED;
    }
    if (overall == 0) {
        // A trust failure that names no reason still fails (the user may confirm it).
        confirmReasons |= CERT_CONFIRM_FAILED;
    }
    // The overall code can add one reason before the per-certificate evidence adds more. For
    // example, an overall expired code sets CERT_CONFIRM_EXPIRED here, and an expired bit in the
    // evidence sets the same bit again with no other effect.
    if (overall == 0x80012112 || overall == 0x8001212A) {
        TRACE("Certificate is from an untrusted source.");
        confirmReasons |= CERT_CONFIRM_UNTRUSTED_SOURCE;
    } else if (overall == 0x8001240D) {
        // A revocation-check failure adds a reason only when revocation checking was requested;
        // otherwise it adds nothing.
        if (checkRevocation) {
            TRACE("Status code: Unable to check revocation. Will prompt user.");
            confirmReasons |= CERT_CONFIRM_NO_REVOCATION_INFO;
        } else {
            TRACE("Status code: Unable to check revocation, but revocation errors are being ignored");
        }
    } else if (overall == 0x8001210A) {
        TRACE("Certificate is expired.");
        confirmReasons |= CERT_CONFIRM_EXPIRED;
    } else if (overall == 0x8001210B) {
        TRACE("Certificate isn't valid yet.");
        confirmReasons |= CERT_CONFIRM_NOT_YET_VALID;
    }
    // The chain goes into the caller's reference so that Verify can run the FIPS and pin checks on
    // it. The evidence has one entry per chain certificate, leaf first.
    status = SecTrustGetResult(trust, &ignored, &chain, &evidence);
    if (status != 0) {
        LOG_E("Failed to get trust result (%d). %s", static_cast<int>(status), statusText(status).c_str());
        confirmReasons |= CERT_CONFIRM_FAILED;
        chain.reset();
        return 0;
    }
    const CFIndex count = chain.get() != nullptr ? CFArrayGetCount(chain) : 0;
    TRACE("Number of certificates in trust array: %d", static_cast<int>(count));
    const unsigned long rc = examineEvidence(evidence, count, checkRevocation, confirmReasons);
    if (rc != 0) {
        return rc;
    }
    TRACE("Finished examining trust array.");
    // Code signing forgives expiry, including expiry found in the evidence, because this removal
    // comes after examineEvidence.
    if (context == CERT_CONTEXT_CODE_SIGN) {
        confirmReasons &= ~static_cast<unsigned int>(CERT_CONFIRM_EXPIRED);
        TRACE("Certificate expiration is being ignored for code signing.");
    }
    // The last evidence entry belongs to the top of the built chain. For example, a 2-certificate
    // chain whose second entry lacks CSSM_CERT_STATUS_IS_ROOT gets CERT_CONFIRM_UNTRUSTED_SOURCE
    // even when no status code was reported.
    if (count == 0 || evidence == nullptr || (evidence[count - 1].StatusBits & CSSM_CERT_STATUS_IS_ROOT) == 0) {
        TRACE("Certificate does not chain to a trusted root.");
        confirmReasons |= CERT_CONFIRM_UNTRUSTED_SOURCE;
        TRACE("%s", kUnsuccessful);
    } else if (confirmReasons == 0 && result == kSecTrustResultConfirm) {
        TRACE("Certificate is valid, but the OS indicated that a prompt is required. Will prompt the user");
        confirmReasons |= CERT_CONFIRM_FAILED;
        TRACE("%s", kUnsuccessful);
    } else if (confirmReasons != 0) {
        TRACE("%s", kUnsuccessful);
    } else {
        TRACE("Examination of certificate completed successfully. Certificate is valid.");
    }
    return 0;
}

// The status bits and codes of each certificate of the chain.
unsigned long CMacCertificate::examineEvidence(const CSSM_TP_APPLE_EVIDENCE_INFO* evidence, CFIndex count,
                                               bool checkRevocation, unsigned int& confirmReasons)
{
    // A null evidence pointer examines nothing. Only one of the two validity bits is read per
    // certificate, so a certificate with both bits set counts as expired.
    for (CFIndex i = 0; evidence != nullptr && i < count; ++i) {
        const CSSM_TP_APPLE_EVIDENCE_INFO& info = evidence[i];
        TRACE("Examining certificate %d", static_cast<int>(i + 1));
        TRACE("Examining status bits. StatusBits: %d", static_cast<int>(info.StatusBits));
        if ((info.StatusBits & CSSM_CERT_STATUS_EXPIRED) != 0) {
            TRACE("Certificate is expired.");
            confirmReasons |= CERT_CONFIRM_EXPIRED;
        } else if ((info.StatusBits & CSSM_CERT_STATUS_NOT_VALID_YET) != 0) {
            TRACE("Certificate is not valid yet.");
            confirmReasons |= CERT_CONFIRM_NOT_YET_VALID;
        }
        TRACE("Examining status codes. Number of status codes: %d", static_cast<int>(info.NumStatusCodes));
        for (uint32_t j = 0; j < info.NumStatusCodes; ++j) {
            const uint32_t statusCode = static_cast<uint32_t>(info.StatusCodes[j]);
            // Each non-zero code is also reported through cssmPerror under this label, besides the
            // trace.
            if (statusCode != 0) {
                cssmPerror("Server Certificate Verification", info.StatusCodes[j]);
            }
            if (statusCode == 0) {
                TRACE("Status code: no error");
            } else if (statusCode == 0x8001210A) {
                TRACE("Status code: expired");
                confirmReasons |= CERT_CONFIRM_EXPIRED;
            } else if (statusCode == 0x8001210B) {
                TRACE("Status code: not yet valid");
                confirmReasons |= CERT_CONFIRM_NOT_YET_VALID;
            } else if (statusCode == 0x8001210C || statusCode == 0x8001210D) {
                if (checkRevocation) {
                    TRACE("Status code: Certificate is revoked. Certificate verification failed. User will not "
                          "be prompted");
                    confirmReasons |= CERT_CONFIRM_REVOKED;
                } else {
                    TRACE("Status code: Certificate is revoked, but revocation errors are being ignored");
                }
            } else if (statusCode == 0x80012112 || statusCode == 0x80012116 || statusCode == 0x8001212A) {
                TRACE("Status code: untrusted source");
                confirmReasons |= CERT_CONFIRM_UNTRUSTED_SOURCE;
            } else if (statusCode == 0x80010918) {
                TRACE("Status code: Unsupported key size");
                confirmReasons |= CERT_CONFIRM_KEY_TOO_SHORT;
            } else if (statusCode == 0x80012400) {
                TRACE("Status code: name mismatch");
                confirmReasons |= CERT_CONFIRM_NAME_MISMATCH;
            } else if (statusCode == 0x80012406 || statusCode == 0x80012407 || statusCode == 0x8001241E) {
                TRACE("Status code: Invalid usage");
                confirmReasons |= CERT_CONFIRM_WRONG_PURPOSE;
            } else if (isRevocationCheckFailure(statusCode)) {
                if (checkRevocation) {
                    TRACE("Status code: Unable to check revocation. Will prompt user.");
                    confirmReasons |= CERT_CONFIRM_NO_REVOCATION_INFO;
                } else {
                    TRACE("Status code: Unable to check revocation, but revocation errors are being ignored");
                }
            } else {
                // An unknown finding fails the verification; it is never accepted.
                TRACE("Unexpected status code. Certificate verification failed. User will not be prompted.");
                // Bits gathered from earlier certificates and codes stay in confirmReasons when
                // this returns.
                return CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED;
            }
        }
    }
    return 0;
}

// Reopens each chain certificate's DER in one temporary OpenSSL certificate and runs its FIPS
// check. It stops at the first open or compliance failure, and each IsFIPSCompliant call adds to
// reasons. An empty chain returns 0 without checking anything.
unsigned long CMacCertificate::verifyFIPSPolicy(CFArrayRef chain, unsigned int& reasons)
{
    if (chain == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    long made = 0;
    COpenSSLCertificate temporary(made);
    if (made != 0) {
        return static_cast<unsigned long>(made);
    }
    unsigned long result = 0;
    for (CFIndex i = 0; i < CFArrayGetCount(chain); ++i) {
        SecCertificateRef member = static_cast<SecCertificateRef>(const_cast<void*>(CFArrayGetValueAtIndex(chain, i)));
        if (member == nullptr) {
            LOG_RC_E("CFArrayGetValueAtIndex", CERTIFICATE_ERROR_PROVIDER_ERROR);
            return CERTIFICATE_ERROR_PROVIDER_ERROR;
        }
        auto_cfref<CFDataRef> der(SecCertificateCopyData(member));
        if (der.get() == nullptr) {
            LOG_E("SecCertificateCopyData failed");
            result = CERTIFICATE_ERROR_PROVIDER_ERROR;
            continue;
        }
        result = temporary.Open(static_cast<unsigned int>(CFDataGetLength(der)), CFDataGetBytePtr(der));
        if (result != 0) {
            LOG_RC_E("Open", result);
            return result;
        }
        result = temporary.IsFIPSCompliant(reasons);
        if (result != 0) {
            LOG_RC_E("IsFIPSCompliant", result);
            return result;
        }
    }
    return result;
}

// Passes as soon as any one certificate of the array matches the pin list; certificates that
// cannot be read are skipped rather than failing the check. Each mismatch is keyed by its names
// text, so two certificates with the same names keep only the later pin, and the failure log lists
// mismatches sorted by names. An empty array logs an empty detail and fails.
unsigned long CMacCertificate::verifyCertificatePinPolicy(CFArrayRef certificates)
{
    CAppLog::LogMessage(MID_QVNCOMMONCRYPT_I_CERT_PIN_CHECK);
    if (certificates == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    long made = 0;
    COpenSSLCertificate temporary(made);
    if (made != 0) {
        LOG_RC_E("COpenSSLCertificate::COpenSSLCertificate", made);
        return static_cast<unsigned long>(made);
    }
    std::map<std::string, std::string> mismatches;
    for (CFIndex i = 0; i < CFArrayGetCount(certificates); ++i) {
        SecCertificateRef member =
            static_cast<SecCertificateRef>(const_cast<void*>(CFArrayGetValueAtIndex(certificates, i)));
        if (member == nullptr) {
            LOG_RC_E("CFArrayGetValueAtIndex", CERTIFICATE_ERROR_PROVIDER_ERROR);
            continue;
        }
        auto_cfref<CFDataRef> der(SecCertificateCopyData(member));
        if (der.get() == nullptr) {
            LOG_E("SecCertificateCopyData failed");
            continue;
        }
        unsigned long rc = temporary.Open(static_cast<unsigned int>(CFDataGetLength(der)), CFDataGetBytePtr(der));
        if (rc != 0) {
            LOG_RC_E("Open", rc);
            continue;
        }
        std::string pin;
        std::string names;
        // The temporary object is reopened for each certificate, so pin and names describe only
        // the current certificate.
        if (temporary.VerifyCertificatePinPolicy(m_certificatePinList, pin, names) == 0) {
            CAppLog::LogMessage(MID_QVNCOMMONCRYPT_I_CERT_PIN_CHECK_SUCCESS, ("\n" + names).c_str());
            return 0;
        }
        // An empty pin is logged as Indeterminate.
        mismatches[names] = pin.empty() ? "Indeterminate" : pin;
    }
    std::string detail;
    for (const auto& entry : mismatches) {
        detail += "\n" + entry.first + " => " + entry.second;
    }
    CAppLog::LogMessage(MID_QVNCOMMONCRYPT_E_CERT_PIN_CHECK_FAILURE, detail.c_str());
    return CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED;
}

// For ECDSA the algorithm is chosen by curve size alone (256, 384 or 521 bits), and the hash and
// padding arguments are ignored. For RSA it is chosen by the (hash, padding) pair: SHA-256 with
// PSS gives the PSS SHA-256 digest algorithm, while SHA-1 with PSS has no entry. Any other key
// type gives BAD_PARAMETER, and a missing entry gives UNEXPECTED.
unsigned long CMacCertificate::getKeyAlg(eCertKeyType type, unsigned int bits, eHashAlg algorithm,
                                         eRSAPaddingType padding, auto_cfref<CFStringRef>& keyAlgorithm)
{
    // keyAlgorithm still holds the raw RSA algorithm on every error return, as a retained
    // reference that the wrapper releases.
    keyAlgorithm.reset(static_cast<CFStringRef>(CFRetain(kSecKeyAlgorithmRSASignatureRaw)));
    SecKeyAlgorithm found = nullptr;
    if (type == CERT_KEY_TYPE_ECDSA) {
        const std::map<unsigned int, SecKeyAlgorithm> table = {
            {256, kSecKeyAlgorithmECDSASignatureDigestX962SHA256},
            {384, kSecKeyAlgorithmECDSASignatureDigestX962SHA384},
            {521, kSecKeyAlgorithmECDSASignatureDigestX962SHA512},
        };
        auto hit = table.find(bits);
        found = hit != table.end() ? hit->second : nullptr;
    } else if (type == CERT_KEY_TYPE_RSA) {
        // The MD5+SHA1 pair maps to the raw PKCS#1 v1.5 algorithm, which signs the given digest
        // bytes without a DigestInfo prefix. PSS is offered only for the SHA-2 hashes.
        const std::map<std::pair<uint32_t, uint32_t>, SecKeyAlgorithm> table = {
            {{HASH_ALG_MD5SHA1, RSA_PADDING_PKCS1}, kSecKeyAlgorithmRSASignatureDigestPKCS1v15Raw},
            {{HASH_ALG_SHA1, RSA_PADDING_PKCS1}, kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA1},
            {{HASH_ALG_SHA256, RSA_PADDING_PKCS1}, kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA256},
            {{HASH_ALG_SHA384, RSA_PADDING_PKCS1}, kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA384},
            {{HASH_ALG_SHA512, RSA_PADDING_PKCS1}, kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA512},
            {{HASH_ALG_SHA256, RSA_PADDING_PSS}, kSecKeyAlgorithmRSASignatureDigestPSSSHA256},
            {{HASH_ALG_SHA384, RSA_PADDING_PSS}, kSecKeyAlgorithmRSASignatureDigestPSSSHA384},
            {{HASH_ALG_SHA512, RSA_PADDING_PSS}, kSecKeyAlgorithmRSASignatureDigestPSSSHA512},
        };
        auto hit = table.find({algorithm, padding});
        found = hit != table.end() ? hit->second : nullptr;
    } else {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (found == nullptr) {
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    keyAlgorithm.reset(static_cast<CFStringRef>(CFRetain(found)));
    return 0;
}

// Lists, in TLS naming, the signature algorithms that the identity's private key reports it can
// sign with. For ECDSA only the entry whose size equals the key's bit count is probed, so a
// 384-bit key yields at most ECDSA+SHA384. For RSA all six entries are probed and the digest
// format is set to raw. tls13Capable becomes true for an ECDSA entry, and for RSA only when a PSS
// entry is supported. An empty list returns UNEXPECTED.
unsigned long CMacCertificate::GetClientSignCapabilities(std::string& signatureAlgorithms, bool& tls13Capable,
                                                         eRSADigestFormat& format)
{
    signatureAlgorithms.clear();
    tls13Capable = false;
    format = RSA_DIGEST_FORMAT_NOT_APPLICABLE;
    if (m_pOSSLCert == nullptr) {
        LOG_E("OpenSSL cert pointer is null");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    if (m_identity == nullptr) {
        LOG_E("SecIdentityRef pointer is null");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    eCertKeyType type = CERT_KEY_TYPE_UNKNOWN;
    unsigned int bits = 0;
    unsigned int size = 0;
    // The key type and bit count come from the OpenSSL copy, not from the keychain key.
    unsigned long rc = m_pOSSLCert->GetKeyInfo(type, bits, size);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertificate::GetKeyInfo", rc);
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    auto_cfref<SecKeyRef> key;
    OSStatus status = SecIdentityCopyPrivateKey(m_identity, &key);
    if (status != 0 || key.get() == nullptr) {
        LOG_RC_E("SecIdentityCopyPrivateKey", status);
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    if (type == CERT_KEY_TYPE_ECDSA) {
        const struct {
            unsigned int bits;
            const char* name;
            SecKeyAlgorithm algorithm;
        } candidates[] = {
            {256, "ECDSA+SHA256", kSecKeyAlgorithmECDSASignatureDigestX962SHA256},
            {384, "ECDSA+SHA384", kSecKeyAlgorithmECDSASignatureDigestX962SHA384},
            {521, "ECDSA+SHA512", kSecKeyAlgorithmECDSASignatureDigestX962SHA512},
        };
        for (const auto& candidate : candidates) {
            if (candidate.bits == bits &&
                SecKeyIsAlgorithmSupported(key, kSecKeyOperationTypeSign, candidate.algorithm)) {
                AddSigalgToList(candidate.name, signatureAlgorithms);
                tls13Capable = true;
            }
        }
    } else if (type == CERT_KEY_TYPE_RSA) {
        format = RSA_DIGEST_FORMAT_RAW;
        const struct {
            const char* name;
            SecKeyAlgorithm algorithm;
            bool pss;
        } candidates[] = {
            {"RSA+SHA256", kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA256, false},
            {"RSA+SHA384", kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA384, false},
            {"RSA+SHA512", kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA512, false},
            {"RSA-PSS+SHA256", kSecKeyAlgorithmRSASignatureDigestPSSSHA256, true},
            {"RSA-PSS+SHA384", kSecKeyAlgorithmRSASignatureDigestPSSSHA384, true},
            {"RSA-PSS+SHA512", kSecKeyAlgorithmRSASignatureDigestPSSSHA512, true},
        };
        for (const auto& candidate : candidates) {
            if (SecKeyIsAlgorithmSupported(key, kSecKeyOperationTypeSign, candidate.algorithm)) {
                AddSigalgToList(candidate.name, signatureAlgorithms);
                tls13Capable = tls13Capable || candidate.pss;
            }
        }
    }
    return signatureAlgorithms.empty() ? CERTIFICATE_ERROR_UNEXPECTED : 0;
}

// Signs a digest that the caller has already computed. A buffer smaller than the size GetKeyInfo
// reports returns INSUFFICIENT_BUFFER with signatureLength set to that size. A call with a null
// buffer and length 0 passes the parameter check and comes back with the needed size.
unsigned long CMacCertificate::SignHash(const unsigned char* digest, unsigned int digestLength,
                                        unsigned char* signature, unsigned int& signatureLength, eHashAlg algorithm,
                                        eRSAPaddingType padding)
{
    if (digest == nullptr || (signature == nullptr && signatureLength != 0)) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (m_pOSSLCert == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    eCertKeyType type = CERT_KEY_TYPE_UNKNOWN;
    unsigned int bits = 0;
    unsigned int size = 0;
    unsigned long rc = m_pOSSLCert->GetKeyInfo(type, bits, size);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertificate::GetKeyInfo", rc);
        return CERTIFICATE_ERROR_SIGN_FAILED;
    }
    if (size > signatureLength) {
        signatureLength = size;
        return CERTIFICATE_ERROR_INSUFFICIENT_BUFFER;
    }
    auto_cfref<SecKeyRef> key;
    // Without an identity the status is errSecParam, and the call fails as SIGN_FAILED through the
    // same logging path.
    OSStatus status = m_identity != nullptr ? SecIdentityCopyPrivateKey(m_identity, &key) : errSecParam;
    if (status != 0 || key.get() == nullptr) {
        LOG_RC_E("SecIdentityCopyPrivateKey", status);
        return CERTIFICATE_ERROR_SIGN_FAILED;
    }
    auto_cfref<CFStringRef> keyAlgorithm;
    rc = getKeyAlg(type, bits, algorithm, padding, keyAlgorithm);
    if (rc != 0) {
        LOG_RC_E("getKeyAlg", rc);
        return CERTIFICATE_ERROR_SIGN_FAILED;
    }
    // The digest is copied so that the ECDSA step can change it without touching the caller's
    // buffer.
    std::vector<unsigned char> hash(digest, digest + digestLength);
    if (type == CERT_KEY_TYPE_ECDSA) {
        rc = COpenSSLCertUtils::AdjustECDSADigest(hash, bits, algorithm);
        if (rc != 0) {
            LOG_RC_E("COpenSSLCertUtils::AdjustECDSADigest", rc);
            return CERTIFICATE_ERROR_SIGN_FAILED;
        }
    }
    // Checked after the algorithm has been chosen, so a key that cannot perform the requested
    // scheme fails here rather than inside SecKeyCreateSignature.
    if (!SecKeyIsAlgorithmSupported(key, kSecKeyOperationTypeSign, keyAlgorithm)) {
        LOG_E("SecKeyIsAlgorithmSupported returned false");
        return CERTIFICATE_ERROR_SIGN_FAILED;
    }
    auto_cfref<CFDataRef> data(CFDataCreate(kCFAllocatorDefault, hash.data(), static_cast<CFIndex>(hash.size())));
    if (data.get() == nullptr) {
        LOG_E("CFDataCreate failed");
        return CERTIFICATE_ERROR_SIGN_FAILED;
    }
    auto_cfref<CFErrorRef> error;
    auto_cfref<CFDataRef> produced(SecKeyCreateSignature(key, keyAlgorithm, data, &error));
    // An error object counts as a failure even if signature data came back.
    if (produced.get() == nullptr || error.get() != nullptr) {
        LOG_E("SecKeyCreateSignature failed: %s", CoreFoundationUtils::CFErrorToString(error).c_str());
        return CERTIFICATE_ERROR_SIGN_FAILED;
    }
    const UInt8* bytes = CFDataGetBytePtr(produced);
    const size_t length = static_cast<size_t>(CFDataGetLength(produced));
    // RSA signatures are copied as produced once they fit the caller's buffer. ECDSA signatures
    // come back in X9.62 DER form and are converted by GetRawSigFromECDSASig before the same fit
    // check.
    if (type == CERT_KEY_TYPE_RSA) {
        if (length > signatureLength) {
            LOG_E("SecTransform/SecKeyCreateSignature returned more data than expected");
            return CERTIFICATE_ERROR_SIGN_FAILED;
        }
        std::memcpy(signature, bytes, length);
        signatureLength = static_cast<unsigned int>(length);
        return 0;
    }
    std::vector<unsigned char> raw;
    rc = COpenSSLCertUtils::GetRawSigFromECDSASig(bits, std::vector<unsigned char>(bytes, bytes + length), raw);
    if (rc != 0 || raw.size() > signatureLength) {
        LOG_RC_E("COpenSSLCertUtils::GetRawSigFromECDSASig", rc);
        return CERTIFICATE_ERROR_SIGN_FAILED;
    }
    std::memcpy(signature, raw.data(), raw.size());
    signatureLength = static_cast<unsigned int>(raw.size());
    return 0;
}

unsigned int CMacCertificate::GetStoreType() const
{
    return m_storeType;
}

// True only for objects made with the smart-card store type; the call cannot fail.
unsigned long CMacCertificate::FromSmartcard(bool& fromSmartcard)
{
    fromSmartcard = m_storeType == CERT_STORE_MAC_SCARD;
    return 0;
}

// Answered by the OpenSSL copy; a certificate that was never opened gives NULL_POINTER.
unsigned long CMacCertificate::GetSubjectAltName(CSubjectAltName& names) const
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

// Answered by the OpenSSL copy; a certificate that was never opened gives NULL_POINTER.
unsigned long CMacCertificate::GetCNList(std::list<std::string>& commonNames) const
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
