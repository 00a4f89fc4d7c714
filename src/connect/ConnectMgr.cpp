#include "ConnectMgr.h"

#include <chrono>

#include "CAppLog.h"
#include "CertObj.h"
#include "ReturnCodes.h"

namespace {
constexpr std::chrono::milliseconds kThreadStartWait(8000);
}

ConnectMgr::ConnectMgr(ClientIfcBase& client, AgentIfc& agent)
    : m_pLocalRequest(nullptr),
      m_client(client),
      m_agent(agent),
      m_threadStarted(false),
      m_threadStartWaited(false),
      m_stopRequested(false),
      m_disconnectReason(VPN_DISCONNECT_REASON_NONE),
      m_connectFailureReasonFromAgent(static_cast<CONNECT_FAILURE_REASON>(0)),
      m_quarantinedReconnect(false)
{
}

ConnectMgr::~ConnectMgr()
{
    delete m_pLocalRequest;
}

void ConnectMgr::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_threadStarted = true;
    m_condition.notify_all();
    m_condition.wait(lock, [this] { return m_stopRequested; });
}

long ConnectMgr::WaitForConnectThreadToStart()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_threadStartWaited)
        return CONNECTMGR_ERROR_BAD_HANDLE;
    m_threadStartWaited = true;
    if (!m_condition.wait_for(lock, kThreadStartWait, [this] { return m_threadStarted; }))
        return EVENT_ERROR_WAIT_TIMEOUT;
    return 0;
}

void ConnectMgr::stopEventLoop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopRequested = true;
    m_condition.notify_all();
}

bool ConnectMgr::connectRequest(std::string host, bool, bool)
{
    VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Connecting to '%s' is not available.", host.c_str());
    return false;
}

long ConnectMgr::Disconnect(VPNDisconnectReason reason)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_disconnectReason = reason;
    return 0;
}

std::string ConnectMgr::getConnectHost()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connectHost;
}

std::string ConnectMgr::GetConnectHostCurrent()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connectHostCurrent;
}

void ConnectMgr::SetConnectHost(const std::string& host)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connectHost = host;
    m_connectHostCurrent = host;
}

bool ConnectMgr::isAggAuthEnabled() const
{
    return false;
}

bool ConnectMgr::isAuthCancelled()
{
    return false;
}

bool ConnectMgr::isConnectRequestActive()
{
    return false;
}

bool ConnectMgr::isConnectRequestCleanup()
{
    return false;
}

bool ConnectMgr::isConnectRequestFailed()
{
    return false;
}

bool ConnectMgr::isLastConnectType(ConnectPromptType)
{
    return false;
}

long ConnectMgr::AttemptBackupServers(bool)
{
    return CONNECTMGR_ERROR_NO_BACKUP_HOSTS;
}

long ConnectMgr::cancelAuthIdleTimer()
{
    return 0;
}

long ConnectMgr::cancelUserAuth(bool)
{
    return 0;
}

long ConnectMgr::activateTunnelInitiationCompletionEvent()
{
    return 0;
}

void ConnectMgr::activateUserResponseEvent() {}

void ConnectMgr::onUserPromptRequested(ConnectPromptInfo&) {}

void ConnectMgr::SetConnectFailureReasonFromAgent(CONNECT_FAILURE_REASON reason)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connectFailureReasonFromAgent = reason;
}

long ConnectMgr::setConnectRequestComplete(bool)
{
    return 0;
}

void ConnectMgr::setEnrollClientCert(CertObj* cert)
{
    delete cert;
}

void ConnectMgr::setExternalSSOLogoutUrlFromAgent(const std::string&) {}

long ConnectMgr::SetInboundIpcMessage(CIpcMessage* message, bool)
{
    if (message == nullptr) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "ConnectMgr SetInboundIpcMessage", GLOBAL_ERROR_NULL_POINTER,
                       "pIpcMessage set to NULL");
        return GLOBAL_ERROR_NULL_POINTER;
    }
    return 0;
}

long ConnectMgr::setNewTunnelGroup(const std::string&)
{
    VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                  "ConnectPromptInfo::setTunnelGroup called when aggregate authentication is disabled");
    return CONNECTMGR_ERROR_UNEXPECTED;
}

void ConnectMgr::setProxyCredentials(const ProxyIfc&) {}

void ConnectMgr::SetQuarantinedReconnect(bool reconnect)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_quarantinedReconnect = reconnect;
}

bool ConnectMgr::ShouldAutoSCEPEnroll(bool)
{
    return false;
}

void ConnectMgr::userResponse(bool)
{
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Processing user response.");
}

long ConnectMgr::waitForUserResponse()
{
    return CONNECTMGR_ERROR_UNEXPECTED;
}
