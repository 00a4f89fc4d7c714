// Decisions about a server certificate that failed verification: refused,
// blocked by the user's setting, already accepted or trusted, or put to the
// user, who may also import it.
#include "CAppLog.h"
#include "CCertStore.h"
#include "CInstanceSmartPtr.h"
#include "CLoggingMessages.h"
#include "ClientIfcBase.h"
#include "ConnectMgr.h"
#include "LocalTQPolicyInfo.h"
#include "OperatingMode.h"
#include "PreferenceMgr.h"
#include "ReturnCodes.h"

namespace {

std::map<unsigned int, CertConfirmReason> buildConfirmMap()
{
    return {
        {CERT_CONFIRM_FAILED, CertConfirmReason_Default},
        {CERT_CONFIRM_NAME_MISMATCH, CertConfirmReason_NameMismatch},
        {CERT_CONFIRM_EXPIRED, CertConfirmReason_Expired},
        {CERT_CONFIRM_NOT_YET_VALID, CertConfirmReason_NotYetValid},
        {CERT_CONFIRM_UNTRUSTED_SOURCE, CertConfirmReason_Untrusted},
        {CERT_CONFIRM_WRONG_PURPOSE, CertConfirmReason_WrongPurpose},
        {CERT_CONFIRM_REVOKED, CertConfirmReason_Revoked},
        {CERT_CONFIRM_MALFORMED, CertConfirmReason_Malformed},
        {CERT_CONFIRM_NOT_FIPS_COMPLIANT, CertConfirmReason_NotFips},
        {CERT_CONFIRM_INVALID_DATE, CertConfirmReason_InvalidDate},
        {CERT_CONFIRM_SIGNATURE_ALGORITHM, CertConfirmReason_Bit12},
        {CERT_CONFIRM_KEY_TOO_SHORT, CertConfirmReason_Bit13},
    };
}

bool isToleratedVerifyResult(unsigned long rc)
{
    switch (rc) {
    case CERTIFICATE_ERROR_VERIFY_REVOKED_ASKUSER:
    case CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER:
    case CERTIFICATE_ERROR_VERIFY_NAME_FAILED:
    case CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED:
    case CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND:
    case CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED:
    case CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND:
    case CERTIFICATE_ERROR_VERIFY_POLICY_FAILED:
    case CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER:
    case CERTIFICATE_ERROR_VERIFY_OCSP_RESPONDER_TIMEOUT:
    case CERTIFICATE_ERROR_VERIFY_OCSP_REQUEST_ERROR:
    case CERTIFICATE_ERROR_VERIFY_CONFIRM_NO_REVOKE_INFO:
    case CERTIFICATE_ERROR_VERIFY_OCSP_PARSING_URL:
    case CERTIFICATE_ERROR_VERIFY_OCSP_CERTIFICATE_NOT_FOUND:
    case CERTIFICATE_ERROR_VERIFY_OCSP_CERT_VERIFY_ERROR:
    case CERTIFICATE_ERROR_VERIFY_OCSP_CLIENT_ERROR:
        return true;
    default:
        return false;
    }
}

}  // namespace

std::map<unsigned int, CertConfirmReason> ConnectMgr::sm_certConfirmEnumMap = buildConfirmMap();

const std::map<unsigned int, CertConfirmReason>& ConnectMgr::createCertConfirmEnumMap()
{
    return sm_certConfirmEnumMap;
}

std::list<CertConfirmReason> ConnectMgr::GetCertConfirmReasonEnums(unsigned int confirmReasons)
{
    std::list<CertConfirmReason> reasons;
    for (const auto& entry : createCertConfirmEnumMap()) {
        if ((confirmReasons & entry.first) != 0)
            reasons.push_back(entry.second);
    }
    return reasons;
}

long ConnectMgr::OnPeerCertVerificationError(const std::string& host, unsigned int confirmReasons,
                                             const std::vector<unsigned char>& certificateDER)
{
    CCertStore::LogConfirmReasonStrings(confirmReasons, false);
    // Any refuse bit ends the decision here, before the session mode, the policy or the user's
    // setting is consulted, so no later step can accept such a certificate.
    if ((confirmReasons & CERT_CONFIRM_REFUSE_MASK) != 0) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "An unrecoverable error has been encountered with the received server certificate");
        return CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED;
    }
    // In start-before-logon mode no user can answer a question, so every certificate that reaches
    // this point is refused.
    if (m_clientIfc.isOperatingMode(OM_START_BEFORE_LOGON)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "The user may not accept server certificate when in start before logon");
        return CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED;
    }
    LocalTQPolicyInfo policy;
    // Starts as blocked and is only overwritten once the preference has been read; every return in
    // between leaves before it is used.
    bool blocked = true;
    {
        // The block scope releases the PreferenceMgr instance before any dialog waits for the
        // user; showServerCertBlockedError acquires its own instance.
        CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
        if (!preferences) {
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE,
                           "Failed to get PreferenceMgr instance");
            return PREFERENCEMGR_ERROR_NO_INSTANCE;
        }
        // A failure is only logged: the strict-mode and store checks below still read policy as
        // the call left it.
        const unsigned long policyRc = preferences->getLocalPolicyInfo(policy);
        if (policyRc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "PreferenceMgr::getLocalPolicyInfo", policyRc);
        // Strict trust mode refuses the certificate outright, before the block preference is read.
        if (policy.StrictCertTrustMode()) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                          "An Untrusted Certificate was received while in strict certificate trust mode");
            return CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED;
        }
        if (m_clientIfc.isOperatingMode(OM_ALWAYS_ON)) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "An untrusted certificate was received while in Always On mode.");
            return CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED;
        }
        std::string value;
        // Worked cases: a read that succeeds with "false" allows the question, and "true" blocks
        // it. A failed read also blocks. The test is exact, so a value such as "TRUE" counts as
        // not blocked.
        const unsigned long rc = preferences->getPreferenceValue(BlockUntrustedServers, value);
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getPreferenceValue", rc);
        // Unreadable counts as blocked.
        blocked = rc != 0 || value == "true";
    }
    CAppLog::LogMessage(MID_QVNAPI_I_UNTRUSTED_SERVER, host.c_str(), blocked ? "block" : "allow");

    // Even when the user agrees to unblock, the preference changes only for later attempts. This
    // attempt still ends with the declined code, and a nonzero code from the dialog or the
    // preference save replaces it.
    if (blocked) {
        const long rc = showServerCertBlockedError(host);
        if (rc != 0)
            return rc;
        return CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE;
    }

    // The SHA-1 thumbprint of the DER bytes is the key under which an accepted certificate is
    // remembered in the connection data (see the end of this method).
    std::string thumbprint;
    const unsigned long fingerprintRc =
        m_apiCert.GetFingerprint(certificateDER, thumbprint, HASH_ALG_SHA1);
    if (fingerprintRc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ApiCert::GetFingerprint", fingerprintRc);
        return static_cast<long>(fingerprintRc);
    }
    // The import offer needs two things: untrusted source is the only reason, and the policy does
    // not restrict the server store. Example: UNTRUSTED_SOURCE alone allows it, while
    // UNTRUSTED_SOURCE|EXPIRED does not.
    const bool importAllowed =
        (confirmReasons & ~CERT_CONFIRM_UNTRUSTED_SOURCE) == 0 && !policy.IsRestrictServerCertStore();
    // A certificate already accepted in this connection passes silently. An empty thumbprint never
    // matches, even against an empty stored one.
    if (!thumbprint.empty() && thumbprint == m_connectIfcData.getServerCertThumbprint())
        return 0;
    // A certificate found in the server store passes without a question. The lookup is only made
    // when import is allowed.
    if (importAllowed && m_apiCert.FindServerCert(certificateDER))
        return 0;

    bool accepted = false;
    bool import = false;
    const long askRc = askUserVerifyCert(host, certificateDER, confirmReasons, importAllowed, accepted, import);
    if (askRc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::askUserVerifyCert", askRc);
        return askRc;
    }
    if (!accepted)
        return CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE;
    // An import failure fails the connection even though the user accepted. In that case the
    // thumbprint is not remembered.
    if (importAllowed && import) {
        const long rc = importServerCert(certificateDER);
        if (rc != 0)
            return rc;
    }
    // Remembering the thumbprint lets a later verification of the same certificate pass at the
    // thumbprint check without asking again.
    m_connectIfcData.setServerCertThumbprint(thumbprint);
    return 0;
}

// Both outputs are reset first, so an error return leaves the certificate neither accepted nor
// imported. The DER parameter is not read.
long ConnectMgr::askUserVerifyCert(const std::string& host, const std::vector<unsigned char>&,
                                   unsigned int confirmReasons, bool importAllowed, bool& accepted, bool& import)
{
    accepted = false;
    import = false;
    const std::list<std::string> reasons = CCertStore::GetConfirmReasonStrings(confirmReasons, true);
    // The answer counts only as the answer to this question.
    setPendingUserQuestion(UserQuestion::CertWarning);
    m_clientIfc.setCertWarning(host, reasons, importAllowed);
    // Blocks until the user answers. A nonzero code is returned with both outputs still false.
    const long rc = waitForUserResponse();
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::waitForUserResponse", rc);
        return rc;
    }
    // The import answer is taken whatever importAllowed was; the caller ignores it unless import
    // is allowed.
    accepted = m_clientIfc.getUserResponse();
    import = m_clientIfc.getCertImportResponse();
    return 0;
}

// Returns 0 whether the user agreed or not, and the caller turns that 0 into a decline. Only a
// failed wait or a failed preference step gives another code.
long ConnectMgr::showServerCertBlockedError(const std::string& host)
{
    setPendingUserQuestion(UserQuestion::CertBlocked);
    m_clientIfc.setCertBlocked(host);
    long rc = waitForUserResponse();
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::waitForUserResponse", rc);
        return rc;
    }
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    if (!preferences) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE,
                       "unexpected: no PreferenceMgr instance");
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    // A "no" leaves BlockUntrustedServers unchanged.
    if (!m_clientIfc.getUserResponse())
        return 0;
    // The preference is updated to "false" and then saved; the first step that fails has its code
    // returned.
    unsigned long prefRc = preferences->updatePreference(BlockUntrustedServers, "false", false);
    if (prefRc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::updatePreference", prefRc);
        return static_cast<long>(prefRc);
    }
    prefRc = preferences->savePreferences(static_cast<PreferenceScope>(0));
    if (prefRc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::savePreferences", prefRc);
        return static_cast<long>(prefRc);
    }
    return 0;
}

// Passes the result of ApiCert::ImportServerCert through unchanged and only logs a nonzero code.
long ConnectMgr::importServerCert(const std::vector<unsigned char>& certificate)
{
    const unsigned long rc = m_apiCert.ImportServerCert(certificate);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ApiCert::ImportServerCert", rc);
    return static_cast<long>(rc);
}

// confirmReasons is reset and then filled by the verification. Paths: a clean pass returns 0; an
// intolerable code is returned as is; reasons with no ask-user bit or with a refuse bit give
// CONNECTMGR_ERROR_INVALID_CERT; everything else goes to OnPeerCertVerificationError.
long ConnectMgr::verifyServerCert(const std::string& host, const std::vector<unsigned char>& certificate,
                                  eCertContextID context, unsigned int& confirmReasons)
{
    confirmReasons = 0;
    const unsigned long rc = m_apiCert.VerifyServerCertificate(certificate, context, host.c_str(), confirmReasons,
                                                               static_cast<eCertVerifyRevocationType>(0), true);
    if (rc == 0 && confirmReasons == 0)
        return 0;
    // Tolerated codes fall through to the reason checks. A tolerated code with zero reasons skips
    // them and reaches the decision with reasons 0.
    if (rc != 0 && !isToleratedVerifyResult(rc)) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ApiCert::VerifyServerCertificate", rc);
        return static_cast<long>(rc);
    }
    if (confirmReasons != 0 &&
        ((confirmReasons & CERT_CONFIRM_ASK_USER_MASK) == 0 || (confirmReasons & CERT_CONFIRM_REFUSE_MASK) != 0)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "An unrecoverable error has been encountered with the received server certificate");
        return CONNECTMGR_ERROR_INVALID_CERT;
    }
    std::vector<unsigned char> der;
    // The DER form extracted here is what gets fingerprinted, searched in the store and imported.
    const unsigned long derRc = m_apiCert.GetServerCertificate(certificate, der);
    if (derRc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ApiCert::GetServerCertificate", derRc);
        return static_cast<long>(derRc);
    }
    const long decision = OnPeerCertVerificationError(host, confirmReasons, der);
    if (decision != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::OnPeerCertVerificationError", decision);
        return decision;
    }
    // Reached only when a certificate that needed a decision was accepted. Certificates of type
    // "Machine" are then removed from m_clientCertList.
    CAppLog::LogMessage(MID_QVNAPI_W_CLEARED_PRIVILEGED_CLIENT_CERTS_DUE_TO_POLICY);
    m_apiCert.RemoveCertOfType("Machine", m_clientCertList);
    return 0;
}

// Shows a notice and then a banner. Returns the user's answer, or false when the wait fails.
bool ConnectMgr::showLinuxCertWarning()
{
    m_clientIfc.notice("Please respond to browser warning notice.", MsgType_Info);
    setPendingUserQuestion(UserQuestion::Banner);
    m_clientIfc.setBanner(
        "Certificate Enrollment - To successfully store your certificate please close all web browser windows "
        "before proceeding.\n");
    const long rc = waitForUserResponse();
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::bannerRequest", rc);
        return false;
    }
    return m_clientIfc.getUserResponse();
}

void ConnectMgr::ShowUserLinuxCertWarning(bool) {}

// Returns only the wait's code. The second parameter is ignored, and the caller reads the answer
// through getUserResponse.
long ConnectMgr::bannerRequest(const std::string& banner, bool)
{
    setPendingUserQuestion(UserQuestion::Banner);
    m_clientIfc.setBanner(banner);
    return waitForUserResponse();
}
