// The connection manager: the connection state machine of the client API,
// run on its own thread (execution context 2). Still missing: everything
// but its thread's start and stop and the answers the API core needs now;
// connect requests are refused (the connection is not available yet) and
// every query answers "nothing in progress".
#pragma once

#include <condition_variable>
#include <list>
#include <mutex>
#include <string>

#include "ApiRunnable.h"
#include "ConnectIfcData.h"
#include "ConnectPromptType.h"
#include "LocalRequest.h"
#include "VPNDisconnectReason.h"
#include "VpnAgentTypes.h"

class AgentIfc;
class CIpcMessage;
class CertObj;
class ClientIfcBase;
class ConnectPromptInfo;
class ProxyIfc;

class ConnectMgr : public ApiRunnable {
public:
    // Event ids of the manager's queue.
    enum ConnectEventId : uint32_t {
        CONNECT_EVENT_CONNECT = 0,
        CONNECT_EVENT_USER_RESPONSE = 1,
        CONNECT_EVENT_DISCONNECTED = 2,
        CONNECT_EVENT_IPC_MESSAGE = 4,
        CONNECT_EVENT_CANCEL = 6,
        CONNECT_EVENT_NEXT_BACKUP_HOST = 7,
    };

    // Both are kept, not owned; the API core owns the manager.
    ConnectMgr(ClientIfcBase& client, AgentIfc& agent);
    ~ConnectMgr() override;
    ConnectMgr(const ConnectMgr&) = delete;
    ConnectMgr& operator=(const ConnectMgr&) = delete;

    // The thread's loop: signals that it runs, then waits for stopEventLoop.
    void run() override;
    // Waits at most 8000 ms for run() to start; 0, EVENT_ERROR_WAIT_TIMEOUT,
    // or CONNECTMGR_ERROR_BAD_HANDLE when the start was already waited for.
    long WaitForConnectThreadToStart();
    // Wakes every wait and makes run() return. Any thread.
    void stopEventLoop();

    // Refused (false): connecting is not available yet.
    bool connectRequest(std::string host, bool useEventThread, bool notifyAgent);
    // Records the reason; asks nothing of the agent (no IPsec connection yet). 0.
    long Disconnect(VPNDisconnectReason reason);
    std::string getConnectHost();
    std::string GetConnectHostCurrent();
    void SetConnectHost(const std::string& host);
    bool isAggAuthEnabled() const;
    bool isAuthCancelled();
    bool isConnectRequestActive();
    bool isConnectRequestCleanup();
    bool isConnectRequestFailed();
    bool isLastConnectType(ConnectPromptType type);
    long AttemptBackupServers(bool usingEventModel);
    long cancelAuthIdleTimer();
    long cancelUserAuth(bool usingEventModel);
    long activateTunnelInitiationCompletionEvent();
    void activateUserResponseEvent();
    void onUserPromptRequested(ConnectPromptInfo& prompt);
    void SetConnectFailureReasonFromAgent(CONNECT_FAILURE_REASON reason);
    long setConnectRequestComplete(bool usingEventModel);
    // Takes the object over and deletes it; null is ignored.
    void setEnrollClientCert(CertObj* cert);
    void setExternalSSOLogoutUrlFromAgent(const std::string& url);
    // The message stays the caller's; GLOBAL_ERROR_NULL_POINTER for null.
    long SetInboundIpcMessage(CIpcMessage* message, bool usingEventModel);
    long setNewTunnelGroup(const std::string& group);
    void setProxyCredentials(const ProxyIfc& proxy);
    void SetQuarantinedReconnect(bool reconnect);
    bool ShouldAutoSCEPEnroll(bool clearDefaultGroup);
    void userResponse(bool usingEventModel);
    long waitForUserResponse();

    // Read by the API core.
    LocalRequest* m_pLocalRequest;
    std::list<std::string> m_backupHostList;
    ConnectIfcData m_connectIfcData;

private:
    ClientIfcBase& m_client;
    AgentIfc& m_agent;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_threadStarted;
    bool m_threadStartWaited;
    bool m_stopRequested;
    VPNDisconnectReason m_disconnectReason;
    CONNECT_FAILURE_REASON m_connectFailureReasonFromAgent;
    std::string m_connectHost;
    std::string m_connectHostCurrent;
    bool m_quarantinedReconnect;
};
