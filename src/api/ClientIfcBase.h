// Base of the client API: owns the core (ClientIfcInternal) and the
// "Internal Access" lock, declares the callbacks an application implements
// and forwards every other operation to the core operation of the same name.
//
// Every forwarding operation takes "Internal Access" shared-fail-if-exclusive:
// it never waits. While the core is being destroyed or rebuilt the request is
// refused, logged, and the operation returns its fixed refusal value (false,
// empty, 0 or the value named at the operation). Any thread may call them;
// the lock is re-entrant, so a callback may call further operations.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "ClientType.h"
#include "ConnectPromptType.h"
#include "MessageType.h"
#include "OperatingMode.h"
#include "ProtocolTypes.h"
#include "VPNDisconnectReason.h"
#include "VPNError.h"
#include "VPNState.h"
#include "VpnAgentTypes.h"
#include "VpnSessionTypes.h"
#include "WMHint.h"

class CEventNotificationTlv;
class CIpcMessage;
class CSharedAccessLock;
class CertObj;
class ClientIfcInternal;
class ConnectPromptInfo;
class HostEntry;
class MsgWithArg;
class PreferenceInfo;
class ProxyIfc;
class VPNStats;

class ClientIfcBase {
public:
    // How the last group-list request ended without a list, before any tunnel.
    enum class GroupListEnd {
        None,       // not so, or no group-list request yet
        SignedOn,   // the sign-on asked for nothing: no page, so no list
        OverIpsec,  // the host is reached over IPsec: its pages need a tunnel
    };

    // Builds the lock and the core and initialises the core.
    ClientIfcBase();
    ClientIfcBase(const ClientIfcBase&) = delete;
    ClientIfcBase& operator=(const ClientIfcBase&) = delete;
    // Waits until no other thread is inside an operation, then deletes the core.
    virtual ~ClientIfcBase();

    // ---- Callbacks --------------------------------------------------------
    // Invoked by the event queue while it is drained, on the draining thread
    // and with the queue's lock held.
    virtual void StatsCB(VPNStats& stats) = 0;
    virtual void StateCB(VPNState state, VPNSubState subState, std::string stateText) = 0;
    virtual void BannerCB(const std::string& banner) = 0;
    // Default: logs that the application does not implement it.
    virtual void PreConnectReminderCB(const std::string& reminder);
    virtual void NoticeCB(const std::string& notice, MessageType type, bool sensitive) = 0;
    // Default: ends the process with the code (see ClientIfcInternal::ExitNoticeCB).
    virtual void ExitNoticeCB(const std::string& notice, int code);
    virtual void ServiceReadyCB() = 0;
    // The prompt is owned by the queue and stays valid until the next
    // prompt is delivered or the delivered one is released.
    virtual void UserPromptCB(ConnectPromptInfo& prompt) = 0;
    // Default: logs that the application does not implement it.
    virtual void WMHintCB(WMHint hint, WMHintReason reason);
    // Default: logs that the application does not implement it.
    virtual void deliverWebLaunchHostCB(const std::string& host);
    virtual void CertBlockedCB(const std::string& host) = 0;
    virtual void CertWarningCB(const std::string& host, const std::list<std::string>& reasons,
                               bool importAllowed) = 0;
    // Called by the event queue on the posting thread, with the queue's lock
    // held, when the first event enters an empty queue: an override must only
    // record that events wait and drain them later with ProcessEvents on the
    // application's thread. The default switches the API to the non-event
    // model and drains at once on the calling thread.
    virtual void EventAvailable();
    // An event notification of the agent, called on the IPC thread.
    virtual void EventNotificationInternalCB(const std::shared_ptr<CEventNotificationTlv>& notification) = 0;

    // Rebuilds the core under the exclusive lock.
    void ClientIfcTransmigration();

    // ---- Static texts (no object, no lock) ---------------------------------
    static std::string getNoticeTypeText(MessageType type);
    // Translated display text of a tunnel state; `detail` (for example the
    // gateway host) is substituted into the connected texts when not empty.
    static std::string getStateText(VPNState state, VPNSubState subState, NETENV_STATE environment,
                                    const std::string& detail);
    static std::string getNetCtrlText(NETCTRL_STATE control);
    static std::string getNetTypeText(NETWORK_TYPE type);
    static std::string getNetEnvText(NETENV_STATE environment, bool brief);
    static std::string getQuarantinedStatusText();
    static std::string getNetworkStatusSimpleText(NETENV_STATE environment, NETCTRL_STATE control);

    // ---- Forwarding operations returning nothing ----------------------------
    void detach();
    void setBanner(const std::string& text);
    void setBannerResponse(bool accept);
    void setPreConnectReminder(const std::string& text);
    void setPreConnectReminderResponse();
    void sendSSoLogoutPrompt(ConnectPromptInfo& prompt);
    void setCertBlocked(const std::string& host);
    void setCertWarning(const std::string& host, const std::list<std::string>& reasons, bool importAllowed);
    void setCertBlockedResponse(bool accept);
    void setCertWarningResponse(bool accept, bool import);
    void notice(const std::string& text, MessageType type, bool clearLast = false, bool force = false,
                bool stateMsg = false, bool sensitive = false);
    // The message (not copied) is translated before the call returns.
    void notice(MsgWithArg& message, MessageType type, bool clearLast = false, bool force = false,
                bool stateMsg = false, bool sensitive = false);
    void ExitNotice(const std::string& text, int code);
    void ResetQuarantinedReconnect();
    void setUserPrompt(ConnectPromptInfo& prompt);
    void setWMHint(WMHint hint, WMHintReason reason);
    void UserSubmit();
    // Disconnect with reason 0.
    void disconnect();
    void disconnect(VPNDisconnectReason reason);
    void cancel();
    void startStats();
    void stopStats();
    void resetStats();
    void getStats();
    void setStats(VPNStats& stats);
    void exportStats(const std::string& path);
    // The first state after an attach.
    void initState(VPNState state, VPNState previous, VPNSubState subState);
    void setState(VPNState state, VPNState previous, VPNSubState subState, bool bUpdateStateMsg,
                  bool bOnlyUpdateUI);
    // Queues the last state again for StateCB.
    void getState();
    void setNetworkStates(NETENV_STATE environment, NETCTRL_STATE control, NETWORK_TYPE type,
                          bool browserForRemediation, bool bUpdateState);
    void refreshOperatingModeForCurrentNetStates();
    void deliverActiveHost(const std::string& host, ConnectProtocolType protocol, bool hostIsName);
    void resetConnectPromptPasswordData();
    void startAHS(unsigned int reason, const ProxyIfc& proxy);
    void AHSSelectedHost(unsigned int trigger, const std::vector<std::string>& addresses, long result,
                         const std::string& text);
    void setProxyAuthPrompts(ProxyIfc* proxy, const std::string& text);
    void resetLastDisconnectTime(long when);
    void ProcessEvents();
    void processMinimize();
    void setEnrollClientCert(CertObj* cert);
    void setStandaloneConnection(bool standalone);
    void setDefaultHost(std::string& host);
    void setOperatingMode(OperatingMode bits);
    void unsetOperatingMode(OperatingMode bits);
    void setLastVpnError(VPNError error);
    void insertStateToConnectPrompt(ConnectPromptInfo& prompt);
    void signalDisconnectedToEventNtfctnThread();
    void linuxCertImportWarnUser();
    void linuxCertImportWarnUserResponse(bool accept);
    void activateConnectMgrTunnelInitiationCompletionEvent();
    void setExternalSSOLogoutUrlFromAgent(const std::string& url);

    // ---- Forwarding operations returning bool (refused: false) -------------
    bool attach(ClientType clientType, bool requestFullCapabilities, bool suppressAutoConnect, bool skipProbe);
    bool hasFullCapabilities();
    // Whether the IPC link to the agent is up (a diminished link too).
    bool isAgentConnected();
    bool getUserResponse();
    bool isUserResponseSet();
    bool getCertImportResponse();
    bool connect(std::string host);
    bool connect(std::string host, unsigned int reason);
    // A connect request that only lists the host's groups: it never starts a
    // tunnel. It ends without a list (Disconnected, and
    // getGroupListRequestEnd() tells why) at a sign-on that asks for
    // nothing, or at once for a host reached over IPsec. False when refused,
    // as connect.
    bool connectForGroupList(std::string host);
    // GroupListEnd::None when refused.
    GroupListEnd getGroupListRequestEnd();
    bool isTQBrowserForCPRemediation();
    bool isConnected(bool quiet);
    bool isConnectRequestActive();
    bool isConnectRequestCleanup();
    bool IsAHSCachingRestricted();
    bool isAHSHasRun();
    bool savePreferences();
    bool isEventShutdown();
    bool isUsingEventModel();
    bool isStandaloneConnection();
    bool isVPNServiceReady();
    bool suppressConnectionErrorPopups();
    bool isLastConnectType(ConnectPromptType type);
    bool isOperatingMode(OperatingMode bits);
    bool CanRemediateCaptivePortal();
    bool policyAllowsCaptivePortalRemediation();
    bool requestImportLocalization(std::string locale, const std::vector<unsigned char>& data);
    bool handleIpcMessage(CIpcMessage* message);
    bool isAvailable();
    bool setNewTunnelGroup(const std::string& group);
    bool IsPxdTokenVerified() const;
    bool syncProfileChange(const std::string& profile);

    // ---- Forwarding operations returning values -----------------------------
    std::string getDefaultHostName();
    std::string getMgmtTunnelHostname();
    std::string getCaptivePortalDetectedMsg();
    // Text of the current state.
    std::string getStateText();
    std::string getNetworkStatusText(VPNState state, VPNSubState subState, NETENV_STATE environment,
                                     NETCTRL_STATE control);
    std::string getConnectHost();
    std::list<std::string> getHostNames();
    std::list<HostEntry> getHostEntries();
    std::vector<std::string> getAHSHostList();
    // Refused: 2 (neither user nor management).
    VPN_TUNNEL_SCOPE getVpnTunnelScope();
    // Refused: 0xFFFFFFFF.
    VPNState getCurrentVPNState();
    // Refused: 4 (the disabled bit).
    VPNSubState getCurrentVPNSubState();
    VPNSubState getPreviousVPNSubState();
    // The agent's session state; refused: 9 (undefined).
    STATE getCurrentState();
    // Refused: 1 (no network connectivity).
    NETENV_STATE getCurrentNetEnvState();
    NETENV_STATE getPreviousNetEnvState();
    // Refused: 2 (available).
    NETCTRL_STATE getCurrentNetCtrlState();
    // Refused: 2 (undefined).
    NETWORK_TYPE getCurrentNetType();
    // Refused: 1.
    VPNError getLastVpnError();
    unsigned int getAHSState();
    long getLastDisconnectTime();
    // The caller's own deep copy; refused: an empty set with an empty
    // submit-button name.
    ConnectPromptInfo getConnectPromptInfo();
    // Owned by the core, valid until the next getPreferences or a successful
    // savePreferences; refused: one empty set kept for the whole run.
    PreferenceInfo& getPreferences();

protected:
    // The core, for tests and the rebuild; null during a failed rebuild.
    ClientIfcInternal* getClientIfcInternal() const { return m_core.get(); }
    // The "Internal Access" lock, for tests and the rebuild.
    std::shared_ptr<CSharedAccessLock> getInternalAccessLock() const { return m_internalAccessLock; }

private:
    // Runs call on the core under "Internal Access" (shared, fail if
    // exclusive); a refusal or a missing core is logged under operation and
    // gives refusal.
    template <class Result, class Call>
    Result forward(const char* operation, Result refusal, Call call) const;
    template <class Call>
    void forward(const char* operation, Call call) const;

    std::shared_ptr<CSharedAccessLock> m_internalAccessLock;
    std::unique_ptr<ClientIfcInternal> m_core;
};
