// ApiIpc, the API's end of the agent link: its test seams, the trust check
// of the agent port's listener, and the object with its event callbacks.
#include "ApiIpc.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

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

using namespace ApiIpcPrivate;

namespace {

constexpr int kSendEventValue = 1;
constexpr int kWakeEventValue = 2;

const unsigned long kBackoffTable[] = {2000, 2000, 2000, 5000, 10000, 20000, 40000, 60000};

// Test seams; set before the IPC thread starts.
std::vector<unsigned long> g_backoffForTest;
const char* const kProcNetPath = "/proc/net/";
std::string g_procNetPath = kProcNetPath;
long g_processUidForTest = -1;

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
