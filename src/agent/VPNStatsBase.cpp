/*
 * Collects a VPN session's state, traffic counters, session details, routes and firewall rules
 * from agent messages, and writes them out as a text report. setStateInfo reads a state message
 * into the session map and rebuilds the per-tunnel protocol list. setSessionInfo reads addresses,
 * tunnelling modes, routes and rules. setConnectionStatistics formats counters and durations into
 * m_statsMap. Values are stored by label in two maps: getStatValue looks in m_statsMap first, then
 * m_sessionStatsMap, then falls back to the shared NotAvailable text. Heap-allocated list entries
 * are owned by the object and deep-copied on assignment. All instances share the static
 * sm_statsLock, which helpers take again while their callers already hold it.
 */
#include "VPNStatsBase.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "AgentIfc.h"
#include "ApiUtil.h"
#include "CAppLog.h"
#include "CExtensibleStats.h"
#include "CIPAddr.h"
#include "CSessionInfoTlv.h"
#include "CStateTlv.h"
#include "CStatisticsTlv.h"
#include "ClientIfcBase.h"
#include "MsgCatalog.h"
#include "MsgWithArg.h"
#include "ProtocolInfo.h"
#include "ReleaseVersion.h"
#include "ReturnCodes.h"
#include "UITranslator.h"
#include "VPNStats.h"

// One lock serves the whole class, not each object. Copying, destroying and every accessor of any
// instance are serialized on it.
CManualLock VPNStatsBase::sm_statsLock(500);
// Shared by all instances. getStatValue returns it by reference when a label has no usable value,
// and init() refreshes it from the translator.
std::string VPNStatsBase::NotAvailable;
const std::string VPNStatsBase::EmptyString;

// Untranslated texts that VPNStats copies into its labels by position. Their trailing colons and
// spaces differ from entry to entry, and they matter: each text is used verbatim as a map key and
// as a catalogue id.
const char* const VPNStatsBase::sm_pVpnStatsStringTable[47] = {
    "Connection State: ",
    "Time Connected: ",
    "Bytes Sent: ",
    "Bytes Received: ",
    "Packets Sent: ",
    "Packets Received: ",
    "Control Bytes Sent: ",
    "Control Bytes Received: ",
    "Control Packets Sent: ",
    "Control Packets Received: ",
    "Encrypted Bytes Sent: ",
    "Encrypted Bytes Received: ",
    "Encrypted Packets Sent: ",
    "Encrypted Packets Received: ",
    "Compressed Bytes Sent: ",
    "Compressed Bytes Received: ",
    "Compressed Packets Sent: ",
    "Compressed Packets Received: ",
    "Inbound Discarded Packets: ",
    "Outbound Discarded Packets: ",
    "Inbound Bypassed Packets: ",
    "Outbound Bypassed Packets: ",
    "Client Address (IPv4): ",
    "Server Address: ",
    "Client Address (IPv6): ",
    "Connected To: ",
    "Proxy Address: ",
    "Proxy Host Name: ",
    "Proxy Port: ",
    "Connection Mode (IPv4):",
    "Connection Mode (IPv6):",
    "Dynamic Tunnel Exclusion:",
    "Dynamic Tunnel Inclusion:",
    "Enabled",
    "Disabled",
    "Unconfirmed",
    "FIPS Mode:",
    "Trusted Network Detection:",
    "Always On:",
    "Network Status:",
    "DAP Message:",
    "Appliance:",
    "KVT Status:",
    "Administrative Domain:",
    "Profile Name:",
    "Session Disconnect: ",
    "Management Connection State: ",
};

namespace {

// Compared with the ZEL status read in setStateInfo; any other value is shown as Unconfirmed.
const unsigned int kStatusEnabled = 1;
const unsigned int kStatusDisabled = 2;
// Written to netCtrl and netType before the message is read, so a caller that gets a null message
// still receives these values.
const uint32_t kNetCtrlAvailable = 2;
const uint32_t kNetTypeUndefined = 2;

// Bits of the client operating mode. For example, mode 0x11 shows FIPS and always-on as Enabled
// and trusted network detection as Disabled.
const unsigned int kModeFips = 0x1;
const unsigned int kModeTrustedNetwork = 0x8;
const unsigned int kModeAlwaysOn = 0x10;

// Catalogue lookup for fixed report headings and for the session-disconnect phrases.
std::string translateStatsText(const char* text)
{
    std::string out;
    MsgCatalog::getMessage(text, out);
    return out;
}

// Returns a reference to the untranslated static label; callers translate it before storing it.
const std::string& enabledText(bool enabled)
{
    return enabled ? VPNStats::Enabled : VPNStats::Disabled;
}

// Deletes every owned entry (deleting a null entry does nothing), then empties the list so no
// deleted pointer is left in it.
template <typename T>
void releaseAll(std::list<T*>& list)
{
    for (T* entry : list)
        delete entry;
    list.clear();
}

}  // namespace

// Zeroes the applied-route counts: slot 0 holds IPv4 and slot 1 holds IPv6. init() then repeats
// this under the lock and refreshes NotAvailable.
VPNStatsBase::VPNStatsBase()
    : m_bHasSessionInfo(false),
      m_appliedSecureRouteCount{0, 0},
      m_appliedNonsecureRouteCount{0, 0}
{
    init();
}

// Delegating first leaves the maps and lists empty and NotAvailable set, before operator= copies
// everything across.
VPNStatsBase::VPNStatsBase(const VPNStatsBase& other) : VPNStatsBase()
{
    *this = other;
}

VPNStatsBase& VPNStatsBase::operator=(const VPNStatsBase& other)
{
    // Without this check, synchronizeLists would release this object's lists and then copy from
    // those same, now empty, lists.
    if (this == &other)
        return *this;
    CManualLockGuard guard(sm_statsLock);
    ApiUtil::ApiStringMapCopy(other.m_statsMap, m_statsMap);
    ApiUtil::ApiStringMapCopy(other.m_sessionStatsMap, m_sessionStatsMap);
    m_bHasSessionInfo = other.m_bHasSessionInfo;
    m_stateText = other.m_stateText;
    m_mgmtStateText = other.m_mgmtStateText;
    // Two slots per kind: IPv4 counts in slot 0, IPv6 counts in slot 1.
    for (int i = 0; i < 2; ++i) {
        m_appliedSecureRouteCount[i] = other.m_appliedSecureRouteCount[i];
        m_appliedNonsecureRouteCount[i] = other.m_appliedNonsecureRouteCount[i];
    }
    // Deep-copies the lists. If the two objects shared pointers, a clear or destructor in either
    // one would delete entries the other still holds.
    synchronizeLists(other);
    return *this;
}

VPNStatsBase::~VPNStatsBase()
{
    CManualLockGuard guard(sm_statsLock);
    releaseLists();
}

void VPNStatsBase::init()
{
    CManualLockGuard guard(sm_statsLock);
    // Readers hold references to this text: write it only when the
    // translation has changed.
    const std::string notAvailable = UITranslator::Translate(UITranslator::NotAvailable);
    if (NotAvailable != notAvailable)
        NotAvailable = notAvailable;
    m_bHasSessionInfo = false;
    m_appliedSecureRouteCount[0] = m_appliedSecureRouteCount[1] = 0;
    m_appliedNonsecureRouteCount[0] = m_appliedNonsecureRouteCount[1] = 0;
}

// Empties all four owned lists. Each clear call takes the lock on its own.
void VPNStatsBase::releaseLists()
{
    clearProtocolInfo();
    clearSecureRoutes();
    clearNonSecureRoutes();
    clearFirewallInfo();
}

// Replaces this object's lists with fresh copies of other's. Null entries are skipped, so the copy
// can be shorter than the source. ProtocolInfo and RouteInfo are built from a pointer;
// FirewallInfo uses its copy constructor.
void VPNStatsBase::synchronizeLists(const VPNStatsBase& other)
{
    CManualLockGuard guard(sm_statsLock);
    releaseLists();
    for (const ProtocolInfo* info : other.m_protocolInfo) {
        if (info != nullptr)
            m_protocolInfo.push_back(new ProtocolInfo(info));
    }
    for (const RouteInfo* route : other.m_secureRoutes) {
        if (route != nullptr)
            m_secureRoutes.push_back(new RouteInfo(route));
    }
    for (const RouteInfo* route : other.m_nonsecureRoutes) {
        if (route != nullptr)
            m_nonsecureRoutes.push_back(new RouteInfo(route));
    }
    for (const FirewallInfo* rule : other.m_firewallInfo) {
        if (rule != nullptr)
            m_firewallInfo.push_back(new FirewallInfo(*rule));
    }
}

// Every output is reset to disconnected, normal and network-accessible before anything is read, so
// a null message returns false with those defaults. Otherwise the result reports only the last
// tunnel. It is true when there are no tunnels, and false only if the final tunnel's reads fail,
// even when earlier tunnels succeeded.
bool VPNStatsBase::setStateInfo(CStateTlv* message, STATE& state, VPNCON_SUBSTATE& subState, STATE& mgmtState,
                                VPNCON_SUBSTATE& mgmtSubState, NETENV_STATE& netEnv, NETCTRL_STATE& netCtrl,
                                NETWORK_TYPE& netType)
{
    CManualLockGuard guard(sm_statsLock);
    STATE sessionState = STATE_DISCONNECTED;
    VPNCON_SUBSTATE sessionSubState = VPNCON_SUBSTATE_NORMAL;
    unsigned int tunnelCount = 0;
    unsigned int activeIndex = 0;
    state = STATE_DISCONNECTED;
    subState = VPNCON_SUBSTATE_NORMAL;
    mgmtState = STATE_DISCONNECTED;
    mgmtSubState = VPNCON_SUBSTATE_NORMAL;
    netEnv = NETENV_NETWORK_ACCESSIBLE;
    netCtrl = static_cast<NETCTRL_STATE>(kNetCtrlAvailable);
    netType = static_cast<NETWORK_TYPE>(kNetTypeUndefined);
    if (message == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "NULL input parameter");
        return false;
    }

    // If the session state cannot be read, the substate, aggregate and tunnel count are skipped.
    // tunnelCount then stays 0 and no protocol entries are built.
    long rc = message->getSessionState(sessionState);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CStateTlv::getSessionState", rc);
    } else {
        // A new connection attempt drops every session item of the previous session. Only the
        // items written later in this method come back.
        if (sessionState == STATE_CONNECTING)
            m_sessionStatsMap.clear();
        rc = message->getSessionSubState(sessionSubState);
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CStateTlv::getSessionSubState", rc);
        STATE aggregate = STATE_DISCONNECTED;
        rc = message->getAggregateTunnelState(aggregate);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CStateTlv::getAggregateTunnelState", rc);
        } else if (sessionState == STATE_CONNECTED && aggregate != STATE_CONNECTED &&
                   aggregate != STATE_DISCONNECTED) {
            // One tunnel of a connected session is down: show the tunnels' state.
            sessionState = aggregate;
            sessionSubState = VPNCON_SUBSTATE_NORMAL;
        }
        // state and subState are assigned only in this branch, so they keep their disconnected,
        // normal defaults when the session state read fails.
        state = sessionState;
        subState = sessionSubState;
        rc = message->getTunnelCount(tunnelCount);
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CStateTlv::getTunnelCount", rc);
    }

    // These three reads run even when the session state read failed; a failure is only logged.
    rc = message->getNetEnvState(netEnv);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CStateTlv::getNetEnvState", rc);
    rc = message->getNetCtrlState(netCtrl);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CStateTlv::getNetCtrlState", rc);
    rc = message->getNetType(netType);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CStateTlv::getNetType", rc);

    // Also kept in a member so that setSessionInfo can write the same text into the map again
    // without a state message.
    m_stateText = ClientIfcBase::getStateText(AgentIfc::convertToVPNState(state),
                                              AgentIfc::convertToVPNSubState(subState), netEnv, "");
    setStatValue(m_sessionStatsMap, VPNStats::State, m_stateText);

    // The management substate is read only when the management state read succeeds; otherwise the
    // substate keeps its normal default.
    if (message->getMgmtTunSessionState(mgmtState) == 0) {
        rc = message->getMgmtTunSessionSubState(mgmtSubState);
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CStateTlv::getMgmtTunSessionSubState", rc);
    }
    std::string mgmtHost;
    rc = message->getMgmtTunSGHostName(mgmtHost);
    // A missing host attribute is expected and not logged. Empty or not, the host text is passed
    // into the management state text.
    if (rc != 0 && static_cast<uint32_t>(rc) != TLV_ERROR_NO_ATTRIBUTE)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CStateTlv::getMgmtTunSGHostName", rc);
    m_mgmtStateText = ClientIfcBase::getStateText(AgentIfc::convertToVPNState(mgmtState),
                                                  AgentIfc::convertToVPNSubState(mgmtSubState), netEnv, mgmtHost);
    setStatValue(m_sessionStatsMap, VPNStats::MgmtTunState, m_mgmtStateText);

    // A quarantined session keeps its status while it stays connected.
    if (!(getStatValue(VPNStats::NetworkStatus) == ClientIfcBase::getQuarantinedStatusText() &&
          state == STATE_CONNECTED)) {
        setStatValue(m_sessionStatsMap, VPNStats::NetworkStatus,
                     ClientIfcBase::getNetworkStatusSimpleText(netEnv, netCtrl));
    }

    // The read's return code is not checked. Any value other than kStatusEnabled or
    // kStatusDisabled, such as the starting 0, shows as Unconfirmed.
    ZEL_STATUS zelStatus = static_cast<ZEL_STATUS>(0);
    message->GetZELStatus(zelStatus);
    const uint32_t zel = static_cast<uint32_t>(zelStatus);
    const std::string& zelText =
        zel == kStatusEnabled ? VPNStats::Enabled : (zel == kStatusDisabled ? VPNStats::Disabled : VPNStats::Unconfirmed);
    setStatValue(m_sessionStatsMap, VPNStats::ZELStatus, VPNStats::getTranslatedLabel(zelText));
    std::string zelHost;
    rc = message->GetZELHostAddr(zelHost);
    // A missing host address is logged only when ZEL is enabled. An empty host is shown as the
    // shared NotAvailable text.
    if (rc != 0 && zel == kStatusEnabled)
        VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "CStateTlv::GetZELHostAddr", rc);
    setStatValue(m_sessionStatsMap, VPNStats::ZELHost, zelHost.empty() ? NotAvailable : zelHost);

    // The protocol list is rebuilt on every state message, so a message with no tunnels leaves it
    // empty.
    clearProtocolInfo();
    bool lastTunnelRead = true;
    if (tunnelCount != 0) {
        // If the active index cannot be read it stays 0, which marks the first tunnel as active.
        rc = message->getActiveTunnelIndex(activeIndex);
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CStateTlv::getActiveTunnelIndex", rc);
        for (unsigned int index = 0; index < tunnelCount; ++index) {
            STATE tunnelState = STATE_DISCONNECTED;
            ProtocolVersion version = PROTOCOL_VERSION_UNKNOWN;
            ProtocolCipher cipher = PROTOCOL_CIPHER_UNKNOWN;
            COMPR_ALGORITHM compression = COMPR_NONE;
            const char* failed = nullptr;
            // The four reads stop at the first failure and that tunnel is skipped. The list can
            // therefore hold fewer entries than tunnelCount, and an entry's position may not equal
            // its tunnel index.
            if ((rc = message->getTunnelState(index, tunnelState)) != 0)
                failed = "CStateTlv::getTunnelState";
            else if ((rc = message->getTunnelProtocolVersion(index, version)) != 0)
                failed = "CStateTlv::getTunnelProtocolVersion";
            else if ((rc = message->getTunnelProtocolCipher(index, cipher)) != 0)
                failed = "CStateTlv::getTunnelProtocolCipher";
            else if ((rc = message->getTunnelComprAlgorithm(index, compression)) != 0)
                failed = "CStateTlv::getTunnelComprAlgorithm";
            lastTunnelRead = failed == nullptr;
            if (failed != nullptr) {
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, failed, rc);
                continue;
            }
            // At most one entry is flagged active: the one for activeIndex, if that tunnel was
            // read successfully.
            m_protocolInfo.push_back(new ProtocolInfo(tunnelState, version, cipher, compression, index == activeIndex));
        }
    }
    return lastTunnelRead;
}

// A failure at any step returns early and leaves the previous counter texts unchanged.
void VPNStatsBase::setConnectionStatistics(CStatisticsTlv* message)
{
    CManualLockGuard guard(sm_statsLock);
    if (message == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "NULL input parameter");
        return;
    }
    long rc = 0;
    // The constructor reports its result through rc, so rc must be checked before stats is used.
    CExtensibleStats stats(rc);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CExtensibleStats::CExtensibleStats", rc);
        return;
    }
    rc = message->GetStatisticsInfo(stats);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CStatisticsTlv::GetStatisticsInfo", rc);
        return;
    }
    setIndividualStats(&stats);
}

// Writes time connected, session disconnect and 20 counters into m_statsMap.
// ClearConnectionStatistics calls this with a freshly constructed stats object, so whatever
// getStat returns for absent entries becomes each counter's text.
void VPNStatsBase::setIndividualStats(CExtensibleStats* stats)
{
    if (stats == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "NULL input parameter");
        return;
    }
    // Static table built once. It pairs each stat type with a reference to its VPNStats label, so
    // the loop below fills each key without copying label strings.
    static const struct {
        StatType type;
        const std::string& label;
    } counters[] = {
        {5, VPNStats::BytesSent},
        {6, VPNStats::BytesReceived},
        {7, VPNStats::PacketsSent},
        {8, VPNStats::PacketsReceived},
        {9, VPNStats::ControlBytesSent},
        {10, VPNStats::ControlBytesReceived},
        {11, VPNStats::ControlPacketsSent},
        {12, VPNStats::ControlPacketsReceived},
        {1, VPNStats::EncryptedBytesSent},
        {2, VPNStats::EncryptedBytesReceived},
        {3, VPNStats::EncryptedPacketsSent},
        {4, VPNStats::EncryptedPacketsReceived},
        {13, VPNStats::CompressedBytesSent},
        {14, VPNStats::CompressedBytesReceived},
        {15, VPNStats::CompressedPacketsSent},
        {16, VPNStats::CompressedPacketsReceived},
        {17, VPNStats::InboundDiscarded},
        {18, VPNStats::OutboundDiscarded},
        {19, VPNStats::InboundBypassed},
        {20, VPNStats::OutboundBypassed},
    };
    // Taken after the null check, so a null argument only logs.
    CManualLockGuard guard(sm_statsLock);
    setStatValue(VPNStats::TimeConnected, formatDuration(stats->getStat(1, 7, 21)));
    setStatValue(VPNStats::SessionDisconnect, formatSessionDisconnect(*stats));
    // Each counter is its plain decimal value, with no grouping; for example, 1234567 becomes
    // "1234567".
    for (const auto& counter : counters)
        setStatValue(counter.label, std::to_string(stats->getStat(2, 7, counter.type)));
}

// Below one day the result is hours:minutes:seconds; for example, 3725 seconds gives 01:02:05.
// From 24 hours on, a day field is added in front: 90061 seconds, which is 25 hours, 1 minute and
// 1 second, gives 01:01:01:01. Fields are padded to two digits but never capped.
std::string VPNStatsBase::formatDuration(unsigned long long seconds)
{
    const unsigned long long hours = seconds / 3600;
    const unsigned long long minutes = (seconds % 3600) / 60;
    const unsigned long long secs = seconds % 60;
    if (hours < 24)
        return ApiUtil::format("%02llu:%02llu:%02llu", hours, minutes, secs);
    return ApiUtil::format("%02llu:%02llu:%02llu:%02llu", hours / 24, hours % 24, minutes, secs);
}

// Returns the translated no-disconnect text when the stat is absent. Otherwise it shows at most
// the two largest units. For example, 93784 seconds gives 1 Day and 2 Hours with the minutes
// dropped, and 5400 seconds gives 1 Hour and 30 Minutes.
std::string VPNStatsBase::formatSessionDisconnect(const CExtensibleStats& stats)
{
    if (!stats.ContainsStat(1, 7, 22))
        return UITranslator::Translate(UITranslator::SessionDisconnectNone);
    const unsigned long long s = stats.getStat(1, 7, 22);
    const unsigned long long days = s / 86400;
    const unsigned long long rest = s % 86400;
    const unsigned int hours = static_cast<unsigned int>(rest / 3600);
    const unsigned int minutes = static_cast<unsigned int>((s % 3600) / 60);
    std::string first;
    std::string second;
    if (days >= 1) {
        // Days are clamped to the unsigned int range before formatting, because the count is an
        // unsigned long long.
        const unsigned int shownDays = days > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned int>(days);
        first = formatSessionDisconnectFragment(shownDays, "%u Day", "%u Days");
        // When less than an hour is left over, only days are shown; for example, 86520 seconds
        // gives 1 Day.
        if (rest >= 3600)
            second = formatSessionDisconnectFragment(hours, "%u Hour", "%u Hours");
    } else if (rest >= 3600) {
        first = formatSessionDisconnectFragment(hours, "%u Hour", "%u Hours");
        if (s % 3600 >= 60)
            second = formatSessionDisconnectFragment(minutes, "%u Minute", "%u Minutes");
    } else if (s % 3600 >= 60) {
        first = formatSessionDisconnectFragment(minutes, "%u Minute", "%u Minutes");
    } else if (s > 0) {
        first = translateStatsText("Less Than 1 Minute");
    }
    if (first.empty() && second.empty())
        return translateStatsText("Session Expiring");
    // The pattern is chosen by how many fragments there are. It then goes to the catalogue with
    // the fragments attached as arguments.
    MsgWithArg message(second.empty() ? "%s Remaining" : "%s %s Remaining");
    message.addArgument(first);
    if (!second.empty())
        message.addArgument(second);
    std::string text;
    MsgCatalog::getMessage(message, text, true);
    return text;
}

// Asks the catalogue for the singular or plural pattern for n, replaces each "%u" with n's digits
// and copies all other characters. For example, "%u Hours" with 3 gives "3 Hours".
std::string VPNStatsBase::formatSessionDisconnectFragment(unsigned int n, const char* singular, const char* plural)
{
    // The translated pattern comes from a catalogue file: put the number in
    // place of its "%u" ourselves instead of using it as a printf format.
    std::string pattern;
    MsgCatalog::getMessage(singular, plural, n, pattern);
    std::string text;
    const std::string number = std::to_string(n);
    // Only the exact pair "%u" is replaced; a lone '%' or any other directive is copied as it is.
    for (size_t pos = 0; pos < pattern.size();) {
        if (pattern.compare(pos, 2, "%u") == 0) {
            text += number;
            pos += 2;
        } else {
            text += pattern[pos++];
        }
    }
    // Each fragment is capped at 19 characters, so a longer translation is cut off, possibly in
    // mid-word.
    if (text.size() > 19)
        text.resize(19);
    return text;
}

// Each of the three flags is shown as the translated Enabled or Disabled text; a mode of 0 shows
// all three as Disabled.
void VPNStatsBase::setClientOperatingMode(unsigned int mode)
{
    CManualLockGuard guard(sm_statsLock);
    setStatValue(m_sessionStatsMap, VPNStats::FipsMode,
                 VPNStats::getTranslatedLabel(enabledText((mode & kModeFips) != 0)));
    setStatValue(m_sessionStatsMap, VPNStats::TrustedNetworkDetectionMode,
                 VPNStats::getTranslatedLabel(enabledText((mode & kModeTrustedNetwork) != 0)));
    setStatValue(m_sessionStatsMap, VPNStats::AlwaysOnMode,
                 VPNStats::getTranslatedLabel(enabledText((mode & kModeAlwaysOn) != 0)));
}

// Updates only the trusted-network and always-on items, each only when its attribute can be read;
// FIPS mode keeps its value. Always-on counts as enabled only for the value 1.
void VPNStatsBase::setTNDInfo(CSessionInfoTlv& message)
{
    CManualLockGuard guard(sm_statsLock);
    unsigned int mode = 0;
    if (message.GetClientOperatingMode(mode) == 0) {
        setStatValue(m_sessionStatsMap, VPNStats::TrustedNetworkDetectionMode,
                     VPNStats::getTranslatedLabel(enabledText((mode & kModeTrustedNetwork) != 0)));
    }
    ALWAYS_ON_VPN alwaysOn = static_cast<ALWAYS_ON_VPN>(0);
    if (message.GetAlwaysOnVPN(alwaysOn) == 0) {
        setStatValue(m_sessionStatsMap, VPNStats::AlwaysOnMode,
                     VPNStats::getTranslatedLabel(enabledText(static_cast<uint32_t>(alwaysOn) == 1)));
    }
}

// Only the flag changes. Maps and lists keep their values until they are cleared or overwritten.
void VPNStatsBase::setDisconnected()
{
    CManualLockGuard guard(sm_statsLock);
    m_bHasSessionInfo = false;
}

// Resets the counters by formatting a freshly constructed stats object, so cleared values go
// through the same formatting as real ones.
bool VPNStatsBase::ClearConnectionStatistics()
{
    long rc = 0;
    CExtensibleStats empty(rc);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CExtensibleStats::CExtensibleStats", rc);
        return false;
    }
    setIndividualStats(&empty);
    return true;
}

// Only the items listed below become NotAvailable. The state texts, the FIPS, trusted-network and
// always-on items, the server host name, network status and DAP message keep their values.
bool VPNStatsBase::ClearVPNSessionStats()
{
    CManualLockGuard guard(sm_statsLock);
    if (!ClearConnectionStatistics()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Failed to clear VPN session statistics");
        return false;
    }
    const std::string* cleared[] = {
        &VPNStats::TunnelingMode,  &VPNStats::TunnelingModeV6,        &VPNStats::DynamicTunnelExclusion,
        &VPNStats::DynamicTunnelInclusion, &VPNStats::ClientAddress, &VPNStats::ClientAddressV6,
        &VPNStats::ServerAddress,  &VPNStats::ProxyAddress,           &VPNStats::ProxyHostName,
        &VPNStats::ProxyPort,      &VPNStats::AdministrativeDomain,   &VPNStats::ProfileName,
        &VPNStats::ZELStatus,      &VPNStats::ZELHost,
    };
    for (const std::string* label : cleared)
        setStatValue(m_sessionStatsMap, *label, NotAvailable);
    clearProtocolInfo();
    // Leaves a single disconnected, active placeholder entry, so the protocol section still lists
    // one protocol after clearing.
    m_protocolInfo.push_back(
        new ProtocolInfo(STATE_DISCONNECTED, PROTOCOL_VERSION_UNKNOWN, PROTOCOL_CIPHER_UNKNOWN, COMPR_NONE, true));
    clearSecureRoutes();
    clearNonSecureRoutes();
    clearFirewallInfo();
    return true;
}

// Each clear takes the lock itself, so it works when called directly as well as through
// releaseLists.
void VPNStatsBase::clearProtocolInfo()
{
    CManualLockGuard guard(sm_statsLock);
    releaseAll(m_protocolInfo);
}

void VPNStatsBase::clearSecureRoutes()
{
    CManualLockGuard guard(sm_statsLock);
    releaseAll(m_secureRoutes);
}

void VPNStatsBase::clearNonSecureRoutes()
{
    CManualLockGuard guard(sm_statsLock);
    releaseAll(m_nonsecureRoutes);
}

void VPNStatsBase::clearFirewallInfo()
{
    CManualLockGuard guard(sm_statsLock);
    releaseAll(m_firewallInfo);
}

// An m_statsMap entry is returned even when it is empty. A session entry is returned only when it
// is non-empty; otherwise the shared NotAvailable is returned. A label present in both maps
// therefore shows the m_statsMap value.
std::string& VPNStatsBase::getStatValue(const std::string& label)
{
    CManualLockGuard guard(sm_statsLock);
    auto found = m_statsMap.find(label);
    if (found != m_statsMap.end())
        return found->second;
    found = m_sessionStatsMap.find(label);
    if (found != m_sessionStatsMap.end() && !found->second.empty())
        return found->second;
    return NotAvailable;
}

// Erasing before inserting means the label ends up with exactly one entry, holding the new value.
void VPNStatsBase::setStatValue(StatsMap& map, const std::string& label, const std::string& value)
{
    CManualLockGuard guard(sm_statsLock);
    map.erase(label);
    map.insert({label, value});
}

// Counters go to m_statsMap; session items use the overload that takes m_sessionStatsMap.
void VPNStatsBase::setStatValue(const std::string& label, const std::string& value)
{
    setStatValue(m_statsMap, label, value);
}

// The entries remain owned by this object and are deleted by the next clear or session update.
std::list<RouteInfo*>& VPNStatsBase::getSecureRoutes()
{
    CManualLockGuard guard(sm_statsLock);
    return m_secureRoutes;
}

std::list<RouteInfo*>& VPNStatsBase::getNonsecureRoutes()
{
    CManualLockGuard guard(sm_statsLock);
    return m_nonsecureRoutes;
}

std::list<ProtocolInfo*>& VPNStatsBase::getProtocolInfo()
{
    CManualLockGuard guard(sm_statsLock);
    return m_protocolInfo;
}

std::list<FirewallInfo*>& VPNStatsBase::getFirewallInfo()
{
    CManualLockGuard guard(sm_statsLock);
    return m_firewallInfo;
}

bool VPNStatsBase::hasSessionInfo()
{
    CManualLockGuard guard(sm_statsLock);
    return m_bHasSessionInfo;
}

// Compares the rule lists in order: same length, and each pair either both null or equal on all
// six fields. The same rules in a different order compare unequal.
bool VPNStatsBase::IsFirewallInfoEqual(VPNStatsBase& other)
{
    CManualLockGuard guard(sm_statsLock);
    if (m_firewallInfo.size() != other.m_firewallInfo.size())
        return false;
    auto theirs = other.m_firewallInfo.begin();
    for (const FirewallInfo* mine : m_firewallInfo) {
        const FirewallInfo* other_rule = *theirs++;
        if (mine == nullptr || other_rule == nullptr) {
            if (mine != other_rule)
                return false;
            continue;
        }
        if (mine->getDstAddr() != other_rule->getDstAddr() || mine->getDstPortRange() != other_rule->getDstPortRange() ||
            mine->getInterface() != other_rule->getInterface() ||
            mine->getPermission() != other_rule->getPermission() ||
            mine->getProtocol() != other_rule->getProtocol() ||
            mine->getSrcPortRange() != other_rule->getSrcPortRange())
            return false;
    }
    return true;
}

namespace {

// Layout of the agent's list buffers: a header starting with a 16-bit record count, then
// fixed-size records of the byte sizes below.
const size_t kListHeader = 2;
const size_t kRuleListHeader = 4;
const size_t kRouteRecord = 18;
// A dynamic route record is the plain 18-byte record followed by a 100-byte host-names field: 18 +
// 100 = 118.
const size_t kDynRouteRecord = 118;
// A rule record is 20 bytes of words and ports, a 64-byte address and a 4-byte prefix: 20 + 64 + 4
// = 88.
const size_t kRuleRecord = 88;
const size_t kHostNamesLength = 100;
const size_t kRuleAddressLength = 64;

// Picks the untranslated text by position; for example, 2 gives "Split Exclude", and 7 or more
// gives "Undefined". The caller translates the result.
const char* tunnelingModeText(uint32_t mode)
{
    static const char* const texts[] = {"Tunnel All Traffic", "Split Include",      "Split Exclude", "Application Tunnel",
                                        "Drop All Traffic",   "Bypass All Traffic", "N/A"};
    return mode < sizeof(texts) / sizeof(texts[0]) ? texts[mode] : "Undefined";
}

// A text field of a peer record, up to its NUL or the end of the field.
std::string boundedText(const unsigned char* field, size_t length)
{
    // memchr scans only within the field, so a field with no NUL yields all of its bytes, such as
    // a full 64-byte address.
    const void* end = std::memchr(field, 0, length);
    return std::string(reinterpret_cast<const char*>(field),
                       end ? static_cast<const unsigned char*>(end) - field : length);
}

// Number of records the list says it holds, cut to what the bytes carry.
size_t recordCount(const std::vector<unsigned char>& list, size_t header, size_t recordSize, const char* getter)
{
    // Example: a 2-byte header plus 40 bytes of 18-byte records holds 2 whole records. An
    // announced count of 5 is cut to 2 and logged; a count of 1 is used as it is.
    if (list.size() < header)
        return 0;
    uint16_t count = 0;
    // memcpy reads the count in host byte order and does not need the buffer to be aligned.
    std::memcpy(&count, list.data(), sizeof(count));
    const size_t present = (list.size() - header) / recordSize;
    if (count > present) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "%s: %u records announced, %zu present", getter,
                      static_cast<unsigned int>(count), present);
        return present;
    }
    return count;
}

// Asks for the list's size with a null buffer, then reads it. False when
// there is nothing to read; the failure is logged unless the list is simply
// absent and absence is allowed.
template <typename Status>
bool readList(const std::function<long(Status*, unsigned int&)>& get, const char* getter, bool absentIsNone,
              std::vector<unsigned char>& list)
{
    unsigned int size = 0;
    long rc = get(nullptr, size);
    if (rc == 0)
        return false;  // no record of this kind
    // Any result other than insufficient buffer means the size query failed. It is logged unless
    // absence is allowed and the attribute is missing.
    if (static_cast<uint32_t>(rc) != TLV_ERROR_INSUFFICIENT_BUFFER) {
        if (!(absentIsNone && static_cast<uint32_t>(rc) == TLV_ERROR_NO_ATTRIBUTE))
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, getter, rc);
        return false;
    }
    // The zero-filled vector is passed as the status pointer. The second call may lower size; the
    // vector is then cut to it, but never grown.
    list.assign(size, 0);
    rc = get(reinterpret_cast<Status*>(list.data()), size);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, getter, rc);
        return false;
    }
    list.resize(std::min<size_t>(size, list.size()));
    return true;
}

// Appends one route per record; a record whose address cannot be read ends the list.
void appendRoutes(const std::vector<unsigned char>& list, bool dynamic, const char* getter,
                  std::list<RouteInfo*>& routes)
{
    const size_t recordSize = dynamic ? kDynRouteRecord : kRouteRecord;
    const size_t count = recordCount(list, kListHeader, recordSize, getter);
    for (size_t i = 0; i < count; ++i) {
        const unsigned char* record = list.data() + kListHeader + i * recordSize;
        long rc = 0;
        // Byte 16 of the record selects a 16-byte address when it is 1, and 4 bytes otherwise.
        // Byte 17 is written out as the decimal prefix.
        CIPAddr address(rc, record, record[16] == 1 ? 16 : 4);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CIPAddr::CIPAddr", rc);
            return;
        }
        std::string network = address.getIPAddrStr();
        std::string prefix = std::to_string(static_cast<unsigned int>(record[17]));
        if (dynamic) {
            std::string hostNames = boundedText(record + kRouteRecord, kHostNamesLength);
            routes.push_back(new RouteInfo(network, prefix, hostNames));
        } else {
            routes.push_back(new RouteInfo(network, prefix));
        }
    }
}

}  // namespace

// The session is marked as having info even if later reads fail, and the state texts from the last
// state message are written back. An item whose read fails keeps its previous value. The
// exceptions are the domain lists, which fall back to the translated None text, and the routes and
// rules, which are rebuilt.
void VPNStatsBase::setSessionInfo(CSessionInfoTlv* message)
{
    CManualLockGuard guard(sm_statsLock);
    if (message == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "NULL input parameter");
        return;
    }
    m_bHasSessionInfo = true;
    setStatValue(m_sessionStatsMap, VPNStats::State, m_stateText);
    setStatValue(m_sessionStatsMap, VPNStats::MgmtTunState, m_mgmtStateText);

    std::string text;
    if (message->getClientIPv4Addr(text) == 0)
        setStatValue(m_sessionStatsMap, VPNStats::ClientAddress, text);
    if (message->getClientIPv6Addr(text) == 0)
        setStatValue(m_sessionStatsMap, VPNStats::ClientAddressV6, text);
    // Only failures for the server address and host name are logged; the other missing attributes
    // are skipped silently.
    long rc = message->getSGAddr(text);
    if (rc == 0)
        setStatValue(m_sessionStatsMap, VPNStats::ServerAddress, text);
    else
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "CSessionInfoTlv::getSGAddr", rc, "Server IP address not available");
    rc = message->getSGHostName(text);
    if (rc == 0)
        setStatValue(m_sessionStatsMap, VPNStats::ServerHostName, text);
    else
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "CSessionInfoTlv::getSGHostName", rc, "Server host name not available");
    if (message->getProxyIPAddr(text) == 0)
        setStatValue(m_sessionStatsMap, VPNStats::ProxyAddress, text);
    if (message->getProxyHostName(text) == 0)
        setStatValue(m_sessionStatsMap, VPNStats::ProxyHostName, text);
    unsigned short port = 0;
    if (message->getProxyPort(port) == 0)
        setStatValue(m_sessionStatsMap, VPNStats::ProxyPort, std::to_string(port));

    const struct {
        DYN_SPLIT_TUN_TYPE type;
        const std::string& label;
    } domainLists[] = {{DYN_SPLIT_TUN_EXCLUDE, VPNStats::DynamicTunnelExclusion},
                       {DYN_SPLIT_TUN_INCLUDE, VPNStats::DynamicTunnelInclusion}};
    // Each domain list is written on every call: the domain text when it can be read, the
    // translated None text otherwise.
    for (const auto& domains : domainLists) {
        setStatValue(m_sessionStatsMap, domains.label,
                     message->GetDynamicSplitTunDomains(domains.type, text) == 0
                         ? text
                         : UITranslator::Translate(UITranslator::None));
    }

    const struct {
        ADDR_FAMILY family;
        const std::string& label;
    } modes[] = {{ADDR_FAMILY_IPV4, VPNStats::TunnelingMode}, {ADDR_FAMILY_IPV6, VPNStats::TunnelingModeV6}};
    // A failed read skips only that address family's item.
    for (const auto& mode : modes) {
        TUNNELING_MODE value = TUNNELING_MODE_TUNNEL_ALL;
        rc = message->GetTunnelingMode(mode.family, value);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CSessionInfoTlv::GetTunnelingMode", rc);
            continue;
        }
        setStatValue(m_sessionStatsMap, mode.label,
                     VPNStats::getTranslatedLabel(tunnelingModeText(static_cast<uint32_t>(value))));
    }

    // Routes of both families go into the same list, IPv4 first. Clearing once before the two
    // reads keeps the IPv6 routes from replacing the IPv4 ones.
    clearSecureRoutes();
    readRoutes(*message, ADDR_FAMILY_IPV4, true);
    readRoutes(*message, ADDR_FAMILY_IPV6, true);
    clearNonSecureRoutes();
    readRoutes(*message, ADDR_FAMILY_IPV4, false);
    readRoutes(*message, ADDR_FAMILY_IPV6, false);
    readFirewallRules(*message);

    // The operating mode is applied only when it is read or absent (mode starts at 0), and only
    // together with a readable always-on value. Without that value, the FIPS, trusted-network and
    // always-on items keep their previous texts.
    unsigned int mode = 0;
    rc = message->GetClientOperatingMode(mode);
    if (rc == 0 || static_cast<uint32_t>(rc) == TLV_ERROR_NO_ATTRIBUTE) {
        ALWAYS_ON_VPN alwaysOn = static_cast<ALWAYS_ON_VPN>(0);
        rc = message->GetAlwaysOnVPN(alwaysOn);
        if (rc == 0) {
            // The agent's mode may carry the always-on bit already: set it, never add it twice.
            if (static_cast<uint32_t>(alwaysOn) == 1)
                mode |= kModeAlwaysOn;
            setClientOperatingMode(mode);
        } else if (static_cast<uint32_t>(rc) != TLV_ERROR_NO_ATTRIBUTE) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CSessionInfoTlv::GetAlwaysOnVPN", rc);
        }
    } else {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CSessionInfoTlv::GetClientOperatingMode", rc);
    }

    QUARANTINE_STATE quarantine = static_cast<QUARANTINE_STATE>(0);
    // Only a quarantine value of 1 changes the network status; setStateInfo then keeps this text
    // for as long as the session stays connected.
    if (message->GetQuarantineState(quarantine) == 0 && static_cast<uint32_t>(quarantine) == 1)
        setStatValue(m_sessionStatsMap, VPNStats::NetworkStatus, ClientIfcBase::getQuarantinedStatusText());
    if (message->GetDAPUserMessage(text) == 0)
        setStatValue(m_sessionStatsMap, VPNStats::DAPMessage, text);
    // The administrative domain is itself looked up in the catalogue, unlike the profile name and
    // DAP message.
    if (message->GetAdministrativeDomain(text) == 0)
        setStatValue(m_sessionStatsMap, VPNStats::AdministrativeDomain, VPNStats::getTranslatedLabel(text));
    if (message->GetProfileName(text) == 0)
        setStatValue(m_sessionStatsMap, VPNStats::ProfileName, text);
}

// Appends one family's plain routes, then its dynamic routes, to the secure or non-secure list,
// and records the applied count for that family. It does not clear the list; setSessionInfo does
// that before the first family is read.
void VPNStatsBase::readRoutes(CSessionInfoTlv& message, ADDR_FAMILY family, bool secure)
{
    std::list<RouteInfo*>& routes = secure ? m_secureRoutes : m_nonsecureRoutes;
    const char* plainGetter = secure ? "CSessionInfoTlv::GetSecureRoutes" : "CSessionInfoTlv::GetNonsecureRoutes";
    const char* dynamicGetter =
        secure ? "CSessionInfoTlv::GetDynamicSecureRoutes" : "CSessionInfoTlv::GetDynamicNonsecureRoutes";
    // The std::function wrappers let readList serve both getters. The lambdas capture by reference
    // and are used only during this call.
    std::function<long(ROUTES_STATUS*, unsigned int&)> plain =
        [&](ROUTES_STATUS* list, unsigned int& size) {
            return secure ? message.GetSecureRoutes(family, list, size) : message.GetNonsecureRoutes(family, list, size);
        };
    std::function<long(DYN_ROUTES_STATUS*, unsigned int&)> dynamic =
        [&](DYN_ROUTES_STATUS* list, unsigned int& size) {
            return secure ? message.GetDynamicSecureRoutes(family, list, size)
                          : message.GetDynamicNonsecureRoutes(family, list, size);
        };

    std::vector<unsigned char> list;
    // Only the non-secure list may be absent without a word.
    if (readList(plain, plainGetter, !secure, list))
        appendRoutes(list, false, plainGetter, routes);
    // The vector is reused. readList reassigns it, so bytes left from the plain list never reach
    // the dynamic parse.
    if (readList(dynamic, dynamicGetter, true, list))
        appendRoutes(list, true, dynamicGetter, routes);

    unsigned short count = 0;
    const long rc = secure ? message.GetAppliedSecureRouteCount(family, count)
                           : message.GetAppliedNonsecureRouteCount(family, count);
    uint16_t* counts = secure ? m_appliedSecureRouteCount : m_appliedNonsecureRouteCount;
    // Counts are kept per family for the note written by streamRoutes. A missing attribute leaves
    // the earlier count in place.
    if (rc == 0)
        counts[family == ADDR_FAMILY_IPV6 ? 1 : 0] = count;
    else if (static_cast<uint32_t>(rc) != TLV_ERROR_NO_ATTRIBUTE)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR,
                   secure ? "CSessionInfoTlv::GetAppliedSecureRouteCount"
                          : "CSessionInfoTlv::GetAppliedNonsecureRouteCount",
                   rc);
}

// Rebuilds the rule list from the agent's buffer. When the buffer cannot be read, the list is left
// empty.
void VPNStatsBase::readFirewallRules(CSessionInfoTlv& message)
{
    clearFirewallInfo();
    const char* getter = "CSessionInfoTlv::GetFwRules";
    std::function<long(FW_RULES_STATUS*, unsigned int&)> get = [&](FW_RULES_STATUS* list, unsigned int& size) {
        return message.GetFwRules(list, size);
    };
    std::vector<unsigned char> list;
    if (!readList(get, getter, true, list))
        return;
    const size_t count = recordCount(list, kRuleListHeader, kRuleRecord, getter);
    for (size_t i = 0; i < count; ++i) {
        const unsigned char* record = list.data() + kRuleListHeader + i * kRuleRecord;
        // Record layout: three 32-bit words at offset 0, four 16-bit port values at 12, a 64-byte
        // address text at 20 and a 32-bit prefix at 84. memcpy copies them out without needing
        // alignment.
        uint32_t words[3];
        uint16_t ports[4];
        uint32_t prefixLength = 0;
        std::memcpy(words, record, sizeof(words));
        std::memcpy(ports, record + 12, sizeof(ports));
        std::memcpy(&prefixLength, record + 20 + kRuleAddressLength, sizeof(prefixLength));
        m_firewallInfo.push_back(new FirewallInfo(static_cast<FW_Interface>(words[0]),
                                                  static_cast<FW_Permission>(words[1]),
                                                  static_cast<FW_Protocol>(words[2]), ports[0], ports[1], ports[2],
                                                  ports[3], boundedText(record + 20, kRuleAddressLength),
                                                  prefixLength));
    }
}

namespace {
const char* const kIndent = "    ";
const char* const kIndent2 = "        ";
}  // namespace

// Writes the translated client-name text, the release version, a blank line and the translated
// heading. It takes no lock because it reads no instance data.
void VPNStatsBase::streamHeader(std::ostream& out)
{
    out << UITranslator::Translate(UITranslator::ClientNameVersion) << VLM_RELEASE_VERSION << "release\n"
        << "\n"
        << translateStatsText("VPN Stats") << "\n";
}

// Writes only the counter map, in the map's iteration order. Session items and lists are left out.
void VPNStatsBase::StreamStats(std::ostream& out)
{
    streamHeader(out);
    CManualLockGuard guard(sm_statsLock);
    for (const auto& entry : m_statsMap)
        out << kIndent << entry.first << " " << entry.second << "\n";
    out << "\n";
}

// Prints nothing for an empty list. When fewer routes are held than were applied across both
// families, a note is added. For example, 3 held against 2 IPv4 and 5 IPv6 applied prints "3 of
// 7".
void VPNStatsBase::streamRoutes(std::ostream& out, const char* heading, const std::list<RouteInfo*>& routes,
                                const uint16_t appliedCounts[2])
{
    if (routes.empty())
        return;
    out << kIndent << heading << "\n";
    unsigned int held = 0;
    for (const RouteInfo* route : routes) {
        if (route == nullptr)
            continue;
        ++held;
        out << kIndent2 << *route << "\n";
    }
    const unsigned int applied = static_cast<unsigned int>(appliedCounts[0]) + appliedCounts[1];
    if (held < applied)
        out << kIndent << "Note: " << held << " of " << applied << " routes shown\n";
    out << "\n";
}

// Writes the full report: state, counters, management state, each protocol entry, tunnelling
// modes, routes and firewall rules. Headings are literal English except the two passed through
// translateStatsText. Values come through getStatValue, so unset ones show NotAvailable.
std::ostream& operator<<(std::ostream& out, VPNStatsBase& stats)
{
    VPNStatsBase::streamHeader(out);
    CManualLockGuard guard(VPNStatsBase::sm_statsLock);
    out << kIndent << VPNStats::State << " " << stats.getStatValue(VPNStats::State) << "\n";
    for (const auto& entry : stats.m_statsMap)
        out << kIndent << entry.first << " " << entry.second << "\n";
    out << kIndent << VPNStats::MgmtTunState << " " << stats.getStatValue(VPNStats::MgmtTunState) << "\n";
    out << "\n" << translateStatsText("Protocol Info") << "\n";
    for (ProtocolInfo* info : stats.m_protocolInfo) {
        if (info == nullptr)
            continue;
        out << kIndent << (info->isActive() ? "Active Protocol" : "Inactive Protocol") << "\n";
        for (const auto& entry : info->getProtocolMap())
            out << kIndent2 << entry.first << " " << entry.second << "\n";
    }
    out << "\n"
        << "Tunnel Mode (IPv4): " << stats.getStatValue(VPNStats::TunnelingMode) << "\n"
        << "Tunnel Mode (IPv6): " << stats.getStatValue(VPNStats::TunnelingModeV6) << "\n"
        << "Dynamic Tunnel Exclusion: " << stats.getStatValue(VPNStats::DynamicTunnelExclusion) << "\n"
        << "Dynamic Tunnel Inclusion: " << stats.getStatValue(VPNStats::DynamicTunnelInclusion) << "\n"
        << "\n"
        << "Routes\n";
    VPNStatsBase::streamRoutes(out, "Secure Routes", stats.m_secureRoutes, stats.m_appliedSecureRouteCount);
    VPNStatsBase::streamRoutes(out, "Non-tunneled Routes", stats.m_nonsecureRoutes,
                               stats.m_appliedNonsecureRouteCount);
    out << "Firewall Rules\n";
    // The inner heading and the rules appear only when there are rules; the outer heading is
    // printed regardless.
    if (!stats.m_firewallInfo.empty()) {
        out << kIndent << "Firewall Rules\n";
        for (const FirewallInfo* rule : stats.m_firewallInfo) {
            if (rule != nullptr)
                out << kIndent2 << *rule << "\n";
        }
        out << "\n";
    }
    return out;
}
