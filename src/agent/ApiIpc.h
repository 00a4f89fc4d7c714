// The client API's end of the local IPC channel to the VPN agent service.
// One instance per AgentIfc, which creates it, runs it on an ApiThread and
// deletes it after the thread has ended. The IPC thread runs the reactor of
// execution context 0: every socket callback of the transport, every timer
// and event of the channel and every message handler runs there. It attaches
// to the agent (service check, connect, listener-owner check, message-type
// negotiation, key exchange, first state), re-attaches with back-off after a
// loss, decodes the agent's messages for AgentIfc, and writes the messages
// that any thread queues with sendIpcMessage.
//
// Threads: everything runs on the IPC thread except initialize (before the
// thread starts), setTerminating/isTerminating, the deferred-action
// accessors, sendIpcMessage and the request builders, which may run on any
// thread. m_lock is never held across a call into the transport, AgentIfc or
// the client API.
#pragma once

#include <atomic>
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "ApiRunnable.h"
#include "CExecutionContext.h"
#include "CInstanceSmartPtr.h"
#include "CManualLock.h"
#include "ConnectPromptInfo.h"
#include "IIpcTransportCB.h"
#include "IpcMessageId.h"
#include "ITimerCB.h"
#include "MessageType.h"
#include "VPNStats.h"
#include "VpnSessionTypes.h"
#include "AgentConnectRequestType.h"

class AgentIfc;
class CApiCommandTlv;
class CCEvent;
class CIpcMessage;
class CIpcTransport;
class CNotifyAgentPreTunnelTlv;
class CProxyAuthentication;
class CSingletonObfuscationMgr;
class CStartParameters;
class CStateTlv;
class CTimer;
class ProxyIfc;

class ApiIpc : public IIpcTransportCB, public ApiRunnable, public ITimerCB {
public:
    enum DeferredIpcCallbackAction : uint32_t {
        DEFERRED_NONE = 0,
        DEFERRED_REATTACH = 1,  // start the re-attach timer with back-off
        DEFERRED_STOP = 2,      // end the connection without re-attaching
    };

    // Requested message-type bitmaps.
    static constexpr unsigned int FULL_BITMAP = 0x151D;        // principal application
    static constexpr unsigned int MGMT_BITMAP = 0x1D19;        // management application
    static constexpr unsigned int DIMINISHED_BITMAP = 0x519;   // user interface only

    // Wait limits, in milliseconds.
    static constexpr unsigned long NEGOTIATION_WAIT_MS = 120000;
    static constexpr unsigned long FIRST_STATE_WAIT_MS = 10000;
    static constexpr unsigned long NESTED_TURN_MS = 1000;
    static constexpr unsigned int CLOSING_WAIT_MS = 5000;
    static constexpr unsigned long FIPS_EXIT_DELAY_MS = 10000;
    // The service application's "status" run; it is killed after this.
    static constexpr unsigned int SERVICE_CHECK_WAIT_MS = 10000;

    // Service application, below the install root.
    static const char* const SERVICE_APP_DIR;   // "bin/Quarn Velmora - Tivarel VPN Service.app/Contents/MacOS/"
    static const char* const SERVICE_APP_NAME;  // "Quarn Velmora - Tivarel VPN Service"

    // result: 0, or EXECUTIONCONTEXT_ERROR_NO_INSTANCE without context 0, or
    // the failure of creating a timer or an event (logged). agentIfc is the
    // owner, not owned.
    ApiIpc(long& result, AgentIfc* agentIfc, bool apiFipsMode);
    ~ApiIpc() override;
    ApiIpc(const ApiIpc&) = delete;
    ApiIpc& operator=(const ApiIpc&) = delete;

    // Before the thread starts: application name, requested capabilities
    // (full: 0x151D, else management: 0x1D19, else 0x519) and operating mode.
    void initialize(const std::string& appName, bool full, bool management, unsigned int appOperatingMode);
    // Before the thread starts: whether the API runs in FIPS mode (taken at
    // attach time, when the API's operating modes are known).
    void setApiFipsMode(bool fips) { m_apiFipsMode = fips; }

    // The IPC thread.
    void run() override;

    // ---- IIpcTransportCB (IPC thread) ----
    void OnIpcMessageReceived(long result, CIpcMessage* message, void* context) override;
    void OnNegotiateMessageTypesComplete(long result, unsigned int grantedBitmap, std::string& appName,
                                         unsigned int activeClientPolicy, unsigned int numSameAppRegistrations,
                                         void* context) override;
    void OnOtherApplicationNegotiation(unsigned int bitmap, std::string& appName, void* context) override;
    // ---- ITimerCB (IPC thread) ----
    void OnTimerExpired(void* context, unsigned long timerId) override;

    // Any thread. setTerminating also wakes the reactor.
    void setTerminating(bool terminating);
    bool isTerminating();
    bool IsIpcConnected() const { return m_ipcConnected; }
    void setDeferredIpcCallbackAction(DeferredIpcCallbackAction action);
    DeferredIpcCallbackAction getAndResetDeferredIpcCallbackAction();
    // Runs and clears the deferred action; 0 or the failure (logged).
    long processDeferredIpcCallbackAction();

    // ---- Attach (IPC thread) ----
    // Stops the connection, then starts the re-attach timer with the next
    // back-off delay (entry 0 with noBackoff).
    long startInitIpcTimer(bool noBackoff);
    long initiateAgentConnection(bool firstAttempt);
    long checkService(bool firstAttempt);
    long connectToAgent();
    long initIpc();
    long nestedEventWaitAndTimerCheck();
    // Closing handshake (at most CLOSING_WAIT_MS) and deletion of the transport.
    void terminateIpc();
    long sendTerminationNotice(unsigned long delay, const std::string& message, MessageType type, int exitCode);
    void processKeyExchange(CIpcMessage* message);
    static void eventCallbackHandler(void* context, int userValue);

    // ---- Send queue and requests (any thread unless noted) ----
    // True when queued and signalled. On false, owned tells who owns the
    // message: true when the queue took it (it goes out with a later
    // signal; the caller must not release it), false when the caller keeps it.
    // failureNotice: an error notice the IPC thread posts when it drops the
    // message or fails to write it; never after a false here, which the
    // caller reports itself.
    bool sendIpcMessage(CIpcMessage* message, bool* owned = nullptr, const char* failureNotice = nullptr);
    // IPC thread: writes (or, detached, drops) one queued message.
    void sendIpcCallbackHandler();
    bool requestCurrentState();
    bool requestSessionInfo();
    bool sendCommand(IPC_MESSAGE_ID id);
    bool requestPreferenceUpdate();
    void processProxyAuth();
    void sendProxyData(ProxyIfc* proxy, CProxyAuthentication* request);
    void setHostSelection(const std::string& host);
    bool sendStartParams(CStartParameters& params);
    long SendIpcMessageToAgent(CIpcMessage& message);
    void processAgentConnectIfcRequest(AgentConnectRequestType type);
    long sendPreTunnelNotification(CNotifyAgentPreTunnelTlv& tlv);
    VPNStats getStats();
    bool exportStats(std::string path);
    long forwardIPCMessage(CIpcMessage* message);

    // ---- Test seams (call before the thread starts; 0/empty restores) ----
    // Agent port to connect to instead of the depot's own port.
    static void SetAgentPortForTest(unsigned short port);
    // Any thread: while held, the IPC thread leaves queued messages in the
    // queue; releasing signals it to take them.
    void holdSendQueueForTest(bool held);
    // Re-attach delays in milliseconds instead of the back-off table.
    static void SetBackoffTableForTest(const std::vector<unsigned long>& delays);
    // Limits of the negotiation, first-state and service-status waits.
    static void SetWaitLimitsForTest(unsigned long negotiationMs, unsigned long firstStateMs,
                                     unsigned int serviceCheckMs);
    // Folder holding the "tcp" and "tcp6" socket tables instead of /proc/net/.
    static void SetProcNetPathForTest(const std::string& folder);
    // User id the process is taken to run as (-1: the real one).
    static void SetProcessUidForTest(long uid);

    // Owner of the socket listening on 127.0.0.1 (or ::1, or any address) at
    // port, from the socket tables. False when no listener is found.
    static bool GetListenerOwner(unsigned short port, uid_t& owner);
    // The delay of the re-attach timer for an attempt count.
    static unsigned long GetBackoffDelay(uint32_t attachAttempts, bool noBackoff);

private:
    // Message handlers (IPC thread).
    void processAcknowledge(CIpcMessage* message, IPC_MESSAGE_ID id);
    void processVpnStatus(CIpcMessage* message);
    void processUserMessage(CIpcMessage* message);
    void processProxyAuth(CIpcMessage* message);
    void processLocalLan(CIpcMessage* message);
    void processTerminate(CIpcMessage* message);
    void processStateTlv(CStateTlv& state);
    void processSessionInfo(CIpcMessage* message);
    void checkSBLAfterSessionInfo();
    void processAgentConnectIfcResponse(CIpcMessage* message);
    void processInitiateVpn(CIpcMessage* message);
    void processHostSelection(CIpcMessage* message);
    void processNotifyConnectHost(CIpcMessage* message);
    void processDecodeSSOTokenResponse(CIpcMessage* message);
    void processConnectFailure(CIpcMessage* message);
    bool isValidStateTransition(STATE oldState, STATE newState, VPNCON_SUBSTATE oldSubState,
                                VPNCON_SUBSTATE newSubState, NETENV_STATE netEnv);
    // Whether the agent's listener belongs to this user or root (logged otherwise).
    bool isListenerTrusted(unsigned short port);
    static uid_t processUid();
    unsigned short agentPort() const;

    CInstanceSmartPtr<CExecutionContext> m_executionContext;
    CIpcTransport* m_ipcTransport;
    // A queued message and the error notice its drop or failed write posts
    // (null: none).
    struct QueuedMessage {
        CIpcMessage* message;
        const char* failureNotice;
    };
    std::deque<QueuedMessage> m_sendQueue;
    std::atomic<bool> m_sendQueueHeldForTest;
    std::atomic<bool> m_ipcConnected;  // read by other threads (IsIpcConnected)
    bool m_messageTypesNegotiated;
    bool m_keysExchanged;
    bool m_initialStateReceived;
    bool m_sessionInfoRequested;
    bool m_apiFipsMode;
    bool m_terminating;
    bool m_terminationNoticePending;
    bool m_serviceStopped;
    bool m_attachedOnce;
    std::string m_terminationMessage;
    MessageType m_terminationMessageType;
    uint64_t m_terminationDelay;
    int m_terminationExitCode;
    uint64_t m_outageStartTime;
    uint32_t m_attachAttempts;
    uint32_t m_appOperatingMode;
    uint32_t m_requestedMessageTypes;
    AgentIfc* m_agentIfc;
    VPNStats m_stats;
    CProxyAuthentication* m_pendingProxyAuth;
    std::string m_sessionHostName;
    std::string m_appName;
    CCEvent* m_sendEvent;
    CCEvent* m_wakeEvent;
    CTimer* m_terminateTimer;
    CTimer* m_initIpcTimer;
    CApiCommandTlv* m_pendingHostSelection;
    CInstanceSmartPtr<CSingletonObfuscationMgr> m_obfuscationMgr;
    ConnectPromptInfo m_proxyPromptInfo;
    CManualLock m_lock;
    DeferredIpcCallbackAction m_deferredAction;
};
