// The client API's model of the tunnel statistics and session information,
// fed from the agent's state, statistics and session-information messages.
// Every value is a display text: statistics and session items are label to
// value pairs in two maps (labels are the VPNStats members); beside them the
// per-tunnel protocol records, the secure and non-secure routes and the
// firewall rules, all owned by the object.
//
// One recursive lock, sm_statsLock, guards every field of every instance.
// Updates, copies and map accesses take it themselves; the list getters
// release it before returning, so a caller that walks a list holds it.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <ostream>
#include <string>

#include "AddrFamily.h"
#include "CManualLock.h"
#include "FirewallInfo.h"
#include "RouteInfo.h"
#include "VpnAgentTypes.h"

class CExtensibleStats;
class CSessionInfoTlv;
class CStateTlv;
class CStatisticsTlv;
class ProtocolInfo;

class VPNStatsBase {
public:
    typedef std::map<std::string, std::string> StatsMap;

    VPNStatsBase();
    VPNStatsBase(const VPNStatsBase& other);
    VPNStatsBase& operator=(const VPNStatsBase& other);
    virtual ~VPNStatsBase();

    // Applies a state message: state items, network status, protocol
    // records. Returns the decoded states through the references; false when
    // the last tunnel's protocol data could not be read.
    bool setStateInfo(CStateTlv* message, STATE& state, VPNCON_SUBSTATE& subState, STATE& mgmtState,
                      VPNCON_SUBSTATE& mgmtSubState, NETENV_STATE& netEnv, NETCTRL_STATE& netCtrl,
                      NETWORK_TYPE& netType);
    // Reads the statistics message into the statistics map; failures are
    // logged and change nothing.
    void setConnectionStatistics(CStatisticsTlv* message);
    // Formats every connection statistic of the record (null: logged, no change).
    void setIndividualStats(CExtensibleStats* stats);
    // Applies a user-tunnel session-information message: addresses, proxy,
    // split-tunnel domains, tunnel modes, routes with the applied counts,
    // firewall rules, operating modes, quarantine, messages and profile.
    // Each item is read and applied on its own; failures skip the item.
    void setSessionInfo(CSessionInfoTlv* message);
    // FIPS (bit 0), trusted network detection (bit 3) and always-on (bit 4)
    // items as translated "Enabled" or "Disabled".
    void setClientOperatingMode(unsigned int mode);
    // Trusted-network and always-on items from a management-tunnel message;
    // unreadable items are skipped.
    void setTNDInfo(CSessionInfoTlv& message);
    void setDisconnected();

    // Time connected "00:00:00", session disconnect "None", counters "0";
    // false (logged) when the empty record cannot be built.
    bool ClearConnectionStatistics();
    // ClearConnectionStatistics, then the session's addresses, modes and
    // service items read "Not Available", one disconnected protocol record,
    // no routes and no rules. State texts, host name, network status,
    // operating modes and applied-route counts stay.
    bool ClearVPNSessionStats();
    void clearProtocolInfo();
    void clearSecureRoutes();
    void clearNonSecureRoutes();
    void clearFirewallInfo();

    // The statistics value (even empty), else the non-empty session value,
    // else NotAvailable. The reference is valid until the next change; copy it.
    std::string& getStatValue(const std::string& label);
    // Replaces the label's value in the given map / the statistics map.
    void setStatValue(StatsMap& map, const std::string& label, const std::string& value);
    void setStatValue(const std::string& label, const std::string& value);
    // Unlocked access to the maps.
    StatsMap& getStatsMap() { return m_statsMap; }
    StatsMap& getSessionStatsMap() { return m_sessionStatsMap; }

    // The lists may hold null entries, which readers skip.
    std::list<RouteInfo*>& getSecureRoutes();
    std::list<RouteInfo*>& getNonsecureRoutes();
    std::list<ProtocolInfo*>& getProtocolInfo();
    std::list<FirewallInfo*>& getFirewallInfo();

    bool hasSessionInfo();
    // Same number of rules with equal texts pairwise (null matches null only).
    bool IsFirewallInfoEqual(VPNStatsBase& other);

    // The 47 label texts in table order.
    static const char* const* getVpnStatsStringTable() { return sm_pVpnStatsStringTable; }

    static CManualLock sm_statsLock;
    // Translated "Not Available", refreshed by every construction.
    static std::string NotAvailable;
    static const std::string EmptyString;
    static const char* const sm_pVpnStatsStringTable[47];

private:
    void init();
    void synchronizeLists(const VPNStatsBase& other);
    void releaseLists();
    // Secure (or non-secure) routes and applied counts of one family.
    void readRoutes(CSessionInfoTlv& message, ADDR_FAMILY family, bool secure);
    void readFirewallRules(CSessionInfoTlv& message);
    static std::string formatDuration(unsigned long long seconds);
    static std::string formatSessionDisconnect(const CExtensibleStats& stats);
    static std::string formatSessionDisconnectFragment(unsigned int n, const char* singular, const char* plural);

    StatsMap m_statsMap;
    StatsMap m_sessionStatsMap;
    std::string m_stateText;
    std::string m_mgmtStateText;
    bool m_bHasSessionInfo;
    std::list<RouteInfo*> m_secureRoutes;
    uint16_t m_appliedSecureRouteCount[2];  // IPv4, IPv6
    std::list<RouteInfo*> m_nonsecureRoutes;
    uint16_t m_appliedNonsecureRouteCount[2];
    std::list<ProtocolInfo*> m_protocolInfo;
    std::list<FirewallInfo*> m_firewallInfo;
};
