// The agent's requests while it runs a connection (IKEv2): user
// authentication (relayed aggregate-auth documents, EAP credentials,
// certificate thumbprints and signatures, completion, the server
// certificate) with their answers, the redirect and the certificate-expiry
// warning. At most one user-authentication request is open at a time.
#include <strings.h>

#include <functional>
#include <memory>

#include "AgentIfc.h"
#include "CAppLog.h"
#include "CApiCommandTlv.h"
#include "CCertificateInfoTlv.h"
#include "CCustomAttributes.h"
#include "CDataCrypt.h"
#include "CInstanceSmartPtr.h"
#include "CIpcMessage.h"
#include "CRedirectTlv.h"
#include "CScriptingMgr.h"
#include "CertObj.h"
#include "ClientIfcBase.h"
#include "ConnectMgr.h"
#include "HostProfile.h"
#include "LocalTQPolicyInfo.h"
#include "MsgCatalog.h"
#include "OperatingMode.h"
#include "PreferenceMgr.h"
#include "ProfileMgr.h"
#include "ReturnCodes.h"
#include "SecureString.h"
#include "URL.h"
#include "UserAuthenticationTlv.h"
#include "UserPreferences.h"

namespace {

// Replaces the gateway's profile path in processAuthCompleteRequest when running as a
// management-tunnel client and the gateway named a profile.
const char kRequestsManagementTunnelProfile[] = "VpnMgmtTunProfile.xml";

void wipeRequestText(std::string& text)
{
    // Clears the string through SecureString so request documents and credentials are erased after
    // use.
    SecureString<std::string>::Reset(text);
}

void wipeBytes(std::vector<unsigned char>& bytes)
{
    // Contents are zeroed before clear(), since clear() alone leaves the bytes in the buffer; an
    // empty vector is skipped.
    if (!bytes.empty())
        SecureZeroBytes(bytes.data(), bytes.size());
    bytes.clear();
}

// Answers the open request: builds the answer on its routing, closes the
// request (whatever follows), fills the answer and sends it.
long answerOpenRequest(ConnectMgr& manager, const char* setterName,
                       const std::function<long(UserAuthenticationTlv&)>& fill)
{
    // With no open request nothing can be built or sent, and CONNECTMGR_ERROR_NOT_INITIALIZED is
    // returned.
    if (manager.m_pUserAuthenticationTlv == nullptr) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "ConnectMgr::answerOpenRequest", CONNECTMGR_ERROR_NOT_INITIALIZED,
                       "No Response Info for response");
        return CONNECTMGR_ERROR_NOT_INITIALIZED;
    }
    long rc = 0;
    // The answer is built from the open request, and unique_ptr frees it on every return path
    // below.
    std::unique_ptr<UserAuthenticationTlv> answer(
        new UserAuthenticationTlv(rc, *manager.m_pUserAuthenticationTlv, &CDataCrypt::CreateDataCrypt));
    // The request is closed before rc and the fill are checked. A failed construction, fill or
    // send therefore still leaves no open request, and the agent's next request is not treated as
    // arriving while another is in progress.
    delete manager.m_pUserAuthenticationTlv;
    manager.m_pUserAuthenticationTlv = nullptr;
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "UserAuthenticationTlv::UserAuthenticationTlv", rc);
        return rc;
    }
    rc = fill(*answer);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, setterName, rc);
        return rc;
    }
    // The send result becomes this function's result.
    return manager.sendUserAuthenticationTlvToAgent(*answer);
}

}  // namespace

// ---- Arrival and dispatch --------------------------------------------------------------

long ConnectMgr::processUserAuthenticationIpcMessage(CIpcMessage* message)
{
    // Takes ownership of one user-authentication request from the agent, records it as the open
    // request and dispatches it by type. Handlers either answer through answerOpenRequest, which
    // closes the request, or leave it open until a later user action answers it.
    long rc = 0;
    // The constructor reports failure through rc. On failure the new object is freed and any open
    // request is left as it was.
    UserAuthenticationTlv* request = new UserAuthenticationTlv(rc, *message, &CDataCrypt::CreateDataCrypt);
    if (rc != 0) {
        delete request;
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CUserAuthenticationTlv::CUserAuthenticationTlv", rc);
        return rc;
    }
    // A new request replaces an open one; the earlier request is freed without ever being
    // answered.
    if (m_pUserAuthenticationTlv != nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Unexpected User Auth while User Auth is in progress");
        delete m_pUserAuthenticationTlv;
    }
    m_pUserAuthenticationTlv = request;

    // The handlers may answer, which deletes the request: nothing reads it after.
    const char* handler = nullptr;
    // Types are tested in this order and the first match wins.
    if (request->IsTypeAggAuth()) {
        handler = "ConnectMgr::processAggAuthRequest";
        rc = processAggAuthRequest(*request);
    } else if (request->IsTypeEapCredentials()) {
        handler = "ConnectMgr::processEapCredentials";
        rc = processEapCredentials(*request);
    } else if (request->IsTypeCertThumbprint()) {
        handler = "ConnectMgr::processCertThumbprintRequest";
        rc = processCertThumbprintRequest(*request);
    } else if (request->IsTypeAggAuthCertThumbprint()) {
        handler = "ConnectMgr::processAggAuthCertThumbprintRequest";
        rc = processAggAuthCertThumbprintRequest(*request);
    } else if (request->IsTypeCertSigning()) {
        handler = "ConnectMgr::processCertSigningRequest";
        rc = processCertSigningRequest(*request);
    } else if (request->IsTypeAuthComplete()) {
        handler = "ConnectMgr::processAuthCompleteRequest";
        rc = processAuthCompleteRequest(*request);
    } else if (request->IsTypeServerCert()) {
        handler = "ConnectMgr::processServerCertRequest";
        rc = processServerCertRequest(*request);
    } else {
        // An unknown type returns CONNECTMGR_ERROR_NOT_IMPLEMENTED with the request still stored
        // as the open one.
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unknown User Authentication type");
        return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
    }
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, handler, rc);
    return rc;
}

// ---- One handler per kind ------------------------------------------------------------------

long ConnectMgr::processAggAuthRequest(UserAuthenticationTlv& request)
{
    // Marks aggregate auth as in use; processEapCredentials clears the same flag.
    m_aggAuth.m_aggAuthFlag = "1";
    std::string document;
    long rc = request.GetAggAuthRequest(document);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "UserAuthenticationTlv::GetAggAuthRequest", rc);
        return rc;
    }
    std::string reply;
    bool certRequested = false;
    // Defaults for the by-reference outputs of processResponseStringFromSGIkev2: banner accepted,
    // no certificate requested.
    bool bannerAccepted = true;
    bool secondCertRequested = false;
    rc = processResponseStringFromSGIkev2(document, reply, certRequested, bannerAccepted, secondCertRequested);
    // The request document is wiped as soon as it has been processed, whether or not processing
    // succeeded.
    wipeRequestText(document);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::processResponseStringFromSGIkev2", rc);
        wipeRequestText(reply);
        return rc;
    }
    // An empty reply is sent later, once the user has answered.
    if (!reply.empty()) {
        rc = sendAggAuthResponseToAgent(reply, certRequested, bannerAccepted, secondCertRequested);
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::sendAggAuthResponseToAgent", rc);
    }
    // The reply is wiped after sending, and on every return path once processing has run.
    wipeRequestText(reply);
    return rc;
}

long ConnectMgr::processEapCredentials(UserAuthenticationTlv& request)
{
    // Builds a user prompt from the EAP credential request and hands it to the client interface.
    // No answer is sent here, so the request stays open for the user's reply.
    std::string title;
    MsgCatalog::getMessage("Connect", title);
    ConnectPromptInfo prompt(title);
    m_aggAuth.m_aggAuthFlag.clear();
    std::string message, identity, password, verifyPassword;
    long rc = request.GetEapCredentialsRequest(message, identity, password, verifyPassword);
    if (rc == 0) {
        rc = setPromptAttributeEap(message, identity, password, verifyPassword, prompt);
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::setPromptAttributeEap", rc);
        else
            m_clientIfc.setUserPrompt(prompt);
    } else {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "UserAuthenticationTlv::GetEapCredentialsRequest", rc);
    }
    // Identity and both passwords are wiped whether the read or the prompt setup succeeded or
    // failed.
    wipeRequestText(identity);
    wipeRequestText(password);
    wipeRequestText(verifyPassword);
    return rc;
}

long ConnectMgr::processCertThumbprintRequest(UserAuthenticationTlv&)
{
    // The remembered thumbprint is cleared first, so if no certificate is found none stays
    // remembered. A successful answer stores the chosen one again.
    if (UserPreferences* preferences = getUserPreferences())
        preferences->setClientCertThumbprint("");
    CertObj* cert = nextClientCert(true);
    // The chosen certificate, or null, becomes the connection's client authentication certificate
    // before the answer, so a later signing request is checked against it.
    m_connectIfcData.setClientAuthCert(cert);
    if (cert == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "getNextClientCert return no certs");
        // Having no certificate left is answered with a failure, which also closes the request.
        return sendCertThumbprintFailureResponseToAgent(CONNECTMGR_ERROR_UNKNOWN, false);
    }
    return sendCertThumbprintResponseToAgent(cert, false);
}

long ConnectMgr::processAggAuthCertThumbprintRequest(UserAuthenticationTlv&)
{
    // Uses the single aggregate-auth client certificate instead of stepping through the
    // certificate list.
    CertObj* cert = m_connectIfcData.getAggAuthClientCert();
    if (cert == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Agg auth client cert is null");
        return sendCertThumbprintFailureResponseToAgent(CONNECTMGR_ERROR_UNKNOWN, true);
    }
    return sendCertThumbprintResponseToAgent(cert, true);
}

long ConnectMgr::processCertSigningRequest(UserAuthenticationTlv& request)
{
    // State from a previous signing request is wiped and reset first, so a failed read leaves no
    // stale data behind.
    wipeBytes(m_certSigningData);
    m_certSigningHashAlg = static_cast<eHashAlg>(0);
    std::string thumbprint;
    unsigned int storeType = 0;
    unsigned int hashAlgorithm = 0;
    long rc = request.GetCertSigningRequest(thumbprint, storeType, m_certSigningData, hashAlgorithm);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "UserAuthenticationTlv::GetCertSigningRequest", rc);
        wipeBytes(m_certSigningData);
        return rc;
    }
    m_certSigningHashAlg = static_cast<eHashAlg>(hashAlgorithm);
    // Only the connection's own client certificate signs; a request without
    // one is refused like one that names another certificate.
    m_pCertSigningCert = m_connectIfcData.getClientAuthCert();
    // Thumbprints compare without regard to case, so a request naming "ab12" matches a certificate
    // reporting "AB12". A refusal returns CONNECTMGR_ERROR_INVALID_CERT without sending an answer,
    // leaving the request open.
    if (m_pCertSigningCert == nullptr || thumbprint.empty() ||
        strcasecmp(m_pCertSigningCert->getCertThumbprint().c_str(), thumbprint.c_str()) != 0) {
        m_pCertSigningCert = nullptr;
        wipeBytes(m_certSigningData);
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Certificate thumbprint does not match expected value");
        return CONNECTMGR_ERROR_INVALID_CERT;
    }
    // Any nonzero code, whether from the preconditions or a failed send, drops the signing state
    // so it cannot be used again.
    rc = handleCertSigningRequest();
    if (rc != 0) {
        m_pCertSigningCert = nullptr;
        wipeBytes(m_certSigningData);
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::handleCertSigningRequest", rc);
    }
    return rc;
}

// Signs m_certSigningData with m_pCertSigningCert and m_certSigningHashAlg, then answers the open
// request. Both the certificate and the data must be set, or CONNECTMGR_ERROR_BAD_PARAMETER is
// returned with nothing sent.
long ConnectMgr::handleCertSigningRequest()
{
    if (m_pCertSigningCert == nullptr || m_certSigningData.empty())
        return CONNECTMGR_ERROR_BAD_PARAMETER;
    std::vector<unsigned char> signature;
    const unsigned long signRc = m_pCertSigningCert->HashAndSignData(m_certSigningData, signature,
                                                                     m_certSigningHashAlg);
    if (signRc == CERTIFICATE_ERROR_BAD_PASSWORD) {
        // Kept pending: the answer to the password prompt signs again.
        promptForCertPassword();
        // Returns 0 with the certificate, data and hash algorithm still stored and the request
        // still open.
        return 0;
    }
    long rc;
    if (signRc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CertObj::HashAndSignData", signRc);
        // A signing failure is answered with its own code, which closes the request.
        rc = sendCertSigningFailureResponseToAgent(static_cast<long>(signRc));
    } else {
        bool fromSmartcard = false;
        const unsigned long cardRc = m_pCertSigningCert->isSmartCardCert(fromSmartcard);
        if (cardRc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "CCertificate::DetermineFromSmartcard", cardRc);
        rc = sendCertSigningResponseToAgent(signature, m_pCertSigningCert);
    }
    // After any answer attempt, success or failure, the signature, certificate pointer and signed
    // data are cleared.
    wipeBytes(signature);
    m_pCertSigningCert = nullptr;
    wipeBytes(m_certSigningData);
    return rc;
}

long ConnectMgr::processAuthCompleteRequest(UserAuthenticationTlv& request)
{
    // Two paths finish authentication. With aggregate auth, the profile and hash come from the
    // gateway's configured profile and only the addresses come from the request. Otherwise every
    // field comes from the request into m_ikeConnectionInfo, and any banner must be accepted. Both
    // paths then update addresses, load policy and host profile, run updates, reload preferences
    // and answer with the update result. Each early failure answers with its own code.
    const bool aggAuth = isAggAuthEnabled();
    std::string profile, hash, primary, secondary;
    long rc;
    if (aggAuth) {
        std::string url;
        rc = getProfileConfiguredOnSG(profile, hash, url);
        // Failing to get the gateway's profile is only a warning; the walk continues and rc is
        // overwritten next.
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "ConnectMgr::getProfileConfiguredOnSG", rc);
        rc = request.GetAuthCompleteRequest(primary, secondary);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "UserAuthenticationTlv::GetAuthCompleteRequest", rc);
            return sendAuthCompleteResponseToAgent(rc);
        }
    } else {
        IKE_CONNECTION_INFO& info = m_ikeConnectionInfo;
        // Cleared before filling, so no field from an earlier authentication remains.
        info.clear();
        std::string banner;
        rc = request.GetAuthCompleteRequest(info.authToken, info.authId, info.authData, info.profileUri,
                                            info.profileHash, primary, secondary, banner);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "UserAuthenticationTlv::GetAuthCompleteRequest", rc);
            return sendAuthCompleteResponseToAgent(rc);
        }
        profile = info.profileUri;
        hash = info.profileHash;
        if (!banner.empty()) {
            rc = bannerRequest(banner, false);
            if (rc != 0)
                VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "ConnectMgr::waitForUserResponse", rc);
            // A failed banner prompt and a declined banner both answer
            // CONNECTMGR_ERROR_USER_REJECTED_BANNER.
            if (rc != 0 || !m_clientIfc.getUserResponse())
                return sendAuthCompleteResponseToAgent(CONNECTMGR_ERROR_USER_REJECTED_BANNER);
        }
        if (UserPreferences* preferences = getUserPreferences())
            preferences->storeAutomaticPreferences();
    }
    // Example: in management-tunnel mode a gateway profile "a.xml" becomes VpnMgmtTunProfile.xml.
    // An empty profile stays empty in every mode, and outside that mode the profile is used as
    // given.
    const std::string profilePath =
        m_clientIfc.isOperatingMode(OM_MGMT_TUNNEL_CLIENT) && !profile.empty() ? kRequestsManagementTunnelProfile : profile;

    rc = m_connectIfcData.updateHostAddresses(primary, secondary);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectIfcData::updateHostAddresses", rc);
        return sendAuthCompleteResponseToAgent(rc);
    }

    LocalTQPolicyInfo policy;
    const std::string host = getConnectHost();
    std::unique_ptr<HostProfile> hostProfile;
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    // Without the preference manager, policy stays default-constructed and the host profile falls
    // back to a new one; only a log records this.
    if (preferences.get() == nullptr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
    } else {
        const unsigned long policyRc = preferences->getLocalPolicyInfo(policy);
        if (policyRc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getLocalPolicyInfo", policyRc);
        ProfileMgr* profiles = nullptr;
        if (preferences->getProfileMgr(profiles) == 0 && profiles != nullptr) {
            // The profile entry is copied, so the code below never changes the entry held by
            // ProfileMgr.
            HostProfile* entry = profiles->getHostProfile(host);
            if (entry != nullptr)
                hostProfile.reset(new HostProfile(*entry));
        }
    }
    if (!hostProfile) {
        // Fallback profile carrying only the connect host name.
        hostProfile.reset(new HostProfile(false));
        hostProfile->setHostName(host);
    }

    m_clientIfc.notice("Establishing VPN session...", static_cast<MessageType>(3));
    cancelAuthIdleTimer();
    m_alternativeProfileName.clear();
    bool useLocalProfile = false;
    // The local profile is used instead only under aggregate auth, when the gateway named no
    // profile and its custom attributes ask for it. The current profile name is then kept as the
    // alternative.
    if (profile.empty() && aggAuth) {
        XmlHierarchicalElement* custom = m_aggAuth.getCustomPart();
        if (custom != nullptr && CCustomAttributes(*custom).UseLocalProfileAsAlternative()) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Using local profile as default");
            useLocalProfile = true;
            if (preferences.get() != nullptr)
                m_alternativeProfileName = preferences->getCurrentProfile();
        }
    }

    long code = 0;
    // A local policy bypass takes precedence and runs verifyAndSync with an empty first argument.
    // Otherwise, aggregate auth marks the exchange authenticated and starts the downloader.
    // Without either, no update runs and code stays 0.
    if (policy.BypassDownloader()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Skipping updates due to local policy configuration.");
        code = verifyAndSync("", profilePath, hash);
        if (code != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::verifyAndSync", code);
    } else if (aggAuth) {
        if (ConnectIfc* exchange = getConnectIfc())
            exchange->m_exchangeState = ConnectIfc::STATE_AUTHENTICATED;
        code = launchDownloader();
        if (code != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::launchDownloader", code);
    } else {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Skipping updates due to headend configuration.");
    }

    // Preferences are reloaded only when the local-profile alternative was not chosen. A reload
    // failure is a warning and does not change code.
    if (!useLocalProfile) {
        const long reloadRc = reloadPreferencesAfterUpdates(profilePath, host, *hostProfile);
        if (reloadRc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "ConnectMgr::reloadPreferencesAfterUpdates", reloadRc);
    }
    {
        // Scripts are told that preferences were reloaded even when the reload above was skipped.
        CInstanceSmartPtr<CScriptingMgr> scripts(CScriptingMgr::acquireInstance());
        if (scripts.get() != nullptr)
            scripts->PreferencesReloaded();
        else
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<CScriptingMgr>", SCRIPTINGMGR_ERROR_NO_INSTANCE);
    }
    m_clientIfc.refreshOperatingModeForCurrentNetStates();
    setConnectRequestActive(false);
    // The answer carries only the verifyAndSync or downloader code. The connect request is marked
    // inactive before it is sent.
    return sendAuthCompleteResponseToAgent(code);
}

long ConnectMgr::processServerCertRequest(UserAuthenticationTlv& request)
{
    std::string address;
    std::vector<unsigned char> certificate;
    // Both an unreadable request and a rejected certificate are answered with their code, so every
    // path ends in an answer.
    long code = request.GetServerCertRequest(address, certificate);
    if (code != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "UserAuthenticationTlv::GetServerCertRequest", code);
    } else {
        unsigned int reasons = 0;
        code = verifyServerCert(address, certificate, static_cast<eCertContextID>(2), reasons);
        if (code != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::verifyServerCert", code);
    }
    return sendServerCertResponseToAgent(code);
}

// ---- Answers ---------------------------------------------------------------------------------

long ConnectMgr::sendAggAuthResponseToAgent(const std::string& reply, bool certRequested, bool bannerAccepted,
                                            bool secondCertRequested)
{
    // The lambda captures by reference and runs inside answerOpenRequest before this call returns.
    return answerOpenRequest(*this, "UserAuthenticationTlv::SetAggAuthResponse", [&](UserAuthenticationTlv& answer) {
        return answer.SetAggAuthResponse(reply, certRequested, bannerAccepted, secondCertRequested);
    });
}

long ConnectMgr::sendCertThumbprintResponseToAgent(CertObj* cert, bool aggAuthCert)
{
    // Checked before reading certificate information, so with no open request nothing is read and
    // nothing is sent.
    if (m_pUserAuthenticationTlv == nullptr) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "ConnectMgr::sendCertThumbprintResponseToAgent",
                       CONNECTMGR_ERROR_NOT_INITIALIZED, "No Response Info for response");
        return CONNECTMGR_ERROR_NOT_INITIALIZED;
    }
    CCertificateInfoTlv info;
    const unsigned long infoRc =
        cert != nullptr ? cert->GetCertificateInfo(info, true) : static_cast<unsigned long>(GLOBAL_ERROR_NULL_POINTER);
    // When certificate information cannot be read, including for a null certificate, a failure
    // answer of the same kind goes out with that code.
    if (infoRc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CertObj::GetCertificateInfo", infoRc);
        return sendCertThumbprintFailureResponseToAgent(static_cast<long>(infoRc), aggAuthCert);
    }
    const long rc = answerOpenRequest(
        *this,
        aggAuthCert ? "UserAuthenticationTlv::SetAggAuthCertThumbprintResponse"
                    : "UserAuthenticationTlv::SetCertThumbprintResponse",
        [&](UserAuthenticationTlv& answer) {
            return aggAuthCert ? answer.SetAggAuthCertThumbprintResponse(info) : answer.SetCertThumbprintResponse(info);
        });
    // After a successful plain answer, the thumbprint of the connection's client authentication
    // certificate is remembered; processCertThumbprintRequest set that to this same certificate.
    // Aggregate-auth answers remember nothing.
    if (rc == 0 && !aggAuthCert) {
        CertObj* clientCert = m_connectIfcData.getClientAuthCert();
        UserPreferences* preferences = clientCert != nullptr ? getUserPreferences() : nullptr;
        if (preferences != nullptr)
            preferences->setClientCertThumbprint(clientCert->getCertThumbprint());
    }
    return rc;
}

long ConnectMgr::sendCertThumbprintFailureResponseToAgent(long status, bool aggAuthCert)
{
    // The aggregate-auth flag picks both the setter and the name logged on failure.
    return answerOpenRequest(*this,
                             aggAuthCert ? "UserAuthenticationTlv::SetAggAuthCertThumbprintFailureResponse"
                                         : "UserAuthenticationTlv::SetCertThumbprintFailureResponse",
                             [&](UserAuthenticationTlv& answer) {
                                 return aggAuthCert ? answer.SetAggAuthCertThumbprintFailureResponse(status)
                                                    : answer.SetCertThumbprintFailureResponse(status);
                             });
}

long ConnectMgr::sendCertSigningResponseToAgent(const std::vector<unsigned char>& signature, CertObj* cert)
{
    // Same order as the thumbprint answer: the open-request check, then certificate information,
    // then the signature and information together.
    if (m_pUserAuthenticationTlv == nullptr) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "ConnectMgr::sendCertSigningResponseToAgent",
                       CONNECTMGR_ERROR_NOT_INITIALIZED, "No Response Info for response");
        return CONNECTMGR_ERROR_NOT_INITIALIZED;
    }
    CCertificateInfoTlv info;
    const unsigned long infoRc =
        cert != nullptr ? cert->GetCertificateInfo(info, true) : static_cast<unsigned long>(GLOBAL_ERROR_NULL_POINTER);
    if (infoRc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CertObj::GetCertificateInfo", infoRc);
        return sendCertSigningFailureResponseToAgent(static_cast<long>(infoRc));
    }
    return answerOpenRequest(*this, "UserAuthenticationTlv::SetCertSigningResponse",
                             [&](UserAuthenticationTlv& answer) { return answer.SetCertSigningResponse(signature, info); });
}

long ConnectMgr::sendCertSigningFailureResponseToAgent(long status)
{
    return answerOpenRequest(*this, "UserAuthenticationTlv::SetCertSigningFailureResponse",
                             [&](UserAuthenticationTlv& answer) { return answer.SetCertSigningFailureResponse(status); });
}

// Every answer, success or failure, goes through answerOpenRequest with its own setter, so each
// one closes the open request.
long ConnectMgr::sendAuthCompleteResponseToAgent(long status)
{
    return answerOpenRequest(*this, "UserAuthenticationTlv::SetAuthCompleteResponse",
                             [&](UserAuthenticationTlv& answer) { return answer.SetAuthCompleteResponse(status); });
}

long ConnectMgr::sendServerCertResponseToAgent(long status)
{
    return answerOpenRequest(*this, "UserAuthenticationTlv::SetServerCertResponse",
                             [&](UserAuthenticationTlv& answer) { return answer.SetServerCertResponse(status); });
}

long ConnectMgr::sendUserAuthenticationTlvToAgent(UserAuthenticationTlv& answer)
{
    // Turns the answer into an IPC message, sends it, and destroys the message whether or not the
    // send succeeded.
    CIpcMessage* message = nullptr;
    long rc = answer.getIpcMessage(message);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "UserAuthenticationTlv::getIpcMessage", rc);
        return rc;
    }
    if (message == nullptr) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "UserAuthenticationTlv::getIpcMessage", CONNECTMGR_ERROR_NULL_POINTER,
                       "UserAuthenticationTlv::getIpcMessage return pIpcMessage equal to NULL");
        return CONNECTMGR_ERROR_NULL_POINTER;
    }
    rc = m_agentIfc.SendIpcMessageToAgent(*message);
    message->destroyIpcMessage();
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "AgentIfc::SendIpcMessageToAgent", rc);
    return rc;
}

// ---- Notices of the agent -----------------------------------------------------------------------

long ConnectMgr::processRedirectIpcMessage(CIpcMessage* message)
{
    long rc = 0;
    // The constructor reports failure through rc, which is checked before the redirect is read.
    CRedirectTlv redirect(rc, *message);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CRedirectTlv::CRedirectTlv", rc);
        return rc;
    }
    std::string host;
    if ((rc = redirect.GetRedirectAddress(host)) != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CRedirectTlv::GetRedirectAddress", rc);
        return rc;
    }
    URL url;
    url.m_host = host;
    // The new URL is set from the redirect host alone, as HTTPS, before the addresses are read. A
    // later failure leaves it set while the old addresses remain.
    m_connectIfcData.setURL(url.getURL(URL::PROTOCOL_HTTPS));
    std::string primary, secondary;
    if ((rc = redirect.GetPrimaryIPAddress(primary)) != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CRedirectTlv::GetPrimaryIPAddress", rc);
        return rc;
    }
    // A missing secondary address is allowed and leaves secondary empty; any other error stops
    // here.
    rc = redirect.GetSecondaryIPAddress(secondary);
    if (rc != 0 && rc != static_cast<long>(TLV_ERROR_NO_ATTRIBUTE)) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CRedirectTlv::GetSecondaryIPAddress", rc);
        return rc;
    }
    if ((rc = m_connectIfcData.updateHostAddresses(primary, secondary)) != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectIfcData::updateHostAddresses", rc);
        return rc;
    }
    // The stored server certificate hash is cleared only when every step above succeeded.
    m_connectIfcData.clearServerCertHash();
    return 0;
}

long ConnectMgr::processWarnCertExpiryIpcMessage(CIpcMessage* message)
{
    long rc = 0;
    CApiCommandTlv command(rc, *message, IPC_MESSAGE_ID_API_CMD_WARN_CERT_EXPIRY);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CApiCommandTlv::CApiCommandTlv", rc);
        return rc;
    }
    std::string thumbprint;
    if ((rc = command.GetStringParam(thumbprint)) != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CApiCommandTlv::GetStringParam", rc);
        return rc;
    }
    // Looks up the client certificate by thumbprint. A nonzero last result, or a missing client
    // certificate, fails with that code before any warning.
    CertObj cert(thumbprint, static_cast<CertType>(1), false);
    rc = static_cast<long>(cert.GetLastResult());
    if (rc == 0 && cert.getClientCertificate() == nullptr)
        rc = GLOBAL_ERROR_NULL_POINTER;
    if (rc != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "CertObj::CertObj", static_cast<unsigned int>(rc),
                       "failed to retrieve client certificate with thumbprint %s", thumbprint.c_str());
        return rc;
    }
    // The certificate is a local object, so the pointer is valid only for the duration of this
    // call.
    warnClientCertExpiry(&cert);
    return 0;
}
