// The core of the client API. ClientIfcBase creates one, calls Init() once
// and forwards every call to it; the core reports back through the owner's
// operations and callbacks. It owns the event queue, the agent link, the
// connection manager, the enrolment link and its prompt set, and holds one
// acquisition of each process-wide singleton it uses.
//
// Lock order: the owner's "Internal Access" lock, then the connect lock
// (held for the whole of connect, which posts under it), then the
// network-state, data, prompt, operating-mode, selection, standalone and
// enrolment locks (the operating-mode, selection and standalone locks
// innermost: nothing else is taken while one of them is held), then the
// event queue's locks. Answers given inside callbacks take the data lock
// under the queue's lock, so nothing posts while holding the data lock (nor
// the prompt lock); the connection manager asks for answers (the data lock)
// under its own lock, so nothing calls into it while holding the data lock.
// EventAvailable() and ProcessEvents() take none of the core's locks: the
// queue calls EventAvailable() with its own lock held.
#pragma once

#include <atomic>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CInstanceSmartPtr.h"
#include "CManualLock.h"
#include "ClientIfcBase.h"
#include "ClientType.h"
#include "ConnectPromptType.h"
#include "IPreferenceUpdateCB.h"
#include "MessageType.h"
#include "OperatingMode.h"
#include "PreferenceMgr.h"
#include "ProtocolTypes.h"
#include "VPNDisconnectReason.h"
#include "VPNError.h"
#include "VPNState.h"
#include "VpnAgentTypes.h"
#include "VpnSessionTypes.h"
#include "WMHint.h"

class AgentIfc;
class ApiThread;
class CAppLog;
class CExecutionContext;
class CIpcMessage;
class CScriptingMgr;
class CStoragePath;
class CUserNoticeData;
class CertObj;
class ClientIfcBase;
class ConnectMgr;
class ConnectPromptInfo;
class EventMgr;
class HostEntry;
class MsgWithArg;
class PreferenceInfo;
class ProfileMgr;
class ProxyIfc;
class SCEPIfc;
class UserPreferences;
class VPNStats;
class XmlLocalTQPolMgr;

class ClientIfcInternal : public IPreferenceUpdateCB {
public:
    // ---- Construction, initialisation, destruction -----------------------

    // Cannot fail; acquires the preference store when one exists.
    explicit ClientIfcInternal(ClientIfcBase* owner);
    // One-time start-up; every failure is logged and leaves its member null.
    void Init();
    // Detaches, then releases everything the core owns or acquired.
    ~ClientIfcInternal() override;

    ClientIfcInternal(const ClientIfcInternal&) = delete;
    ClientIfcInternal& operator=(const ClientIfcInternal&) = delete;

    // Operating mode; each takes the operating-mode lock for one access.
    // isOperatingMode is true when any of the given bits is set.
    void setOperatingMode(OperatingMode bits);
    void unsetOperatingMode(OperatingMode bits);
    bool isOperatingMode(OperatingMode bits);
    // Management scope when the management-client bit is set, else user.
    VPN_TUNNEL_SCOPE getVpnTunnelScope();
    // Not owned by the caller; null only while Init has not run.
    ConnectMgr* getConnectMgr();
    // The event queue, owned by the core; null when Init could not create it.
    EventMgr* getEventMgr() const { return m_eventMgr; }

    // ---- Attach and detach ------------------------------------------------

    // Binds the core to the agent for one kind of application; true when
    // attached and usable. A second attach while the agent link is up only
    // logs a warning and answers true. Blocks while the agent link's first
    // try runs (bounded) and, in the event model, up to 8 s for the
    // connection-manager thread.
    bool attach(ClientType clientType, bool requestFullCapabilities, bool suppressAutoConnect, bool skipProbe);
    // Final: shuts the queue down, stops and joins the API's threads. Safe to repeat.
    void detach();
    // Whether the IPC link to the agent is up (a diminished link too).
    bool isAgentConnected();
    bool hasFullCapabilities();
    bool hasMgmtCapabilities();
    bool hasConnectCapabilities();
    bool isStandaloneConnection();
    void setStandaloneConnection(bool standalone);

    // ---- Connect requests -------------------------------------------------

    bool connect(std::string host);
    // True when the request was handed to the connection manager.
    bool connect(std::string host, unsigned int reason);
    // As connect(host), for a request that only lists the host's groups: it
    // never starts a tunnel (see ClientIfcBase::connectForGroupList).
    bool connectForGroupList(std::string host);
    // How the last group-list request ended without a list, before any
    // tunnel; None without a connection manager.
    ClientIfcBase::GroupListEnd getGroupListRequestEnd();
    // True unless an automatic connect was attempted and failed.
    bool autoConnectIfEnabled(bool suppress);
    std::string getDefaultHostName();
    // Clears a default host that no profile offers any more.
    void validateCurrentDefaultHost();
    void notifyNoConnect();
    // 0xFFFFFFFF when the queue is shut down or there is no agent link.
    VPNState getCurrentVPNState();
    void resetQuarantinedReconnect();

    // ---- Notices and exit notices ------------------------------------------

    // Logs the notice (sensitive ones as "****"), applies error suppression
    // (may change the record's type) and queues what passes. Any thread.
    void notice(CUserNoticeData& data);
    static std::string getNoticeTypeText(MessageType type);
    // Translates and queues the exit notice (replacing one not yet delivered).
    void ExitNotice(const std::string& text, int code);
    // The default exit handling: ends the process with the code, unless
    // called on one of the API's own threads, where it only logs.
    void ExitNoticeCB(const std::string& text, int code);

    // ---- Automatic server selection and the active host --------------------

    void handleAHSPreferences(unsigned int reason);
    void startAHS(unsigned int reason, const ProxyIfc& proxy);
    bool IsAHSCachingRestricted();
    bool isAutoConnectPostAHS();
    void deliverActiveHost(const std::string& host, ConnectProtocolType protocol, bool hostIsName);
    // The loaded profiles, or null (logged, and an error notice posted).
    ProfileMgr* getProfileMgr();

    // ---- Preference-update callbacks (management-tunnel overrides) ----------

    void OnLoadPreferencesComplete() override;
    bool IsPreferenceOverridable(PreferenceId id) override;
    void OverridePreferenceValue(PreferenceId id, std::string& value, bool& overridden) override;

    // ---- User questions, prompt delivery and window hints -----------------

    void setBanner(const std::string& text);
    void setPreConnectReminder(const std::string& text);
    void setCertBlocked(const std::string& host);
    void setCertWarning(const std::string& host, const std::list<std::string>& reasons, bool importAllowed);
    void clearUserSetResponseFlag();
    void setBannerResponse(bool accept);
    void setCertBlockedResponse(bool accept);
    void setCertWarningResponse(bool accept, bool import);
    void setPreConnectReminderResponse();
    bool getUserResponse();
    bool isUserResponseSet();
    bool getCertImportResponse();
    void setUserPrompt(ConnectPromptInfo& prompt);
    void sendSSoLogoutPrompt(ConnectPromptInfo& prompt);
    void setWMHint(WMHint hint, WMHintReason reason);

    // ---- Callback queue ----------------------------------------------------

    // Default EventAvailable of the owner: leaves the event model and drains
    // the queue on the calling thread. Takes no lock of the core.
    void EventAvailable();
    // Drains the queue on the calling thread. Takes no lock of the core.
    void ProcessEvents();
    bool isUsingEventModel();
    bool isEventShutdown();
    bool isVPNServiceReady();

    // ---- Tunnel state pipeline ---------------------------------------------

    void setState(VPNState state, VPNState previousState, VPNSubState subState, bool bUpdateStateMsg,
                  bool bOnlyUpdateUI, bool bProcessingInitialState);
    void setCurrentStatePrompts(VPNState state, VPNState previousState, VPNSubState subState, bool bUpdateStateMsg,
                                bool bProcessingInitialState);
    void setCurrentStateErrorMessage(VPNState state, CONNECT_FAILURE_REASON reason);
    void processMinimize();
    void RefreshPreferences();
    // Posts the agent-unreachable notice once per process.
    void displayAgentAttachMessage();
    // The agent link (null before Init); unless quiet, posts the
    // agent-unreachable notice first when the agent is not reachable.
    AgentIfc* getAgentIfc(bool quiet);
    // Queues the last committed state again.
    void getState();
    STATE getCurrentState();
    VPNSubState getCurrentVPNSubState();
    VPNSubState getPreviousVPNSubState();
    bool isConnected(bool quiet);
    std::string getConnectHost();
    bool isConnectRequestActive();
    bool isConnectRequestCleanup();
    void setLastVpnError(VPNError error);
    VPNError getLastVpnError();
    void setLastDisconnectTime(long when);
    void resetLastDisconnectTime(long when);
    long getLastDisconnectTime();
    bool suppressConnectionErrorPopups();

    // ---- User prompts and answers ------------------------------------------

    void UserSubmit();
    // A deep copy of the stored prompt, taken under the data lock.
    ConnectPromptInfo getConnectPromptInfo();
    void resetConnectPromptPasswordData();
    void cancel();
    bool decodeSSOToken();
    void setProxyAuthPrompts(ProxyIfc* proxy, const std::string& text);
    bool setNewTunnelGroup(const std::string& group);
    bool isLastConnectType(ConnectPromptType type);
    // Takes the object over (the connection manager deletes it).
    void setEnrollClientCert(CertObj* cert);
    bool IsPxdTokenVerified() const;
    void setExternalSSOLogoutUrlFromAgent(const std::string& url);
    bool requestImportLocalization(std::string locale, const std::vector<unsigned char>& data);
    void linuxCertImportWarnUser();
    void linuxCertImportWarnUserResponse(bool accept);

    // ---- Agent messages and requests ---------------------------------------

    // Routes one inbound agent message; the message stays the caller's.
    bool handleIpcMessage(CIpcMessage* message);
    bool processSCEPIpcMessage(CIpcMessage* message);
    void processEventNotification(CIpcMessage* message);
    void signalDisconnectedToEventNtfctnThread();
    void disconnect(VPNDisconnectReason reason);
    bool isSCEPRedirect();
    void processSCEPRedirect();
    void startStats();
    void stopStats();
    void resetStats();
    void getStats();
    void setStats(VPNStats& stats);
    void exportStats(const std::string& path);
    // The service-disable check: false when "ServiceDisable" is "true".
    bool isAvailable();
    std::string getMgmtTunnelHostname();
    void activateConnectMgrTunnelInitiationCompletionEvent();

    // ---- Preferences and hosts for the application --------------------------

    // The set the application may edit; owned by the core and valid until
    // the next getPreferences or a successful savePreferences.
    PreferenceInfo& getPreferences();
    bool savePreferences();
    bool syncProfileChange(const std::string& profile);
    // The store's parsed user preference file (not owned), or null with an
    // error notice posted.
    UserPreferences* getUserPreferences();
    void setDefaultHost(std::string& host);
    std::list<std::string> getHostNames();
    std::list<HostEntry> getHostEntries();
    std::vector<std::string> getAHSHostList();
    void AHSSelectedHost(unsigned int trigger, const std::vector<std::string>& addresses, long result,
                         const std::string& text);
    void displayAHSPrompt(bool finished);
    void setAHSState(unsigned int state);
    unsigned int getAHSState();
    bool isAHSHasRun();
    void setAutoConnectPostAHS(bool connect);

    // ---- Network states and status texts -----------------------------------

    void setNetworkStates(NETENV_STATE environment, NETCTRL_STATE control, NETWORK_TYPE type,
                          bool browserForRemediation, bool bUpdateState);
    void refreshOperatingModeForCurrentNetStates();
    NETENV_STATE getCurrentNetEnvState();
    NETENV_STATE getPreviousNetEnvState();
    NETCTRL_STATE getCurrentNetCtrlState();
    NETWORK_TYPE getCurrentNetType();
    bool isTQBrowserForCPRemediation();

    // Translated texts; an outside `detail` is substituted as an argument.
    static std::string getStateText(VPNState state, VPNSubState subState, NETENV_STATE environment,
                                    const std::string& detail);
    static std::string getNetEnvText(NETENV_STATE environment, bool brief);
    static std::string getNetCtrlText(NETCTRL_STATE control);
    static std::string getNetTypeText(NETWORK_TYPE type);
    static std::string getNetworkStatusSimpleText(NETENV_STATE environment, NETCTRL_STATE control);
    static std::string getQuarantinedStatusText();

    // Text of the current state.
    std::string getStateText();
    // Fills the status message of a state; returns its notice type.
    MessageType getStateMessage(VPNState state, VPNState previousState, VPNSubState subState,
                                NETENV_STATE environment, MsgWithArg& message);
    std::string getNetworkStatusText(VPNState state, VPNSubState subState, NETENV_STATE environment,
                                     NETCTRL_STATE control);
    std::string getCaptivePortalDetectedMsg();
    bool policyAllowsCaptivePortalRemediation();
    bool CanRemediateCaptivePortal();
    void insertStateToConnectPrompt(ConnectPromptInfo& prompt);

    // Installs the receiver that hands every selection run's result to its
    // client (AHSSelectedHost). Idempotent.
    static void InstallSelectionResultsReceiver();

private:
    bool statsLinkReady();
    // What the connection manager currently waits to have answered.
    enum UserQuestion : uint32_t {
        QUESTION_NONE = 0,
        QUESTION_BANNER,
        QUESTION_PRECONNECT_REMINDER,
        QUESTION_CERT_BLOCKED,
        QUESTION_CERT_WARNING,
        QUESTION_SSO_LOGOUT,
    };
    // Clears the answer and records the question now asked (data lock).
    void askQuestion(UserQuestion question);
    // Under the data lock: true when question is the one waiting for its
    // answer, which it then no longer is; else logs and answers false.
    bool takeAnswer(UserQuestion question, const char* operation);
    // Wakes the connection manager's wait for that question (in the event
    // model, or always); no lock of the core may be held.
    void wakeForAnswer(UserQuestion question, bool always);
    // Copies the answered prompt into the stored one (data lock).
    void storeSubmittedPrompt(const ConnectPromptInfo& submitted);
    // Decodes the single sign-on token of the prompt through the agent when
    // the sign-on ran in the external browser; false (logged) on failure.
    bool decodeSSOToken(ConnectPromptInfo& prompt);
    // connect's body; the caller holds the connect lock.
    bool connectLocked(std::string host, unsigned int reason, bool groupListOnly = false);
    // Reads one preference; false (logged at error or warning level) when it cannot.
    bool readPreference(PreferenceId id, std::string& value, bool asError);
    // Both scopes' preferences into info; a failure is logged and told to the user.
    unsigned long readPreferenceInfo(PreferenceInfo& info);
    long informAgentLegacyEnrollment();

    ClientIfcBase* m_owner;
    CExecutionContext* m_apiContext;
    CExecutionContext* m_connectMgrContext;
    AgentIfc* m_agentIfc;
    ConnectMgr* m_connectMgr;
    ApiThread* m_connectMgrThread;
    EventMgr* m_eventMgr;
    XmlLocalTQPolMgr* m_localPolicyMgr;
    CInstanceSmartPtr<PreferenceMgr> m_preferenceMgr;
    ConnectPromptInfo* m_connectPromptInfo;
    PreferenceInfo* m_appPreferences;
    CScriptingMgr* m_scriptingMgr;
    SCEPIfc* m_scepIfc;
    bool m_legacyEnrollmentAnnounced;
    CStoragePath* m_storagePath;
    bool m_standaloneConnection;
    std::atomic<bool> m_usingEventModel;
    bool m_userResponse;
    bool m_userResponseSet;
    // The state pipeline runs on whichever thread reports, under no lock of
    // its own: its flags are atomic, as are the previous-message flag, the
    // last disconnect time and the process-wide agent-attach flag.
    std::atomic<bool> m_captivePortalMsgShown;
    std::atomic<bool> m_quarantineMsgPending;
    bool m_suppressConnectionErrorPopups;
    // Written by the automatic connect (application or selection-results
    // thread) outside the connect lock, read by any thread's connect.
    std::atomic<bool> m_autoConnectInProgress;
    bool m_certImportResponse;
    UserQuestion m_pendingQuestion;
    std::atomic<bool> m_previousMsgStateMsg;
    bool m_fullCapabilitiesRequested;
    uint32_t m_operatingMode;
    NETENV_STATE m_currentNetEnvState;
    NETENV_STATE m_previousNetEnvState;
    NETCTRL_STATE m_netCtrlState;
    NETWORK_TYPE m_networkType;
    bool m_browserForCPRemediation;
    std::mutex m_exitNoticeLock;  // innermost; guards the exit-notice text only
    std::string m_exitNoticeText;
    std::atomic<long> m_lastDisconnectTime;
    CManualLock m_connectLock;  // serialises connect requests
    CManualLock m_netStateLock;
    CManualLock m_dataLock;
    CManualLock m_promptLock;
    CManualLock m_operatingModeLock;
    CManualLock m_selectionLock;
    CManualLock m_standaloneLock;
    CManualLock m_enrollmentLock;
    std::vector<std::string> m_ahsHostList;
    ApiThread* m_ahsThread;
    unsigned int m_ahsState;
    bool m_connectPostAHS;
    long m_loggerResult;
    CAppLog* m_logger;
    VPNError m_lastVpnError;
};
