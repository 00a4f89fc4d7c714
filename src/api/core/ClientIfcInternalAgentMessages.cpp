// The API core's part of the agent link: the agent's messages, disconnect,
// enrolment redirects, statistics and the management tunnel's host.
#include "ClientIfcInternal.h"

#include <memory>

#include "AgentIfc.h"
#include "CAppLog.h"
#include "CEventNotificationTlv.h"
#include "CIpcMessage.h"
#include "CStringUtils.h"
#include "CUserNoticeData.h"
#include "CertificateEnrollment.h"
#include "ClientIfcBase.h"
#include "ConnectMgr.h"
#include "ConnectPromptInfo.h"
#include "EventMgr.h"
#include "HostInitSettings.h"
#include "HostProfile.h"
#include "IpcMessageId.h"
#include "PreferenceBase.h"
#include "ProfileMgr.h"
#include "ReturnCodes.h"
#include "SCEPIfc.h"
#include "URL.h"
#include "VPNStats.h"

// ===========================================================================
// Agent messages and requests
// ===========================================================================

bool ClientIfcInternal::handleIpcMessage(CIpcMessage* message)
{
    // A null message is rejected before its id is read, and the caller gets the same false as for
    // any message that could not be routed.
    if (message == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "NULL IPC Message");
        return false;
    }
    const IPC_MESSAGE_ID id = message->getMessageId();
    // The five connection-related ids go to the connect manager, SCEP messages go to the enrolment
    // link and event notifications go to the owner; any other id is logged by name and reported as
    // not handled.
    switch (static_cast<uint32_t>(id)) {
    case IPC_MESSAGE_ID_USER_AUTHENTICATION:
    case IPC_MESSAGE_ID_REQUEST_DNLDR_ARGS:
    case IPC_MESSAGE_ID_REDIRECT:
    case IPC_MESSAGE_ID_API_CMD_WARN_CERT_EXPIRY:
    case IPC_MESSAGE_ID_REQUEST_DNLDR_ARGS_MGMT: {
        if (m_connectMgr == nullptr)
            return false;
        // Whether the event model is in use is passed along with the message; any nonzero return
        // code is logged and turned into false.
        const long rc = m_connectMgr->SetInboundIpcMessage(message, isUsingEventModel());
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::SetInboundIpcMessage", rc);
            return false;
        }
        return true;
    }
    case IPC_MESSAGE_ID_SCEP:
        return processSCEPIpcMessage(message);
    case IPC_MESSAGE_ID_EVENT_NOTIFICATION:
        // Event notifications always report success here, even when building the notification
        // fails inside processEventNotification.
        processEventNotification(message);
        return true;
    default:
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unknown IPC message ID '%s'",
                      CStringUtils::IpcMessageIdToString(id, false).c_str());
        return false;
    }
}

bool ClientIfcInternal::processSCEPIpcMessage(CIpcMessage* message)
{
    // Without an enrolment link the SCEP message is dropped and reported as not handled.
    if (m_scepIfc == nullptr)
        return false;
    const long rc = m_scepIfc->ProcessIpcMessage(message);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SCEPIfc::processIpcMessage", rc);
        return false;
    }
    return true;
}

void ClientIfcInternal::processEventNotification(CIpcMessage* message)
{
    if (message == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "NULL IPC Message");
        return;
    }
    long result = 0;
    // The constructor reports failure through result; a nonzero value means the notification could
    // not be built from the message, so nothing reaches the owner.
    auto notification = std::make_shared<CEventNotificationTlv>(result, *message);
    if (result != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CEventNotificationTlv::CEventNotificationTlv", result);
        return;
    }
    // The notification is handed over as a shared pointer, so the owner can keep it after this
    // call returns.
    m_owner->EventNotificationInternalCB(notification);
}

void ClientIfcInternal::signalDisconnectedToEventNtfctnThread()
{
    long result = 0;
    // Builds a notification with no message behind it and stamps it with event code 3, so the
    // owner receives it through the same callback that carries agent-sent notifications.
    auto notification = std::make_shared<CEventNotificationTlv>(result);
    if (result != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CEventNotificationTlv::CEventNotificationTlv", result);
        return;
    }
    result = notification->SetEventCode(static_cast<CEventNotificationTlv::EVENT_CODE>(3));
    if (result != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CEventNotificationTlv::SetEventCode", result);
        return;
    }
    m_owner->EventNotificationInternalCB(notification);
}

void ClientIfcInternal::disconnect(VPNDisconnectReason reason)
{
    // The four collaborators must all exist and the event manager must be attached; otherwise the
    // request is only logged.
    if (m_eventMgr == nullptr || !m_eventMgr->isAttached() || m_agentIfc == nullptr || m_connectMgr == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Called when API service not ready.");
        return;
    }
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Disconnect requested.");
    // A failed ConnectMgr disconnect is only a warning; the agent link is still torn down below.
    const long rc = m_connectMgr->Disconnect(reason);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "ConnectMgr::Disconnect", rc);
    if (!m_agentIfc->isConnectedToAgent())
        displayAgentAttachMessage();
    // If the agent link refuses to disconnect, the failure is logged and shown to the user as an
    // error notice, and the VPN state is left unchanged.
    if (!m_agentIfc->disconnect()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "%s", AgentIfc::DISCONNECT_FAILED_NOTICE);
        CUserNoticeData data(AgentIfc::DISCONNECT_FAILED_NOTICE, MsgType_Error, false, false, false, false);
        notice(data);
        return;
    }
    const VPNState current = getCurrentVPNState();
    // From CONNECTED the new state becomes DISCONNECTING, with CONNECTED passed as the previous
    // state; from DISCONNECTED it stays DISCONNECTED, so a repeated call does not re-enter
    // DISCONNECTING.
    setState(current == DISCONNECTED ? DISCONNECTED : DISCONNECTING, current, VPNSS_NORMAL, true, false, false);
}

bool ClientIfcInternal::isSCEPRedirect()
{
    // SCEP enrolment mode always counts as a redirect; otherwise the prompt must ask for the
    // enrolment CA and the connect host's profile settings must carry SCEP data.
    if (isOperatingMode(OM_SCEP_ENROLLMENT))
        return true;
    {
        // Only the prompt check runs under the data lock; the lock is released before the profile
        // lookups.
        CManualLockGuard guard(m_dataLock);
        if (m_connectPromptInfo == nullptr || !m_connectPromptInfo->useEnrollmentCA())
            return false;
    }
    if (m_connectMgr == nullptr || !m_preferenceMgr)
        return false;
    ProfileMgr* profiles = getProfileMgr();
    if (profiles == nullptr)
        return false;
    HostInitSettings* settings = profiles->getHostInitSettings(m_connectMgr->getConnectHost(), false);
    CertificateEnrollment* enrollment = settings != nullptr ? settings->getCertificateEnrollment() : nullptr;
    return enrollment != nullptr && enrollment->HasSCEPData();
}

void ClientIfcInternal::processSCEPRedirect()
{
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Shunting SCEP info handling! %p", static_cast<void*>(m_scepIfc));
    if (m_scepIfc == nullptr)
        return;
    // In enrolment mode the prompt's SCEP info goes to the enrolment link; in any other mode a
    // legacy request is sent for the current connect host, or for an empty host when there is no
    // connect manager.
    if (isOperatingMode(OM_SCEP_ENROLLMENT)) {
        // A copy: the enrolment link posts prompts and notices, which must
        // not happen under the data lock.
        ConnectPromptInfo prompt = getConnectPromptInfo();
        const long rc = m_scepIfc->ProcessSCEPInfoFromPrompt(prompt);
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SCEPIfc::ProcessSCEPInfoFromPrompt", rc);
        return;
    }
    std::string host = m_connectMgr != nullptr ? m_connectMgr->getConnectHost() : std::string();
    const long rc = m_scepIfc->InformAgentLegacyRequest(host);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SCEPIfc::InformAgentLegacyRequest", rc);
}

// Whether the statistics requests can reach the agent link; tells the
// application when the link to the agent is down.
bool ClientIfcInternal::statsLinkReady()
{
    if (m_eventMgr == nullptr || !m_eventMgr->isAttached() || m_agentIfc == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Called when API service not ready.");
        return false;
    }
    // A down link still returns true, so after the message is shown the statistics call goes on to
    // AgentIfc.
    if (!m_agentIfc->isConnectedToAgent())
        displayAgentAttachMessage();
    return true;
}

void ClientIfcInternal::startStats()
{
    if (statsLinkReady())
        m_agentIfc->setStatsDelivery(true);
}

void ClientIfcInternal::stopStats()
{
    if (statsLinkReady())
        m_agentIfc->setStatsDelivery(false);
}

void ClientIfcInternal::resetStats()
{
    if (statsLinkReady())
        m_agentIfc->resetStats();
}

void ClientIfcInternal::getStats()
{
    if (!statsLinkReady())
        return;
    // Takes a snapshot from the agent link and pushes it to the event manager through setStats.
    VPNStats stats = m_agentIfc->getStats();
    setStats(stats);
}

void ClientIfcInternal::setStats(VPNStats& stats)
{
    // Unlike the other statistics calls, only a missing or shut-down event manager blocks this
    // one; an event manager that is not yet attached still receives the statistics.
    if (m_eventMgr == nullptr || m_eventMgr->isShutdown()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Called when API service not ready.");
        return;
    }
    m_eventMgr->setStats(&stats);
}

void ClientIfcInternal::exportStats(const std::string& path)
{
    // Export skips the readiness check and only needs the agent link object.
    if (m_agentIfc != nullptr)
        m_agentIfc->exportStats(path);
}

bool ClientIfcInternal::isAvailable()
{
    // The disabled flag is cleared first so that an earlier result does not persist; without a
    // preference manager the read fails with PREFERENCEMGR_ERROR_NULL_POINTER.
    unsetOperatingMode(OM_VPN_SERVICE_DISABLED);
    std::string value;
    const unsigned long rc =
        m_preferenceMgr ? m_preferenceMgr->getPreferenceValue(ServiceDisable, value) : PREFERENCEMGR_ERROR_NULL_POINTER;
    // A failed preference read is logged but treated as available, so a read error never disables
    // the VPN.
    if (rc != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getPreferenceValue", rc, "%s", "ServiceDisable");
        return true;
    }
    // Only the exact enabled value disables the service, and it sets OM_VPN_SERVICE_DISABLED for
    // later mode checks.
    if (value == PreferenceBase::PreferenceEnabled) {
        setOperatingMode(OM_VPN_SERVICE_DISABLED);
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "VPN has been set to disabled");
        return false;
    }
    return true;
}

std::string ClientIfcInternal::getMgmtTunnelHostname()
{
    if (!m_preferenceMgr)
        return std::string();
    ProfileMgr* profiles = nullptr;
    if (m_preferenceMgr->getProfileMgr(profiles) != 0 || profiles == nullptr)
        return std::string();
    // The host list is copied, then scanned in order. The first host whose name or address parses
    // to a URL with a non-empty location, or that has a user group, supplies its host name, even
    // when only its address matched. If no host matches, the result is an empty string.
    const std::list<HostProfile> hosts = profiles->m_hostProfileList;
    for (const HostProfile& host : hosts) {
        const URL nameUrl(host.getHostName());
        const URL addressUrl(host.getHostAddress());
        if (!nameUrl.m_location.empty() || !addressUrl.m_location.empty() || !host.getUserGroup().empty())
            return host.getHostName();
    }
    return std::string();
}

void ClientIfcInternal::activateConnectMgrTunnelInitiationCompletionEvent()
{
    if (m_connectMgr == nullptr)
        return;
    // A failure to activate the completion event is only logged as a warning.
    const long rc = m_connectMgr->activateTunnelInitiationCompletionEvent();
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "ConnectMgr::activateTunnelInitiationCompletionEvent", rc);
}
