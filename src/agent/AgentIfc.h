// The client API's view of the VPN agent service. Owns the IPC channel
// (ApiIpc) and the thread that runs it, caches the agent's tunnel states and
// the link's flags, and turns what the channel learns into calls on the
// client API (states, notices, exit notices, window hints, statistics,
// operating modes). It also carries the requests the connection manager and
// the API core make of the agent (start parameters, connect-host and
// connection-data exchanges, token decoding, proxy answers) and waits, with a
// time limit, for their answers.
//
// Threads: AgentAttach and AgentDetach run on the application thread; the
// callbacks of the channel run on the IPC thread; the queries may come from
// any thread. m_lock and m_stateLock are never held across a call into the
// client API or the channel. The IPC thread runs execution context 0, which
// one thread drives at a time: a process runs one link's thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "AgentConnectRequestType.h"
#include "CCertificateInfoTlv.h"
#include "CManualLock.h"
#include "CNotifyAgentPreTunnelTlv.h"
#include "ConnectPromptType.h"
#include "MessageType.h"
#include "ProtocolTypes.h"
#include "SecureString.h"
#include "UserAuthMethod.h"
#include "VPNState.h"
#include "VpnAgentTypes.h"
#include "VpnSessionTypes.h"
#include "WMHint.h"

class ApiIpc;
class ApiThread;
class CCEvent;
class CIpcMessage;
class ClientIfcBase;
class ConnectIfcData;
class ConnectPromptInfo;
class MsgWithArg;
class ProxyIfc;
class VPNStats;

// The client API's operating-mode bits (defined with the API core).
enum OperatingMode : uint32_t;

class AgentIfc {
public:
    // Tunnel start parameters that the connection manager fills. Construction
    // leaves every text empty, every number 0 and both records empty. The
    // enciphered proxy bytes belong to the proxy object that produced them.
    struct START_PARAMS {
        std::string profileName;
        ConnectProtocolType vpnType = PROTOCOL_TYPE_UNKNOWN;
        std::string sgUrl;
        std::string primarySGAddr;
        std::string secondarySGAddr;
        std::string invokedByCode;
        std::string ikeIdentity;
        USER_AUTH_METHOD authMethod = static_cast<USER_AUTH_METHOD>(0);
        SecureString<std::string> sgCookie;
        std::string cfgModules;
        std::string cfgServerCertThumbprint;
        std::string proxyString;
        std::string proxyHost;
        std::string proxyPort;
        std::string proxyRealm;
        std::string proxyMessage;
        std::string proxyUser;
        std::string proxyPassword;
        std::string proxyAuthority;
        unsigned short proxyType = 0;
        struct EncryptedBytes {
            const unsigned char* data = nullptr;
            unsigned short length = 0;
        };
        EncryptedBytes encryptedProxyUser;
        EncryptedBytes encryptedProxyPassword;
        EncryptedBytes encryptedProxyAuthority;
        CCertificateInfoTlv certificateInfo;
        CCertificateInfoTlv aggAuthCertificateInfo;
        std::string sgFriendlyHostName;
    };

    // The agent's answer to a connect-host notification.
    struct AGENT_NOTIFY_CONNECT_RESPONSE {
        std::string profileHostAddress;
        bool responseValid = false;
        bool connectContinue = false;
        CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON connectStopReason =
            CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_INVALID;
        std::string primaryHostIPAddress;
        std::string secondaryHostIPAddress;
        std::string proxyString;
        bool hostRequiresProxyWithAlwaysOn = false;
        bool hostMightRequireProxyWithAlwaysOn = false;
        std::string platformVersion;
        std::string deviceType;
        std::string deviceUniqueID;
        std::string deviceGlobalUniqueID;
        std::string deviceName;
        std::map<std::string, bool> macAddresses;
        std::string strapPublicKey;
        std::string strapDHPublicKey;

        AGENT_NOTIFY_CONNECT_RESPONSE() = default;
        AGENT_NOTIFY_CONNECT_RESPONSE(const AGENT_NOTIFY_CONNECT_RESPONSE&) = default;
        AGENT_NOTIFY_CONNECT_RESPONSE& operator=(const AGENT_NOTIFY_CONNECT_RESPONSE&) = default;
        AGENT_NOTIFY_CONNECT_RESPONSE& operator=(AGENT_NOTIFY_CONNECT_RESPONSE&&) = default;
        // Empties every text and the map, clears the flags and the reason.
        void Reset();
    };

    static const std::string ms_GUI;   // "gui"
    static const std::string ms_CLI;   // "cli"
    static const std::string ms_MGMT;  // "mgmt"

    // Bounds of the waits for the agent's answers, in milliseconds.
    static constexpr unsigned int CONNECT_NOTIFY_WAIT_MS = 60000;
    static constexpr unsigned int CONNECT_DATA_WAIT_MS = 60000;
    static constexpr unsigned int SSO_TOKEN_WAIT_MS = 3000;
    // Bound of AgentAttach's wait for the IPC thread's first attach attempt:
    // the service check, the negotiation and the first state, plus margin.
    static constexpr unsigned int ATTACH_WAIT_MS = 150000;

    // clientIfc is not owned and must outlive this object. Creates the
    // channel, its thread object and the token event; failures are logged.
    explicit AgentIfc(ClientIfcBase* clientIfc);
    // Detaches (joins the IPC thread) before the channel is deleted.
    virtual ~AgentIfc();
    AgentIfc(const AgentIfc&) = delete;
    AgentIfc& operator=(const AgentIfc&) = delete;

    // Public state of an agent state; AUTHENTICATING shows as DISCONNECTED,
    // SSOPOLLING, UNDEFINED and unknown values give 0xFFFFFFFF.
    static VPNState convertToVPNState(STATE state);
    // The sub-state itself when it is a single bit from 1 to 512, else 0.
    static VPNSubState convertToVPNSubState(VPNCON_SUBSTATE subState);

    // ---- Attach and detach (application thread) ----
    // Starts the IPC thread and waits (bounded) until its first attach attempt
    // is over. True when attached; on false a user-tunnel client's thread
    // keeps re-attaching in the background. While the thread runs, only
    // reports whether the link is attached.
    bool AgentAttach(bool full, bool management);
    // Ends the IPC thread (closing handshake, at most 5 s) and joins it; a
    // connect-host or connection-data wait in progress ends first
    // (onAgentLinkDown).
    void AgentDetach();
    long createAttachEvent();
    // Signals the attach event when it exists (IPC thread).
    void activateAttachEvent();
    void deleteAttachEvent();
    // The IPC thread was started and is not ending.
    bool IsIpcThreadRunning();

    // ---- Flags (under m_lock unless noted) ----
    void setConnectedToAgent(bool connected);
    bool isConnectedToAgent();
    void setFullAgentConnection(bool full);
    bool isFullAgentConnection();
    void setMgmtAgentConnection(bool management);
    bool isMgmtAgentConnection();
    void setConnectRequestPending(bool pending);
    bool isConnectRequestPending();
    void setTerminateRequestPending(bool pending);
    bool isTerminateRequestPending();
    bool isAgentRequestPending();  // no lock
    void SetConnectionFailure(CONNECT_FAILURE_REASON reason);
    // The last reason the agent reported; reset to 0 when clear is true.
    CONNECT_FAILURE_REASON GetConnectionFailure(bool clear);

    // ---- States (under m_stateLock) ----
    void setCurrentState(STATE state);
    // Moves the current sub-state to the previous one first.
    void setCurrentSubState(VPNCON_SUBSTATE subState);
    STATE getCurrentState();
    VPNCON_SUBSTATE getCurrentSubState();
    VPNCON_SUBSTATE getPreviousSubState();
    void setMgmtTunState(STATE state, VPNCON_SUBSTATE subState);
    STATE getCurrentMgmtTunState();
    VPNCON_SUBSTATE getCurrentMgmtTunSubState();
    // Stores the state and reports it to the application (initial: as the
    // first state after an attach). AUTHENTICATING is stored only.
    void setState(STATE state, VPNCON_SUBSTATE subState, bool initial);
    // False for DISCONNECTING, DISCONNECTED and UNDEFINED.
    bool isTunnelActive();

    // Translated display text of an agent state.
    std::string getStateText(STATE state, VPNCON_SUBSTATE subState, NETENV_STATE netEnv);
    // The same for the current state and the client API's network environment.
    std::string getStateText();

    // ---- Forwarders to the client API ----
    NETENV_STATE getCurrentNetEnvState();
    NETCTRL_STATE getCurrentNetCtrlState();
    NETWORK_TYPE getCurrentNetType();
    bool isTQBrowserForCPRemediation();
    void setNetworkStates(NETENV_STATE netEnv, NETCTRL_STATE netCtrl, NETWORK_TYPE netType,
                          bool captivePortalBrowser, bool refresh);
    bool CanRemediateCaptivePortal();
    bool isOperatingMode(OperatingMode mode);
    void setOperatingMode(OperatingMode mode);
    void unsetOperatingMode(OperatingMode mode);
    bool isLastConnectType(ConnectPromptType type);
    bool isStandaloneConnection();
    bool suppressConnectionErrorPopups();
    void setActiveHost(const std::string& host, ConnectProtocolType protocol, bool friendlyName);
    void exitNotice(std::string message, int exitCode);
    void signalDisconnectedToEventNtfctnThread();
    // 0, or GLOBAL_ERROR_UNEXPECTED when the client API did not handle it.
    long forwardIPCMessage(CIpcMessage* message);
    // Hands a copy to the application while statistics delivery is on.
    void deliverStats(VPNStats& stats);
    void setExternalSSOLogoutUrl(const std::string& url);
    void startAHS(unsigned int reason);

    // ---- Notices ----
    void sendNotice(std::string message, MessageType type, bool clearLast = false);
    void sendNotice(MsgWithArg& message, MessageType type, bool clearLast = false);
    // Reports DISCONNECTED and the text as information; reason 2 (service
    // unavailable) also marks the link not connected.
    void sendFailureNotice(const std::string& message, WMHintReason reason);
    void sendDuplicateNotice();
    void sendOtherAppRegNotice(const std::string& appName, bool principal);
    // True only for user-message type 7.
    bool suppressTerminateErrorPopup(int userMessageType);

    // ---- Statistics and commands ----
    VPNStats getStats();
    void resetStats();
    void exportStats(const std::string& path);
    // Sends the disconnect command when the tunnel is in an active state;
    // true without sending otherwise. A command queued but then dropped with
    // the link, or not written, is reported with an error notice of
    // DISCONNECT_FAILED_NOTICE, the text the caller shows when this is false.
    bool disconnect();
    static constexpr const char* DISCONNECT_FAILED_NOTICE = "VPN disconnect request failed.";

    // ---- Requests of the agent (connection-manager or application thread) ----
    // Builds and queues the start parameters; the cookie and credentials are
    // never logged. 0 or the first failure (nothing sent then).
    long SendStartParams(const START_PARAMS& params);
    // Empties every field but sgFriendlyHostName, wipes the cookie.
    static void ClearStartParams(START_PARAMS& params);
    // Tells the agent the host about to be contacted and waits up to
    // CONNECT_NOTIFY_WAIT_MS for the matching answer (getConnectNotifyResponse).
    // APIIPC_ERROR_IPC_TERMINATED at once when the link is down, or as soon
    // as it goes or the link is detached during the wait.
    long notifyAgentOfConnectHost(const std::string& host, const std::string& profileName,
                                  const std::string& hostProtocol, bool determineProxy);
    // A copy of the last matching connect-host answer.
    AGENT_NOTIFY_CONNECT_RESPONSE getConnectNotifyResponse();
    // Sends the held connection data and waits up to CONNECT_DATA_WAIT_MS
    // for the agent's copy; one request at a time across all instances.
    // APIIPC_ERROR_IPC_TERMINATED at once when the link is down, or as soon
    // as it goes or the link is detached during the wait.
    long sendAgentConnectIfcRequest(AgentConnectRequestType type);
    // Replaces the held connection data with a copy.
    void setConnectIfcData(ConnectIfcData& data);
    // The held connection data (null when none); for the IPC thread.
    ConnectIfcData* getConnectIfcData();
    // Asks the agent to decode a single-sign-on token; waits up to
    // SSO_TOKEN_WAIT_MS. Only the answer to this very request is taken.
    long decodeSSOToken(const std::string& encoded, std::string& decoded);
    // Stamps the tunnel scope and queues the notification (not taken over).
    long sendPreTunnelNotification(CNotifyAgentPreTunnelTlv& tlv);
    // Queues a copy of the message.
    long SendIpcMessageToAgent(CIpcMessage& message);
    // Replaces the held proxy object with a copy (null deletes it).
    void setProxy(ProxyIfc* proxy);
    // The held proxy object, null when none; for the IPC thread.
    ProxyIfc* getProxy();
    // Posts the prompt when the service is ready (true); otherwise keeps it
    // pending for the IPC loop (false).
    bool sendProxyPrompts(ConnectPromptInfo& prompt);
    // For a proxy prompt: takes the user's answers and answers the agent.
    void sendResponse(ConnectPromptInfo& prompt);
    bool saveGlobalPreferences();
    void requestConnect();
    void setHostSelection(const std::string& host);

    // ---- Answer handlers (IPC thread) ----
    void activateAgentConnectNotifyResponseEvent(CNotifyAgentPreTunnelTlv& tlv);
    // The link to the agent went (IPC thread) or is being detached: ends a
    // connect-host or connection-data wait in progress, which then fails.
    void onAgentLinkDown();
    void activateAgentConnectResponseEvent();
    // The channel wrote message under requestId; noted when it is the token
    // request now awaited.
    void onSSOTokenRequestWritten(const CIpcMessage* message, unsigned int requestId);
    // The agent's answer to a token request, with the request id it answers:
    // taken only when it answers the token request now awaited.
    void onSSOTokenDecoded(std::string token, unsigned int requestId);

    // ---- Helpers ----
    long buildAgentConnectNotifyRequestTLV(const std::string& host, const std::string& profileName,
                                           const std::string& hostProtocol, bool determineProxy,
                                           CNotifyAgentPreTunnelTlv*& out);
    long processAgentConnectNotifyResponseTLV(const CNotifyAgentPreTunnelTlv& tlv,
                                              AGENT_NOTIFY_CONNECT_RESPONSE& response);
    long isNotifyAgentResponseMatchingRequest(const std::string& host, bool& match);
    void setAgentConnectNotifyResponsePending(bool pending);

    // The channel; null when its construction failed.
    ApiIpc* getApiIpc() { return m_apiIpc; }

    // Statistics delivery (set at construction): while it is off, deliverStats
    // drops the reports. Called by the API core's startStats and stopStats.
    void setStatsDelivery(bool deliver)
    {
        CManualLockGuard guard(m_lock);
        m_statsDelivery = deliver;
    }

private:
    bool isApiReady() const;
    // No link to the agent, or it is being detached. Under m_lock, after the
    // caller marked its wait pending (see onAgentLinkDown).
    bool isLinkDownLocked() const;

    ClientIfcBase* m_clientIfc;
    bool m_connectedToAgent;
    bool m_fullAgentConnection;
    bool m_mgmtAgentConnection;
    bool m_isGuiClient;
    bool m_agentRequestPending;
    bool m_statsDelivery;
    bool m_connectRequestPending;
    bool m_terminateRequestPending;
    ApiIpc* m_apiIpc;
    ApiThread* m_ipcThread;
    ConnectIfcData* m_connectIfcData;
    CCEvent* m_agentConnectResponseEvent;
    bool m_agentConnectResponsePending;
    bool m_agentConnectLinkLost;  // the link went during the pending wait
    CNotifyAgentPreTunnelTlv* m_connectNotifyRequest;
    CCEvent* m_connectNotifyResponseEvent;
    AGENT_NOTIFY_CONNECT_RESPONSE m_connectNotifyResponse;
    bool m_connectNotifyResponsePending;
    bool m_connectNotifyLinkLost;  // the link went during the pending wait
    CCEvent* m_attachEvent;
    CCEvent* m_ssoTokenEvent;
    std::string m_decodedSSOToken;
    // The token request now awaited (identity only, owned by the queue) and
    // its request id once written (0 before).
    const CIpcMessage* m_ssoTokenRequestMessage;
    unsigned int m_ssoTokenRequestId;
    // StartThread succeeded and the thread has not been joined yet.
    bool m_ipcThreadStarted;
    ProxyIfc* m_proxy;
    CManualLock m_stateLock;
    CManualLock m_lock;
    STATE m_currentState;
    VPNCON_SUBSTATE m_currentSubState;
    VPNCON_SUBSTATE m_previousSubState;
    STATE m_mgmtTunState;
    VPNCON_SUBSTATE m_mgmtTunSubState;
    CONNECT_FAILURE_REASON m_connectionFailure;

    static CManualLock sm_SendAgentConnectLock;
};
