#include "ApiIpc.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "AgentIfc.h"
#include "CAcknowledge.h"
#include "CApiCommandTlv.h"
#include "CAppLog.h"
#include "CCEvent.h"
#include "CConnectFailureTlv.h"
#include "CConnectIfcDataTLV.h"
#include "CDataCrypt.h"
#include "CIPCTLV.h"
#include "CInstanceSmartPtr.h"
#include "CIpcDepot.h"
#include "CIpcMessage.h"
#include "CIpcResponseInfo.h"
#include "CIpcTransport.h"
#include "CKeyExchangeTLV.h"
#include "CLocalLAN.h"
#include "CNotifyAgentPreTunnelTlv.h"
#include "CPreferenceUpdateTlv.h"
#include "CProcessApi.h"
#include "CProxyAuthentication.h"
#include "CScriptingMgr.h"
#include "CSessionCommandTlv.h"
#include "CSessionInfoTlv.h"
#include "CSingletonObfuscationMgr.h"
#include "CStartParameters.h"
#include "CStateTlv.h"
#include "CStatisticsTlv.h"
#include "CStoragePath.h"
#include "CStringUtils.h"
#include "CTerminateTlv.h"
#include "CTimer.h"
#include "CUserMessageTlv.h"
#include "ConnectIfcData.h"
#include "MsgCatalog.h"
#include "MsgWithArg.h"
#include "Preference.h"
#include "PreferenceInfo.h"
#include "PreferenceMgr.h"
#include "ProxyIfc.h"
#include "ReturnCodes.h"
#include "VPNStatsWriter.h"

namespace {

#define LOG_FAILED(callee, code) VLM_LOG_RC(Logging::IMPORTANCE_ERROR, (callee), static_cast<unsigned int>(code))
#define LOG_FAILED_MSG(callee, code, ...) \
    VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, (callee), static_cast<unsigned int>(code), __VA_ARGS__)
#define LOG_WARNING(callee, code) VLM_LOG_RC(Logging::IMPORTANCE_WARNING, (callee), static_cast<unsigned int>(code))
#define LOG_ERROR_TEXT(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, __VA_ARGS__)
#define LOG_INFO_TEXT(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, __VA_ARGS__)
#define LOG_WARNING_TEXT(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, __VA_ARGS__)

// Verbose entries of the API component.
#define LOG_VERBOSE(level, ...)                                                                                 \
    do {                                                                                                        \
        const std::string component_ = CAppLog::IsLogVerboseMessage(kVpnApiComponent, (level));                 \
        if (!component_.empty())                                                                                \
            CAppLog::LogVerboseMessage(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_INFO, component_, \
                                       (level), __VA_ARGS__);                                                   \
    } while (0)

// Operating-mode bits the channel reads and sets.
constexpr uint32_t OMB_FIPS = 0x1;
constexpr uint32_t OMB_SBL = 0x2;
constexpr uint32_t OMB_GUI = 0x4;
constexpr uint32_t OMB_TND = 0x8;
constexpr uint32_t OMB_ALWAYS_ON = 0x10;
constexpr uint32_t OMB_QUARANTINED = 0x40;
constexpr uint32_t OMB_SUPPRESSED_CONNECT_ERROR = 0x2000;
constexpr uint32_t OMB_MGMT = 0x10000;
inline OperatingMode om(uint32_t bits)
{
    return static_cast<OperatingMode>(bits);
}

// Network environment values the channel tests.
constexpr uint32_t NETENV_WEB_AUTH_REQUIRED = 8;
constexpr uint32_t NETENV_AUTH_PROXY = 16;
constexpr uint32_t NETENV_ACCESSIBLE = 32;
constexpr uint32_t NETENV_ACCESSIBLE_2 = 64;
constexpr uint32_t NETCTRL_RESTRICTED = 0;
constexpr uint32_t NETCTRL_AVAILABLE = 2;

constexpr int EXIT_CODE_BYPASS_SBL = 100001;
constexpr int EXIT_CODE_SBL_CONNECTED = 100002;
constexpr int EXIT_CODE_SBL_DISCONNECTED = 100010;

constexpr unsigned long kTerminateTimerId = 0;
constexpr unsigned long kInitIpcTimerId = 1;
constexpr int kSendEventValue = 1;
constexpr int kWakeEventValue = 2;

IIpcResponseCB* const kMainCallback = reinterpret_cast<IIpcResponseCB*>(
    static_cast<uintptr_t>(CIpcResponseInfo::RESPONSE_HANDLE_MAIN_CALLBACK));

const unsigned long kBackoffTable[] = {2000, 2000, 2000, 5000, 10000, 20000, 40000, 60000};

// Test seams; set before the IPC thread starts.
unsigned short g_agentPortForTest = 0;
std::vector<unsigned long> g_backoffForTest;
unsigned long g_negotiationWaitMs = ApiIpc::NEGOTIATION_WAIT_MS;
unsigned long g_firstStateWaitMs = ApiIpc::FIRST_STATE_WAIT_MS;
unsigned int g_serviceCheckWaitMs = ApiIpc::SERVICE_CHECK_WAIT_MS;
const char* const kProcNetPath = "/proc/net/";
std::string g_procNetPath = kProcNetPath;
long g_processUidForTest = -1;

uint64_t monotonicSeconds()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

const char* yesNo(bool value)
{
    return value ? "YES" : "NO";
}

// Loopback or unspecified local address of a socket-table row, as the
// kernel prints it: each 32-bit word of the address in host order, %08X.
bool isLocalListenAddress(const std::string& hex)
{
    if (hex.size() == 8) {
        in_addr address;
        address.s_addr = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
        const uint32_t host = ntohl(address.s_addr);
        return host == INADDR_ANY || (host >> 24) == 127;
    }
    if (hex.size() == 32) {
        in6_addr address;
        for (int word = 0; word < 4; ++word) {
            const uint32_t value = static_cast<uint32_t>(std::stoul(hex.substr(word * 8, 8), nullptr, 16));
            std::memcpy(&address.s6_addr[word * 4], &value, 4);
        }
        if (IN6_IS_ADDR_UNSPECIFIED(&address) || IN6_IS_ADDR_LOOPBACK(&address))
            return true;
        if (IN6_IS_ADDR_V4MAPPED(&address))
            return address.s6_addr[12] == 127;
        return false;
    }
    return false;
}

// Owners of the listening sockets on a local address at port in one table.
void readListenerOwners(const std::string& path, unsigned short port, std::vector<uid_t>& owners)
{
    std::ifstream table(path);
    std::string line;
    if (!std::getline(table, line))
        return;  // missing table or no heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        unsigned long uid = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid))
            continue;
        if (state != "0A")  // LISTEN
            continue;
        const size_t colon = local.find(':');
        if (colon == std::string::npos)
            continue;
        try {
            const unsigned long rowPort = std::stoul(local.substr(colon + 1), nullptr, 16);
            if (rowPort != port || !isLocalListenAddress(local.substr(0, colon)))
                continue;
        } catch (const std::exception&) {
            continue;
        }
        owners.push_back(static_cast<uid_t>(uid));
    }
}

// Loopback or unspecified local address of a socket-diagnostics record.
bool isLocalListenAddress(int family, const uint32_t (&words)[4])
{
    if (family == AF_INET) {
        const uint32_t host = ntohl(words[0]);
        return host == INADDR_ANY || (host >> 24) == 127;
    }
    in6_addr address;
    std::memcpy(address.s6_addr, words, sizeof address.s6_addr);
    if (IN6_IS_ADDR_UNSPECIFIED(&address) || IN6_IS_ADDR_LOOPBACK(&address))
        return true;
    if (IN6_IS_ADDR_V4MAPPED(&address))
        return address.s6_addr[12] == 127;
    return false;
}

// Owners of the TCP listeners of one address family at port, asked of the
// kernel's socket-diagnostics interface. Only the listening sockets are
// dumped, which spares the walk over every connection that reading the
// /proc tables costs. False when the kernel gives no complete answer.
bool dumpListenerOwners(int fd, int family, unsigned short port, std::vector<uid_t>& owners)
{
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query;
    std::memset(&query, 0, sizeof query);
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    query.header.nlmsg_seq = static_cast<uint32_t>(family);
    query.request.sdiag_family = static_cast<uint8_t>(family);
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = 1u << TCP_LISTEN;
    sockaddr_nl kernel;
    std::memset(&kernel, 0, sizeof kernel);
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof query))
        return false;

    alignas(nlmsghdr) char buffer[32768];  // the kernel's largest dump part
    for (;;) {
        iovec part = {buffer, sizeof buffer};
        msghdr message;
        std::memset(&message, 0, sizeof message);
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        const ssize_t length = recvmsg(fd, &message, 0);
        if (length <= 0 || (message.msg_flags & MSG_TRUNC) != 0)
            return false;
        int left = static_cast<int>(length);
        for (const nlmsghdr* header = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_seq != query.header.nlmsg_seq)
                continue;
            if (header->nlmsg_type == NLMSG_DONE)
                return true;
            if (header->nlmsg_type == NLMSG_ERROR)
                return false;
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                continue;
            const inet_diag_msg* record = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            if (record->idiag_state != TCP_LISTEN || ntohs(record->id.idiag_sport) != port ||
                !isLocalListenAddress(record->idiag_family, record->id.idiag_src))
                continue;
            owners.push_back(static_cast<uid_t>(record->idiag_uid));
        }
    }
}

// The same answer as the /proc tables, from the socket-diagnostics interface;
// false (owners untouched) when that interface cannot be used.
bool queryListenerOwners(unsigned short port, std::vector<uid_t>& owners)
{
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return false;
    std::vector<uid_t> found;
    // A kernel without IPv6 answers the IPv6 dump with an error; it then
    // has no IPv6 listener either.
    const bool ok = dumpListenerOwners(fd, AF_INET, port, found);
    if (ok)
        dumpListenerOwners(fd, AF_INET6, port, found);
    close(fd);
    if (ok)
        owners.insert(owners.end(), found.begin(), found.end());
    return ok;
}

std::vector<uid_t> listenerOwners(unsigned short port)
{
    std::vector<uid_t> owners;
    // Tests hand in their own tables through a folder of their own.
    if (g_procNetPath == kProcNetPath && queryListenerOwners(port, owners))
        return owners;
    readListenerOwners(g_procNetPath + "tcp", port, owners);
    readListenerOwners(g_procNetPath + "tcp6", port, owners);
    return owners;
}

// Tears down a message the caller still owns.
void destroy(CIpcMessage*& message)
{
    if (message != nullptr) {
        message->destroyIpcMessage();
        message = nullptr;
    }
}

}  // namespace

const char* const ApiIpc::SERVICE_APP_DIR = "bin/Quarn Velmora - Tivarel VPN Service.app/Contents/MacOS/";
const char* const ApiIpc::SERVICE_APP_NAME = "Quarn Velmora - Tivarel VPN Service";

// ---------------------------------------------------------------- seams

void ApiIpc::SetAgentPortForTest(unsigned short port)
{
    g_agentPortForTest = port;
}

void ApiIpc::SetBackoffTableForTest(const std::vector<unsigned long>& delays)
{
    g_backoffForTest = delays;
}

void ApiIpc::SetWaitLimitsForTest(unsigned long negotiationMs, unsigned long firstStateMs,
                                  unsigned int serviceCheckMs)
{
    g_negotiationWaitMs = negotiationMs != 0 ? negotiationMs : NEGOTIATION_WAIT_MS;
    g_firstStateWaitMs = firstStateMs != 0 ? firstStateMs : FIRST_STATE_WAIT_MS;
    g_serviceCheckWaitMs = serviceCheckMs != 0 ? serviceCheckMs : SERVICE_CHECK_WAIT_MS;
}

void ApiIpc::SetProcNetPathForTest(const std::string& folder)
{
    g_procNetPath = folder.empty() ? kProcNetPath : folder;
    if (g_procNetPath.back() != '/')
        g_procNetPath += '/';
}

void ApiIpc::SetProcessUidForTest(long uid)
{
    g_processUidForTest = uid;
}

uid_t ApiIpc::processUid()
{
    return g_processUidForTest >= 0 ? static_cast<uid_t>(g_processUidForTest) : getuid();
}

unsigned short ApiIpc::agentPort() const
{
    return g_agentPortForTest != 0 ? g_agentPortForTest : CIpcDepot::AGENT_DEPOT_PORT;
}

bool ApiIpc::GetListenerOwner(unsigned short port, uid_t& owner)
{
    const std::vector<uid_t> owners = listenerOwners(port);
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
    if (noBackoff)
        return table[0];
    uint32_t index = attachAttempts - 1;  // 0 attempts wraps to the last entry
    if (index > count - 1)
        index = static_cast<uint32_t>(count - 1);
    return table[index];
}

bool ApiIpc::isListenerTrusted(unsigned short port)
{
    const std::vector<uid_t> owners = listenerOwners(port);
    const uid_t self = processUid();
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
    result = 0;
    if (m_executionContext.get() == nullptr) {
        result = EXECUTIONCONTEXT_ERROR_NO_INSTANCE;
        LOG_FAILED("CInstanceSmartPtr<CExecutionContext>", result);
        return;
    }
    CTimerList* timers = &m_executionContext->getTimerList();
    CEventList* events = &m_executionContext->getEventList();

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
    for (CIpcMessage* message : m_sendQueue)
        message->destroyIpcMessage();
    m_sendQueue.clear();
    delete m_ipcTransport;
}

void ApiIpc::initialize(const std::string& appName, bool full, bool management, unsigned int appOperatingMode)
{
    CManualLockGuard guard(m_lock);
    m_appOperatingMode = appOperatingMode;
    m_appName = appName;
    m_requestedMessageTypes = full ? FULL_BITMAP : (management ? MGMT_BITMAP : DIMINISHED_BITMAP);
}

void ApiIpc::setTerminating(bool terminating)
{
    {
        CManualLockGuard guard(m_lock);
        m_terminating = terminating;
    }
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
    const DeferredIpcCallbackAction action = m_deferredAction;
    m_deferredAction = DEFERRED_NONE;
    return action;
}

long ApiIpc::processDeferredIpcCallbackAction()
{
    switch (getAndResetDeferredIpcCallbackAction()) {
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

// ---------------------------------------------------------------- thread

void ApiIpc::run()
{
    LOG_VERBOSE(1, "ApiIpc thread ID '%d'", static_cast<int>(gettid()));
    m_agentIfc->setState(STATE_UNDEFINED, VPNCON_SUBSTATE_NORMAL, true);

    long rc = initiateAgentConnection(true);
    if (rc != 0) {
        if (rc != static_cast<long>(APIIPC_ERROR_INIT_IPC_TIMER_INITIATED))
            LOG_FAILED("ApiIpc::initiateAgentConnection", rc);
        processDeferredIpcCallbackAction();
    }
    m_agentIfc->activateAttachEvent();

    while (!isTerminating()) {
        rc = static_cast<long>(m_executionContext->WaitOnTimersAndEvents(0xFFFFFFFFul, false));
        if (rc != 0 && rc != static_cast<long>(EVENT_ERROR_WAIT_TIMEOUT)) {
            LOG_FAILED("CEventList::WaitOnEvents", rc);
            setTerminating(true);
            break;
        }
        if (m_terminationNoticePending) {
            m_terminationNoticePending = false;
            sendTerminationNotice(m_terminationDelay, m_terminationMessage, m_terminationMessageType,
                                  m_terminationExitCode);
        }
        if (m_agentIfc->isAgentRequestPending())
            m_agentIfc->sendProxyPrompts(m_proxyPromptInfo);
        rc = processDeferredIpcCallbackAction();
        if (rc != 0)
            LOG_FAILED("ApiIpc::processDeferredIpcCallbackAction", rc);
    }
    terminateIpc();
}

long ApiIpc::nestedEventWaitAndTimerCheck()
{
    long rc = static_cast<long>(m_executionContext->WaitOnTimersAndEvents(NESTED_TURN_MS, true));
    if (rc != 0 && rc != static_cast<long>(EVENT_ERROR_WAIT_TIMEOUT)) {
        LOG_FAILED("CExecutionContext::WaitOnTimersAndEvents", rc);
        return rc;
    }
    rc = processDeferredIpcCallbackAction();
    if (rc != 0)
        LOG_FAILED("ApiIpc::processDeferredIpcCallbackAction", rc);
    return rc;
}

long ApiIpc::initiateAgentConnection(bool firstAttempt)
{
    long rc = checkService(firstAttempt);
    if (rc == static_cast<long>(APIIPC_ERROR_INIT_IPC_TIMER_INITIATED)) {
        m_agentIfc->sendNotice("VPN service needs user approval.", static_cast<MessageType>(2));
        return rc;
    }
    if (rc != 0 && rc != static_cast<long>(APIIPC_ERROR_CHECK_SERVICE_FAILED))
        return rc;

    if (!firstAttempt && !m_serviceStopped) {
        m_agentIfc->sendNotice(m_attachedOnce ? "Lost connection to VPN service. Reattaching..."
                                              : "No connection to VPN service. Reattaching...",
                               static_cast<MessageType>(2));
    }

    rc = connectToAgent();
    if (rc == 0)
        return 0;
    if (rc == static_cast<long>(APIIPC_ERROR_INIT_IPC_TIMER_INITIATED)) {
        if (!m_serviceStopped) {
            m_agentIfc->sendNotice(m_attachedOnce ? "Lost connection to VPN service. Reattach failed."
                                                  : "No connection to VPN service. Reattach failed.",
                                   static_cast<MessageType>(2));
        }
        return rc;
    }
    setTerminating(true);
    m_agentIfc->sendFailureNotice("Unable to contact the VPN service.", WMHintReason_ServiceUnavailable);
    return rc;
}

long ApiIpc::checkService(bool firstAttempt)
{
    if (m_agentIfc->isOperatingMode(om(OMB_MGMT)) || processUid() == 0)
        return 0;

    std::string folder;
    {
        CStoragePath* storage = nullptr;
        const unsigned long rc = CStoragePath::CreateSingletonInstance(storage);
        if (rc != 0 || storage == nullptr) {
            LOG_FAILED("CStoragePath::CreateSingletonInstance", rc);
            return APIIPC_ERROR_CHECK_SERVICE_FAILED;
        }
        folder = storage->GetMainPath() + SERVICE_APP_DIR;
        storage->releaseInstance();
    }

    CProcessApi process;
    CProcessApi::ProcessAttributes attributes;
    attributes.executableDir = folder.c_str();
    std::vector<const char*> args = {SERVICE_APP_NAME, "status"};
    unsigned long rc = process.Launch(attributes, args);
    if (rc != 0) {
        LOG_FAILED_MSG("CProcessApi::Launch", rc, "Failed to launch the VPN app for status check.");
        return APIIPC_ERROR_CHECK_SERVICE_FAILED;
    }
    unsigned int status = 6;
    // The status run is bounded: a program that does not answer is ended.
    rc = process.WaitForProcess(attributes.processId, status, nullptr, false, g_serviceCheckWaitMs);
    if (rc != 0) {
        LOG_FAILED_MSG("CProcessApi::WaitForProcess", rc, "Failure in waiting for the VPN app, pid '%d'",
                       attributes.processId);
        if (rc == PROCESS_API_ERROR_WAIT_TIMEOUT && process.IsRunning(attributes.processId) == 0)
            process.Terminate(attributes.processId);
        return APIIPC_ERROR_CHECK_SERVICE_FAILED;
    }
    LOG_INFO_TEXT("Service status '%u'", status);

    if (firstAttempt && status != 0) {
        CProcessApi::ProcessAttributes launch;
        launch.executableDir = folder.c_str();
        launch.detach = true;
        std::vector<const char*> programOnly = {SERVICE_APP_NAME};
        rc = process.Launch(launch, programOnly);
        if (rc != 0) {
            LOG_FAILED_MSG("CProcessApi::Launch", rc, "Failed to launch the VPN app.");
            return APIIPC_ERROR_CHECK_SERVICE_FAILED;
        }
    }
    if (status == 4) {
        const long timerRc = startInitIpcTimer(true);
        if (timerRc != 0) {
            LOG_FAILED("ApiIpc::startInitIpcTimer", timerRc);
            return timerRc;
        }
        LOG_VERBOSE(1, "Service status is NOTICE, start the timer without backoff.");
        return APIIPC_ERROR_INIT_IPC_TIMER_INITIATED;
    }
    return 0;
}

long ApiIpc::startInitIpcTimer(bool noBackoff)
{
    terminateIpc();
    if (m_outageStartTime == 0)
        m_outageStartTime = monotonicSeconds() + 1;  // never 0 while an outage runs
    const unsigned long delay = GetBackoffDelay(m_attachAttempts, noBackoff);
    const long rc = static_cast<long>(m_initIpcTimer->StartTimer(delay));
    if (rc != 0)
        LOG_FAILED_MSG("CTimer::StartTimer", rc, "InitIpcTimer for '%d' seconds", static_cast<int>(delay / 1000));
    else
        LOG_INFO_TEXT("Re-attaching to Agent IPC in '%d' seconds", static_cast<int>(delay / 1000));
    return rc;
}

long ApiIpc::connectToAgent()
{
    ++m_attachAttempts;
    long rc = initIpc();
    if (rc != 0) {
        LOG_FAILED("ApiIpc::initIpc", rc);
        terminateIpc();
        unsigned int requested;
        {
            CManualLockGuard guard(m_lock);
            requested = m_requestedMessageTypes;
        }
        if (requested == MGMT_BITMAP)
            return rc;
        const long timerRc = startInitIpcTimer(false);
        if (timerRc == 0)
            return APIIPC_ERROR_INIT_IPC_TIMER_INITIATED;
        LOG_FAILED("ApiIpc::startInitIpcTimer", timerRc);
        return rc;
    }

    m_attachedOnce = true;
    m_agentIfc->setConnectedToAgent(true);

    CTimer waitTimer(rc, &m_executionContext->getTimerList(), CTimer::EmptyOnTimerExpired, nullptr, 0);
    if (rc != 0) {
        LOG_FAILED("Wait for VPN state timer", rc);
        return rc;
    }
    rc = static_cast<long>(waitTimer.StartTimer(g_firstStateWaitMs));
    if (rc != 0) {
        LOG_FAILED("Wait for VPN state timer", rc);
        return rc;
    }
    if (!requestCurrentState()) {
        LOG_FAILED_MSG("ApiIpc::requestCurrentState", APIIPC_ERROR_STATE_REQUEST_FAILED,
                       "Failed to request initial VPN state from Agent");
        return APIIPC_ERROR_STATE_REQUEST_FAILED;
    }
    while (!isTerminating() && !m_initialStateReceived && m_ipcConnected && waitTimer.IsRunning()) {
        rc = nestedEventWaitAndTimerCheck();
        if (rc != 0) {
            LOG_FAILED_MSG("ApiIpc::nestedEventWaitAndTimerCheck", rc, "Waiting for initial VPN state");
            return rc;
        }
    }
    if (!m_ipcConnected && !isTerminating()) {
        // The link broke while the state was awaited: a failed attempt.
        m_agentIfc->setConnectedToAgent(false);
        LOG_WARNING_TEXT("Lost the Agent IPC connection while waiting for the initial VPN state.");
        if (m_initIpcTimer->IsRunning())
            return APIIPC_ERROR_INIT_IPC_TIMER_INITIATED;
        return APIIPC_ERROR_UNEXPECTED;
    }
    if (!m_initialStateReceived)
        LOG_WARNING_TEXT("Initial VPN state not received from Agent as expected.");

    if (m_outageStartTime != 0) {
        LOG_INFO_TEXT("Re-attached to Agent IPC in '%d' attempt(s), Total IPC outage was '%d' seconds",
                      static_cast<int>(m_attachAttempts),
                      static_cast<int>(monotonicSeconds() + 1 - m_outageStartTime));
    } else {
        LOG_INFO_TEXT("Attached to Agent IPC");
    }
    m_attachAttempts = 1;
    m_outageStartTime = 0;
    return 0;
}

long ApiIpc::initIpc()
{
    m_ipcConnected = false;
    m_messageTypesNegotiated = false;
    m_keysExchanged = false;

    if (m_obfuscationMgr.get() == nullptr) {
        LOG_VERBOSE(1, "Initializing the obfuscation manager");
        CSingletonObfuscationMgr* manager = nullptr;
        const unsigned long rc = CSingletonObfuscationMgr::createSingletonInstance(manager, nullptr, 0, false);
        if (rc == OBFUSCATIONMGR_ERROR_ALREADY_INITIALIZED) {
            manager = CSingletonObfuscationMgr::acquireInstance();
        } else if (rc != 0) {
            LOG_FAILED("CSingletonObfuscationMgr::createSingletonInstance", rc);
            CSingletonObfuscationMgr::releaseInstance(manager);
            return static_cast<long>(rc);
        }
        if (manager == nullptr) {
            LOG_FAILED("CSingletonObfuscationMgr::acquireInstance", OBFUSCATIONMGR_ERROR_NOT_INITIALIZED);
            return OBFUSCATIONMGR_ERROR_NOT_INITIALIZED;
        }
        m_obfuscationMgr.reset(manager);
    }

    m_initialStateReceived = false;
    terminateIpc();
    LOG_INFO_TEXT("Attaching to Agent IPC");

    long rc = 0;
    m_ipcTransport = new CIpcTransport(rc, this, nullptr);
    if (rc != 0) {
        LOG_FAILED("CIpcTransport::CIpcTransport", rc);
        delete m_ipcTransport;
        m_ipcTransport = nullptr;
        return rc;
    }
    rc = m_ipcTransport->connectIpc(0, IPCDEPOT_ID_AGENT, g_agentPortForTest);
    if (rc != 0) {
        LOG_FAILED("CIpcTransport::connectIpc", rc);
        return rc;
    }
    // The session key goes only to a listener of this user or of root.
    if (!isListenerTrusted(agentPort()))
        return APIIPC_ERROR_UNEXPECTED;

    m_ipcConnected = true;
    m_serviceStopped = false;

    unsigned int requested;
    std::string appName;
    unsigned int mode;
    {
        CManualLockGuard guard(m_lock);
        requested = m_requestedMessageTypes;
        appName = m_appName;
        mode = m_appOperatingMode;
    }
    rc = m_ipcTransport->negotiateMessageTypes(requested, appName, mode);
    if (rc != 0) {
        LOG_FAILED("CIpcTransport::negotiateMessageTypes", rc);
        return rc;
    }

    CTimer waitTimer(rc, &m_executionContext->getTimerList(), CTimer::EmptyOnTimerExpired, nullptr, 0);
    if (rc != 0) {
        LOG_FAILED("Wait for IPC negotiation timer", rc);
        return rc;
    }
    rc = static_cast<long>(waitTimer.StartTimer(g_negotiationWaitMs));
    if (rc != 0) {
        LOG_FAILED("Wait for IPC negotiation timer", rc);
        return rc;
    }
    bool keyed = false;
    for (;;) {
        rc = nestedEventWaitAndTimerCheck();
        if (rc != 0) {
            LOG_FAILED_MSG("ApiIpc::nestedEventWaitAndTimerCheck", rc, "Waiting for IPC negotation");
            return rc;
        }
        keyed = m_agentIfc->isFullAgentConnection() || m_agentIfc->isMgmtAgentConnection();
        if (m_messageTypesNegotiated && (m_keysExchanged || !keyed))
            break;
        if (!m_ipcConnected || !waitTimer.IsRunning() || isTerminating())
            break;
    }

    if (!m_ipcConnected || !m_messageTypesNegotiated) {
        LOG_FAILED_MSG("ApiIpc::initIpc", APIIPC_ERROR_UNEXPECTED, "Failed to attach to Agent IPC");
        return APIIPC_ERROR_UNEXPECTED;
    }
    if (!m_keysExchanged && keyed) {
        LOG_FAILED_MSG("ApiIpc::initIpc", APIIPC_ERROR_UNEXPECTED, "Failed to exchange keys for obfuscating IPC");
        return APIIPC_ERROR_UNEXPECTED;
    }
    return 0;
}

void ApiIpc::terminateIpc()
{
    m_ipcConnected = false;
    // After the flag: a connect-host notification that looks at the link
    // after this sees it down, one already waiting is ended here.
    if (m_agentIfc != nullptr)
        m_agentIfc->onAgentLinkDown();
    m_sessionHostName.clear();
    if (m_ipcTransport != nullptr) {
        LOG_INFO_TEXT("Detaching from Agent IPC");
        const long rc = m_ipcTransport->terminateIpcConnection(true, CLOSING_WAIT_MS);
        if (rc != 0)
            LOG_FAILED("CIpcTransport::terminateIpcConnection", rc);
        delete m_ipcTransport;
        m_ipcTransport = nullptr;
    }
    if (m_initIpcTimer != nullptr) {
        const unsigned long rc = m_initIpcTimer->StopTimer();
        if (rc != 0)
            LOG_FAILED("InitIpc Timer", rc);
    }
}

long ApiIpc::sendTerminationNotice(unsigned long delay, const std::string& message, MessageType type, int exitCode)
{
    if (delay == 0) {
        setTerminating(true);
        m_agentIfc->exitNotice(message, exitCode);
        return 0;
    }
    m_agentIfc->sendNotice(message, type);
    if (m_terminationMessage.empty()) {
        m_terminationMessage = message;
        m_terminationExitCode = exitCode;
    }
    const long rc = static_cast<long>(m_terminateTimer->StartTimer(delay));
    if (rc != 0) {
        LOG_FAILED("Terminate Timer", rc);
        m_agentIfc->exitNotice(message, exitCode);
    }
    return rc;
}

void ApiIpc::OnTimerExpired(void* /*context*/, unsigned long timerId)
{
    if (timerId == kInitIpcTimerId) {
        if (isTerminating() || m_agentIfc->isTerminateRequestPending())
            return;
        LOG_INFO_TEXT("Init IPC Timer expired. Initiating Agent IPC connection.");
        const long rc = initiateAgentConnection(false);
        if (rc != 0 && rc != static_cast<long>(APIIPC_ERROR_INIT_IPC_TIMER_INITIATED))
            LOG_FAILED("ApiIpc::initiateAgentConnection", rc);
    } else if (timerId == kTerminateTimerId) {
        setTerminating(true);
        m_agentIfc->exitNotice(m_terminationMessage, m_terminationExitCode);
    }
}

// ---------------------------------------------------------------- negotiation and key

void ApiIpc::OnNegotiateMessageTypesComplete(long result, unsigned int grantedBitmap, std::string& /*appName*/,
                                             unsigned int activeClientPolicy, unsigned int numSameAppRegistrations,
                                             void* /*context*/)
{
    unsigned int requested;
    {
        CManualLockGuard guard(m_lock);
        requested = m_requestedMessageTypes;
    }
    if (result != 0) {
        LOG_FAILED("CIpcTransport::negotiateMessageTypes", result);
        setDeferredIpcCallbackAction(requested == MGMT_BITMAP ? DEFERRED_STOP : DEFERRED_REATTACH);
        return;
    }
    m_messageTypesNegotiated = true;
    switch (grantedBitmap) {
    case FULL_BITMAP:
        LOG_INFO_TEXT("Principal Application Agent IPC connection created");
        break;
    case MGMT_BITMAP:
        LOG_INFO_TEXT("Diminished Application Agent IPC connection (management) created.");
        break;
    case DIMINISHED_BITMAP:
        if (m_agentIfc->isFullAgentConnection()) {
            LOG_INFO_TEXT("Only recovered a Diminished Application Agent IPC connection. Retrying.");
            setDeferredIpcCallbackAction(DEFERRED_REATTACH);
            return;
        }
        if (numSameAppRegistrations != 0)
            m_agentIfc->sendDuplicateNotice();
        {
            CManualLockGuard guard(m_lock);
            m_requestedMessageTypes = DIMINISHED_BITMAP;
        }
        LOG_INFO_TEXT("Diminished Application Agent IPC connection (UI only) created.");
        break;
    default:
        m_ipcConnected = false;
        LOG_FAILED_MSG("ApiIpc::OnNegotiateMessageTypesComplete", APIIPC_ERROR_BAD_PARAMETER,
                       "unexpected message type bitmap 0x%x", grantedBitmap);
        break;
    }
    m_agentIfc->setFullAgentConnection(grantedBitmap == FULL_BITMAP);
    m_agentIfc->setMgmtAgentConnection(grantedBitmap == MGMT_BITMAP);

    const bool tnd = (activeClientPolicy & 0x1) != 0;
    const bool agentFips = (activeClientPolicy & 0x2) != 0;
    const bool alwaysOn = (activeClientPolicy & 0x4) != 0;
    if (tnd)
        m_agentIfc->setOperatingMode(om(OMB_TND));
    if (alwaysOn)
        m_agentIfc->setOperatingMode(om(OMB_ALWAYS_ON));

    if (agentFips != m_apiFipsMode) {
        LOG_ERROR_TEXT("Agent and API have conflicting FIPS mode settings: API is '%s', Agent is '%s'",
                       m_apiFipsMode ? "ENABLED" : "DISABLED", agentFips ? "ENABLED" : "DISABLED");
        sendTerminationNotice(FIPS_EXIT_DELAY_MS,
                              "The GUI and Agent processes are not both operating in FIPS Mode.  A restart of "
                              "your device may resolve this issue.",
                              static_cast<MessageType>(0), 0);
        return;
    }
    m_stats.setClientOperatingMode((tnd ? OMB_TND : 0) | (alwaysOn ? OMB_ALWAYS_ON : 0) | (m_apiFipsMode ? OMB_FIPS : 0));
    CInstanceSmartPtr<CScriptingMgr> scripting(CScriptingMgr::acquireInstance());
    if (scripting.get() == nullptr)
        LOG_FAILED("CScriptingMgr::acquireInstance", SCRIPTINGMGR_ERROR_NO_INSTANCE);
    else
        scripting->SetFullAgentConnection(grantedBitmap == FULL_BITMAP);
}

void ApiIpc::OnOtherApplicationNegotiation(unsigned int bitmap, std::string& appName, void* /*context*/)
{
    if (bitmap == 0 || bitmap == 0xFFFFFFFFu)
        return;
    m_agentIfc->sendOtherAppRegNotice(appName, (bitmap & CIpcDepot::PRINCIPAL_APP_BIT) != 0);
}

void ApiIpc::processKeyExchange(CIpcMessage* message)
{
    if (message == nullptr) {
        LOG_FAILED_MSG("ApiIpc::processKeyExchange", APIIPC_ERROR_BAD_PARAMETER, "Bad Parameter");
        return;
    }
    long rc = 0;
    CKeyExchangeTLV request(rc, *message);
    if (rc != 0) {
        LOG_FAILED("CKeyExchangeTLV::CKeyExchangeTLV", rc);
        return;
    }
    VPN_TUNNEL_SCOPE scope = VPN_TUNNEL_SCOPE_USER;
    if ((rc = request.GetVpnTunnelScope(scope)) != 0) {
        LOG_FAILED("CKeyExchangeTLV::GetVpnTunnelScope", rc);
        return;
    }
    const VPN_TUNNEL_SCOPE expected =
        m_agentIfc->isMgmtAgentConnection() ? VPN_TUNNEL_SCOPE_MANAGEMENT : VPN_TUNNEL_SCOPE_USER;
    if (scope != expected) {
        LOG_FAILED_MSG("ApiIpc::processKeyExchange", APIIPC_ERROR_UNEXPECTED, "Unexpected tunnel scope received");
        return;
    }
    CKeyExchangeTLV answer(rc, static_cast<CIpcResponseInfo&>(request));
    if (rc != 0) {
        LOG_FAILED("CKeyExchangeTLV::CKeyExchangeTLV", rc);
        return;
    }

    unsigned char* probe = nullptr;
    unsigned int keyLength = 0;
    rc = request.GetPublicKey(probe, keyLength);
    if (rc != static_cast<long>(TLV_ERROR_INSUFFICIENT_BUFFER) || keyLength == 0) {
        LOG_FAILED("CKeyExchangeTLV::GetPublicKey", rc != 0 ? rc : static_cast<long>(APIIPC_ERROR_UNEXPECTED));
        return;
    }
    std::vector<unsigned char> publicKey(keyLength);
    unsigned char* keyBuffer = publicKey.data();
    if ((rc = request.GetPublicKey(keyBuffer, keyLength)) != 0) {
        LOG_FAILED("CKeyExchangeTLV::GetPublicKey", rc);
        return;
    }
    CSingletonObfuscationMgr* manager = m_obfuscationMgr.get();
    if (manager == nullptr) {
        LOG_FAILED("CSingletonObfuscationMgr", OBFUSCATIONMGR_ERROR_NOT_INITIALIZED);
        return;
    }
    unsigned long mgrRc = manager->SetPublicKey(publicKey.data(), keyLength);
    if (mgrRc != 0) {
        LOG_FAILED("CSingletonObfuscationMgr::SetPublicKey", mgrRc);
        return;
    }
    unsigned int keyRef = 0;
    if ((mgrRc = manager->GenerateSymmetricKey(keyRef)) != 0) {
        LOG_FAILED("CSingletonObfuscationMgr::GenerateSymmetricKey", mgrRc);
        return;
    }
    std::vector<unsigned char> encrypted(512);
    unsigned int encryptedLength = static_cast<unsigned int>(encrypted.size());
    mgrRc = manager->GetEncrKeyData(encrypted.data(), encryptedLength, CSingletonObfuscationMgr::NEWEST_KEY_REF);
    if (mgrRc == OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER) {
        encrypted.assign(encryptedLength, 0);
        mgrRc = manager->GetEncrKeyData(encrypted.data(), encryptedLength, CSingletonObfuscationMgr::NEWEST_KEY_REF);
    }
    if (mgrRc != 0) {
        LOG_FAILED("CSingletonObfuscationMgr::GetEncrKeyData", mgrRc);
        return;
    }
    if ((rc = answer.SetEncryptedKey(encrypted.data(), encryptedLength)) != 0) {
        LOG_FAILED("CKeyExchangeTLV::SetEncryptedKey", rc);
        return;
    }
    if ((rc = answer.SetVpnTunnelScope(scope)) != 0) {
        LOG_FAILED("CKeyExchangeTLV::SetVpnTunnelScope", rc);
        return;
    }
    CIpcMessage* out = nullptr;
    if ((rc = answer.getIpcMessage(out)) != 0) {
        LOG_FAILED("CKeyExchangeTLV::getIpcMessage", rc);
        return;
    }
    bool owned = false;
    if (!sendIpcMessage(out, &owned) && !owned) {
        LOG_FAILED_MSG("ApiIpc::sendIpcMessage", APIIPC_ERROR_UNEXPECTED,
                       "ApiIpc::sendIpcMessage failed, unable to send encrypted symmetric key for obfuscation");
        destroy(out);
        return;
    }
    m_keysExchanged = true;
}

// ---------------------------------------------------------------- send queue

bool ApiIpc::sendIpcMessage(CIpcMessage* message, bool* owned)
{
    if (owned != nullptr)
        *owned = false;
    if (message == nullptr)
        return false;
    bool queued = false;
    {
        CManualLockGuard guard(m_lock);
        if (m_sendEvent != nullptr) {
            m_sendQueue.push_back(message);
            queued = true;
        } else {
            LOG_FAILED_MSG("ApiIpc::sendIpcMessage", APIIPC_ERROR_NULL_POINTER, "Null send event pointer");
        }
    }
    if (!queued)
        return false;
    if (owned != nullptr)
        *owned = true;
    if (m_sendEvent->SetEvent(false) != 0) {
        LOG_FAILED_MSG("CCEvent::SetEvent", EVENT_ERROR_SET_FAILED, "SendIpc");
        return false;
    }
    return true;
}

void ApiIpc::sendIpcCallbackHandler()
{
    CIpcMessage* message = nullptr;
    bool more = false;
    {
        CManualLockGuard guard(m_lock);
        if (m_sendQueue.empty())
            return;
        message = m_sendQueue.front();
        m_sendQueue.pop_front();
        more = !m_sendQueue.empty();
    }
    if (more && m_sendEvent->SetEvent(false) != 0)
        LOG_FAILED_MSG("CCEvent::SetEvent", EVENT_ERROR_SET_FAILED, "SendIpc");

    if (m_ipcTransport != nullptr) {
        unsigned int requestId = 0;
        const long rc = m_ipcTransport->writeIpc(*message, &requestId);
        if (rc != 0) {
            LOG_FAILED("CIpcTransport::writeIpc", rc);
            const long timerRc = startInitIpcTimer(false);
            if (timerRc != 0)
                LOG_FAILED("ApiIpc::startInitIpcTimer", timerRc);
        } else if (message->getMessageId() == IPC_MESSAGE_ID_NAPT_EXTERNAL_SSO_TOKEN && !message->isResponse()) {
            m_agentIfc->onSSOTokenRequestWritten(message, requestId);
        }
    } else {
        const bool response = message->isResponse();
        const bool request = !response && message->getResponseHandle() != 0;
        LOG_WARNING_TEXT("Agent IPC connection is down. Dropping Agent bound message. ID '%s', Type '%d', "
                         "Request '%s', Response '%s'.",
                         CStringUtils::IpcMessageIdToString(message->getMessageId(), false).c_str(),
                         static_cast<int>(message->getMessageType()), yesNo(request), yesNo(response));
    }
    message->destroyIpcMessage();
}

// Builds the wire message of tlv and queues it; failures logged with the
// operation's queue text.
static bool queueTlv(ApiIpc& ipc, const CIPCTLV& tlv, const char* builderName, const char* queueFailure)
{
    CIpcMessage* message = nullptr;
    const long rc = tlv.getIpcMessage(message);
    if (rc != 0) {
        LOG_FAILED(builderName, rc);
        return false;
    }
    bool owned = false;
    if (!ipc.sendIpcMessage(message, &owned)) {
        LOG_FAILED_MSG("ApiIpc::sendIpcMessage", APIIPC_ERROR_UNEXPECTED, "%s", queueFailure);
        if (!owned)
            destroy(message);
        return false;
    }
    return true;
}

bool ApiIpc::requestCurrentState()
{
    if (!m_ipcConnected) {
        LOG_ERROR_TEXT("Not connected to Agent.");
        return false;
    }
    long rc = 0;
    CStateTlv request(rc, kMainCallback);
    if (rc != 0) {
        LOG_FAILED("CStateTlv::CStateTlv", rc);
        return false;
    }
    return queueTlv(*this, request, "CStateTlv::getIpcMessage",
                    "ApiIpc::sendIpcMessage failed, unable to request current state");
}

bool ApiIpc::requestSessionInfo()
{
    if (!m_ipcConnected) {
        LOG_ERROR_TEXT("Not connected to Agent.");
        return false;
    }
    long rc = 0;
    CIPCTLV request(rc, IPC_MESSAGE_ID_SESSION_INFO, 8, kMainCallback);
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
    return queueTlv(*this, command, "CSessionCommandTlv::getIpcMessage",
                    "ApiIpc::sendIpcMessage failed, unable to send command");
}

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
    CPreferenceUpdateTlv update(rc, kMainCallback);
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

bool ApiIpc::sendStartParams(CStartParameters& params)
{
    return queueTlv(*this, params, "CStartParameters::getIpcMessage",
                    "ApiIpc::sendIpcMessage failed, unable to send start params");
}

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

void ApiIpc::processAgentConnectIfcRequest(AgentConnectRequestType type)
{
    ConnectIfcData* data = m_agentIfc->getConnectIfcData();
    if (data == nullptr) {
        LOG_FAILED("AgentIfc::getConnectIfcData", APIIPC_ERROR_NULL_POINTER);
        return;
    }
    data->setAgentResponseReceived(false);
    long rc = 0;
    CConnectIfcDataTLV request(rc, kMainCallback, &CDataCrypt::CreateDataCrypt);
    if (rc != 0) {
        LOG_FAILED("CConnectIfcDataTLV::CConnectIfcDataTLV", rc);
        return;
    }
    if ((rc = data->populateTlvFromData(request)) != 0) {
        LOG_FAILED("ConnectIfcData::populateTlvFromData", rc);
        return;
    }
    if ((rc = request.SetConnectMessageType(static_cast<unsigned short>(type))) != 0) {
        LOG_FAILED("CConnectIfcDataTLV::SetConnectMessageType", rc);
        return;
    }
    queueTlv(*this, request, "CConnectIfcDataTLV::getIpcMessage",
             "ApiIpc::sendIpcMessage failed, unable to send connect data request to Agent");
}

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

long ApiIpc::forwardIPCMessage(CIpcMessage* message)
{
    return m_agentIfc->forwardIPCMessage(message);
}

// ---------------------------------------------------------------- dispatch

void ApiIpc::OnIpcMessageReceived(long result, CIpcMessage* message, void* /*context*/)
{
    if (isTerminating())
        return;
    if (result != 0) {
        LOG_FAILED("IPC Read Callback", result);
        setDeferredIpcCallbackAction(DEFERRED_REATTACH);
        return;
    }
    if (message == nullptr) {
        LOG_FAILED_MSG("ApiIpc::OnIpcMessageReceived", APIIPC_ERROR_NULL_POINTER, "NULL IPC message");
        return;
    }
    const IPC_MESSAGE_ID id = message->getMessageId();
    LOG_VERBOSE(2, "Received message ID '%s'", CStringUtils::IpcMessageIdToString(id, false).c_str());

    switch (id) {
    case IPC_MESSAGE_ID_ACK_AGENT_PRETUNNEL_RESULT:
    case IPC_MESSAGE_ID_ACK_AGENT_PREFUPDT_RESULT:
        processAcknowledge(message, id);
        break;
    case IPC_MESSAGE_ID_STATISTICS:
        processVpnStatus(message);
        break;
    case IPC_MESSAGE_ID_USER_MESSAGE:
        processUserMessage(message);
        break;
    case IPC_MESSAGE_ID_PROXYAUTH:
        processProxyAuth(message);
        break;
    case IPC_MESSAGE_ID_LOCALLAN:
        processLocalLan(message);
        break;
    case IPC_MESSAGE_ID_BAD_VPN_CONFIG:
        processTerminate(message);
        break;
    case IPC_MESSAGE_ID_ACK_DEPOT_INCAPABLE:
        LOG_WARNING_TEXT("Depot incapable of ACK.");
        m_agentIfc->setState(STATE_DISCONNECTED, VPNCON_SUBSTATE_NORMAL, false);
        break;
    case IPC_MESSAGE_ID_STATE: {
        long rc = 0;
        CStateTlv state(rc, *message);
        if (rc != 0) {
            LOG_FAILED("CStateTlv::CStateTlv", rc);
            break;
        }
        processStateTlv(state);
        break;
    }
    case IPC_MESSAGE_ID_SESSION_INFO:
        processSessionInfo(message);
        checkSBLAfterSessionInfo();
        break;
    case IPC_MESSAGE_ID_CONNECTIFCDATA:
        processAgentConnectIfcResponse(message);
        break;
    case IPC_MESSAGE_ID_API_CMD_INITIATE_CONNECT:
        processInitiateVpn(message);
        break;
    case IPC_MESSAGE_ID_API_CMD_HOST_SELECTION:
        processHostSelection(message);
        break;
    case IPC_MESSAGE_ID_NAPT_CONNECT_HOST:
        processNotifyConnectHost(message);
        break;
    case IPC_MESSAGE_ID_USER_AUTHENTICATION:
    case IPC_MESSAGE_ID_REQUEST_DNLDR_ARGS:
    case IPC_MESSAGE_ID_SCEP:
    case IPC_MESSAGE_ID_REDIRECT:
    case IPC_MESSAGE_ID_API_CMD_WARN_CERT_EXPIRY:
    case IPC_MESSAGE_ID_REQUEST_DNLDR_ARGS_MGMT: {
        const long rc = forwardIPCMessage(message);
        if (rc != 0)
            LOG_FAILED("ApiIpc::forwardIPCMessage", rc);
        break;
    }
    case IPC_MESSAGE_ID_KEY_EXCHANGE:
        processKeyExchange(message);
        break;
    case IPC_MESSAGE_ID_CONNECT_FAILURE:
        processConnectFailure(message);
        break;
    case IPC_MESSAGE_ID_NAPT_EXTERNAL_SSO_TOKEN:
        processDecodeSSOTokenResponse(message);
        break;
    case IPC_MESSAGE_ID_EVENT_NOTIFICATION: {
        const long rc = forwardIPCMessage(message);
        if (rc != 0)
            LOG_FAILED_MSG("ApiIpc::forwardIPCMessage", rc, "Unable to process event notification IPC message");
        break;
    }
    default:
        LOG_WARNING_TEXT("Received unrecognized message ID '%s'",
                         CStringUtils::IpcMessageIdToString(id, false).c_str());
        break;
    }
}

void ApiIpc::processAcknowledge(CIpcMessage* message, IPC_MESSAGE_ID id)
{
    long rc = 0;
    int value = 0;
    CAcknowledge ack(rc, *message, id);
    if (rc != 0)
        LOG_FAILED("CAcknowledge::CAcknowledge", rc);
    else if ((rc = ack.getAckValue(value)) != 0)
        LOG_FAILED("CAcknowledge::getAckValue", rc);

    if (id == IPC_MESSAGE_ID_ACK_AGENT_PRETUNNEL_RESULT) {
        if (rc == 0 && value == 0)
            return;
        if (rc == 0) {
            m_agentIfc->sendNotice("Error initiating VPN session.", static_cast<MessageType>(0));
            LOG_ERROR_TEXT("Error initiating VPN session: received failed ACK value '%d'", value);
        }
        m_agentIfc->setState(STATE_DISCONNECTED, VPNCON_SUBSTATE_NORMAL, false);
        return;
    }
    if (rc == 0 && value != 0) {
        LOG_FAILED("Agent Preference Update", static_cast<unsigned int>(value));
        m_agentIfc->sendNotice("Failed to update preferences.", static_cast<MessageType>(0));
    }
}

void ApiIpc::processVpnStatus(CIpcMessage* message)
{
    long rc = 0;
    CStatisticsTlv statistics(rc, *message);
    if (rc != 0) {
        LOG_FAILED("CStatisticsTlv::CStatisticsTlv", rc);
        return;
    }
    m_stats.setConnectionStatistics(&statistics);
    if (m_stats.hasSessionInfo())
        m_agentIfc->deliverStats(m_stats);
}

void ApiIpc::processUserMessage(CIpcMessage* message)
{
    long rc = 0;
    CUserMessageTlv tlv(rc, *message);
    if (rc != 0) {
        LOG_FAILED("CUserMessageTlv::CUserMessageTlv", rc);
        return;
    }
    USER_MESSAGE_TYPE userType = static_cast<USER_MESSAGE_TYPE>(3);
    rc = tlv.getMessageType(userType);
    if (rc != 0 && rc != static_cast<long>(TLV_ERROR_NO_MORE_DATA)) {
        if (rc != static_cast<long>(TLV_ERROR_NO_ATTRIBUTE))
            LOG_FAILED("CUserMessageTlv::getMessageType", rc);
        userType = static_cast<USER_MESSAGE_TYPE>(3);
    }

    MessageType type = static_cast<MessageType>(3);
    bool clearLast = false;
    switch (static_cast<uint32_t>(userType)) {
    case 1:
        type = static_cast<MessageType>(0);
        clearLast = true;
        break;
    case 2:
        type = static_cast<MessageType>(2);
        break;
    case 4:
        type = static_cast<MessageType>(4);
        break;
    case 5:
    case 7: {
        const bool alwaysOn = m_agentIfc->isOperatingMode(om(OMB_ALWAYS_ON));
        const bool suppress = m_agentIfc->suppressConnectionErrorPopups();
        const bool suppressed =
            (alwaysOn && m_agentIfc->isLastConnectType(ConnectPrompt_Default) && suppress &&
             static_cast<uint32_t>(m_agentIfc->getCurrentNetEnvState()) != NETENV_WEB_AUTH_REQUIRED) ||
            (!alwaysOn && suppress);
        if (suppressed) {
            if (m_agentIfc->suppressTerminateErrorPopup(static_cast<int>(userType)))
                return;
            m_agentIfc->setOperatingMode(om(OMB_SUPPRESSED_CONNECT_ERROR));
        } else {
            m_agentIfc->unsetOperatingMode(om(OMB_SUPPRESSED_CONNECT_ERROR));
        }
        type = static_cast<MessageType>(0);
        break;
    }
    case 6:
        return;
    case 8:
        type = static_cast<MessageType>(1);
        break;
    case 9:
        type = static_cast<MessageType>(7);
        break;
    case 10:
        type = static_cast<MessageType>(8);
        break;
    default:
        type = static_cast<MessageType>(3);
        break;
    }

    unsigned short count = 0;
    if (tlv.GetMessageCount(count) == 0 && count != 0) {
        std::string combined;
        for (unsigned int index = 0; index < count; ++index) {
            std::string text;
            bool translate = true;
            rc = tlv.GetMessage(index, text, translate);
            if (rc != 0) {
                LOG_FAILED("CUserMessageTlv::GetMessage", rc);
                text = "(missing value)";
            } else if (translate) {
                std::string translated;
                MsgCatalog::getMessage(text.c_str(), translated);
                text = translated;
            }
            combined += text;
        }
        m_agentIfc->sendNotice(combined, type, clearLast);
        return;
    }

    unsigned short argumentCount = 0;
    if (tlv.getArgumentCount(argumentCount) != 0)
        argumentCount = 0;
    std::string text;
    if ((rc = tlv.getMessageText(text)) != 0) {
        LOG_FAILED("CUserMessageTlv::getMessageText", rc);
        return;
    }
    if (argumentCount == 0) {
        m_agentIfc->sendNotice(text, type, clearLast);
        return;
    }
    // The agent's text is a message with positional arguments that our own
    // substitution fills; it is never used as a format string.
    MsgWithArg withArguments(text.c_str());
    for (unsigned int index = 0; index < argumentCount; ++index) {
        std::string argument;
        rc = tlv.getMessageArg(index, argument);
        if (rc != 0) {
            LOG_FAILED("CUserMessageTlv::getMessageArg", rc);
            argument = "(missing value)";
        }
        withArguments.addArgument(argument);
    }
    m_agentIfc->sendNotice(withArguments, type, clearLast);
}

void ApiIpc::processProxyAuth(CIpcMessage* message)
{
    if (message == nullptr) {
        LOG_FAILED_MSG("ApiIpc::processProxyAuth", APIIPC_ERROR_NULL_POINTER, "NULL IPC Message");
        return;
    }
    {
        CManualLockGuard guard(m_lock);
        delete m_pendingProxyAuth;
        m_pendingProxyAuth = nullptr;
    }
    long rc = 0;
    CProxyAuthentication* request = new CProxyAuthentication(rc, *message);
    if (rc != 0) {
        LOG_FAILED("CProxyAuthentication::CProxyAuthentication", rc);
        delete request;
        return;
    }
    ProxyIfc* held = m_agentIfc->getProxy();
    if (held != nullptr) {
        sendProxyData(held, request);
        delete request;
        return;
    }
    {
        CManualLockGuard guard(m_lock);
        m_pendingProxyAuth = request;
    }

    std::string domain;
    if (request->GetSGDomainName(domain) == 0 && domain != m_sessionHostName) {
        m_sessionHostName = domain;
        m_agentIfc->setActiveHost(domain, PROTOCOL_TYPE_UNKNOWN, false);
    }
    std::string server, realm, scheme = "Basic", error;
    if ((rc = request->GetServerName(server)) != 0 && rc != static_cast<long>(TLV_ERROR_NO_ATTRIBUTE))
        LOG_FAILED("CProxyAuthentication::GetServerName", rc);
    if ((rc = request->GetRealm(realm)) != 0 && rc != static_cast<long>(TLV_ERROR_NO_ATTRIBUTE))
        LOG_FAILED("CProxyAuthentication::GetRealm", rc);
    if ((rc = request->GetScheme(scheme)) != 0 && rc != static_cast<long>(TLV_ERROR_NO_ATTRIBUTE))
        LOG_FAILED("CProxyAuthentication::GetScheme", rc);
    if ((rc = request->GetErrorMessage(error)) != 0 && rc != static_cast<long>(TLV_ERROR_NO_ATTRIBUTE))
        LOG_FAILED("CProxyAuthentication::GetErrorMessage", rc);
    const std::string description =
        "web-launch proxy request:\n\ttype: " + scheme + "\n\tserver: " + server + "\n\trealm: " + realm;
    LOG_INFO_TEXT("%s", description.c_str());

    ProxyIfc proxy(scheme == "NTLM" ? PROXY_TYPE_NTLM : PROXY_TYPE_BASIC, true);
    proxy.m_host = server;
    proxy.m_port.clear();
    proxy.m_realm = realm;
    if (!error.empty())
        proxy.m_message = error;
    std::string title;
    MsgCatalog::getMessage("Connect", title);
    ConnectPromptInfo prompt(title);
    proxy.setConnectPromptInfo(prompt);
    m_agentIfc->setProxy(&proxy);
    if (!m_agentIfc->sendProxyPrompts(prompt))
        m_proxyPromptInfo = prompt;
}

void ApiIpc::processLocalLan(CIpcMessage* message)
{
    long rc = 0;
    CLocalLAN request(rc, *message);
    if (rc != 0) {
        LOG_FAILED("CLocalLAN::CLocalLAN", rc);
        return;
    }
    CLocalLAN answer(rc, static_cast<CIpcResponseInfo&>(request));
    if (rc != 0) {
        LOG_FAILED("CLocalLAN::CLocalLAN", rc);
        return;
    }
    if ((rc = answer.SetLocalLANFlag(true)) != 0) {
        LOG_FAILED("CLocalLAN::SetLocalLANFlag", rc);
        return;
    }
    queueTlv(*this, answer, "CLocalLAN::getIpcMessage",
             "ApiIpc::sendIpcMessage failed, Unable to set LocalLan preference");
}

void ApiIpc::processTerminate(CIpcMessage* message)
{
    enum Action { DELAYED_EXIT, FAILURE_REATTACH, EXIT_NOW };
    long rc = 0;
    CTerminateTlv tlv(rc, *message);
    uint32_t reason = 0;
    std::string text;
    Action action = FAILURE_REATTACH;
    int exitCode = m_terminationExitCode;
    if (rc != 0) {
        LOG_FAILED("CTerminateTlv::CTerminateTlv", rc);
        text = "Exiting. Messaging problems during VPN service shutdown.";
        action = EXIT_NOW;
    } else {
        CTerminateTlv::REASON_CODE code = CTerminateTlv::UNKNOWN;
        if ((rc = tlv.GetReasonCode(code)) != 0) {
            LOG_WARNING("CTerminateTlv::GetReasonCode", rc);
            code = CTerminateTlv::UNKNOWN;
        }
        unsigned long delay = static_cast<unsigned long>(m_terminationDelay);
        if ((rc = tlv.GetDelayLimit(delay)) != 0)
            LOG_WARNING("CTerminateTlv::GetDelayLimit", rc);
        else
            m_terminationDelay = delay;
        reason = static_cast<uint32_t>(code);
        switch (reason) {
        case 1:
            text = "Exiting.  System shutting down.";
            action = DELAYED_EXIT;
            break;
        case 2:
            text = "The VPN service has failed. Contact your help desk.";
            break;
        case 3:
            text = "The VPN service was stopped";
            m_serviceStopped = true;
            break;
        case 4:
            text = "Exiting.  User logging off.";
            action = DELAYED_EXIT;
            break;
        case 5:
            text = "Exiting.  Upgrade in progress.";
            action = DELAYED_EXIT;
            break;
        case 6:
            text = "Exiting.  Uninstall in progress.";
            action = DELAYED_EXIT;
            break;
        case 7:
            text = "Exiting. Bypassing start before logon.";
            action = DELAYED_EXIT;
            exitCode = EXIT_CODE_BYPASS_SBL;
            break;
        case 8:
            text = "Exiting. User tunnel started.";
            action = EXIT_NOW;
            break;
        default:
            text = "The VPN service shutdown for unspecified reason.";
            break;
        }
    }
    LOG_INFO_TEXT("Processing Agent terminate reason '%d' as '%s'", static_cast<int>(reason), text.c_str());
    switch (action) {
    case DELAYED_EXIT:
        m_terminationMessage = text;
        m_terminationMessageType = static_cast<MessageType>(3);
        m_terminationExitCode = exitCode;
        m_agentIfc->setTerminateRequestPending(true);
        m_terminationNoticePending = true;
        break;
    case EXIT_NOW:
        m_agentIfc->exitNotice(text, 0);
        break;
    case FAILURE_REATTACH:
        m_agentIfc->sendFailureNotice(text, WMHintReason_ServiceUnavailable);
        setDeferredIpcCallbackAction(DEFERRED_REATTACH);
        break;
    }
}

bool ApiIpc::isValidStateTransition(STATE oldState, STATE newState, VPNCON_SUBSTATE oldSubState,
                                    VPNCON_SUBSTATE newSubState, NETENV_STATE netEnv)
{
    if (oldState == newState) {
        if (oldSubState == newSubState)
            return false;
        return newState == STATE_CONNECTED || newState == STATE_RECONNECTING;
    }
    if ((oldState == STATE_CONNECTED && (newState == STATE_CONNECTING || newState == STATE_AUTHENTICATING)) ||
        (oldState == STATE_DISCONNECTED && newState == STATE_DISCONNECTING)) {
        LOG_WARNING_TEXT("Bad state transition detected. Current state: '%s', New state: '%s'",
                         m_agentIfc->getStateText().c_str(),
                         m_agentIfc->getStateText(newState, newSubState, netEnv).c_str());
        return false;
    }
    return true;
}

void ApiIpc::processStateTlv(CStateTlv& state)
{
    STATE newState = STATE_UNDEFINED;
    VPNCON_SUBSTATE newSubState = VPNCON_SUBSTATE_NORMAL;
    STATE newMgmtState = STATE_UNDEFINED;
    VPNCON_SUBSTATE newMgmtSubState = VPNCON_SUBSTATE_NORMAL;
    NETENV_STATE netEnv = static_cast<NETENV_STATE>(0);
    NETCTRL_STATE netCtrl = static_cast<NETCTRL_STATE>(0);
    NETWORK_TYPE netType = static_cast<NETWORK_TYPE>(0);
    if (!m_stats.setStateInfo(&state, newState, newSubState, newMgmtState, newMgmtSubState, netEnv, netCtrl,
                              netType)) {
        LOG_FAILED("VPNStats::setStateInfo", APIIPC_ERROR_UNEXPECTED);
        return;
    }
    bool captivePortalBrowser = false;
    long rc = state.getTQBrowserForCPRemediation(captivePortalBrowser);
    if (rc != 0) {
        LOG_FAILED("CStateTlv::getTQBrowserForCPRemediation", rc);
        return;
    }

    const bool first = !m_initialStateReceived;
    m_initialStateReceived = true;
    const STATE oldState = m_agentIfc->getCurrentState();
    const VPNCON_SUBSTATE oldSubState = m_agentIfc->getCurrentSubState();
    const bool mgmtChanged = newMgmtState != m_agentIfc->getCurrentMgmtTunState() ||
                             newMgmtSubState != m_agentIfc->getCurrentMgmtTunSubState();
    const NETENV_STATE oldEnv = m_agentIfc->getCurrentNetEnvState();
    const NETCTRL_STATE oldCtrl = m_agentIfc->getCurrentNetCtrlState();
    const NETWORK_TYPE oldType = m_agentIfc->getCurrentNetType();
    bool networkChanged = netEnv != oldEnv || netCtrl != oldCtrl || netType != oldType ||
                          captivePortalBrowser != m_agentIfc->isTQBrowserForCPRemediation();

    bool valid = true;
    bool refresh = false;
    if (first) {
        networkChanged = true;
    } else {
        valid = isValidStateTransition(oldState, newState, oldSubState, newSubState, netEnv);
        refresh = true;
        if (!m_agentIfc->isMgmtAgentConnection() && networkChanged && netEnv == oldEnv && netType == oldType &&
            static_cast<uint32_t>(oldCtrl) == NETCTRL_AVAILABLE &&
            static_cast<uint32_t>(netCtrl) == NETCTRL_RESTRICTED && mgmtChanged && newMgmtState == STATE_CONNECTED)
            refresh = false;
        if (!valid && !mgmtChanged && !networkChanged)
            return;
    }

    if (networkChanged) {
        const bool couldRemediate = m_agentIfc->CanRemediateCaptivePortal();
        m_agentIfc->setNetworkStates(netEnv, netCtrl, netType, captivePortalBrowser, refresh && !valid);
        const bool canRemediate = m_agentIfc->CanRemediateCaptivePortal();
        if (netEnv != oldEnv || canRemediate != couldRemediate) {
            CInstanceSmartPtr<CScriptingMgr> scripting(CScriptingMgr::acquireInstance());
            if (scripting.get() == nullptr)
                LOG_FAILED("CScriptingMgr::acquireInstance", SCRIPTINGMGR_ERROR_NO_INSTANCE);
            else
                scripting->NetworkStateChange(netEnv, canRemediate);
        }
    }

    if (valid && !(oldSubState == VPNCON_SUBSTATE_MTU_ADJUSTMENT_PENDING &&
                   newSubState == VPNCON_SUBSTATE_MTU_ADJUSTMENT_PENDING)) {
        LOG_VERBOSE(1, "Setting state '%s' from agent", m_agentIfc->getStateText(newState, newSubState, netEnv).c_str());
        m_agentIfc->setState(newState, newSubState, first);
        if (newState != oldState) {
            {
                CInstanceSmartPtr<CScriptingMgr> scripting(CScriptingMgr::acquireInstance());
                if (scripting.get() == nullptr)
                    LOG_FAILED("CScriptingMgr::acquireInstance", SCRIPTINGMGR_ERROR_NO_INSTANCE);
                else
                    scripting->TunnelStateChange(oldState, newState);
            }
            switch (newState) {
            case STATE_CONNECTED:
            case STATE_RECONNECTING:
            case STATE_PAUSING:
            case STATE_PAUSED:
                if (!m_stats.hasSessionInfo()) {
                    if (!requestSessionInfo())
                        LOG_FAILED_MSG("ApiIpc::requestSessionInfo", APIIPC_ERROR_UNEXPECTED,
                                       "ApiIpc::requestSessionInfo failed");
                } else if (newState == STATE_CONNECTED) {
                    if (m_agentIfc->isOperatingMode(om(OMB_SBL)) && !m_agentIfc->isOperatingMode(om(OMB_QUARANTINED))) {
                        LOG_INFO_TEXT("Connected during SBL and session info doesn't have quarantine, exiting.");
                        m_agentIfc->exitNotice("VPN established.  Continuing with login.", EXIT_CODE_SBL_CONNECTED);
                    }
                } else {
                    m_agentIfc->deliverStats(m_stats);
                }
                break;
            case STATE_CONNECTING:
            case STATE_DISCONNECTING:
            case STATE_AUTHENTICATING:
                m_agentIfc->deliverStats(m_stats);
                break;
            case STATE_DISCONNECTED:
                if (m_agentIfc->isOperatingMode(om(OMB_SBL)) && oldState == STATE_DISCONNECTING) {
                    LOG_INFO_TEXT("User disconnected during SBL, exiting.");
                    m_agentIfc->exitNotice("VPN disconnected.  Continuing with login.", EXIT_CODE_SBL_DISCONNECTED);
                } else {
                    m_sessionHostName.clear();
                    m_stats.setDisconnected();
                    m_agentIfc->unsetOperatingMode(om(OMB_QUARANTINED));
                    m_agentIfc->deliverStats(m_stats);
                    if (!exportStats(""))
                        LOG_FAILED_MSG("ApiIpc::exportStats", APIIPC_ERROR_UNEXPECTED, "ApiIpc::ExportStats Failed");
                    if (!m_stats.ClearVPNSessionStats())
                        LOG_FAILED_MSG("VPNStats::ClearVPNSessionStats", APIIPC_ERROR_UNEXPECTED,
                                       "Failed to clear VPN session statistics");
                    m_agentIfc->deliverStats(m_stats);
                    m_agentIfc->signalDisconnectedToEventNtfctnThread();
                }
                break;
            case STATE_SSOPOLLING:
                break;
            default:
                LOG_WARNING_TEXT("Unknown VPN connection state.");
                break;
            }
        }
    }

    if (mgmtChanged && !m_agentIfc->isMgmtAgentConnection()) {
        m_agentIfc->setMgmtTunState(newMgmtState, newMgmtSubState);
        m_agentIfc->deliverStats(m_stats);
    }

    const uint32_t env = static_cast<uint32_t>(netEnv);
    if (newState == STATE_DISCONNECTED &&
        (env == NETENV_AUTH_PROXY || env == NETENV_ACCESSIBLE || env == NETENV_ACCESSIBLE_2))
        m_agentIfc->startAHS(5);
}

void ApiIpc::processSessionInfo(CIpcMessage* message)
{
    long rc = 0;
    CSessionInfoTlv info(rc, *message);
    if (rc != 0) {
        LOG_FAILED("CSessionInfoTlv::CSessionInfoTlv", rc);
        return;
    }
    unsigned int clientMode = 0;
    if (info.GetClientOperatingMode(clientMode) == 0) {
        if (clientMode & OMB_FIPS)
            m_agentIfc->setOperatingMode(om(OMB_FIPS));
        if (clientMode & OMB_TND)
            m_agentIfc->setOperatingMode(om(OMB_TND));
    }
    ALWAYS_ON_VPN alwaysOn = static_cast<ALWAYS_ON_VPN>(0);
    if (info.GetAlwaysOnVPN(alwaysOn) == 0 && static_cast<uint32_t>(alwaysOn) == 1)
        m_agentIfc->setOperatingMode(om(OMB_ALWAYS_ON));
    else
        m_agentIfc->unsetOperatingMode(om(OMB_ALWAYS_ON));

    std::string logoutUrl;
    rc = info.GetExternalSSOLogoutUrl(logoutUrl);
    if (rc == 0) {
        LOG_VERBOSE(1, "GetExternalSSOLogoutUrl url=%s isFullAgent=%i", logoutUrl.c_str(),
                    static_cast<int>(m_agentIfc->isFullAgentConnection()));
        if (m_agentIfc->isOperatingMode(om(OMB_GUI)) && m_agentIfc->isFullAgentConnection())
            m_agentIfc->setExternalSSOLogoutUrl(logoutUrl);
    } else if (rc == static_cast<long>(TLV_ERROR_NO_ATTRIBUTE)) {
        LOG_VERBOSE(1, "no external sso logout url received from sessionInfo");
    } else {
        LOG_WARNING("CSessionInfoTlv::GetExternalSSOLogoutUrl", rc);
    }

    CSessionInfoTlv::SESSION_INFO_SCOPE scope = static_cast<CSessionInfoTlv::SESSION_INFO_SCOPE>(0);
    if (info.GetSessionInfoScope(scope) == 0 && static_cast<uint32_t>(scope) == 1) {
        m_stats.setTNDInfo(info);
        m_agentIfc->deliverStats(m_stats);
        return;
    }
    m_stats.setSessionInfo(&info);
    QUARANTINE_STATE quarantine = static_cast<QUARANTINE_STATE>(0);
    if (info.GetQuarantineState(quarantine) == 0 && static_cast<uint32_t>(quarantine) == 1)
        m_agentIfc->setOperatingMode(om(OMB_QUARANTINED));
    else
        m_agentIfc->unsetOperatingMode(om(OMB_QUARANTINED));

    std::string invokedBy = "xx";
    const long invokedRc = info.GetInvokedByCode(invokedBy);
    if (invokedRc != 0)
        LOG_WARNING("CSessionInfoTlv::GetInvokedByCode", invokedRc);
    {
        CInstanceSmartPtr<CScriptingMgr> scripting(CScriptingMgr::acquireInstance());
        if (scripting.get() == nullptr) {
            LOG_FAILED("CScriptingMgr::acquireInstance", SCRIPTINGMGR_ERROR_NO_INSTANCE);
        } else {
            if (invokedRc == 0)
                scripting->SetInvokedBySBL(invokedBy == "vg");
            std::string name;
            if (info.GetOnConnectScriptName(name) == 0)
                scripting->SetOnConnectScriptName(name);
            if (info.GetOnDisconnectScriptName(name) == 0)
                scripting->SetOnDisconnectScriptName(name);
        }
    }

    bool hostChanged = false;
    const std::string serverHost = m_stats.getStatValue(VPNStats::ServerHostName);
    if (m_sessionHostName.empty() || m_sessionHostName != serverHost) {
        if (!m_agentIfc->isStandaloneConnection()) {
            m_sessionHostName = serverHost;
            ConnectProtocolType protocol = PROTOCOL_TYPE_UNKNOWN;
            if ((rc = info.GetVpnProtocol(protocol)) != 0) {
                LOG_WARNING("CSessionInfoTlv::GetVpnProtocol", rc);
                protocol = PROTOCOL_TYPE_UNKNOWN;
            }
            std::string friendly;
            const bool friendlyRead = (rc = info.GetSGFriendlyHostName(friendly)) == 0;
            if (!friendlyRead) {
                LOG_WARNING("CSessionInfoTlv::GetSGFriendlyHostName", rc);
                friendly = m_sessionHostName;
            }
            m_agentIfc->setActiveHost(friendly, protocol, friendlyRead);
            hostChanged = true;
        }
    }

    if (m_sessionInfoRequested) {
        m_sessionInfoRequested = false;
        m_agentIfc->deliverStats(m_stats);
        if (!hostChanged) {
            LOG_VERBOSE(1, "Setting state '%s' from requested session info", m_agentIfc->getStateText().c_str());
            m_agentIfc->setState(m_agentIfc->getCurrentState(), m_agentIfc->getCurrentSubState(), false);
        }
    }
}

void ApiIpc::checkSBLAfterSessionInfo()
{
    if (m_agentIfc->isOperatingMode(om(OMB_SBL)) && m_agentIfc->getCurrentState() == STATE_CONNECTED &&
        !m_agentIfc->isOperatingMode(om(OMB_QUARANTINED))) {
        LOG_INFO_TEXT("Connected during SBL and session info received without quarantine, exiting.");
        m_agentIfc->exitNotice("VPN established.  Continuing with login.", EXIT_CODE_SBL_CONNECTED);
    }
}

void ApiIpc::processAgentConnectIfcResponse(CIpcMessage* message)
{
    long rc = 0;
    CConnectIfcDataTLV tlv(rc, *message, &CDataCrypt::CreateDataCrypt);
    if (rc != 0) {
        LOG_FAILED("CConnectIfcDataTLV::CConnectIfcDataTLV", rc);
        return;
    }
    ConnectIfcData* data = m_agentIfc->getConnectIfcData();
    if (data == nullptr) {
        LOG_FAILED("AgentIfc::getConnectIfcData", APIIPC_ERROR_NULL_POINTER);
        return;
    }
    if ((rc = data->populateDataFromTlv(tlv)) != 0)
        LOG_FAILED("ConnectIfcData::populateDataFromTlv", rc);
    data->setAgentResponseReceived(true);
    m_agentIfc->activateAgentConnectResponseEvent();
}

void ApiIpc::processInitiateVpn(CIpcMessage* message)
{
    long rc = 0;
    CApiCommandTlv command(rc, *message, IPC_MESSAGE_ID_API_CMD_INITIATE_CONNECT);
    if (rc != 0) {
        LOG_FAILED("CApiCommandTlv::CApiCommandTlv", rc);
        return;
    }
    m_agentIfc->requestConnect();
}

void ApiIpc::processHostSelection(CIpcMessage* message)
{
    long rc = 0;
    CApiCommandTlv* command = new CApiCommandTlv(rc, *message, IPC_MESSAGE_ID_API_CMD_HOST_SELECTION);
    if (rc != 0) {
        LOG_FAILED("CApiCommandTlv::CApiCommandTlv", rc);
        delete command;
        return;
    }
    {
        CManualLockGuard guard(m_lock);
        delete m_pendingHostSelection;
        m_pendingHostSelection = command;
    }
    m_agentIfc->startAHS(1);
}

void ApiIpc::processNotifyConnectHost(CIpcMessage* message)
{
    long rc = 0;
    CNotifyAgentPreTunnelTlv tlv(rc, *message, IPC_MESSAGE_ID_NAPT_CONNECT_HOST);
    if (rc != 0) {
        LOG_FAILED("CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv", rc);
        return;
    }
    m_agentIfc->activateAgentConnectNotifyResponseEvent(tlv);
}

void ApiIpc::processDecodeSSOTokenResponse(CIpcMessage* message)
{
    long rc = 0;
    CNotifyAgentPreTunnelTlv tlv(rc, *message, IPC_MESSAGE_ID_NAPT_EXTERNAL_SSO_TOKEN);
    if (rc != 0) {
        LOG_FAILED("CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv", rc);
        return;
    }
    std::string token;
    if ((rc = tlv.GetDecodedSSOToken(token)) != 0) {
        LOG_FAILED("CNotifyAgentPreTunnelTlv::GetDecodedSSOToken", rc);
        return;
    }
    m_agentIfc->onSSOTokenDecoded(token, message->getRequestId());
    SecureString<std::string>::Reset(token);
}

void ApiIpc::processConnectFailure(CIpcMessage* message)
{
    if (message == nullptr) {
        LOG_FAILED_MSG("ApiIpc::processConnectFailure", APIIPC_ERROR_BAD_PARAMETER, "Bad Parameter");
        return;
    }
    long rc = 0;
    CConnectFailureTlv tlv(rc, *message);
    if (rc != 0) {
        LOG_FAILED("CConnectFailureTlv::CConnectFailureTlv", rc);
        return;
    }
    CONNECT_FAILURE_REASON reason = static_cast<CONNECT_FAILURE_REASON>(0);
    if ((rc = tlv.GetFailureReason(reason)) != 0) {
        LOG_FAILED("CConnectFailureTlv::GetFailureReason", rc);
        return;
    }
    m_agentIfc->SetConnectionFailure(reason);
}
