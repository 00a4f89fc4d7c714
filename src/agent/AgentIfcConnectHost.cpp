// AgentIfc's connect-host notification: the request naming the host about
// to be contacted, the bounded wait for the agent's answer, and the answer's
// reading and matching; and the end of that wait, and of the connection-data
// wait, when the link to the agent goes.
#include "AgentIfc.h"

#include "AgentIfcPrivate.h"
#include "ApiIpc.h"
#include "CCEvent.h"
#include "CNotifyAgentPreTunnelTlv.h"
#include "CProcessApi.h"
#include "IIpcResponseCB.h"
#include "ReturnCodes.h"
#include "VerboseLog.h"

using namespace AgentIfcPrivate;

// Gives every field its construction value, so a parsed answer never keeps optional fields from an
// earlier answer.
void AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE::Reset()
{
    profileHostAddress.clear();
    responseValid = false;
    connectContinue = false;
    connectStopReason = CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_INVALID;
    primaryHostIPAddress.clear();
    secondaryHostIPAddress.clear();
    proxyString.clear();
    hostRequiresProxyWithAlwaysOn = false;
    hostMightRequireProxyWithAlwaysOn = false;
    platformVersion.clear();
    deviceType.clear();
    deviceUniqueID.clear();
    deviceGlobalUniqueID.clear();
    deviceName.clear();
    macAddresses.clear();
    strapPublicKey.clear();
    strapDHPublicKey.clear();
}

// ---------------------------------------------------------------- connect-host notification

long AgentIfc::buildAgentConnectNotifyRequestTLV(const std::string& host, const std::string& profileName,
                                                 const std::string& hostProtocol, bool determineProxy,
                                                 CNotifyAgentPreTunnelTlv*& out)
{
    // out stays null on any failure, so the caller never holds a half-built request.
    out = nullptr;
    long rc = 0;
    CNotifyAgentPreTunnelTlv* request =
        new CNotifyAgentPreTunnelTlv(rc, IPC_MESSAGE_ID_NAPT_CONNECT_HOST, kMainResponseCallback);
    // The setters run in order and stop at the first failure, whose name is logged. For example,
    // if SetProfileName fails, SetHostProtocol, SetUIProcessPID and SetDetermineProxy are never
    // called, the request is deleted and that code is returned.
    const char* failed = nullptr;
    if (rc != 0)
        failed = "CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv";
    else if ((rc = request->SetHostAddress(host)) != 0)
        failed = "CNotifyAgentPreTunnelTlv::SetHostAddress";
    else if ((rc = request->SetProfileName(profileName)) != 0)
        failed = "CNotifyAgentPreTunnelTlv::SetProfileName";
    else if ((rc = request->SetHostProtocol(hostProtocol)) != 0)
        failed = "CNotifyAgentPreTunnelTlv::SetHostProtocol";
    else if ((rc = request->SetUIProcessPID(CProcessApi::GetCurrentProcessId())) != 0)
        failed = "CNotifyAgentPreTunnelTlv::SetUIProcessPID";
    else if ((rc = request->SetDetermineProxy(determineProxy)) != 0)
        failed = "CNotifyAgentPreTunnelTlv::SetDetermineProxy";
    if (failed != nullptr) {
        LOG_FAILED(failed, rc);
        delete request;
        return rc;
    }
    out = request;
    return 0;
}

long AgentIfc::notifyAgentOfConnectHost(const std::string& host, const std::string& profileName,
                                        const std::string& hostProtocol, bool determineProxy)
{
    long rc = 0;
    CCEvent* event;
    {
        CManualLockGuard guard(m_lock);
        // The event is created on first use and kept for later notifications; onAgentLinkDown and
        // activateAgentConnectNotifyResponseEvent signal this same object.
        if (m_connectNotifyResponseEvent == nullptr) {
            m_connectNotifyResponseEvent = new CCEvent(rc, 0, CCEvent::EVENT_HANDLE_READ, "Connect notify event");
            if (rc != 0) {
                LOG_FAILED("CCEvent", rc);
                delete m_connectNotifyResponseEvent;
                m_connectNotifyResponseEvent = nullptr;
                return rc;
            }
        }
        event = m_connectNotifyResponseEvent;
    }
    // Reset before sending, so a signal left by an earlier answer or link loss cannot end this
    // wait at once.
    if ((rc = static_cast<long>(event->ResetEvent())) != 0) {
        LOG_FAILED("CCEvent::ResetEvent", rc);
        return rc;
    }
    CNotifyAgentPreTunnelTlv* request = nullptr;
    if ((rc = buildAgentConnectNotifyRequestTLV(host, profileName, hostProtocol, determineProxy, request)) != 0) {
        LOG_FAILED("AgentIfc::buildAgentConnectNotifyRequestTLV", rc);
        return rc;
    }
    {
        CManualLockGuard guard(m_lock);
        // The new request replaces the previous one; answers are matched against it, so a late
        // answer for an older host no longer matches.
        delete m_connectNotifyRequest;
        m_connectNotifyRequest = request;
    }
    // Pending before the link is looked at, under the lock that
    // onAgentLinkDown takes after the channel marks the link down: a link
    // that goes from here on ends the wait, one already down is seen now.
    bool linkDown;
    {
        CManualLockGuard guard(m_lock);
        m_connectNotifyResponsePending = true;
        // Clears a link loss noted for an earlier wait, so only a loss during this wait counts.
        m_connectNotifyLinkLost = false;
        linkDown = isLinkDownLocked();
    }
    if (linkDown) {
        // Clearing pending on early exit makes a later answer be dropped with a warning.
        setAgentConnectNotifyResponsePending(false);
        LOG_FAILED_MSG("AgentIfc::notifyAgentOfConnectHost", APIIPC_ERROR_IPC_TERMINATED,
                       "No link to the agent for the connect-host notification.");
        return APIIPC_ERROR_IPC_TERMINATED;
    }
    VLM_LOG_VERBOSE_OF(kVpnApiComponent, 2, "CNotifyAgentPreTunnelTlv request message ID '%s'", "NAPT_CONNECT_HOST");

    // The request stays owned by m_connectNotifyRequest; the send does not take it over.
    if ((rc = sendPreTunnelNotification(*request)) != 0) {
        setAgentConnectNotifyResponsePending(false);
        LOG_FAILED("AgentIfc::sendPreTunnelNotification", rc);
        return rc;
    }
    // Bounded by CONNECT_NOTIFY_WAIT_MS (60 000 ms). The event is signalled by a matching answer,
    // an answer that could not be matched, or onAgentLinkDown.
    rc = static_cast<long>(event->WaitEvent(CONNECT_NOTIFY_WAIT_MS));
    bool linkLost;
    {
        CManualLockGuard guard(m_lock);
        // Pending is cleared and the link-loss flag is read and reset in one locked step, so an
        // answer that arrives from now on is dropped and the next call starts clean.
        m_connectNotifyResponsePending = false;
        linkLost = m_connectNotifyLinkLost;
        m_connectNotifyLinkLost = false;
    }
    // On a timeout or wait error the wait's code is returned and m_connectNotifyResponse keeps
    // whatever it held before.
    if (rc != 0) {
        LOG_FAILED("CCEvent::WaitEvent", rc);
        return rc;
    }
    // A link loss wakes the wait with success, so it must be checked separately to return
    // APIIPC_ERROR_IPC_TERMINATED.
    if (linkLost) {
        LOG_FAILED_MSG("AgentIfc::notifyAgentOfConnectHost", APIIPC_ERROR_IPC_TERMINATED,
                       "The link to the agent went while waiting for the connect-host answer.");
        return APIIPC_ERROR_IPC_TERMINATED;
    }
    // 0 alone does not promise an answer: a failed match also signals, after resetting the
    // response so responseValid is false. Callers read getConnectNotifyResponse.
    return 0;
}

bool AgentIfc::isLinkDownLocked() const
{
    // No channel, a channel not connected, or a channel marked terminating by AgentDetach.
    return m_apiIpc == nullptr || !m_apiIpc->IsIpcConnected() || m_apiIpc->isTerminating();
}

void AgentIfc::onAgentLinkDown()
{
    // The events are gathered under m_lock and signalled after it is released.
    CCEvent* toSignal[2] = {nullptr, nullptr};
    {
        CManualLockGuard guard(m_lock);
        // Only a wait marked pending is woken; the link-lost flag is set before the signal, so the
        // waiter sees why it woke.
        if (m_connectNotifyResponsePending && m_connectNotifyResponseEvent != nullptr) {
            m_connectNotifyLinkLost = true;
            toSignal[0] = m_connectNotifyResponseEvent;
        }
        if (m_agentConnectResponsePending && m_agentConnectResponseEvent != nullptr) {
            m_agentConnectLinkLost = true;
            toSignal[1] = m_agentConnectResponseEvent;
        }
    }
    for (CCEvent* event : toSignal) {
        if (event != nullptr && event->SetEvent(false) != 0)
            LOG_FAILED("CCEvent::SetEvent", EVENT_ERROR_SET_FAILED);
    }
}

AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE AgentIfc::getConnectNotifyResponse()
{
    CManualLockGuard guard(m_lock);
    // Returned by value under the lock, so the caller's copy cannot change while the IPC thread
    // stores a new answer.
    return m_connectNotifyResponse;
}

void AgentIfc::setAgentConnectNotifyResponsePending(bool pending)
{
    CManualLockGuard guard(m_lock);
    m_connectNotifyResponsePending = pending;
}

long AgentIfc::isNotifyAgentResponseMatchingRequest(const std::string& host, bool& match)
{
    // match stays false on every error path.
    match = false;
    CManualLockGuard guard(m_lock);
    if (m_connectNotifyRequest == nullptr) {
        LOG_FAILED("AgentIfc::isNotifyAgentResponseMatchingRequest", GLOBAL_ERROR_NULL_POINTER);
        return GLOBAL_ERROR_NULL_POINTER;
    }
    std::string requested;
    const long rc = m_connectNotifyRequest->GetHostAddress(requested);
    if (rc != 0) {
        LOG_FAILED("CNotifyAgentPreTunnelTlv::GetHostAddress", rc);
        return rc;
    }
    // An exact string comparison: a host that differs only in letter case does not match.
    match = requested == host;
    return 0;
}

long AgentIfc::processAgentConnectNotifyResponseTLV(const CNotifyAgentPreTunnelTlv& tlv,
                                                    AGENT_NOTIFY_CONNECT_RESPONSE& response)
{
    // Reset first, so fields absent from this TLV come out empty.
    response.Reset();
    long rc;
    if ((rc = tlv.GetHostAddress(response.profileHostAddress)) != 0) {
        LOG_FAILED("CNotifyAgentPreTunnelTlv::GetProfileHostAddress", rc);
        return rc;
    }
    if ((rc = tlv.GetProxyString(response.proxyString)) != 0) {
        LOG_FAILED("CNotifyAgentPreTunnelTlv::GetProxyString", rc);
        return rc;
    }
    if ((rc = tlv.GetHostRequiresProxyWithAlwaysOn(response.hostRequiresProxyWithAlwaysOn)) != 0) {
        LOG_FAILED("CNotifyAgentPreTunnelTlv::GetHostRequiresProxyWithAlwaysOn", rc);
        return rc;
    }
    if ((rc = tlv.GetHostMightRequireProxyWithAlwaysOn(response.hostMightRequireProxyWithAlwaysOn)) != 0) {
        LOG_FAILED("CNotifyAgentPreTunnelTlv::GetHostMightRequireProxyWithAlwaysOn", rc);
        return rc;
    }
    if ((rc = tlv.GetConnectContinue(response.connectContinue)) != 0) {
        LOG_FAILED("CNotifyAgentPreTunnelTlv::GetConnectContinue", rc);
        return rc;
    }
    // TLV_ERROR_NO_ATTRIBUTE marks an attribute the agent left out; for the fields below that is
    // logged, not treated as a failure.
    const long absent = static_cast<long>(TLV_ERROR_NO_ATTRIBUTE);
    struct Optional {
        long rc;
        const char* name;
        bool warning;
    };
    // All six getters run while the array is built, before any result is checked; the loop then
    // returns the first other error in array order. Absence is logged as a warning only for the
    // device name, and at info level for the others.
    const Optional optional[] = {
        {tlv.GetPlatformVersion(response.platformVersion), "CNotifyAgentPreTunnelTlv::GetPlatformVersion", false},
        {tlv.GetDeviceType(response.deviceType), "CNotifyAgentPreTunnelTlv::GetDeviceType", false},
        {tlv.GetDeviceUniqueID(response.deviceUniqueID), "CNotifyAgentPreTunnelTlv::GetDeviceUniqueID", false},
        {tlv.GetDeviceGlobalUniqueID(response.deviceGlobalUniqueID),
         "CNotifyAgentPreTunnelTlv::GetDeviceGlobalUniqueID", false},
        {tlv.GetDeviceName(response.deviceName), "CNotifyAgentPreTunnelTlv::GetDeviceName", true},
        {tlv.GetMacAddresses(response.macAddresses), "CNotifyAgentPreTunnelTlv::GetMacAddresses", false},
    };
    for (const Optional& item : optional) {
        if (item.rc == absent) {
            VLM_LOG_RC(item.warning ? Logging::IMPORTANCE_WARNING : Logging::IMPORTANCE_INFO, item.name,
                       static_cast<unsigned int>(item.rc));
        } else if (item.rc != 0) {
            LOG_FAILED(item.name, item.rc);
            return item.rc;
        }
    }
    // Both key fields may be absent; any other error fails the read.
    if ((rc = tlv.GetStrapPublicKey(response.strapPublicKey)) != 0 && rc != absent) {
        LOG_FAILED("CNotifyAgentPreTunnelTlv::GetStrapPublicKey", rc);
        return rc;
    }
    if ((rc = tlv.GetStrapDHPublicKey(response.strapDHPublicKey)) != 0 && rc != absent) {
        LOG_FAILED("CNotifyAgentPreTunnelTlv::GetStrapDHPublicKey", rc);
        return rc;
    }
    VLM_LOG_VERBOSE_OF(kVpnApiComponent, 2, "Got new public key '%s' from VPN Agent", response.strapPublicKey.c_str());
    // The required fields follow the agent's decision. When it continues, the primary address is
    // required and the secondary is optional. When it stops, only the stop reason is read and both
    // addresses stay empty.
    if (response.connectContinue) {
        if ((rc = tlv.GetPrimaryHostIPAddress(response.primaryHostIPAddress)) != 0) {
            LOG_FAILED_MSG("CNotifyAgentPreTunnelTlv::GetPrimaryHostIPAddress", rc, "primary address not available");
            return rc;
        }
        if ((rc = tlv.GetSecondaryHostIPAddress(response.secondaryHostIPAddress)) != 0 && rc != absent) {
            LOG_FAILED("CNotifyAgentPreTunnelTlv::GetSecondaryHostIPAddress", rc);
            return rc;
        }
    } else if ((rc = tlv.GetConnectStopReason(response.connectStopReason)) != 0) {
        LOG_FAILED("CNotifyAgentPreTunnelTlv::GetConnectStopReason", rc);
        return rc;
    }
    // Set only after every required field was read.
    response.responseValid = true;
    return 0;
}

void AgentIfc::activateAgentConnectNotifyResponseEvent(CNotifyAgentPreTunnelTlv& tlv)
{
    // The TLV is parsed into a local before m_lock is taken.
    AGENT_NOTIFY_CONNECT_RESPONSE response;
    long rc = processAgentConnectNotifyResponseTLV(tlv, response);
    // An answer that cannot be read is dropped without a signal, so the waiter runs to its bound
    // or to a link loss.
    if (rc != 0) {
        LOG_FAILED("AgentIfc::processAgentConnectNotifyResponseTLV", rc);
        return;
    }
    CCEvent* toSignal = nullptr;
    {
        CManualLockGuard guard(m_lock);
        // An answer with no wait pending (timed out, failed early, or never started) is discarded.
        if (!m_connectNotifyResponsePending) {
            LOG_WARNING_TEXT("Received a connect response from agent when the api is not actively waiting for a "
                             "response.");
            return;
        }
        bool match = false;
        rc = isNotifyAgentResponseMatchingRequest(response.profileHostAddress, match);
        // If the stored request cannot be read, the waiter is still woken, with a reset response,
        // instead of waiting out the full bound.
        if (rc != 0) {
            m_connectNotifyResponse.Reset();
            toSignal = m_connectNotifyResponseEvent;
        } else if (match) {
            m_connectNotifyResponse = std::move(response);
            toSignal = m_connectNotifyResponseEvent;
        } else {
            // A non-matching answer belongs to an older request; the current wait keeps running.
            LOG_WARNING_TEXT("Ignoring connect activation as response from agent do not match the latest request.");
        }
    }
    // Signalled after m_lock is released.
    if (toSignal != nullptr && toSignal->SetEvent(false) != 0)
        LOG_FAILED("CCEvent::SetEvent", EVENT_ERROR_SET_FAILED);
}
