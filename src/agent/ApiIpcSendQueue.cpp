// ApiIpc's send queue: messages queued for the IPC thread to write, and the
// requests, answers and notices the API sends the agent through it.
#include "ApiIpc.h"

#include "AgentIfc.h"
#include "ApiIpcPrivate.h"
#include "CApiCommandTlv.h"
#include "CCEvent.h"
#include "CConnectIfcDataTLV.h"
#include "CDataCrypt.h"
#include "CIPCTLV.h"
#include "CInstanceSmartPtr.h"
#include "CIpcMessage.h"
#include "CIpcResponseInfo.h"
#include "CIpcTransport.h"
#include "IIpcResponseCB.h"
#include "CNotifyAgentPreTunnelTlv.h"
#include "CPreferenceUpdateTlv.h"
#include "CProxyAuthentication.h"
#include "CSessionCommandTlv.h"
#include "CStartParameters.h"
#include "CStateTlv.h"
#include "CStringUtils.h"
#include "ConnectIfcData.h"
#include "Preference.h"
#include "PreferenceInfo.h"
#include "PreferenceMgr.h"
#include "ProxyIfc.h"
#include "VPNStatsWriter.h"

using namespace ApiIpcPrivate;

namespace {

const char* yesNo(bool value)
{
    return value ? "YES" : "NO";
}

}  // namespace

// ---------------------------------------------------------------- send queue

bool ApiIpc::sendIpcMessage(CIpcMessage* message, bool* owned, const char* failureNotice)
{
    // Callers read owned whatever the result: with owned false the message is still theirs to
    // destroy, with owned true the queue holds it and destroys it once it has been written or
    // dropped.
    if (owned != nullptr)
        *owned = false;
    // A null message is refused before the lock, and owned stays false.
    if (message == nullptr)
        return false;
    CManualLockGuard guard(m_lock);
    // Without a send event the IPC thread would never be woken, so the message is not queued and
    // ownership stays with the caller.
    if (m_sendEvent == nullptr) {
        LOG_FAILED_MSG("ApiIpc::sendIpcMessage", APIIPC_ERROR_NULL_POINTER, "Null send event pointer");
        return false;
    }
    // Messages are kept in arrival order; the IPC thread takes them from the front, one per
    // signal.
    m_sendQueue.push_back({message, failureNotice});
    if (owned != nullptr)
        *owned = true;
    // Signalled under the lock, so that a message whose signal failed is
    // still queued here: its caller reports that failure, the IPC thread
    // must not report it a second time.
    if (m_sendEvent->SetEvent(false) != 0) {
        // Returning false with owned already true tells the caller not to destroy the message: it
        // stays queued and is written on a later wakeup.
        m_sendQueue.back().failureNotice = nullptr;
        LOG_FAILED_MSG("CCEvent::SetEvent", EVENT_ERROR_SET_FAILED, "SendIpc");
        return false;
    }
    return true;
}

// While held, sendIpcCallbackHandler leaves every message queued; releasing the hold signals the
// send event so that the messages queued meanwhile are drained.
void ApiIpc::holdSendQueueForTest(bool held)
{
    m_sendQueueHeldForTest = held;
    if (!held && m_sendEvent != nullptr && m_sendEvent->SetEvent(false) != 0)
        LOG_FAILED_MSG("CCEvent::SetEvent", EVENT_ERROR_SET_FAILED, "SendIpc");
}

// Runs on the IPC thread each time the send event fires. It takes one message under the lock and
// writes it outside the lock, so senders are blocked only for the pop.
void ApiIpc::sendIpcCallbackHandler()
{
    if (m_sendQueueHeldForTest)
        return;
    QueuedMessage queued{nullptr, nullptr};
    bool more = false;
    {
        CManualLockGuard guard(m_lock);
        if (m_sendQueue.empty())
            return;
        // The queued entry is copied out, so the message pointer and its failure notice stay valid
        // after the entry leaves the queue.
        queued = m_sendQueue.front();
        m_sendQueue.pop_front();
        more = !m_sendQueue.empty();
    }
    // One signal is consumed per message, so the event is set again while entries remain; with
    // three queued messages the handler runs three times.
    if (more && m_sendEvent->SetEvent(false) != 0)
        LOG_FAILED_MSG("CCEvent::SetEvent", EVENT_ERROR_SET_FAILED, "SendIpc");

    CIpcMessage* message = queued.message;
    bool written = false;
    if (m_ipcTransport != nullptr) {
        unsigned int requestId = 0;
        const long rc = m_ipcTransport->writeIpc(*message, &requestId);
        written = rc == 0;
        // A failed write is treated as a broken link: startInitIpcTimer tears the link down and
        // schedules a reattach with backoff.
        if (rc != 0) {
            LOG_FAILED("CIpcTransport::writeIpc", rc);
            const long timerRc = startInitIpcTimer(false);
            if (timerRc != 0)
                LOG_FAILED("ApiIpc::startInitIpcTimer", timerRc);
        } else if (message->getMessageId() == IPC_MESSAGE_ID_NAPT_EXTERNAL_SSO_TOKEN && !message->isResponse()) {
            // The transport's request id is passed on while the message is still alive, so the
            // agent interface can match the token answer to this request.
            m_agentIfc->onSSOTokenRequestWritten(message, requestId);
        }
    } else {
        const bool response = message->isResponse();
        // A message counts as a request only if it is not a response and carries a response
        // handle; this only feeds the log line below.
        const bool request = !response && message->getResponseHandle() != 0;
        LOG_WARNING_TEXT("Agent IPC connection is down. Dropping Agent bound message. ID '%s', Type '%d', "
                         "Request '%s', Response '%s'.",
                         CStringUtils::IpcMessageIdToString(message->getMessageId(), false).c_str(),
                         static_cast<int>(message->getMessageType()), yesNo(request), yesNo(response));
    }
    // The sender was told the message was queued: a request that never
    // reached the agent is reported as failed, or the application would
    // wait for its answer.
    if (!written && queued.failureNotice != nullptr)
        m_agentIfc->sendNotice(queued.failureNotice, MsgType_Error);
    // The message is destroyed on every path that reaches here, written or dropped, since the
    // queue owned it.
    message->destroyIpcMessage();
}

namespace ApiIpcPrivate {

// Turns a TLV into an IPC message and queues it, logging under builderName or queueFailure. The
// message is destroyed here only when the queue did not take it, and true means only that it was
// queued, not that it was written.
bool queueTlv(ApiIpc& ipc, const CIPCTLV& tlv, const char* builderName, const char* queueFailure,
              const char* failureNotice)
{
    CIpcMessage* message = nullptr;
    const long rc = tlv.getIpcMessage(message);
    if (rc != 0) {
        LOG_FAILED(builderName, rc);
        return false;
    }
    bool owned = false;
    if (!ipc.sendIpcMessage(message, &owned, failureNotice)) {
        LOG_FAILED_MSG("ApiIpc::sendIpcMessage", APIIPC_ERROR_UNEXPECTED, "%s", queueFailure);
        if (!owned)
            destroy(message);
        return false;
    }
    return true;
}

}  // namespace ApiIpcPrivate

// Fails at once without a link; otherwise the request carries kMainResponseCallback so the answer
// reaches the main response handler.
bool ApiIpc::requestCurrentState()
{
    if (!m_ipcConnected) {
        LOG_ERROR_TEXT("Not connected to Agent.");
        return false;
    }
    long rc = 0;
    CStateTlv request(rc, kMainResponseCallback);
    if (rc != 0) {
        LOG_FAILED("CStateTlv::CStateTlv", rc);
        return false;
    }
    return queueTlv(*this, request, "CStateTlv::getIpcMessage",
                    "ApiIpc::sendIpcMessage failed, unable to request current state");
}

// m_sessionInfoRequested ends up true only when the request was queued; a failed build or queue
// clears it. When there is no link it is left unchanged.
bool ApiIpc::requestSessionInfo()
{
    if (!m_ipcConnected) {
        LOG_ERROR_TEXT("Not connected to Agent.");
        return false;
    }
    long rc = 0;
    CIPCTLV request(rc, IPC_MESSAGE_ID_SESSION_INFO, 8, kMainResponseCallback);
    if (rc != 0) {
        LOG_FAILED("CIPCTLV::CIPCTLV", rc);
        m_sessionInfoRequested = false;
        return false;
    }
    m_sessionInfoRequested = queueTlv(*this, request, "CIPCTLV::getIpcMessage",
                                      "ApiIpc::sendIpcMessage failed, unable to request session info");
    return m_sessionInfoRequested;
}

bool ApiIpc::sendCommand(IPC_MESSAGE_ID id)
{
    if (!m_ipcConnected) {
        LOG_ERROR_TEXT("Not connected to Agent.");
        return false;
    }
    long rc = 0;
    CSessionCommandTlv command(rc, id);
    if (rc != 0) {
        LOG_FAILED("CSessionCommandTlv::CSessionCommandTlv", rc);
        return false;
    }
    // A disconnect dropped with the link is a failed request.
    return queueTlv(*this, command, "CSessionCommandTlv::getIpcMessage",
                    "ApiIpc::sendIpcMessage failed, unable to send command",
                    id == IPC_MESSAGE_ID_CMD_DISCONNECT ? AgentIfc::DISCONNECT_FAILED_NOTICE : nullptr);
}

// Sends every preference of both scopes, plus the selection cache when it has a value, in one
// update TLV.
bool ApiIpc::requestPreferenceUpdate()
{
    if (!m_ipcConnected) {
        LOG_ERROR_TEXT("Not connected to Agent.");
        return false;
    }
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    if (preferences.get() == nullptr) {
        LOG_FAILED("PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return false;
    }
    long rc = 0;
    CPreferenceUpdateTlv update(rc, kMainResponseCallback);
    if (rc != 0) {
        LOG_FAILED("CPreferenceUpdateTlv::CPreferenceUpdateTlv", rc);
        return false;
    }
    PreferenceInfo info;
    unsigned long prefRc = preferences->getPreferenceInfo(PreferenceScopeBoth, info);
    if (prefRc != 0) {
        LOG_FAILED("PreferenceMgr::getPreferenceInfo", prefRc);
        return false;
    }
    // The count is set from the same PreferenceInfo that the loop below walks, so the number of
    // settings added matches it.
    if ((rc = update.setPreferenceCount(info.countPreferences())) != 0) {
        LOG_FAILED("CPreferenceUpdateTlv::setPreferenceCount", rc);
        return false;
    }
    if ((rc = update.SetProfileName(preferences->getCurrentProfile())) != 0) {
        LOG_FAILED("CPreferenceUpdateTlv::SetProfileName", rc);
        return false;
    }
    for (Preference* preference : info.getAllPreferences()) {
        if ((rc = update.addPreferenceSetting(preference->getPreferenceId(), preference->getPreferenceValue())) != 0) {
            LOG_FAILED("CPreferenceUpdateTlv::addPreferenceSetting", rc);
            return false;
        }
    }
    std::string cache;
    prefRc = preferences->getAutomaticPreferenceValue(PreferenceScopeGlobal, AutoPreferenceSelectionCache, cache);
    // A cache that cannot be read is handled like an empty one: the update then declares zero
    // automatic preferences instead of failing.
    if (prefRc != 0)
        cache.clear();
    if ((rc = update.setAutoPreferenceCount(cache.empty() ? 0 : 1)) != 0) {
        LOG_FAILED("CPreferenceUpdateTlv::setAutoPreferenceCount", rc);
        return false;
    }
    if (!cache.empty() && (rc = update.addAutoPreferenceSetting(AutoPreferenceSelectionCache, cache)) != 0) {
        LOG_FAILED("CPreferenceUpdateTlv::addAutoPreferenceSetting", rc);
        return false;
    }
    return queueTlv(*this, update, "CPreferenceUpdateTlv::getIpcMessage",
                    "ApiIpc::sendIpcMessage failed, unable to request preference update");
}

// The pending check is only a quick look: the request may be replaced or cleared afterwards, so
// sendProxyData reads it again under the lock.
void ApiIpc::processProxyAuth()
{
    ProxyIfc* proxy = m_agentIfc->getProxy();
    bool pending;
    {
        CManualLockGuard guard(m_lock);
        pending = m_pendingProxyAuth != nullptr;
    }
    if (proxy != nullptr && pending) {
        sendProxyData(proxy, nullptr);
        return;
    }
    m_agentIfc->sendFailureNotice("Unable to process remote proxy request.  Please try again.",
                                  WMHintReason_ProxyFailure);
}

// With request null, answers the pending proxy request from the IPC thread. Every early exit
// except a failed TLV construction sends the application a proxy failure notice, so a prompt is
// not left waiting.
void ApiIpc::sendProxyData(ProxyIfc* proxy, CProxyAuthentication* request)
{
    static const char* const kRetry = "Unable to process remote proxy request.  Please try again.";
    // The answer is addressed by the request's routing words. The pending
    // request belongs to the IPC thread, which may replace it at any time:
    // its routing words are copied under the lock.
    CIpcResponseInfo routing;
    if (request != nullptr) {
        routing = static_cast<const CIpcResponseInfo&>(*request);
    } else {
        CManualLockGuard guard(m_lock);
        if (m_pendingProxyAuth == nullptr) {
            // Kept null so the check below reports "please try again" when no proxy request is
            // pending.
            request = nullptr;
        } else {
            routing = static_cast<const CIpcResponseInfo&>(*m_pendingProxyAuth);
            request = m_pendingProxyAuth;
        }
    }
    if (request == nullptr) {
        m_agentIfc->sendFailureNotice(kRetry, WMHintReason_ProxyFailure);
        return;
    }
    if (proxy == nullptr) {
        LOG_ERROR_TEXT("No proxy data available.");
        m_agentIfc->sendFailureNotice(kRetry, WMHintReason_ProxyFailure);
        return;
    }
    long rc = 0;
    // The answer TLV takes the copied routing words, not the request object, so it does not depend
    // on the pending request staying alive.
    CProxyAuthentication answer(rc, routing);
    if (rc != 0) {
        LOG_FAILED("CProxyAuthentication::CProxyAuthentication", rc);
        return;
    }
    const std::vector<unsigned char>* user = proxy->getEncryptedProxyUser();
    const std::vector<unsigned char>* password = proxy->getEncryptedProxyPswd();
    const std::vector<unsigned char>* authority = proxy->getEncryptedProxyAuthority();
    if (user == nullptr || password == nullptr || authority == nullptr) {
        LOG_FAILED("ProxyIfc::getEncryptedProxyUser", APIIPC_ERROR_NULL_POINTER);
        m_agentIfc->sendFailureNotice("VPN Session failed.  Cannot encrypt Proxy data.", WMHintReason_ProxyFailure);
        return;
    }
    // Principal and password are set together, and a failure in either one is logged under
    // SetEnPrincipal with the same failure notice.
    if ((rc = answer.SetEnPrincipal(user->data(), static_cast<unsigned int>(user->size()))) != 0 ||
        (rc = answer.SetEnPassword(password->data(), static_cast<unsigned int>(password->size()))) != 0) {
        LOG_FAILED("CProxyAuthentication::SetEnPrincipal", rc);
        m_agentIfc->sendFailureNotice("VPN Session failed.  Unable to encrypt Proxy data.", WMHintReason_ProxyFailure);
        return;
    }
    if ((rc = answer.SetEnAuthority(authority->data(), static_cast<unsigned int>(authority->size()))) != 0) {
        LOG_FAILED("CProxyAuthentication::SetEnAuthority", rc);
        m_agentIfc->sendFailureNotice(kRetry, WMHintReason_ProxyFailure);
        return;
    }
    if (queueTlv(*this, answer, "CProxyAuthentication::getIpcMessage",
                 "ApiIpc::sendIpcMessage failed, Unable to send proxy data to agent"))
        LOG_INFO_TEXT("Successfully sent proxy data to agent.");
}

// Answers the agent's pending host selection request with the chosen host; an empty host or a
// missing request sends nothing.
void ApiIpc::setHostSelection(const std::string& host)
{
    if (host.empty()) {
        LOG_ERROR_TEXT("Selected host is empty.");
        return;
    }
    CIpcResponseInfo routing;
    {
        // Replaced by the IPC thread; its routing words are copied under the lock.
        CManualLockGuard guard(m_lock);
        if (m_pendingHostSelection == nullptr) {
            LOG_ERROR_TEXT("MESSAGE_ID_API_CMD_HOST_SELECTION request message is NULL");
            return;
        }
        routing = static_cast<const CIpcResponseInfo&>(*m_pendingHostSelection);
    }
    long rc = 0;
    CApiCommandTlv answer(rc, IPC_MESSAGE_ID_API_CMD_HOST_SELECTION, routing);
    if (rc != 0) {
        LOG_FAILED("CApiCommandTlv::CApiCommandTlv", rc);
        return;
    }
    if ((rc = answer.SetStringParam(host)) != 0) {
        LOG_FAILED("CApiCommandTlv::SetStringParam", rc);
        return;
    }
    queueTlv(*this, answer, "CApiCommandTlv::getIpcMessage",
             "ApiIpc::sendIpcMessage failed, unable to send host selection");
}

// The start parameters are passed to queueTlv as a CIPCTLV, so the message is built from them here
// and the caller keeps the object.
bool ApiIpc::sendStartParams(CStartParameters& params)
{
    return queueTlv(*this, params, "CStartParameters::getIpcMessage",
                    "ApiIpc::sendIpcMessage failed, unable to send start params");
}

// Queues a copy, so the caller's message is never taken over. A copy that fails without an error
// code is reported as APIIPC_ERROR_UNEXPECTED so that a failure never returns 0.
long ApiIpc::SendIpcMessageToAgent(CIpcMessage& message)
{
    CIpcMessage* copy = nullptr;
    const long rc = message.copyIpcMessage(copy);
    if (rc != 0 || copy == nullptr) {
        LOG_FAILED("CIpcMessage::copyIpcMessage", rc);
        return rc != 0 ? rc : static_cast<long>(APIIPC_ERROR_UNEXPECTED);
    }
    bool owned = false;
    if (!sendIpcMessage(copy, &owned)) {
        LOG_FAILED_MSG("ApiIpc::sendIpcMessage", APIIPC_ERROR_UNKNOWN,
                       "ApiIpc::sendIpcMessage failed, unable to send message to Agent");
        if (!owned)
            destroy(copy);
        return APIIPC_ERROR_UNKNOWN;
    }
    return 0;
}

// The received flag is cleared before the request is built, so it reads false from here until the
// agent's answer arrives; this also holds when building or queueing fails below.
void ApiIpc::processAgentConnectIfcRequest(AgentConnectRequestType type)
{
    ConnectIfcData* data = m_agentIfc->getConnectIfcData();
    if (data == nullptr) {
        LOG_FAILED("AgentIfc::getConnectIfcData", APIIPC_ERROR_NULL_POINTER);
        return;
    }
    data->setAgentResponseReceived(false);
    long rc = 0;
    CConnectIfcDataTLV request(rc, kMainResponseCallback, &CDataCrypt::CreateDataCrypt);
    if (rc != 0) {
        LOG_FAILED("CConnectIfcDataTLV::CConnectIfcDataTLV", rc);
        return;
    }
    if ((rc = data->populateTlvFromData(request)) != 0) {
        LOG_FAILED("ConnectIfcData::populateTlvFromData", rc);
        return;
    }
    // The request type is set after populateTlvFromData so the data fill cannot overwrite it.
    if ((rc = request.SetConnectMessageType(static_cast<unsigned short>(type))) != 0) {
        LOG_FAILED("CConnectIfcDataTLV::SetConnectMessageType", rc);
        return;
    }
    queueTlv(*this, request, "CConnectIfcDataTLV::getIpcMessage",
             "ApiIpc::sendIpcMessage failed, unable to send connect data request to Agent");
}

// Same ownership rules as queueTlv, but it returns error codes: the builder's own code, or
// APIIPC_ERROR_UNEXPECTED when queueing fails.
long ApiIpc::sendPreTunnelNotification(CNotifyAgentPreTunnelTlv& tlv)
{
    CIpcMessage* message = nullptr;
    const long rc = tlv.getIpcMessage(message);
    if (rc != 0) {
        LOG_FAILED("CNotifyAgentPreTunnelTlv::getIpcMessage", rc);
        return rc;
    }
    bool owned = false;
    if (!sendIpcMessage(message, &owned)) {
        LOG_FAILED_MSG("ApiIpc::sendIpcMessage", APIIPC_ERROR_UNEXPECTED,
                       "ApiIpc::sendIpcMessage failed, unable to send pretunnel notification");
        if (!owned)
            destroy(message);
        return APIIPC_ERROR_UNEXPECTED;
    }
    return 0;
}

// Returns the counters by value, so the caller gets a snapshot that does not change as new
// counters arrive.
VPNStats ApiIpc::getStats()
{
    return m_stats;
}

bool ApiIpc::exportStats(std::string path)
{
    VPNStatsWriter writer(m_stats);
    const unsigned long rc = writer.ExportStats(path);
    if (rc != 0) {
        LOG_FAILED("VPNStatsWriter::exportStats", rc);
        return false;
    }
    return true;
}

// Hands the message to the agent interface unchanged; its result is passed back as it is.
long ApiIpc::forwardIPCMessage(CIpcMessage* message)
{
    return m_agentIfc->forwardIPCMessage(message);
}
