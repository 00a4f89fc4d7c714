// The IKEv2 road: the connection is handed to the agent with start
// parameters and the agent runs IKEv2 itself. The manager then only answers
// what the agent relays: aggregate-auth documents of the gateway (processed
// like gateway replies, the reply going back to the agent) or a request for
// EAP credentials (a prompt, whose answer goes back to the agent).
#include <chrono>
#include <string>
#include <thread>

#include "AgentIfc.h"
#include "CAppLog.h"
#include "CDataCrypt.h"
#include "CNotifyAgentPreTunnelTlv.h"
#include "CTimer.h"
#include "ClientIfcBase.h"
#include "ConnectMgr.h"
#include "GatewayAuthError.h"
#include "HostProfile.h"
#include "MsgCatalog.h"
#include "MsgWithArg.h"
#include "OperatingMode.h"
#include "OsVersion.h"
#include "PreferenceMgr.h"
#include "ProfileMgr.h"
#include "PromptEntry.h"
#include "ReturnCodes.h"
#include "SDIMgr.h"
#include "UserAuthenticationTlv.h"
#include "UserPreferences.h"
#include "VPNState.h"
#include "CInstanceSmartPtr.h"

namespace {
// Pause before retrying while the agent ends the management tunnel.
constexpr unsigned int kManagementTunnelEndingDelayMs = 1000;
// Field name of the password-confirmation entry. setPromptAttributeEap adds an entry under this
// name and userInputValidEap looks it up again, so both must keep using this one constant.
const char kVerifyPassword[] = "verify_password";

// Maps the profile's IKE-negotiation method text to the agent's enum by exact, case-sensitive
// comparison with the HostProfile constants. Any other text, including an empty one, yields
// USER_AUTH_METHOD_NONE.
USER_AUTH_METHOD authMethodOf(const std::string& text)
{
    if (text == HostProfile::AuthMethodIKE_RSA)
        return USER_AUTH_METHOD_IKE_RSA;
    if (text == HostProfile::AuthMethodIKE_ECDSA)
        return USER_AUTH_METHOD_IKE_ECDSA;
    if (text == HostProfile::AuthMethodEAP_MD5)
        return USER_AUTH_METHOD_EAP_MD5;
    if (text == HostProfile::AuthMethodEAP_MSCHAPv2)
        return USER_AUTH_METHOD_EAP_MSCHAPV2;
    if (text == HostProfile::AuthMethodEAP_GTC)
        return USER_AUTH_METHOD_EAP_GTC;
    return USER_AUTH_METHOD_NONE;
}

// Gives the address as text for the start parameters. A zero address, or one with no text form,
// becomes an empty string, so an unset gateway address goes to the agent empty rather than as a
// zero address string.
std::string ikev2AddressText(const CIPAddr& address)
{
    if (address.isZero())
        return std::string();
    const char* text = address.getIPAddrStr();
    return text != nullptr ? std::string(text) : std::string();
}
}  // namespace

// Hands a connection to host over to the agent. With notifyAgent, the agent is first told the
// host's resolved address; otherwise the answer to an earlier notification is processed. A refusal
// or silence from the agent is then retried after a pause, moved on to backup servers, or
// reported. Otherwise the host's preferences and profile are loaded and the start parameters are
// sent. Returns 0 on success, or the code of the step that failed.
long ConnectMgr::connectIkev2(const std::string& host, bool isBackupHost, bool notifyAgent)
{
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Connecting to host '%s', Notify Agent '%s'", host.c_str(),
                  notifyAgent ? "YES" : "NO");

    long rc = 0;
    if (notifyAgent) {
        ProfileMgr* profiles = getProfileMgr();
        // Without a profile manager, the host name itself is sent as the address.
        const std::string address = profiles != nullptr ? profiles->GetHostAddressFromName(host) : host;
        rc = NotifyAgentOfConnectHostCB(address, true);
    } else {
        rc = processNotifyAgentConnectResponse(false);
        // A denial by the agent is an expected answer and is handled below, so only other failures
        // are logged here.
        if (rc != 0 && rc != static_cast<long>(CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT))
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::processNotifyAgentConnectResponse", rc);
    }

    if (rc == static_cast<long>(CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT) ||
        rc == static_cast<long>(CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT)) {
        // Without an answer there is no reason: one left from an earlier
        // answer must not start the delayed retry again and again.
        const uint32_t reason = m_agentNotifyConnectResponse.responseValid
                                    ? static_cast<uint32_t>(m_agentNotifyConnectResponse.connectStopReason)
                                    : static_cast<uint32_t>(CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_INVALID);
        // NO_REASON with a refused or unanswered connect is taken as the management tunnel still
        // ending. This thread waits kManagementTunnelEndingDelayMs (1000 ms), clears the active
        // connect request and issues the whole connect again for the connect host. The retry's
        // bool result becomes 0 or CONNECTMGR_ERROR_UNKNOWN.
        if (reason == CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_NO_REASON) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO,
                          "Delaying the IKEv2 VPN connection as the management tunnel is terminating");
            std::this_thread::sleep_for(std::chrono::milliseconds(kManagementTunnelEndingDelayMs));
            setConnectRequestActive(false);
            return connectRequest(getConnectHost(), m_clientIfc.isUsingEventModel(), true)
                       ? 0
                       : static_cast<long>(CONNECTMGR_ERROR_UNKNOWN);
        }
        // Backup servers are tried for every stop reason except NO_CONNECTIVITY, and only when
        // backups exist; their result is returned in place of rc.
        if (reason != CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_NO_CONNECTIVITY && hasBackupServers())
            return AttemptBackupServers(m_clientIfc.isUsingEventModel());
        // No retry or backup applies here. The failure kind is recorded, the user is warned with
        // the host name, the last error is shown, and the agent's code is returned unchanged.
        m_connectFailureKind = 1;
        MsgWithArg message("Unable to contact %1$s.");
        message.addArgument(host);
        m_clientIfc.notice(message, MsgType_Warn);
        // The agent's reply text may carry session data: only its length is logged.
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unable to contact %s (reply of %zu characters)", host.c_str(),
                      m_connectIfcData.m_responseString.length());
        showConnectError(m_connectIfcData.m_lastErrorText, m_connectIfcData.m_bLastErrorFlag);
        return rc;
    }

    AgentIfc::START_PARAMS params;
    // The parameters are cleared before any field is set, so every field not assigned below goes
    // to the agent with its cleared value.
    AgentIfc::ClearStartParams(params);
    params.authMethod = static_cast<USER_AUTH_METHOD>(0);
    // Marks a standalone connection of type 3, the value that processResponseStringFromSGIkev2 and
    // sendAggAuthLogout test for. It then resets the SDI and aggregate-auth state left by any
    // earlier attempt, so the documents the agent relays start fresh.
    m_clientIfc.setStandaloneConnection(true);
    m_connectionType = 3;
    if (m_pSDIMgr != nullptr)
        m_pSDIMgr->reset(SDIMgr::RESET_ALL);
    m_aggAuth.m_aggAuthFlag.clear();
    m_connectIfcData.setOpcode(ConnectIfcData::OPERATION_POST);

    // For a backup host, the preferences and profile are those of the original connect host, while
    // the address sent as sgUrl is the backup host itself.
    const std::string profileHost = isBackupHost ? getConnectHost() : host;
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    // The smart pointer holds the PreferenceMgr instance until this call returns; with no instance
    // the connect fails with PREFERENCEMGR_ERROR_NO_INSTANCE.
    if (!preferences) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    rc = static_cast<long>(preferences->loadPreferencesForHost(profileHost, m_clientIfc.getVpnTunnelScope()));
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::loadPreferencesForHost", rc);
        return rc;
    }

    ProfileMgr* profiles = getProfileMgr();
    const HostProfile* entry = profiles != nullptr ? profiles->getHostProfile(profileHost) : nullptr;
    // Only a profile whose primary protocol is IPsec can take this road. A missing profile fails
    // the same way, with GLOBAL_ERROR_UNKNOWN, before anything is sent to the agent.
    if (entry == nullptr || entry->getPrimaryProtocol() != HostProfile::ProtocolIPsec) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Protocol not IPsec in connectIkev2");
        return GLOBAL_ERROR_UNKNOWN;
    }

    params.profileName = preferences->getCurrentProfile();
    params.vpnType = PROTOCOL_TYPE_IPSEC;
    params.sgUrl = isBackupHost ? host : entry->getHostAddress();
    params.primarySGAddr = ikev2AddressText(m_connectIfcData.m_primaryIPAddress);
    params.secondarySGAddr = ikev2AddressText(m_connectIfcData.m_secondaryIPAddress);
    params.invokedByCode = getInvokedByCode();
    params.authMethod = authMethodOf(entry->getAuthMethodDuringIKENegotiation());
    // An IKE identity is sent only for methods other than RSA and ECDSA; with those two,
    // ikeIdentity keeps its cleared value.
    if (params.authMethod != USER_AUTH_METHOD_IKE_RSA && params.authMethod != USER_AUTH_METHOD_IKE_ECDSA)
        params.ikeIdentity = entry->getIKEIdentity();
    params.sgFriendlyHostName = getConnectHost();
    // The URL is stored so that failure handling can read the gateway actually tried, as
    // connectToNextIkev2BackupHost does through getURL.
    m_connectIfcData.setURL(params.sgUrl);

    rc = m_agentIfc.SendStartParams(params);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "AgentIfc::SendStartParams", rc);
    return rc;
}

// Moves the connection on to the next backup server. The host shown, the stored host and the
// current connect host all become the backup, the group information is carried into aggregate
// auth, and connectIkev2 runs with the agent notified. On failure, failures are handled against
// the stored URL and the state goes to DISCONNECTED. connectIkev2's code is returned either way.
long ConnectMgr::connectToNextIkev2BackupHost()
{
    const std::string backup = getNextBackupServer();
    showBackupServerAttemptMsg(m_connectIfcData.getHost(), backup);
    m_connectIfcData.setHost(backup);
    setConnectHostCurrent(backup);
    std::string groupSelect;
    std::string groupAccess;
    getGroupInfo(groupSelect, groupAccess, false);
    // Without group-access text, the initial aggregate-auth parameters from before stay as they
    // were.
    if (!groupAccess.empty())
        m_aggAuth.SetInitXMLParameters(groupSelect, groupAccess);

    const long rc = connectIkev2(backup, true, true);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::connectIkev2", rc);
        // The code from HandleConnectFailures is only logged; the caller still gets connectIkev2's
        // code.
        const long failure = HandleConnectFailures(m_connectIfcData.getURL());
        if (failure != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "ConnectMgr::HandleConnectFailures", failure);
        m_clientIfc.setState(DISCONNECTED, m_clientIfc.getCurrentVPNState(), static_cast<VPNSubState>(0), false,
                             false);
    }
    return rc;
}

// Handles an aggregate-auth document that the agent relayed from the gateway.
// processResponseStringFromSG parses it into prompt and reply. A session token then means
// authentication is complete: the banner is handled and preferences are stored. Otherwise the
// document is a form, which is auto-answered, shown, or turned into an error prompt. The bool
// outputs report certificate requests and banner acceptance. Returns 0 unless the document could
// not be processed.
long ConnectMgr::processResponseStringFromSGIkev2(const std::string& document, std::string& reply,
                                                  bool& certRequested, bool& bannerAccepted, bool& secondCertRequested)
{
    ConnectPromptInfo prompt("");
    const bool ssoSupported = IsOS_MacOSX_10_10_OrGreater();

    // On a parse failure, only the PXD, HTTPS-not-allowed and untrusted-certificate types end the
    // IKEv2 attempt. Any other type returns the error without disconnecting the agent or changing
    // the connection type.
    if (!processResponseStringFromSG(document, prompt, reply, certRequested, secondCertRequested)) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::processResponseStringFromSG",
                   CONNECTMGR_ERROR_UNABLE_TO_PROCESS_AGGAUTH);
        const int32_t type = static_cast<int32_t>(m_connectIfcData.getResponseType());
        if (type == ConnectIfcData::RESPONSE_PXD_FAILED) {
            m_clientIfc.notice(logAndRetreivePXDOrProbixErrorText(), MsgType_Error, true);
        } else if (type == ConnectIfcData::RESPONSE_HTTPS_NOT_ALLOWED) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                          "HTTPS access to the gateway is not allowed due to gateway policy; the client services "
                          "port is disabled.  PXD cannot run.");
            m_clientIfc.notice("A VPN connection is not allowed due to administrative policy.  HTTPS access to the "
                               "secure gateway is not allowed during IPsec connections.  This prevents file "
                               "downloads and does not allow Quarn Probix to run.",
                               MsgType_Error, true);
            logAndRetreivePXDOrProbixErrorText();
        } else if (type == ConnectIfcData::RESPONSE_UNTRUSTED_SERVER_CERT) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                          "HTTPS access to the gateway is not allowed because the server certificate is not trusted.");
        } else {
            return CONNECTMGR_ERROR_UNABLE_TO_PROCESS_AGGAUTH;
        }
        // The agent is told to disconnect only while the connection is still type 3. The type then
        // falls back to 1 and the agent's failure reason is cleared, so a later attempt does not
        // start from this one's state.
        if (m_connectionType == 3)
            m_agentIfc.disconnect();
        m_connectionType = 1;
        m_connectFailureReasonFromAgent = static_cast<CONNECT_FAILURE_REASON>(0);
        return CONNECTMGR_ERROR_UNABLE_TO_PROCESS_AGGAUTH;
    }

    // A non-empty session token means the gateway accepted the authentication.
    if (m_aggAuth.getSessionToken().length() != 0) {
        if (isLastConnectType(ConnectPrompt_SSODefaultBrowser))
            m_clientIfc.setWMHint(static_cast<WMHint>(6), static_cast<WMHintReason>(6));
        // The user must accept a post-auth banner. If the banner cannot be shown or is rejected,
        // reply is replaced with a logout document that carries the refusal text and
        // bannerAccepted is set false. The call still returns 0, so the logout goes back through
        // the normal reply path.
        if (m_postAuthBanner.length() != 0) {
            m_clientIfc.notice("Please respond to banner.", MsgType_Info);
            const long rc = bannerRequest(m_postAuthBanner, false);
            const char* refusal = nullptr;
            if (rc != 0) {
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::bannerRequest", rc);
                refusal = "Failed to display the post-authentication banner.";
            } else if (!m_clientIfc.getUserResponse()) {
                refusal = "User rejected the post-authentication banner.";
            }
            if (refusal != nullptr) {
                bannerAccepted = false;
                SecureString<std::string> logout = m_aggAuth.CreateLogoutXML(refusal);
                // reply is reset through SecureString before the logout text is assigned, so
                // nothing from the parsed reply remains in front of it.
                SecureString<std::string>::Reset(reply);
                reply.assign(logout.c_str(), logout.length());
                return 0;
            }
            bannerAccepted = true;
        }
        UserPreferences* preferences = getUserPreferences();
        if (preferences != nullptr)
            preferences->storeAutomaticPreferences();
        return 0;
    }

    // A form follows. A refused form cancels the authentication on the
    // manager's thread, or at once for an application without the event
    // model (no thread would take a queued cancel).
    if (m_pSDIMgr != nullptr && m_pSDIMgr->isAutoRespond()) {
        // An SDI manager in auto-respond mode answers the form itself and nothing is shown to the
        // user.
        sendResponse(prompt, true);
        return 0;
    }
    // An SSO form that this process cannot serve becomes an error prompt. The checks run in order:
    // OS support first, then Start Before Logon, then the CLI client; the first that applies sets
    // the message and error number. If the group list offers more than one choice, SSO data is
    // cleaned up and the user may pick another group. Otherwise the prompt becomes a status
    // message and the authentication is cancelled after the SSO logout.
    if (prompt.getConnectPromptType() == ConnectPrompt_SSO) {
        std::string message;
        int error = 0;
        if (!ssoSupported) {
            message = "Single sign-on authentication is not supported on this operating system version.";
            error = 1009;
        } else if (m_clientIfc.isOperatingMode(OM_START_BEFORE_LOGON)) {
            message = "The requested authentication type is not supported during Start Before Logon.";
            error = 1002;
        } else if (m_clientIfc.isOperatingMode(OM_CLI_CLIENT)) {
            message = "The requested authentication type is not supported in Tivarel CLI.";
            error = 1003;
        }
        if (error != 0) {
            errorNotice(message, false);
            bool cancel = true;
            const PromptEntry* groups = prompt.getPromptEntry(PromptEntry::GroupList);
            if (groups != nullptr && groups->getValueOptions().size() > 1) {
                cleanupSsoData();
                cancel = false;
            } else {
                prompt.setConnectPromptType(ConnectPrompt_StatusMessage);
            }
            // The SSO entry is removed so the shown prompt no longer offers it.
            prompt.removeMatchingPromptEntry(Prompt_SSO);
            prompt.setAuthenticationErrorMessage(message);
            prompt.setAuthenticationError(error);
            prompt.setResponseError(static_cast<UserResponseError>(0));
            m_connectIfcData.setUserPromptDisplayed();
            m_clientIfc.setUserPrompt(prompt);
            if (cancel) {
                handleSsoLogout();
                cancelUserAuth(m_clientIfc.isUsingEventModel());
            }
            return 0;
        }
    }

    // A form with no entries and no error needs no input. Only the default-browser SSO type acts
    // on it: it shows the message, sends a token-only verification and, if the gateway answers
    // that it is waiting, starts the auth poll timer at 3000 under m_stateLock. Any other empty
    // form is dropped, returning 0.
    if (prompt.countPromptEntry() == 0 && !prompt.hasAuthenticationError()) {
        if (prompt.getConnectPromptType() == ConnectPrompt_SSODefaultBrowser) {
            m_clientIfc.notice(prompt.getMessage(), MsgType_Info);
            m_connectIfcData.setVerifyPXDTokenOnly();
            sendResponse(prompt, false);
            if (m_connectIfcData.getResponseType() == ConnectIfcData::RESPONSE_WAITING_FOR_AUTH) {
                CManualLockGuard guard(m_stateLock);
                if (m_pAuthPollTimer != nullptr)
                    m_pAuthPollTimer->StartTimer(3000);
            }
        }
        return 0;
    }

    bool cancel = false;
    const int error = prompt.getAuthenticationError();
    const PromptEntry* groups = prompt.getPromptEntry(PromptEntry::GroupList);
    // More than one group choice lets the user retry with another group, so such a form stays a
    // form instead of a status message.
    const bool groupChoice = groups != nullptr && groups->getValueOptions().size() > 1;
    // Fatal and link-notice errors turn the prompt into a status message and cancel the
    // authentication. A certificate failure updates the prompt for manual SCEP. After an SSO
    // attempt or a sign-on failure, the prompt becomes a status message unless there is a group
    // choice, and an SSO attempt also loses its SSO entry. Any other error leaves the form as it
    // is.
    if (prompt.hasAuthenticationError()) {
        if (error == GatewayAuthError_Fatal || error == GatewayAuthError_LinkNotice) {
            prompt.setConnectPromptType(ConnectPrompt_StatusMessage);
            cancel = true;
        } else if (error == GatewayAuthError_CertAuthFailed) {
            updateConnectPromptForManualSCEP(m_clientIfc.getDefaultHostName(), prompt);
        } else if (isLastConnectType(ConnectPrompt_SSO) || error == GatewayAuthError_SignOnFailed) {
            if (!groupChoice)
                prompt.setConnectPromptType(ConnectPrompt_StatusMessage);
            if (isLastConnectType(ConnectPrompt_SSO))
                prompt.removeMatchingPromptEntry(Prompt_SSO);
        }
    }
    if (prompt.getConnectPromptType() == ConnectPrompt_SSODefaultBrowser)
        prompt.setAutoSubmit(true);
    m_connectIfcData.setUserPromptDisplayed();
    m_clientIfc.setUserPrompt(prompt);
    // Cancelling comes after the prompt is handed to the client, so the error is shown before the
    // authentication ends.
    if (cancel) {
        handleSsoLogout();
        cancelUserAuth(m_clientIfc.isUsingEventModel());
    }
    return 0;
}

// Builds a credentials prompt for the agent's EAP request. It has up to three entries: identity
// input, password and password confirmation, each added only when the agent supplied a name for
// it. A label comes from the message catalog when m_promptLabels knows the agent's name; otherwise
// the name is shown as it is. Saved automatic preferences then fill in the prompt. Always returns
// 0.
long ConnectMgr::setPromptAttributeEap(const std::string& message, const std::string& identityName,
                                       const std::string& passwordName, const std::string& verifyPasswordName,
                                       ConnectPromptInfo& prompt)
{
    prompt.setConnectPromptType(ConnectPrompt_Credentials);
    if (!message.empty())
        prompt.setMessage(message);
    // The members are references, valid here because the arguments and verifyName outlive the loop
    // that reads them.
    struct Field {
        const std::string& agentName;
        const std::string& fieldName;
        PromptType type;
    };
    // Gives fieldName a named, long-lived string to refer to; being static, it is built only once.
    static const std::string verifyName(kVerifyPassword);
    const Field fields[] = {
        {identityName, PromptEntry::Username, Prompt_Input},
        {passwordName, PromptEntry::Password, Prompt_Password},
        {verifyPasswordName, verifyName, Prompt_Password},
    };
    for (const Field& field : fields) {
        if (field.agentName.empty())
            continue;
        std::string label;
        const auto known = m_promptLabels.find(field.agentName);
        if (known != m_promptLabels.end())
            MsgCatalog::getMessage(known->second.c_str(), label);
        else
            label = field.agentName;
        // Each entry starts with an empty value and no options, and the prompt receives the newly
        // allocated entry.
        prompt.addPromptEntry(
            new PromptEntry(field.fieldName, label, field.type, std::string(), std::map<std::string, std::string>()));
    }
    UserPreferences* preferences = getUserPreferences();
    if (preferences != nullptr)
        getAutomaticPreferences(*preferences, prompt);
    return 0;
}

// Checks that the password and its confirmation match. If either entry is absent there is nothing
// to compare, and the input counts as valid. On a mismatch the user is told, the stored
// credentials and both fields are cleared, and the prompt is shown again. For example, "abc"
// against "abd" returns false, and both fields come back empty. False means nothing goes to the
// agent yet.
bool ConnectMgr::userInputValidEap(ConnectPromptInfo& prompt)
{
    PromptEntry* password = prompt.getPromptEntry(PromptEntry::Password);
    PromptEntry* verify = prompt.getPromptEntry(kVerifyPassword);
    if (password == nullptr || verify == nullptr || password->getValue() == verify->getValue())
        return true;
    VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid user input.");
    errorNotice("Passwords do not match.", false);
    m_connectIfcData.clearCredentialsMap();
    password->setValue(std::string());
    verify->setValue(std::string());
    m_clientIfc.setUserPrompt(prompt);
    return false;
}

// Sends the identity and password of a credentials prompt to the agent as the EAP answer. Any
// other prompt type is logged and dropped. A missing entry is sent as an empty string. Failures
// are only logged, since the call returns nothing.
void ConnectMgr::generateResponseIkev2(ConnectPromptInfo& prompt)
{
    if (prompt.getConnectPromptType() != ConnectPrompt_Credentials) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid prompt type [%d] when credentials returned",
                      static_cast<int>(prompt.getConnectPromptType()));
        return;
    }
    const PromptEntry* identityEntry = prompt.getPromptEntry(PromptEntry::Username);
    const PromptEntry* passwordEntry = prompt.getPromptEntry(PromptEntry::Password);
    const SecureString<std::string> identity(identityEntry != nullptr ? identityEntry->getValue() : std::string());
    const SecureString<std::string> password(passwordEntry != nullptr ? passwordEntry->getValue() : std::string());
    const long rc = sendEapCredentialsResponseToAgent(identity, password);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::sendEapCredentialsResponseToAgent", rc);
}

// Answers the agent's pending EAP request held in m_pUserAuthenticationTlv. The answer is built
// from the request, and the request is then deleted before any later step can fail. A second call
// with no new request therefore returns CONNECTMGR_ERROR_NOT_INITIALIZED. The constructor reports
// its failure through rc.
long ConnectMgr::sendEapCredentialsResponseToAgent(const std::string& identity, const std::string& password)
{
    if (m_pUserAuthenticationTlv == nullptr) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "ConnectMgr::sendEapCredentialsResponseToAgent",
                       CONNECTMGR_ERROR_NOT_INITIALIZED, "No Response Info for response");
        return CONNECTMGR_ERROR_NOT_INITIALIZED;
    }
    long rc = 0;
    UserAuthenticationTlv answer(rc, *m_pUserAuthenticationTlv, CDataCrypt::CreateDataCrypt);
    // The request is answered now, whatever happens to the answer.
    delete m_pUserAuthenticationTlv;
    m_pUserAuthenticationTlv = nullptr;
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "UserAuthenticationTlv::UserAuthenticationTlv", rc);
        return rc;
    }
    rc = answer.SetEapCredentialsResponse(identity, password);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "UserAuthenticationTlv::SetEapCredentialsResponse", rc);
        return rc;
    }
    rc = sendUserAuthenticationTlvToAgent(answer);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::sendUserAuthenticationTlvToAgent", rc);
    return rc;
}

// Returns the user's answer to the agent. Under aggregate auth, the request document already in
// m_connectIfcData goes back, and the stored credentials are cleared whatever the result.
// Otherwise, credentials go out only once the password check passes.
void ConnectMgr::sendResponseIkev2(ConnectPromptInfo& prompt)
{
    if (isAggAuthEnabled()) {
        const long rc = sendAggAuthResponseToAgent(m_connectIfcData.m_aggAuthRequest, false, true, false);
        m_connectIfcData.clearCredentialsMap();
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::sendAggAuthResponseToAgent", rc);
        return;
    }
    if (userInputValidEap(prompt))
        generateResponseIkev2(prompt);
}
