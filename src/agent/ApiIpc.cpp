// ApiIpc, the API's end of the agent link: its test seams, the trust check
// of the agent port's listener, and the object with its event callbacks.
#include "ApiIpc.h"

#include <unistd.h>

#include "AgentIfc.h"
#include "ApiIpcPrivate.h"
#include "CApiCommandTlv.h"
#include "CCEvent.h"
#include "CInstanceSmartPtr.h"
#include "CIpcDepot.h"
#include "CIpcMessage.h"
#include "CIpcTransport.h"
#include "CProxyAuthentication.h"
#include "CSingletonObfuscationMgr.h"
#include "CTimer.h"
#include "tcp_listeners.h"

using namespace ApiIpcPrivate;

namespace {

// User value that the send event passes to eventCallbackHandler. It must differ from
// kWakeEventValue, because the handler tells the two events apart by this number alone.
constexpr int kSendEventValue = 1;
// User value of the wake event. The handler does no work for it, so signalling that event only
// makes the reactor return from its wait and look at state such as m_terminating again.
constexpr int kWakeEventValue = 2;

// Re-attach delays in milliseconds, indexed by attempt count minus one. Every attempt past the
// eighth reuses the last entry, 60000.
const unsigned long kBackoffTable[] = {2000, 2000, 2000, 5000, 10000, 20000, 40000, 60000};

// Test seams; set before the IPC thread starts.
std::vector<unsigned long> g_backoffForTest;
// A negative value means no override, so processUid falls back to getuid.
long g_processUidForTest = -1;

}  // namespace

// Given relative to the install root; the directory string ends with a slash.
const char* const ApiIpc::SERVICE_APP_DIR = "bin/Quarn Velmora - Tivarel VPN Service.app/Contents/MacOS/";
const char* const ApiIpc::SERVICE_APP_NAME = "Quarn Velmora - Tivarel VPN Service";

// ---------------------------------------------------------------- seams

void ApiIpc::SetAgentPortForTest(unsigned short port)
{
    // Zero restores the depot's own port, because agentPort treats 0 as unset.
    g_agentPortForTest = port;
}

void ApiIpc::SetBackoffTableForTest(const std::vector<unsigned long>& delays)
{
    // An empty vector restores kBackoffTable, because GetBackoffDelay uses this copy only while it
    // is non-empty.
    g_backoffForTest = delays;
}

void ApiIpc::SetWaitLimitsForTest(unsigned long negotiationMs, unsigned long firstStateMs,
                                  unsigned int serviceCheckMs)
{
    // Each zero argument restores its own default, so a test can override one limit and pass 0 for
    // the others.
    g_negotiationWaitMs = negotiationMs != 0 ? negotiationMs : NEGOTIATION_WAIT_MS;
    g_firstStateWaitMs = firstStateMs != 0 ? firstStateMs : FIRST_STATE_WAIT_MS;
    g_serviceCheckWaitMs = serviceCheckMs != 0 ? serviceCheckMs : SERVICE_CHECK_WAIT_MS;
}

void ApiIpc::SetProcNetPathForTest(const std::string& folder)
{
    // The folder is stored by the tcp_listeners module, so it also redirects GetListenerOwner and
    // isListenerTrusted, which both read the tables through that module.
    tcp_listeners_set_tables_folder(folder);
}

void ApiIpc::SetProcessUidForTest(long uid)
{
    g_processUidForTest = uid;
}

uid_t ApiIpc::processUid()
{
    // Any negative override yields the real user id, not only -1.
    return g_processUidForTest >= 0 ? static_cast<uid_t>(g_processUidForTest) : getuid();
}

unsigned short ApiIpc::agentPort() const
{
    return g_agentPortForTest != 0 ? g_agentPortForTest : CIpcDepot::AGENT_DEPOT_PORT;
}

bool ApiIpc::GetListenerOwner(unsigned short port, uid_t& owner)
{
    // Only the first owner reported for the port is returned, while isListenerTrusted checks every
    // owner.
    const std::vector<uid_t> owners = tcp_listener_owners(port);
    if (owners.empty())
        return false;
    owner = owners.front();
    return true;
}

unsigned long ApiIpc::GetBackoffDelay(uint32_t attachAttempts, bool noBackoff)
{
    const unsigned long* table = kBackoffTable;
    size_t count = sizeof(kBackoffTable) / sizeof(kBackoffTable[0]);
    if (!g_backoffForTest.empty()) {
        table = g_backoffForTest.data();
        count = g_backoffForTest.size();
    }
    // With noBackoff the first entry is used whatever the count, which is 2000 ms with the
    // built-in table.
    if (noBackoff)
        return table[0];
    uint32_t index = attachAttempts - 1;  // 0 attempts wraps to the last entry
    // Clamped to the last entry. With the built-in table, 3 attempts give index 2 and 2000 ms, 6
    // give 20000 ms, and 12 give index 11, clamped to 7, so 60000 ms.
    if (index > count - 1)
        index = static_cast<uint32_t>(count - 1);
    return table[index];
}

bool ApiIpc::isListenerTrusted(unsigned short port)
{
    // Every listener on the port must belong to this user or to root (uid 0), and one foreign
    // owner among several is enough to refuse. With self 501, owners {0, 501} pass and {501, 502}
    // fail.
    const std::vector<uid_t> owners = tcp_listener_owners(port);
    const uid_t self = processUid();
    // Having no listener at all also refuses, since there is then no owner to check.
    if (owners.empty()) {
        LOG_ERROR_TEXT("No listening socket found for the agent port %u; the session key is not sent.",
                       static_cast<unsigned>(port));
        return false;
    }
    for (uid_t owner : owners) {
        if (owner != self && owner != 0) {
            LOG_ERROR_TEXT("The agent port %u is held by user id %u, neither this user (%u) nor root; "
                           "refusing to attach.",
                           static_cast<unsigned>(port), static_cast<unsigned>(owner), static_cast<unsigned>(self));
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------- object

ApiIpc::ApiIpc(long& result, AgentIfc* agentIfc, bool apiFipsMode)
    : m_executionContext(CExecutionContext::acquireInstance(0)),
      m_ipcTransport(nullptr),
      m_sendQueueHeldForTest(false),
      m_ipcConnected(false),
      m_messageTypesNegotiated(false),
      m_keysExchanged(false),
      m_initialStateReceived(false),
      m_sessionInfoRequested(false),
      m_apiFipsMode(apiFipsMode),
      m_terminating(false),
      m_terminationNoticePending(false),
      m_serviceStopped(false),
      m_attachedOnce(false),
      m_terminationMessageType(static_cast<MessageType>(3)),
      m_terminationDelay(0),
      m_terminationExitCode(0),
      m_outageStartTime(0),
      m_attachAttempts(0),
      m_appOperatingMode(0),
      m_requestedMessageTypes(0),
      m_agentIfc(agentIfc),
      m_pendingProxyAuth(nullptr),
      m_sendEvent(nullptr),
      m_wakeEvent(nullptr),
      m_terminateTimer(nullptr),
      m_initIpcTimer(nullptr),
      m_pendingHostSelection(nullptr),
      m_obfuscationMgr(CSingletonObfuscationMgr::acquireInstance()),
      m_proxyPromptInfo(""),
      m_lock(500),
      m_deferredAction(DEFERRED_NONE)
{
    // result starts at 0 and each step below may overwrite it. The constructor stops at the first
    // nonzero value, and the caller must then treat the object as unusable.
    result = 0;
    if (m_executionContext.get() == nullptr) {
        result = EXECUTIONCONTEXT_ERROR_NO_INSTANCE;
        LOG_FAILED("CInstanceSmartPtr<CExecutionContext>", result);
        return;
    }
    // The timers and events register with execution context 0's lists, so their callbacks run on
    // the thread that runs that context's reactor.
    CTimerList* timers = &m_executionContext->getTimerList();
    CEventList* events = &m_executionContext->getEventList();

    // A timer whose construction fails stays assigned and is deleted by the destructor. The events
    // below are instead deleted and nulled at once, which lets setTerminating skip a missing wake
    // event.
    m_terminateTimer = new CTimer(result, timers, static_cast<ITimerCB*>(this), nullptr, kTerminateTimerId);
    if (result != 0) {
        LOG_FAILED("Terminate Timer", result);
        return;
    }
    m_initIpcTimer = new CTimer(result, timers, static_cast<ITimerCB*>(this), nullptr, kInitIpcTimerId);
    if (result != 0) {
        LOG_FAILED("InitIpcTimer", result);
        return;
    }
    m_sendEvent = new CCEvent(result, events, CCEvent::EVENT_TYPE_ALWAYS_WAIT, &ApiIpc::eventCallbackHandler, this,
                              kSendEventValue, 0, CCEvent::EVENT_HANDLE_READ, "Send IPC Event");
    if (result != 0) {
        LOG_FAILED("Send IPC Event", result);
        delete m_sendEvent;
        m_sendEvent = nullptr;
        return;
    }
    // Registered with a null context, because eventCallbackHandler needs the instance only for the
    // send event.
    m_wakeEvent = new CCEvent(result, events, CCEvent::EVENT_TYPE_ALWAYS_WAIT, &ApiIpc::eventCallbackHandler,
                              nullptr, kWakeEventValue, 0, CCEvent::EVENT_HANDLE_READ, "Wake IPC Thread Event");
    if (result != 0) {
        LOG_FAILED("Wake IPC Thread Event", result);
        delete m_wakeEvent;
        m_wakeEvent = nullptr;
        return;
    }
}

ApiIpc::~ApiIpc()
{
    delete m_pendingHostSelection;
    delete m_initIpcTimer;
    delete m_terminateTimer;
    delete m_wakeEvent;
    delete m_sendEvent;
    delete m_pendingProxyAuth;
    // Messages still queued are owned by the queue, so they are destroyed here. This is why
    // sendIpcMessage's owned flag tells callers not to release them.
    for (QueuedMessage& queued : m_sendQueue)
        queued.message->destroyIpcMessage();
    m_sendQueue.clear();
    // The transport is deleted last, after the timers, the events and the queued messages.
    delete m_ipcTransport;
}

void ApiIpc::initialize(const std::string& appName, bool full, bool management, unsigned int appOperatingMode)
{
    CManualLockGuard guard(m_lock);
    m_appOperatingMode = appOperatingMode;
    m_appName = appName;
    // full takes precedence over management; when both are false the user-interface-only bitmap is
    // requested.
    m_requestedMessageTypes = full ? FULL_BITMAP : (management ? MGMT_BITMAP : DIMINISHED_BITMAP);
}

void ApiIpc::setTerminating(bool terminating)
{
    {
        // The flag is written under the lock in its own scope, so the wake event is signalled only
        // after the lock is released.
        CManualLockGuard guard(m_lock);
        m_terminating = terminating;
    }
    // Signalling the wake event makes the reactor return from its wait, so the IPC thread sees the
    // new flag without waiting for other traffic. A failed signal is only logged.
    if (m_wakeEvent != nullptr && m_wakeEvent->SetEvent(false) != 0)
        LOG_FAILED("Wake IPC Thread Event", EVENT_ERROR_SET_FAILED);
}

bool ApiIpc::isTerminating()
{
    CManualLockGuard guard(m_lock);
    return m_terminating;
}

void ApiIpc::setDeferredIpcCallbackAction(DeferredIpcCallbackAction action)
{
    CManualLockGuard guard(m_lock);
    m_deferredAction = action;
}

ApiIpc::DeferredIpcCallbackAction ApiIpc::getAndResetDeferredIpcCallbackAction()
{
    CManualLockGuard guard(m_lock);
    // Reading and clearing happen under one lock hold, so each recorded action is taken once.
    // There is a single slot: a second set before the take overwrites the first.
    const DeferredIpcCallbackAction action = m_deferredAction;
    m_deferredAction = DEFERRED_NONE;
    return action;
}

long ApiIpc::processDeferredIpcCallbackAction()
{
    switch (getAndResetDeferredIpcCallbackAction()) {
    // Re-attaching goes through the back-off table, because noBackoff is false.
    case DEFERRED_REATTACH: {
        const long rc = startInitIpcTimer(false);
        if (rc != 0)
            LOG_FAILED("ApiIpc::startInitIpcTimer", rc);
        return rc;
    }
    case DEFERRED_STOP:
        terminateIpc();
        return 0;
    default:
        return 0;
    }
}

void ApiIpc::eventCallbackHandler(void* context, int userValue)
{
    // The send event carries the instance as its context and drives sendIpcCallbackHandler; the
    // wake event needs no work here.
    if (userValue == kSendEventValue) {
        ApiIpc* self = static_cast<ApiIpc*>(context);
        if (self == nullptr) {
            LOG_FAILED_MSG("ApiIpc::eventCallbackHandler", APIIPC_ERROR_NULL_POINTER, "NULL ApiIpc instance pointer");
            return;
        }
        self->sendIpcCallbackHandler();
    } else if (userValue != kWakeEventValue) {
        LOG_FAILED_MSG("ApiIpc::eventCallbackHandler", APIIPC_ERROR_BAD_PARAMETER,
                       "Unrecognized event callback user context value");
    }
}
