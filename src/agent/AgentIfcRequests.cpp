// AgentIfc's other requests of the agent: the tunnel start parameters, the
// connection-data exchange, the single sign-on token decoding, and the
// pre-tunnel notices, proxy answers, preference updates and host selection.
#include "AgentIfc.h"

#include <unistd.h>

#include "AgentIfcPrivate.h"
#include "ApiIpc.h"
#include "CCEvent.h"
#include "CIpcMessage.h"
#include "CStartParameters.h"
#include "ClientIfcBase.h"
#include "ConnectIfcData.h"
#include "ConnectPromptInfo.h"
#include "IIpcResponseCB.h"
#include "OperatingMode.h"
#include "ProxyIfc.h"
#include "ReturnCodes.h"
#include "UITranslator.h"
#include "VerboseLog.h"

using namespace AgentIfcPrivate;

// ---------------------------------------------------------------- start parameters

long AgentIfc::SendStartParams(const START_PARAMS& params)
{
    // Each setter below that fails ends the call with that setter's own code, so a partial message
    // is never sent. Strings are set only when non-empty, except the gateway URL, the addresses,
    // the cookie, the invocation code, the PID, the desktop name and the friendly host name, which
    // are always set.
    if (m_apiIpc == nullptr) {
        LOG_FAILED("AgentIfc::SendStartParams", GLOBAL_ERROR_NULL_POINTER);
        return GLOBAL_ERROR_NULL_POINTER;
    }
    long rc = 0;
    // The constructor reports failure through rc rather than by throwing, so rc must be checked
    // before the message is used.
    CStartParameters message(rc, kMainResponseCallback);
    if (rc != 0) {
        LOG_FAILED("CStartParameters::CStartParameters", rc);
        return rc;
    }
    // Only the setter's name is logged: the values include the session
    // cookie and the proxy credentials.
#define SET_OR_RETURN(call, name)                     \
    do {                                              \
        const uint32_t setRc_ = (call);               \
        if (setRc_ != 0) {                            \
            LOG_FAILED(name, setRc_);                 \
            return static_cast<long>(setRc_);         \
        }                                             \
    } while (0)

    // The profile name and VPN type are set on every call; the optional fields that follow are
    // skipped when empty, so the agent sees them as absent rather than as empty.
    SET_OR_RETURN(message.SetProfileName(params.profileName), "CStartParameters::SetProfileName");
    SET_OR_RETURN(message.SetVpnType(params.vpnType), "CStartParameters::SetVpnType");
    if (!params.cfgModules.empty())
        SET_OR_RETURN(message.SetCfgModules(params.cfgModules.c_str()), "CStartParameters::SetCfgModules");
    if (!params.cfgServerCertThumbprint.empty())
        SET_OR_RETURN(message.SetCfgServerCertTp(params.cfgServerCertThumbprint.c_str()),
                      "CStartParameters::SetCfgServerCertTp");
    if (!params.proxyString.empty())
        SET_OR_RETURN(message.SetProxyString(params.proxyString), "CStartParameters::SetProxyString");
    if (!params.proxyHost.empty())
        SET_OR_RETURN(message.SetProxyHost(params.proxyHost), "CStartParameters::SetProxyHost");
    if (!params.proxyPort.empty())
        SET_OR_RETURN(message.SetProxyPort(params.proxyPort), "CStartParameters::SetProxyPort");
    if (!params.proxyRealm.empty())
        SET_OR_RETURN(message.SetProxyRealm(params.proxyRealm), "CStartParameters::SetProxyRealm");
    SET_OR_RETURN(message.SetProxyType(params.proxyType), "CStartParameters::SetProxyType");
    if (!params.proxyMessage.empty())
        SET_OR_RETURN(message.SetProxyMessage(params.proxyMessage), "CStartParameters::SetProxyMessage");
    // For each proxy credential, the encrypted form wins: when it has any bytes, the plain text
    // field is not sent at all, even if it is also filled in.
    if (params.encryptedProxyUser.length != 0)
        SET_OR_RETURN(message.SetProxyEnUser(params.encryptedProxyUser.length, params.encryptedProxyUser.data),
                      "CStartParameters::SetProxyEnUser");
    else if (!params.proxyUser.empty())
        SET_OR_RETURN(message.SetProxyUser(params.proxyUser), "CStartParameters::SetProxyUser");
    if (params.encryptedProxyPassword.length != 0)
        SET_OR_RETURN(
            message.SetProxyEnPswd(params.encryptedProxyPassword.length, params.encryptedProxyPassword.data),
            "CStartParameters::SetProxyEnPswd");
    else if (!params.proxyPassword.empty())
        SET_OR_RETURN(message.SetProxyPswd(params.proxyPassword), "CStartParameters::SetProxyPswd");
    if (params.encryptedProxyAuthority.length != 0)
        SET_OR_RETURN(
            message.SetProxyEnAuthority(params.encryptedProxyAuthority.length, params.encryptedProxyAuthority.data),
            "CStartParameters::SetProxyEnAuthority");
    else if (!params.proxyAuthority.empty())
        SET_OR_RETURN(message.SetProxyAuthority(params.proxyAuthority), "CStartParameters::SetProxyAuthority");
    // The IKE identity and the authentication method travel only for IPsec; for any other VPN type
    // they are left out, whatever params holds.
    if (params.vpnType == PROTOCOL_TYPE_IPSEC) {
        if (!params.ikeIdentity.empty())
            SET_OR_RETURN(message.SetIkeIdentity(params.ikeIdentity), "CStartParameters::SetIkeIdentity");
        SET_OR_RETURN(message.SetAuthMethod(params.authMethod), "CStartParameters::SetAuthMethod");
    }
    SET_OR_RETURN(message.SetSGURL(params.sgUrl.c_str()), "CStartParameters::SetSGURL");
    SET_OR_RETURN(message.SetPrimarySGIPAddr(params.primarySGAddr.c_str()), "CStartParameters::SetPrimarySGIPAddr");
    SET_OR_RETURN(message.SetSecondarySGIPAddr(params.secondarySGAddr.c_str()),
                  "CStartParameters::SetSecondarySGIPAddr");
    SET_OR_RETURN(message.SetSGCookie(params.sgCookie.c_str()), "CStartParameters::SetSGCookie");
    SET_OR_RETURN(message.SetInvokedByCode(params.invokedByCode), "CStartParameters::SetInvokedByCode");
    // The PID of this process goes to the agent as the initiator.
    SET_OR_RETURN(message.SetInitiatorPID(getpid()), "CStartParameters::SetInitiatorPID");
    SET_OR_RETURN(message.SetGUIDesktop("DISPLAY"), "CStartParameters::SetGUIDesktop");
    // CERTIFICATEINFO_ERROR_NO_DATA is tolerated here and for the aggregate-auth certificate
    // below, so a connection without client certificate data still sends; any other nonzero code
    // aborts.
    uint32_t certRc = message.SetCertificateInfo(params.certificateInfo);
    if (certRc != 0 && certRc != CERTIFICATEINFO_ERROR_NO_DATA) {
        LOG_FAILED("CStartParameters::SetCertificateInfo", certRc);
        return static_cast<long>(certRc);
    }
    certRc = message.SetAggAuthCertificateInfo(params.aggAuthCertificateInfo);
    if (certRc != 0 && certRc != CERTIFICATEINFO_ERROR_NO_DATA) {
        LOG_FAILED("CStartParameters::SetAggAuthCertificateInfo", certRc);
        return static_cast<long>(certRc);
    }
    SET_OR_RETURN(message.SetSGFriendlyHostName(params.sgFriendlyHostName),
                  "CStartParameters::SetSGFriendlyHostName");
#undef SET_OR_RETURN

    // sm_SendAgentConnectLock is the lock that sendAgentConnectIfcRequest holds for its whole
    // exchange, including the wait. Start parameters therefore go out only when no connection-data
    // exchange is in progress.
    CManualLockGuard guard(sm_SendAgentConnectLock);
    if (!m_apiIpc->sendStartParams(message)) {
        LOG_FAILED_MSG("ApiIpc::sendStartParams", GLOBAL_ERROR_UNEXPECTED, "Failed to send start parameters.");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

// Returns params to an empty state for reuse. The cookie and the proxy user, password and
// authority are wiped rather than merely cleared, the encrypted blobs are replaced with
// default-constructed ones, and the two certificate infos are cleared in place.
void AgentIfc::ClearStartParams(START_PARAMS& params)
{
    params.profileName.clear();
    params.vpnType = PROTOCOL_TYPE_UNKNOWN;
    params.sgUrl.clear();
    params.primarySGAddr.clear();
    params.secondarySGAddr.clear();
    params.invokedByCode.clear();
    params.ikeIdentity.clear();
    params.authMethod = static_cast<USER_AUTH_METHOD>(0);
    SecureString<std::string>::Reset(params.sgCookie);
    params.cfgModules.clear();
    params.cfgServerCertThumbprint.clear();
    params.proxyString.clear();
    params.proxyHost.clear();
    params.proxyPort.clear();
    params.proxyRealm.clear();
    params.proxyMessage.clear();
    wipeAgentText(params.proxyUser);
    wipeAgentText(params.proxyPassword);
    wipeAgentText(params.proxyAuthority);
    params.proxyType = 0;
    params.encryptedProxyUser = START_PARAMS::EncryptedBytes();
    params.encryptedProxyPassword = START_PARAMS::EncryptedBytes();
    params.encryptedProxyAuthority = START_PARAMS::EncryptedBytes();
    params.certificateInfo.Clear();
    params.aggAuthCertificateInfo.Clear();
}

// ---------------------------------------------------------------- connection data

void AgentIfc::setConnectIfcData(ConnectIfcData& data)
{
    // The copy is allocated before m_lock is taken. Only the swap and the delete of the previous
    // copy happen under the lock. The caller's object is never kept.
    ConnectIfcData* copy = new ConnectIfcData(data);
    CManualLockGuard guard(m_lock);
    delete m_connectIfcData;
    m_connectIfcData = copy;
}

// Returns AgentIfc's own copy. The next setConnectIfcData deletes it, and the lock covers only the
// read of the pointer.
ConnectIfcData* AgentIfc::getConnectIfcData()
{
    CManualLockGuard guard(m_lock);
    return m_connectIfcData;
}

// The first check runs before the exchange lock is taken, so a second caller fails at once instead
// of blocking for up to CONNECT_DATA_WAIT_MS behind a request that is already waiting.
long AgentIfc::sendAgentConnectIfcRequest(AgentConnectRequestType type)
{
    {
        CManualLockGuard guard(m_lock);
        if (m_agentConnectResponsePending) {
            LOG_FAILED_MSG("AgentIfc::sendAgentConnectIfcRequest", GLOBAL_ERROR_UNEXPECTED,
                           "A connection data request is already waiting for the agent.");
            return GLOBAL_ERROR_UNEXPECTED;
        }
    }
    // Held until return, across the send and the wait, so exchanges never overlap and
    // SendStartParams waits for them.
    CManualLockGuard exchange(sm_SendAgentConnectLock);
    CCEvent* event;
    {
        CManualLockGuard guard(m_lock);
        // Checked again because another caller may have finished or started an exchange between
        // the first check and getting the exchange lock.
        if (m_agentConnectResponsePending) {
            LOG_FAILED_MSG("AgentIfc::sendAgentConnectIfcRequest", GLOBAL_ERROR_UNEXPECTED,
                           "A connection data request is already waiting for the agent.");
            return GLOBAL_ERROR_UNEXPECTED;
        }
        if (m_connectIfcData == nullptr || m_apiIpc == nullptr) {
            LOG_FAILED("AgentIfc::sendAgentConnectIfcRequest", GLOBAL_ERROR_NULL_POINTER);
            return GLOBAL_ERROR_NULL_POINTER;
        }
        // The event is created on first use and then reused. If creation fails it is deleted and
        // the pointer reset, so the next call tries again.
        if (m_agentConnectResponseEvent == nullptr) {
            long rc = 0;
            m_agentConnectResponseEvent = new CCEvent(rc, 0, CCEvent::EVENT_HANDLE_READ, "Connect data event");
            if (rc != 0) {
                LOG_FAILED("CCEvent", rc);
                delete m_agentConnectResponseEvent;
                m_agentConnectResponseEvent = nullptr;
                return rc;
            }
        }
        event = m_agentConnectResponseEvent;
        // Reset so a signal left over from an earlier answer cannot release this wait early.
        event->ResetEvent();
        // Pending before the link is looked at, as for the connect-host
        // notification: a link that goes from here on ends the wait
        // (onAgentLinkDown), one already down is seen now.
        m_agentConnectResponsePending = true;
        m_agentConnectLinkLost = false;
        if (isLinkDownLocked()) {
            // Pending is dropped again, so activateAgentConnectResponseEvent treats any later
            // answer as unexpected.
            m_agentConnectResponsePending = false;
            LOG_FAILED_MSG("AgentIfc::sendAgentConnectIfcRequest", APIIPC_ERROR_IPC_TERMINATED,
                           "No link to the agent for the connection data request.");
            return APIIPC_ERROR_IPC_TERMINATED;
        }
    }
    // Sent without m_lock held, because the answer path takes m_lock before signalling the event.
    m_apiIpc->processAgentConnectIfcRequest(type);
    // A nonzero result from the wait (timeout or failure) is logged as a warning and returned as
    // is.
    const long rc = static_cast<long>(event->WaitEvent(CONNECT_DATA_WAIT_MS));
    if (rc != 0)
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_WARNING, "CCEvent::WaitEvent", static_cast<unsigned int>(rc),
                       "Waiting for Agent timed out!");
    CManualLockGuard guard(m_lock);
    // Cleared on every path after the wait, so the next request can start and a late answer is
    // reported as unexpected IPC.
    m_agentConnectResponsePending = false;
    const bool linkLost = m_agentConnectLinkLost;
    m_agentConnectLinkLost = false;
    // The event was signalled, but the link-lost flag shows the wake came from the link going
    // down, not from an answer, so the call fails as terminated.
    if (rc == 0 && linkLost) {
        LOG_FAILED_MSG("AgentIfc::sendAgentConnectIfcRequest", APIIPC_ERROR_IPC_TERMINATED,
                       "The link to the agent went while waiting for the connection data answer.");
        return APIIPC_ERROR_IPC_TERMINATED;
    }
    return rc;
}

// Called for the agent's answer. It signals only while a request is pending; otherwise it logs a
// warning and drops the answer. The event pointer is read under m_lock, and SetEvent runs after
// the lock is released.
void AgentIfc::activateAgentConnectResponseEvent()
{
    CCEvent* event = nullptr;
    {
        CManualLockGuard guard(m_lock);
        if (m_agentConnectResponsePending)
            event = m_agentConnectResponseEvent;
    }
    if (event == nullptr) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_WARNING, "AgentIfc::activateAgentConnectResponseEvent",
                       GLOBAL_ERROR_UNEXPECTED, "Unexpected IPC from Agent");
        return;
    }
    if (event->SetEvent(false) != 0)
        LOG_FAILED("CCEvent::SetEvent", EVENT_ERROR_SET_FAILED);
}

// ---------------------------------------------------------------- single sign-on token

long AgentIfc::decodeSSOToken(const std::string& encoded, std::string& decoded)
{
    // Cleared first, so every failure path leaves the caller with an empty string.
    decoded.clear();
    if (m_apiIpc == nullptr) {
        LOG_FAILED("AgentIfc::decodeSSOToken", GLOBAL_ERROR_NULL_POINTER);
        return GLOBAL_ERROR_NULL_POINTER;
    }
    long rc = 0;
    CNotifyAgentPreTunnelTlv request(rc, IPC_MESSAGE_ID_NAPT_EXTERNAL_SSO_TOKEN, kMainResponseCallback);
    if (rc != 0) {
        LOG_FAILED("CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv", rc);
        return rc;
    }
    if ((rc = request.SetEncodedSSOToken(encoded)) != 0) {
        LOG_FAILED("CNotifyAgentPreTunnelTlv::SetEncodedSSOToken", rc);
        return rc;
    }
    if ((rc = request.SetVpnTunnelScope(m_clientIfc->getVpnTunnelScope())) != 0) {
        LOG_FAILED("CNotifyAgentPreTunnelTlv::SetVpnTunnelScope", rc);
        return rc;
    }
    CIpcMessage* message = nullptr;
    // From here on, this function destroys the message itself on each of its own early failures.
    if ((rc = request.getIpcMessage(message)) != 0) {
        LOG_FAILED("CNotifyAgentPreTunnelTlv::getIpcMessage", rc);
        return rc;
    }
    CCEvent* event;
    {
        CManualLockGuard guard(m_stateLock);
        // This method never creates the event; it must already exist, or the request is abandoned.
        if (m_ssoTokenEvent == nullptr) {
            LOG_FAILED_MSG("AgentIfc::decodeSSOToken", GLOBAL_ERROR_NULL_POINTER, "Unexpected null decode event");
            message->destroyIpcMessage();
            return GLOBAL_ERROR_NULL_POINTER;
        }
        event = m_ssoTokenEvent;
        // Only the answer to this request, recognised by the request id it
        // is written under, releases the wait below.
        event->ResetEvent();
        // Any leftover token is wiped. Storing the message pointer lets onSSOTokenRequestWritten
        // recognise the write and record its id; while the id is 0, onSSOTokenDecoded ignores
        // every answer.
        wipeAgentText(m_decodedSSOToken);
        m_ssoTokenRequestMessage = message;
        m_ssoTokenRequestId = 0;
    }
    VLM_LOG_VERBOSE_OF(kVpnApiComponent, 2, "CNotifyAgentPreTunnelTlv request message ID '%s'", "NAPT_EXTERNAL_SSO_TOKEN");
    bool owned = false;
    // The message is destroyed here only when the send fails and the IPC layer did not take
    // ownership. The stored pointer is cleared first, so the write callback can no longer match
    // it.
    if (!m_apiIpc->sendIpcMessage(message, &owned) && !owned) {
        LOG_FAILED_MSG("ApiIpc::sendIpcMessage", GLOBAL_ERROR_UNEXPECTED,
                       "ApiIpc::sendIpcMessage failed, unable to send pretunnel notification");
        {
            CManualLockGuard guard(m_stateLock);
            m_ssoTokenRequestMessage = nullptr;
        }
        message->destroyIpcMessage();
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // Waits up to SSO_TOKEN_WAIT_MS without m_stateLock held, since onSSOTokenDecoded needs that
    // lock to store the token and signal.
    rc = static_cast<long>(event->WaitEvent(SSO_TOKEN_WAIT_MS));
    {
        CManualLockGuard guard(m_stateLock);
        // Forgetting the message and id makes any answer that arrives after this point mismatch
        // and get wiped. The member copy of the token is wiped whether or not it was taken.
        m_ssoTokenRequestMessage = nullptr;
        m_ssoTokenRequestId = 0;
        if (rc == 0)
            decoded = m_decodedSSOToken;
        wipeAgentText(m_decodedSSOToken);
    }
    if (rc != 0) {
        LOG_FAILED("CCEvent::WaitEvent", rc);
        return rc;
    }
    // A signalled wait that produced an empty token still counts as failure.
    if (decoded.empty()) {
        LOG_FAILED_MSG("AgentIfc::decodeSSOToken", GLOBAL_ERROR_UNEXPECTED, "Unexpected empty token");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    VLM_LOG_VERBOSE_OF(kVpnApiComponent, 2, "token decoded");
    return 0;
}

// Records the IPC request id only for the message decodeSSOToken is waiting on. Writes of any
// other message, or a null one, are ignored.
void AgentIfc::onSSOTokenRequestWritten(const CIpcMessage* message, unsigned int requestId)
{
    CManualLockGuard guard(m_stateLock);
    if (message != nullptr && message == m_ssoTokenRequestMessage)
        m_ssoTokenRequestId = requestId;
}

// The token arrives by value, and that copy is wiped on every path, including the ignored ones.
void AgentIfc::onSSOTokenDecoded(std::string token, unsigned int requestId)
{
    VLM_LOG_VERBOSE_OF(kVpnApiComponent, 2, "onSSOTokenDecoded entry");
    CManualLockGuard guard(m_stateLock);
    if (m_ssoTokenEvent == nullptr) {
        LOG_FAILED_MSG("AgentIfc::onSSOTokenDecoded", GLOBAL_ERROR_NULL_POINTER, "Unexpected null decode event");
        wipeAgentText(token);
        return;
    }
    // Answers are accepted only while a request is outstanding, after its id has been recorded,
    // and only for that id. For example, an answer for id 5 while id 6 is awaited is dropped.
    if (m_ssoTokenRequestMessage == nullptr || m_ssoTokenRequestId == 0 || requestId != m_ssoTokenRequestId) {
        LOG_WARNING_TEXT("Ignoring a decoded token that does not answer the token request now awaited.");
        wipeAgentText(token);
        return;
    }
    m_decodedSSOToken = token;
    wipeAgentText(token);
    // Signalled while m_stateLock is still held; the waiter in decodeSSOToken then takes the lock
    // to read m_decodedSSOToken.
    if (m_ssoTokenEvent->SetEvent(false) != 0)
        LOG_FAILED("CCEvent::SetEvent", EVENT_ERROR_SET_FAILED);
}

// ---------------------------------------------------------------- other requests

long AgentIfc::sendPreTunnelNotification(CNotifyAgentPreTunnelTlv& tlv)
{
    // The caller's TLV is changed in place: the current tunnel scope from the client API is
    // written into it before it is sent.
    if (m_apiIpc == nullptr) {
        LOG_FAILED("AgentIfc::sendPreTunnelNotification", GLOBAL_ERROR_NULL_POINTER);
        return GLOBAL_ERROR_NULL_POINTER;
    }
    const VPN_TUNNEL_SCOPE scope = m_clientIfc->getVpnTunnelScope();
    long rc = tlv.SetVpnTunnelScope(scope);
    if (rc != 0) {
        LOG_FAILED("CNotifyAgentPreTunnelTlv::SetVpnTunnelScope", rc);
        return rc;
    }
    rc = m_apiIpc->sendPreTunnelNotification(tlv);
    if (rc != 0)
        LOG_FAILED("ApiIpc::sendPreTunnelNotification", rc);
    return rc;
}

// Unlike the other senders, a missing IPC object is reported only through the return code, with no
// log entry.
long AgentIfc::SendIpcMessageToAgent(CIpcMessage& message)
{
    if (m_apiIpc == nullptr)
        return GLOBAL_ERROR_NULL_POINTER;
    return m_apiIpc->SendIpcMessageToAgent(message);
}

// Stores a copy of *proxy, or clears the stored proxy when proxy is null. The copy is made outside
// the lock; the old one is deleted under it.
void AgentIfc::setProxy(ProxyIfc* proxy)
{
    ProxyIfc* copy = proxy != nullptr ? new ProxyIfc(*proxy) : nullptr;
    CManualLockGuard guard(m_lock);
    delete m_proxy;
    m_proxy = copy;
}

// Returns the stored copy, which the next setProxy deletes.
ProxyIfc* AgentIfc::getProxy()
{
    CManualLockGuard guard(m_lock);
    return m_proxy;
}

// When the VPN service is ready, the prompt goes to the client and the pending flag is cleared.
// Otherwise the flag records that a request is waiting, and false is returned.
bool AgentIfc::sendProxyPrompts(ConnectPromptInfo& prompt)
{
    if (m_clientIfc->isVPNServiceReady()) {
        m_agentRequestPending = false;
        m_clientIfc->setUserPrompt(prompt);
        return true;
    }
    m_agentRequestPending = true;
    return false;
}

// Acts only on proxy prompts. The answers are copied into the stored proxy under m_lock, proxy
// authentication is then started outside the lock, and only after that is the stored proxy
// discarded.
void AgentIfc::sendResponse(ConnectPromptInfo& prompt)
{
    if (prompt.getConnectPromptType() != ConnectPrompt_Proxy)
        return;
    {
        CManualLockGuard guard(m_lock);
        if (m_proxy != nullptr)
            m_proxy->transferFromConnectPromptInfo(prompt);
    }
    if (m_apiIpc != nullptr)
        m_apiIpc->processProxyAuth();
    setProxy(nullptr);
}

bool AgentIfc::saveGlobalPreferences()
{
    // Returns false both when there is no IPC object and when the request fails; either way the
    // user is shown a translated error notice.
    const bool sent = m_apiIpc != nullptr && m_apiIpc->requestPreferenceUpdate();
    if (!sent) {
        LOG_ERROR_TEXT("Error requesting the agent to update global preferences.");
        m_clientIfc->notice(UITranslator::Translate(UITranslator::ErrorSavingPreferences), static_cast<MessageType>(0),
                            false, false, false, false);
    }
    return sent;
}

void AgentIfc::requestConnect()
{
    // Marked pending first, so the request is remembered when the checks below return early. It is
    // cleared only after a connect attempt from the disconnected state; in any other state it
    // stays set.
    setConnectRequestPending(true);
    if (!m_clientIfc->isVPNServiceReady()) {
        LOG_INFO_TEXT("The agent requested a connection but service isn't ready.");
        return;
    }
    // The connect is deferred while automatic server selection mode is on, AHS has not run and AHS
    // caching is not restricted.
    if (m_clientIfc->isOperatingMode(OM_AUTOMATIC_SERVER_SELECTION) && !m_clientIfc->isAHSHasRun() &&
        !m_clientIfc->IsAHSCachingRestricted()) {
        LOG_INFO_TEXT("The agent requested a connection but OGS is running.");
        return;
    }
    if (getCurrentState() == STATE_DISCONNECTED) {
        const std::string host = m_clientIfc->getDefaultHostName();
        const bool connected = m_clientIfc->connect(host);
        setConnectRequestPending(false);
        if (!connected)
            LOG_FAILED("ClientIfc::connect", GLOBAL_ERROR_UNEXPECTED);
    }
}

// Does nothing when there is no IPC object.
void AgentIfc::setHostSelection(const std::string& host)
{
    if (m_apiIpc != nullptr)
        m_apiIpc->setHostSelection(host);
}
