// The user's answers: checked, collected into the connection record and sent
// to the gateway; the wait for a yes/no answer; cancellation of user
// authentication and the authentication idle timer.
#include <limits>

#include "AgentIfc.h"
#include "CAppLog.h"
#include "CCEvent.h"
#include "CNotifyAgentPreTunnelTlv.h"
#include "CTimer.h"
#include "CURIUtility.h"
#include "CertObj.h"
#include "ClientIfcBase.h"
#include "ConnectMgr.h"
#include "MsgCatalog.h"
#include "OperatingMode.h"
#include "OsVersion.h"
#include "PromptEntry.h"
#include "ProxyIfc.h"
#include "ReturnCodes.h"
#include "SDIMgr.h"
#include "URL.h"
#include "UserPreferences.h"
#include "VPNState.h"
#include "SsoRefusal.h"

namespace {

constexpr uint32_t kDefaultIdleTimeoutMs = 180000;
constexpr uint32_t kDefaultSsoIdleTimeoutMs = 1800000;
constexpr unsigned long kSsoPollWindowMs = 120000;

// Pairs a numeric authentication error code with the catalog key of its message.
struct AuthErrorInfo {
    int code;
    const char* message;
};

// Indexed directly by the numeric value of UserResponseError, so an entry's position matters, not
// its code. Reordering or inserting entries changes which code and message each error reports.
const AuthErrorInfo kAuthErrors[] = {
    {0, "No error"},
    {1001, "Authentication failed due to unexpected error."},
    {1004, "Authentication failed due to problem verifying server certificate."},
    {1005, "Authentication failed due to problem navigating to the single sign-on URL."},
    {1006, "Authentication failed due to problem retrieving the single sign-on cookie."},
    {1007, "Authentication failed due to navigation timeout."},
    {1008, "You are missing the required libraries for the authentication method you requested."},
    {1010, "Authentication failed due to problem retrieving the client certificate."},
    {1011, "Authentication failed due to aborted connection."},
};

// Overwrites the characters before clearing, so the answer text does not stay in the string's
// buffer. Clearing alone would leave the bytes in place. Empty strings are only cleared.
void wipeResponseText(std::string& text)
{
    if (!text.empty())
        SecureZeroBytes(&text[0], text.size());
    text.clear();
}

// The application's prompt shown again after a failed browser answer, or the
// authentication cancelled when the form offers no other group.
void reshowOrCancel(ConnectMgr& manager, ClientIfcBase& client, ConnectIfcData& data, int code,
                    const std::string& message, bool removeSso)
{
    // Works on a copy of the form the application currently shows. The changes take effect only
    // when the copy is handed back through setUserPrompt.
    ConnectPromptInfo shown = client.getConnectPromptInfo();
    const PromptEntry* groups = shown.getPromptEntry(PromptEntry::GroupList);
    // With no group list, or with a single group, the user has nothing else to pick, so the
    // authentication is cancelled rather than the form shown again.
    if (groups == nullptr || groups->GetGroupAttributesCount() <= 1) {
        client.cancel();
        return;
    }
    // Drops the SSO entry from the form and the SSO session data, so the form shown again no
    // longer offers the failed SSO method.
    if (removeSso) {
        shown.removeMatchingPromptEntry(Prompt_SSO);
        manager.cleanupSsoData();
    }
    shown.setAuthenticationError(code);
    shown.setAuthenticationErrorMessage(message);
    // Resets the error so the next answer from this form is not rejected again by the
    // response-error check in composeAggAuthAnswer.
    shown.setResponseError(UserResponseError_None);
    data.setUserPromptDisplayed();
    client.setUserPrompt(shown);
}

}  // namespace

void ConnectMgr::getAuthErrInfoFromUserResponseError(UserResponseError error, std::string& message, int& code)
{
    // The index is checked against the table size, with entry 1 as the fallback. For example,
    // error value 2 gives code 1004, while value 20 is past the nine entries and gives code 1001
    // with the unexpected-error message.
    const uint32_t index = static_cast<uint32_t>(error);
    const AuthErrorInfo& info =
        index < sizeof(kAuthErrors) / sizeof(kAuthErrors[0]) ? kAuthErrors[index] : kAuthErrors[1];
    code = info.code;
    MsgCatalog::getMessage(info.message, message);
}

void ConnectMgr::userResponse(bool usingEventModel)
{
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Processing user response.");
    // Under the event model the answer is handled later by the connect event. Otherwise it is sent
    // on the calling thread.
    if (usingEventModel) {
        activateConnectEvent(ConnectEventId::UserResponse);
        return;
    }
    ConnectPromptInfo answered = m_clientIfc.getConnectPromptInfo();
    // The password is reset in the API's copy before sending, and the local copy is cleared
    // afterwards. This way neither copy keeps it once the answer has gone out.
    m_clientIfc.resetConnectPromptPasswordData();
    sendResponse(answered, false);
    answered.clearPasswordData();
}

bool ConnectMgr::mayAnswerAutomatically()
{
    // True until an automatic answer has been sent for the current form. The flag is set or
    // cleared by each sendResponse call that gets past the check below.
    CManualLockGuard guard(m_stateLock);
    return !m_bAutomaticAnswerSent;
}

void ConnectMgr::sendResponse(ConnectPromptInfo& prompt, bool automatic)
{
    // Stored answers go out once per form: after the gateway refused them the
    // user answers instead of the same credentials going out again.
    if (automatic && !mayAnswerAutomatically()) {
        // A second automatic answer for the same form is turned into a displayed form for the
        // user, and nothing is sent.
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                      "Stored answers were refused once; asking the user instead of sending them again.");
        m_connectIfcData.setUserPromptDisplayed();
        m_clientIfc.setUserPrompt(prompt);
        return;
    }
    {
        CManualLockGuard guard(m_stateLock);
        // A manual answer stores false here, so stored answers may be sent again on a later form.
        m_bAutomaticAnswerSent = automatic;
    }

    // Computed once and passed to composeAggAuthAnswer, where it decides whether embedded SSO may
    // be used.
    const bool macOs1010 = IsOS_MacOSX_10_10_OrGreater();
    UserPreferences* preferences = getUserPreferences();
    if (preferences != nullptr)
        setAutomaticPreferences(*preferences, prompt);

    bool ikev2FoundForEnrolment = false;
    bool enrolment = false;
    // Enrolment path. The request is redirected to the CA enrolment link as a GET, and a PKCS12
    // import request replaces any earlier local request. generateResponse is then skipped.
    if (prompt.useEnrollmentCA()) {
        if (!m_connectIfcData.hasEnrollmentCAHref()) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "CA Enrollment URL is not available as expected.");
        } else {
            enrolment = true;
            if (isAggAuthEnabled()) {
                // On connection type 3 the current connection is dropped and the type switched to
                // 2, so the enrolment request goes through doConnectIfcConnect.
                // ikev2FoundForEnrolment then makes that call pass false.
                if (m_connectionType == 3) {
                    ikev2FoundForEnrolment = true;
                    const long rc = Disconnect(static_cast<VPNDisconnectReason>(0));
                    if (rc != 0)
                        VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "ConnectMgr::Disconnect", rc);
                    m_connectionType = 2;
                } else {
                    // Failures of the logout are only logged; enrolment continues.
                    const long rc = sendAggAuthLogout("Local CA in use.");
                    if (rc != 0)
                        VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "ConnectMgr::sendAggAuthLogout", rc);
                }
                // The aggregate-auth request and both copies of its flag are cleared before the CA
                // request replaces the location.
                ConnectIfcData::wipe(m_connectIfcData.m_aggAuthRequest);
                m_connectIfcData.m_aggAuthFlag.clear();
                m_aggAuth.m_aggAuthFlag.clear();
            }
            m_connectIfcData.setLocation(m_connectIfcData.getEnrollmentCAHref());
            m_connectIfcData.setOpcode(ConnectIfcData::OPERATION_GET);
            delete m_pLocalRequest;
            m_pLocalRequest = new LocalRequest(LocalRequest::MANUAL_PKCS12_IMPORT);
        }
    }
    if (!enrolment) {
        // SDI processing applies only to answers the user typed. A failure there ends the attempt
        // with the Disconnected state instead of sending the answer.
        if (!automatic && m_pSDIMgr != nullptr) {
            const PromptEntry* groups = prompt.getPromptEntry(PromptEntry::GroupList);
            if (groups != nullptr) {
                const long rc = m_pSDIMgr->UpdateSDIState(*groups);
                if (rc != 0)
                    VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SDIMgr::UpdateSDIState", rc);
            }
            if (m_pSDIMgr->IsSDIActive()) {
                const long rc = m_pSDIMgr->ProcessInputData(prompt.getPromptEntry(PromptEntry::Password),
                                                            prompt.getPromptEntry(PromptEntry::Pin),
                                                            prompt.getPromptEntry(PromptEntry::Username));
                if (rc != 0) {
                    VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SDIMgr::ProcessInputData", rc);
                    m_clientIfc.notice("Passcode processing failure.", MsgType_Info);
                    failResponse();
                    return;
                }
            }
        }
        // The token pages clear their automatic-answer flag with each new page.
        generateResponse(m_connectIfcData, prompt);
    }

    // Recorded before the dispatch below, which decides by isLastConnectType what this answer is.
    setLastConnectType(prompt.getConnectPromptType());

    // A certificate password answer consumes the pending local request and skips the normal send.
    // generateResponse has already stored the entered PIN in the certificate.
    if (m_pLocalRequest != nullptr && m_pLocalRequest->m_requestType == LocalRequest::CERTIFICATE_PASSWORD) {
        delete m_pLocalRequest;
        m_pLocalRequest = nullptr;
        // With aggregate auth on type 3, the certificate signing continues only when a user
        // authentication TLV is held; otherwise the connection is reset.
        if (isAggAuthEnabled() && m_connectionType == 3) {
            if (m_pUserAuthenticationTlv != nullptr) {
                const long rc = handleCertSigningRequest();
                if (rc != 0)
                    VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::handleCertSigningRequest", rc);
            } else {
                VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected cert pin response");
                resetConnection(true);
            }
        } else {
            // Otherwise the connect interface is rebuilt, and the connect restarts to the host
            // fragment of the record's URL.
            delete m_pConnectIfc;
            m_pConnectIfc = nullptr;
            if (!connect(URL(m_connectIfcData.getURL()).getHostFragment(), false, AGGAUTH_VERSION(1))) {
                VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "ConnectMgr::connect failed");
                failResponse();
            }
        }
        return;
    }

    // Decides what goes into m_aggAuthRequest. A local request whose state is not 1 sends nothing,
    // and a proxy answer forces type 2. A multi-certificate request builds a reply from the first
    // certificate that yields one. Aggregate auth composes the reply XML. Any other case sends no
    // XML.
    bool sendAnything = true;
    bool proxyPrompt = false;
    if (m_pLocalRequest != nullptr && m_pLocalRequest->m_state != 1) {
        sendAnything = false;
    } else if (isLastConnectType(ConnectPrompt_Proxy)) {
        proxyPrompt = true;
    } else if (m_connectIfcData.m_bMultiCertRequired) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO,
                      "[MCA] Received request for Multiple Certificate Authentication from secure gateway");
        CertObj* cert = m_connectIfcData.getAggAuthClientCert();
        bool built = false;
        // Certificates are tried in turn until one produces a reply. When the list runs out, the
        // multi-certificate request is cleared and certificate authentication is reported as
        // failed.
        while (cert != nullptr) {
            std::string document;
            if (createMultiCertAuthReplyXML(cert, document) == 0) {
                // The reply is copied into the record, and the local copy is wiped.
                m_connectIfcData.m_aggAuthRequest = document;
                wipeResponseText(document);
                VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO,
                              "[MCA] Multiple Certificate Authentication response ready to send to secure gateway");
                built = true;
                break;
            }
            cert = getNextAggAuthClientCert();
        }
        if (!built) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO,
                          "[MCA] No more users certificates found.  Multiple Certificate Authentication has failed.");
            m_connectIfcData.clearMultiClientCertRequestInfo();
            certAuthHasFailed(prompt);
        }
    } else if (isAggAuthEnabled()) {
        // A false result means composeAggAuthAnswer has already shown, cancelled, failed or
        // started polling, so nothing is sent here.
        if (!composeAggAuthAnswer(prompt, macOs1010))
            return;
    } else {
        ConnectIfcData::wipe(m_connectIfcData.m_aggAuthRequest);
    }

    long sendFailed = 0;
    if (sendAnything) {
        uint32_t type = m_connectionType;
        if (proxyPrompt)
            type = 2;
        // Type 3 answers go out through sendResponseIkev2 and return before the cleanup below, so
        // the request XML is wiped here.
        if (type == 3) {
            sendResponseIkev2(prompt);
            ConnectIfcData::wipe(m_connectIfcData.m_aggAuthRequest);
            return;
        }
        // An unknown type is logged and still sent through the type 2 path.
        if (type != 2)
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unknown Connection Type (%d)", static_cast<int>(type));
        // The flag passed is false for proxy answers and for enrolment that switched away from
        // type 3.
        sendFailed = doConnectIfcConnect(!proxyPrompt && !ikev2FoundForEnrolment);
        if (sendFailed != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::doConnectIfcConnect", sendFailed);
            // The exchange left its failure in the record: the dispatch below
            // shows it and ends the attempt (or retries where one applies),
            // rather than leaving it waiting for an answer that never comes.
            if (m_connectIfcData.getResponseType() == ConnectIfcData::RESPONSE_CONNECTED)
                m_connectIfcData.setResponseType(ConnectIfcData::RESPONSE_FAILED);
        }
    }

    // The answers are not kept for a later request.
    m_connectIfcData.clearCredentialsMap();
    ConnectIfcData::wipe(m_connectIfcData.m_aggAuthRequest);
    prompt.clearPasswordData();
    // When the lost agent link ends the request, the failure handling below is skipped.
    if (sendFailed != 0 && endRequestForLostAgentLink())
        return;
    // The attempt fails when the record cannot be processed, or when the send failed and no
    // restart was requested. It then handles connect failures, resets, returns to the primary
    // address and reports Disconnected.
    if (!processIfcData() || (sendFailed != 0 && !m_connectIfcData.m_bRestartConnect)) {
        const long rc = HandleConnectFailures(m_connectIfcData.getURL());
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "ConnectMgr::HandleConnectFailures", rc);
        resetConnection(false);
        m_bUsePrimaryIPAddress = true;
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "ConnectMgr::processIfcData failed");
        failResponse();
        return;
    }
    if (m_connectIfcData.m_bRestartConnect) {
        // The user is notified only when the gateway reported its host unreachable and the connect
        // host differs from the current one.
        const bool notify = getConnectHost() != GetConnectHostCurrent() &&
                            m_connectIfcData.getResponseType() == ConnectIfcData::RESPONSE_HOST_UNREACHABLE;
        delete m_pConnectIfc;
        m_pConnectIfc = nullptr;
        if (!connect(URL(m_connectIfcData.getURL()).getHostFragment(), notify, AGGAUTH_VERSION(1))) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "ConnectMgr::connect failed");
            failResponse();
        }
    }
}

void ConnectMgr::failResponse()
{
    // Reports Disconnected. On connection type 3 the agent link is also closed.
    m_clientIfc.setState(DISCONNECTED, m_clientIfc.getCurrentVPNState(), static_cast<VPNSubState>(0), true, false);
    if (m_connectionType == 3)
        m_agentIfc.disconnect();
}

// Returns true only when a reply XML has been placed in m_aggAuthRequest. Each false return has
// already dealt with the answer: redisplayed, cancelled, failed, or handed to the poll event.
bool ConnectMgr::composeAggAuthAnswer(ConnectPromptInfo& prompt, bool macOs1010)
{
    // The collected credentials are copied into a list, which is both validated and used to build
    // the reply XML.
    CredentialList answers;
    for (const auto& credential : m_connectIfcData.m_credentials)
        answers.push_back(std::make_pair(credential.first, credential.second));

    // userInputValid has already shown why the input failed. The answers are dropped and the same
    // form is shown again.
    if (!userInputValid(answers)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid user input.");
        m_connectIfcData.clearCredentialsMap();
        ConnectPromptInfo shown = m_clientIfc.getConnectPromptInfo();
        m_clientIfc.setUserPrompt(shown);
        return false;
    }

    // An unverified PXD token is checked once before the reply is built. The probix text is shown
    // as a notice only while the API state is 1 and the text is not the fallback advice.
    if (m_connectIfcData.hasPXDToken() && m_connectIfcData.isPXDTokenVerified() == 0) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Validating PXD Token");
        const std::string probixText = m_connectIfcData.getProbixText();
        if (m_connectIfcData.getPXDApiState() == static_cast<PXDApiStateType>(1) &&
            probixText != "Contact your IT administrator for more assistance.") {
            m_clientIfc.notice(probixText, MsgType_Info);
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Probix still in progress after authentication");
        } else {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Probix already complete after authentication");
        }
        ConnectIfc* exchange = getConnectIfc();
        // A missing connect interface counts as a failed check, with the not-initialized code.
        const long rc = exchange != nullptr ? exchange->checkPXDTokenValidity(m_connectIfcData)
                                            : static_cast<long>(CONNECTMGR_ERROR_NOT_INITIALIZED);
        // A failed check discards the PXD data and the answers and ends the attempt.
        if (rc != 0 || m_connectIfcData.isPXDTokenVerified() == 0) {
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "ConnectIfc::checkPXDTokenValidity", rc,
                           "PXD Token Validation failed.");
            m_clientIfc.notice("An error has occurred while running Probix. Please attempt to connect again.",
                               MsgType_Error, true);
            m_connectIfcData.setResponseType(ConnectIfcData::RESPONSE_PXD_FAILED);
            m_connectIfcData.clearPXDData();
            m_connectIfcData.clearCredentialsMap();
            failResponse();
            return false;
        }
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "PXD Token validated successfully");
    }
    // The token joins the answers as a "probix-token" credential only when PXD data was processed.
    if (m_connectIfcData.getProcessedPXDData() != 0)
        answers.push_back(std::make_pair(std::string("probix-token"),
                                         SecureString<std::string>(m_connectIfcData.m_pxdToken)));

    // An error reported with the answer is mapped to a code and message, shown, and the form
    // redisplayed or cancelled. The SSO entry is removed when the last form was SSO.
    if (prompt.getResponseError() != UserResponseError_None) {
        std::string message;
        int code = 0;
        getAuthErrInfoFromUserResponseError(prompt.getResponseError(), message, code);
        m_clientIfc.notice(message, MsgType_Error, true);
        reshowOrCancel(*this, m_clientIfc, m_connectIfcData, code, message, isLastConnectType(ConnectPrompt_SSO));
        return false;
    }

    // Embedded SSO is refused below macOS 10.10, and in start-before-logon or CLI mode. SsoRefusal
    // supplies the message and code, and the form is shown without its SSO entry.
    if (isLastConnectType(ConnectPrompt_SSO) &&
        (!macOs1010 || m_clientIfc.isOperatingMode(OM_START_BEFORE_LOGON) ||
         m_clientIfc.isOperatingMode(OM_CLI_CLIENT))) {
        int code = 0;
        std::string message;
        SsoRefusal(macOs1010, m_clientIfc.isOperatingMode(OM_START_BEFORE_LOGON), message, code);
        errorNotice(message, false);
        reshowOrCancel(*this, m_clientIfc, m_connectIfcData, code, message, true);
        return false;
    }

    // SSO in the default browser. The hash name is read, the browser launched with the login URL
    // and the poll window set. The poll XML is then left in m_aggAuthRequest for the AuthPoll
    // event. The return is false, so sendResponse sends nothing itself.
    if (isLastConnectType(ConnectPrompt_SSODefaultBrowser)) {
        std::string hashName;
        long rc = getHashAlgorithmString(hashName);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::getHashAlgorithmString", rc);
            m_clientIfc.notice(
                "Authentication Failure (Secure Algorithm selection failure). Please contact your administrator.",
                MsgType_Info);
            cancelUserAuth(m_clientIfc.isUsingEventModel());
            return false;
        }
        rc = launchDefaultBrowser(getSsoLoginUrl(prompt));
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::launchDefaultBrowser", rc);
            // A browser refused at the logon screen gets no launch notice, but authentication is
            // still cancelled.
            if (rc != static_cast<long>(CONNECTMGR_ERROR_BROWSER_NOT_ALLOWED_AT_LOGON_SCREEN))
                m_clientIfc.notice(
                    "Browser required for authentication failed to launch properly. Restart or change default browser.",
                    MsgType_Info);
            cancelUserAuth(m_clientIfc.isUsingEventModel());
            return false;
        }
        m_connectIfcData.setSsoAuthPollExpireTime(kSsoPollWindowMs);
        m_connectIfcData.m_aggAuthRequest =
            m_aggAuth.CreateAuthPollXML(m_connectIfcData.getSsoSessionIdBase64(),
                                        m_connectIfcData.getSsoSessionIdHashBase64(), hashName, answers);
        activateConnectEvent(ConnectEventId::AuthPoll);
        m_clientIfc.setState(static_cast<VPNState>(8), m_clientIfc.getCurrentVPNState(), static_cast<VPNSubState>(0),
                             false, true);
        return false;
    }

    SecureString<std::string> document;
    // Built into a SecureString and copied into the record.
    m_aggAuth.CreateAuthReplyXML(answers, document, nullptr);
    m_connectIfcData.m_aggAuthRequest = document;
    return true;
}

void ConnectMgr::generateResponse(ConnectIfcData& data, ConnectPromptInfo& prompt)
{
    const ConnectPromptType type = prompt.getConnectPromptType();
    // Proxy answers are moved into the proxy object and handed to the agent. Without a proxy
    // object, only the error is logged.
    if (type == ConnectPrompt_Proxy) {
        ProxyIfc* proxy = data.getProxy();
        if (proxy != nullptr) {
            proxy->transferFromConnectPromptInfo(prompt);
            m_agentIfc.setProxy(proxy);
        } else {
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "ConnectMgr::generateResponse", GLOBAL_ERROR_UNEXPECTED,
                           "Gateway error: prompt type set as proxy when interface has not requested it.  Interface "
                           "may have been reset.");
        }
    } else if (type == ConnectPrompt_Credentials || type == ConnectPrompt_CertificateImport ||
               type == ConnectPrompt_SSO) {
        // While a certificate password is pending, even POST forms take the query path below, so
        // the PIN reaches the certificate instead of the credentials map.
        const bool certPasswordPending =
            m_pLocalRequest != nullptr && m_pLocalRequest->m_requestType == LocalRequest::CERTIFICATE_PASSWORD;
        std::string query;
        for (const PromptEntry* entry : prompt.getListPromptEntry()) {
            const std::string& name = entry->getPromptName();
            if (name == PromptEntry::Banner)
                continue;
            // POST answers (banner excluded) go into the credentials map with their true values.
            // Other answers become URL-encoded name=value pairs. For example, entries a=1 and b=2
            // turn location L into "L?a=1&b=2".
            if (data.getOpcode() == ConnectIfcData::OPERATION_POST && !certPasswordPending) {
                data.addCredential(name, entry->getTrueValue());
                continue;
            }
            std::string encoded;
            CURIUtility::URIEncode(entry->getValue(), encoded);
            if (!query.empty())
                query += "&";
            query += name + "=" + encoded;
            wipeResponseText(encoded);
            if (m_pLocalRequest != nullptr) {
                // The certificate store password is kept for the local request. When a certificate
                // password is pending, it becomes the PIN of the client certificate (type 2 with
                // one present) or else of the signing certificate. The query built so far is then
                // wiped, so the PIN is not appended to the location.
                if (name == CertStorePswdTag) {
                    if (!certPasswordPending) {
                        m_pLocalRequest->m_certStorePassword = entry->getValue();
                    } else {
                        if (m_connectionType == 2 && data.getClientAuthCert() != nullptr)
                            data.getClientAuthCert()->setCertPin(entry->getValue());
                        else if (m_pCertSigningCert != nullptr)
                            m_pCertSigningCert->setCertPin(entry->getValue());
                        wipeResponseText(query);
                    }
                } else if (name == PromptEntry::Password) {
                    // For a local request, the Password entry becomes the import password.
                    m_pLocalRequest->m_importPassword = entry->getValue();
                }
            }
        }
        if (!query.empty()) {
            std::string location = data.getLocation();
            data.setLocation(location + "?" + query);
            wipeResponseText(location);
            wipeResponseText(query);
        }
    }

    // The enrolment choice is copied only when the record has an enrolment link and the form
    // offers enrolment.
    if (data.hasEnrollmentCAHref() && prompt.hasEnrollmentCA())
        data.setUseEnrollmentCA(prompt.useEnrollmentCA());
    if (data.getOpcode() == ConnectIfcData::OPERATION_POST) {
        // Fields the application's copy lacks (hidden fields) still go out;
        // the user's answers win for names present in both.
        for (const PromptEntry* entry : m_connectPromptInfo.getListPromptEntry())
            data.addCredential(entry->getPromptName(), entry->getValue());
    }
}

bool ConnectMgr::userInputValid(const CredentialList& answers)
{
    // verifyCredentials returns 0 for valid answers. Each known error code maps to a catalog
    // message, shown through errorNotice. Unknown codes get a generic message and are logged.
    const unsigned long rc = m_aggAuth.verifyCredentials(answers);
    if (rc == 0)
        return true;
    const char* text;
    switch (rc) {
    case AGGAUTH_ERROR_PASSWORDS_DONT_MATCH:
        text = "Passwords do not match.";
        break;
    case AGGAUTH_ERROR_PASSWORD_TOO_SHORT:
        text = "The new password is too short.";
        break;
    case AGGAUTH_ERROR_PINS_DONT_MATCH:
        text = "The PINs do not match.";
        break;
    case AGGAUTH_ERROR_PIN_TOO_SHORT:
        text = "The new PIN is too short.";
        break;
    case AGGAUTH_ERROR_PIN_TOO_LONG:
        text = "The new PIN is too long.";
        break;
    case AGGAUTH_ERROR_PIN_INVALID_CHARACTERS:
        text = "The new PIN contains invalid characters.";
        break;
    default:
        text = "Failed to verify user credentials.";
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "AggAuth::verifyCredentials", rc, "Unexpected error code.");
        break;
    }
    std::string message;
    MsgCatalog::getMessage(text, message);
    errorNotice(message, false);
    return false;
}

// ---- Yes/no answers ----------------------------------------------------------------

void ConnectMgr::setPendingUserQuestion(UserQuestion question)
{
    // Recorded before the question is asked. Clearing the answered flag keeps an earlier answer
    // from counting for this question.
    CManualLockGuard guard(m_stateLock);
    m_pendingQuestion = question;
    m_bPendingQuestionAnswered = false;
}

long ConnectMgr::waitForUserResponse()
{
    // Without the event model the answer must already be set when this is called; anything else is
    // treated as a caller error.
    if (!m_clientIfc.isUsingEventModel()) {
        if (m_clientIfc.isUserResponseSet())
            return 0;
        m_clientIfc.notice("Programming error: Banner response has not been set.", MsgType_Warn);
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Programming error: Banner response has not been set.");
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    long rc = createUserResponseEvent();
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::createUserResponseEvent", rc);
        return rc;
    }
    // Waits until the pending question is answered or the loop stops; a
    // signal for another question (a late answer) is not an answer.
    for (;;) {
        CCEvent* event = nullptr;
        // Asked before taking the state lock: the API object calls in here
        // while holding its own lock.
        const bool responseSet = m_clientIfc.isUserResponseSet();
        {
            CManualLockGuard guard(m_stateLock);
            // With no pending question, any set response counts. For a pending question,
            // activateUserResponseEvent must have been called with that question and the response
            // must be set.
            const bool answered = m_pendingQuestion == UserQuestion::None
                                      ? responseSet
                                      : m_bPendingQuestionAnswered && responseSet;
            // A stop request ends the wait with an error instead of an answer.
            if (answered || m_bStopRequested) {
                rc = answered ? 0 : static_cast<long>(CONNECTMGR_ERROR_UNEXPECTED);
                break;
            }
            event = m_pUserResponseEvent;
        }
        if (event == nullptr) {
            rc = CONNECTMGR_ERROR_UNEXPECTED;
            break;
        }
        // Only this thread deletes the event, so it may be waited on unlocked.
        const unsigned long waitRc = event->WaitEvent(std::numeric_limits<unsigned int>::max());
        if (waitRc != 0 && waitRc != EVENT_ERROR_WAIT_TIMEOUT) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCEvent::WaitEvent", waitRc);
            rc = static_cast<long>(waitRc);
            break;
        }
    }
    // The event and the pending question are cleared whatever ended the wait, so a late answer
    // finds no question pending.
    deleteUserResponseEvent();
    {
        CManualLockGuard guard(m_stateLock);
        m_pendingQuestion = UserQuestion::None;
        m_bPendingQuestionAnswered = false;
    }
    return rc;
}

long ConnectMgr::createUserResponseEvent()
{
    // Asked before taking the state lock (the API object's lock comes first).
    const bool shutDown = m_clientIfc.isEventShutdown();
    CManualLockGuard guard(m_stateLock);
    // No event is created after events have shut down, so waitForUserResponse returns the error
    // instead of waiting.
    if (shutDown) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "ConnectMgr::createUserResponseEvent", GLOBAL_ERROR_UNEXPECTED,
                       "Unexpected: Events is shutdown.");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    delete m_pUserResponseEvent;
    m_pUserResponseEvent = nullptr;
    long rc = 0;
    // The constructor reports failure through rc. On failure the object is deleted and the member
    // stays null.
    CCEvent* event = new CCEvent(rc, 0, CCEvent::EVENT_HANDLE_READ, nullptr);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCEvent::CCEvent", rc);
        delete event;
        return rc;
    }
    m_pUserResponseEvent = event;
    return 0;
}

void ConnectMgr::deleteUserResponseEvent()
{
    CManualLockGuard guard(m_stateLock);
    delete m_pUserResponseEvent;
    m_pUserResponseEvent = nullptr;
}

void ConnectMgr::activateUserResponseEvent()
{
    CManualLockGuard guard(m_stateLock);
    // Passes the question currently pending, so the check below always passes and this only marks
    // it answered.
    activateUserResponseEvent(m_pendingQuestion);
}

void ConnectMgr::activateUserResponseEvent(UserQuestion answered)
{
    CManualLockGuard guard(m_stateLock);
    // An answer to a question other than the pending one is logged and dropped, leaving the waiter
    // blocked.
    if (answered != m_pendingQuestion) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "An answer to question %u arrived while question %u is pending; "
                      "dropped.", static_cast<unsigned int>(answered), static_cast<unsigned int>(m_pendingQuestion));
        return;
    }
    // The flag is set even when no event exists yet, so a waiter that starts later sees the answer
    // before it waits.
    m_bPendingQuestionAnswered = true;
    if (m_pUserResponseEvent != nullptr)
        m_pUserResponseEvent->SetEvent();
}

// ---- Cancellation and the idle timer ----------------------------------------------------

long ConnectMgr::cancelUserAuth(bool usingEventModel)
{
    {
        CManualLockGuard guard(m_stateLock);
        // Repeated cancels return 0 without acting again.
        if (m_bAuthCancelled)
            return 0;
        // Without a connect request there is no authentication to cancel:
        // no Disconnected state and no "cancelled" notice to the agent.
        if (!m_bConnectRequestActive) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_TRACE, "No connect request; nothing to cancel.");
            return 0;
        }
        m_bAuthCancelled = true;
    }
    // SSO data is kept once an authentication cookie exists.
    if (!m_connectIfcData.hasAuthCookie())
        cleanupSsoData();
    // Under the event model the rest is done by the CancelAuth event.
    if (usingEventModel) {
        activateConnectEvent(ConnectEventId::CancelAuth);
        return 0;
    }
    setConnectRequestActive(false);
    // An SSL aggregate-auth session drops its PXD data and asks the gateway to log out. A failure
    // there is only logged.
    if (isAggAuthEnabled() && m_connectIfcData.m_protocolType == PROTOCOL_TYPE_SSL) {
        m_connectIfcData.clearPXDData();
        const long rc = requestLogout("User canceled authentication.");
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::requestLogout", rc);
    }
    m_agentIfc.disconnect();
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Authentication cancelled");
    // The state message is updated when the form was cancelled, or when errors are not suppressed.
    const bool updateMessage =
        m_clientIfc.getConnectPromptInfo().isCanceled() || !m_clientIfc.isOperatingMode(OM_ERROR_SUPPRESSED);
    m_clientIfc.setState(DISCONNECTED, m_clientIfc.getCurrentVPNState(), static_cast<VPNSubState>(0), updateMessage,
                         false);
    m_bUsePrimaryIPAddress = true;
    // Returns the result of the cancel notice to the agent; earlier steps only log their failures.
    return sendCancelNotification();
}

void ConnectMgr::onUserPromptRequested(ConnectPromptInfo& prompt)
{
    // Status messages do not start the idle timer.
    if (prompt.getConnectPromptType() == ConnectPrompt_StatusMessage)
        return;
    CManualLockGuard guard(m_stateLock);
    if (m_pAuthIdleTimer == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected NULL auth idle timer");
        return;
    }
    uint32_t milliseconds;
    const int32_t seconds = m_connectIfcData.m_authIdleTimeout;
    // A positive gateway timeout is used in milliseconds, capped at the 32-bit maximum. For
    // example, 120 s gives 120000, and 5000000 s gives 5000000000, which is capped to 4294967295.
    // Zero or negative uses 1800000 for SSO forms and 180000 otherwise.
    if (seconds > 0) {
        // The gateway's seconds in milliseconds, held to what 32 bits carry.
        const uint64_t wanted = static_cast<uint64_t>(seconds) * 1000u;
        milliseconds = wanted > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                                     : static_cast<uint32_t>(wanted);
    } else {
        milliseconds =
            prompt.getConnectPromptType() == ConnectPrompt_SSO ? kDefaultSsoIdleTimeoutMs : kDefaultIdleTimeoutMs;
    }
    const unsigned long rc = m_pAuthIdleTimer->StartTimer(milliseconds);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTimer::StartTimer", rc);
}

long ConnectMgr::cancelAuthIdleTimer()
{
    CManualLockGuard guard(m_stateLock);
    // A missing timer is logged but reported as success.
    if (m_pAuthIdleTimer == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected NULL auth idle timer");
        return 0;
    }
    // Only a running timer is stopped. A stop failure is returned to the caller.
    if (m_pAuthIdleTimer->IsRunning()) {
        const unsigned long rc = m_pAuthIdleTimer->StopTimer();
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTimer::StopTimer", rc);
            return static_cast<long>(rc);
        }
    }
    return 0;
}
