/*
 * Exercises VPNStatsBase through VPNStats. The tests cover how setStateInfo turns a CStateTlv into
 * output enums, display texts and per-tunnel ProtocolInfo records, and how statistics records
 * become formatted counters and remaining-time texts. They also check how empty values read back
 * from each map, how operating-mode bits become Enabled or Disabled, and how clearing, copying and
 * firewall comparison treat the route, firewall and protocol pointer lists. The helpers build a
 * state message, append one tunnel's fields and read a stat by label. A LogRecorder created before
 * a call captures the error and warning lines that some tests check.
 */
#include <gtest/gtest.h>

#include <memory>

#include "AgentMessages.h"
#include "CExtensibleStats.h"
#include "CStateTlv.h"
#include "ClientIfcBase.h"
#include "ProtocolInfo.h"
#include "VPNStats.h"
#include "support/LogRecorder.h"

namespace {

// Each output starts at a value no test expects, so each checked field shows that setStateInfo
// wrote it.
struct StateOutputs {
    STATE state = STATE_UNDEFINED;
    VPNCON_SUBSTATE subState = static_cast<VPNCON_SUBSTATE>(99);
    STATE mgmtState = STATE_UNDEFINED;
    VPNCON_SUBSTATE mgmtSubState = static_cast<VPNCON_SUBSTATE>(99);
    NETENV_STATE netEnv = static_cast<NETENV_STATE>(0);
    NETCTRL_STATE netCtrl = static_cast<NETCTRL_STATE>(0);
    NETWORK_TYPE netType = static_cast<NETWORK_TYPE>(0);

    // Passes every field by reference, so one StateOutputs can be reused across repeated applies
    // on the same stats object.
    bool apply(VPNStatsBase& stats, CStateTlv& message)
    {
        return stats.setStateInfo(&message, state, subState, mgmtState, mgmtSubState, netEnv, netCtrl, netType);
    }
};

std::unique_ptr<CStateTlv> stateMessage()
{
    // rc starts at -1, so the expectation passes only if the CStateTlv constructor writes 0
    // through it.
    long rc = -1;
    std::unique_ptr<CStateTlv> message(new CStateTlv(rc));
    EXPECT_EQ(0, rc);
    return message;
}

// Appends one tunnel's state, version, cipher and compression in that order. Calling it twice
// gives the two ordered tunnel entries that ProtocolRecordsPerTunnel reads back as front and back
// records.
void addTunnel(CStateTlv& message, STATE state, ProtocolVersion version, ProtocolCipher cipher,
               COMPR_ALGORITHM compression)
{
    ASSERT_EQ(0, message.addTunnelState(state));
    ASSERT_EQ(0, message.addTunnelProtocolVersion(version));
    ASSERT_EQ(0, message.addTunnelProtocolCipher(cipher));
    ASSERT_EQ(0, message.addTunnelComprAlgorithm(compression));
}

std::string statText(VPNStatsBase& stats, const std::string& label)
{
    return stats.getStatValue(label);
}

}  // namespace

// The message carries only a net-env value. setStateInfo still returns true, fills disconnected
// defaults and logs an error from getSessionState. The management gateway name lookup must not
// appear in the log.
TEST(VPNStatsBaseState, MessageWithoutSessionStateKeepsDefaults)
{
    LogRecorder log;
    VPNStats stats;
    auto message = stateMessage();
    // The expected network status text "Web Auth" below comes from this value.
    ASSERT_EQ(0, message->setNetEnvState(static_cast<NETENV_STATE>(8)));
    StateOutputs out;
    EXPECT_TRUE(out.apply(stats, *message));
    EXPECT_EQ(STATE_DISCONNECTED, out.state);
    EXPECT_EQ(VPNCON_SUBSTATE_NORMAL, out.subState);
    EXPECT_EQ(STATE_DISCONNECTED, out.mgmtState);
    EXPECT_EQ(8u, static_cast<uint32_t>(out.netEnv));
    EXPECT_EQ(2u, static_cast<uint32_t>(out.netCtrl));
    EXPECT_EQ(2u, static_cast<uint32_t>(out.netType));
    EXPECT_EQ("Disconnected", statText(stats, VPNStats::State));
    EXPECT_EQ("Disconnected", statText(stats, VPNStats::MgmtTunState));
    EXPECT_EQ("Web Auth", statText(stats, VPNStats::NetworkStatus));
    EXPECT_TRUE(stats.getProtocolInfo().empty());
    EXPECT_TRUE(log.contains("CStateTlv::getSessionState", 'E'));
    EXPECT_FALSE(log.contains("getMgmtTunSGHostName"));
}

// The aggregate tunnel state replaces the session state only when the session is connected and the
// aggregate is reconnecting, and then the sub-state drops to normal. A connected or disconnected
// aggregate keeps the session's expiring sub-state. A disconnecting session is not replaced even
// by a reconnecting aggregate.
TEST(VPNStatsBaseState, AggregateStateReplacesConnectedOnlyWhenDegraded)
{
    const struct {
        STATE session;
        STATE aggregate;
        STATE expected;
        VPNCON_SUBSTATE expectedSub;
        const char* text;
    } cases[] = {
        {STATE_CONNECTED, STATE_RECONNECTING, STATE_RECONNECTING, VPNCON_SUBSTATE_NORMAL, "Reconnecting"},
        {STATE_CONNECTED, STATE_CONNECTED, STATE_CONNECTED, VPNCON_SUBSTATE_SESSION_EXPIRING,
         "Connected (session expiring soon)"},
        {STATE_CONNECTED, STATE_DISCONNECTED, STATE_CONNECTED, VPNCON_SUBSTATE_SESSION_EXPIRING,
         "Connected (session expiring soon)"},
        {STATE_DISCONNECTING, STATE_RECONNECTING, STATE_DISCONNECTING, VPNCON_SUBSTATE_SESSION_EXPIRING,
         "Disconnecting"},
    };
    // Each case gets a fresh stats object and message, so no state carries over between rows.
    for (const auto& c : cases) {
        VPNStats stats;
        auto message = stateMessage();
        ASSERT_EQ(0, message->setSessionState(c.session));
        ASSERT_EQ(0, message->setSessionSubState(VPNCON_SUBSTATE_SESSION_EXPIRING));
        ASSERT_EQ(0, message->setAggregateTunnelState(c.aggregate));
        StateOutputs out;
        out.apply(stats, *message);
        // Streaming the aggregate enum tags a failure with the row that produced it.
        EXPECT_EQ(c.expected, out.state) << c.aggregate;
        EXPECT_EQ(c.expectedSub, out.subState) << c.aggregate;
        EXPECT_EQ(c.text, statText(stats, VPNStats::State));
    }
}

// A quarantined network status set beforehand is kept after a connected message but becomes
// "Available" after a reconnecting one.
TEST(VPNStatsBaseState, QuarantineStatusSurvivesOnlyWhileConnected)
{
    const std::string quarantined = ClientIfcBase::getQuarantinedStatusText();
    const struct {
        STATE state;
        std::string expected;
    } cases[] = {{STATE_CONNECTED, quarantined}, {STATE_RECONNECTING, "Available"}};
    for (const auto& c : cases) {
        VPNStats stats;
        stats.setStatValue(stats.getSessionStatsMap(), VPNStats::NetworkStatus, quarantined);
        auto message = stateMessage();
        ASSERT_EQ(0, message->setSessionState(c.state));
        StateOutputs out;
        out.apply(stats, *message);
        EXPECT_EQ(c.expected, statText(stats, VPNStats::NetworkStatus)) << c.state;
    }
}

// The same stats object and message are reused. The connected apply leaves the stored profile name
// alone, and the later connecting apply resets it to NotAvailable.
TEST(VPNStatsBaseState, ConnectingDropsThePreviousSession)
{
    VPNStats stats;
    stats.setStatValue(stats.getSessionStatsMap(), VPNStats::ProfileName, "old");
    auto message = stateMessage();
    ASSERT_EQ(0, message->setSessionState(STATE_CONNECTED));
    StateOutputs out;
    out.apply(stats, *message);
    EXPECT_EQ("old", statText(stats, VPNStats::ProfileName));
    ASSERT_EQ(0, message->setSessionState(STATE_CONNECTING));
    out.apply(stats, *message);
    EXPECT_EQ(VPNStatsBase::NotAvailable, statText(stats, VPNStats::ProfileName));
    EXPECT_EQ("Connecting", statText(stats, VPNStats::State));
}

// The management tunnel text joins the state text and the gateway name in parentheses, for example
// "Connected (mgmt.example)".
TEST(VPNStatsBaseState, ManagementTunnelTextNamesItsGateway)
{
    VPNStats stats;
    auto message = stateMessage();
    ASSERT_EQ(0, message->setMgmtTunSessionState(STATE_CONNECTED));
    ASSERT_EQ(0, message->setMgmtTunSessionSubState(VPNCON_SUBSTATE_NORMAL));
    ASSERT_EQ(0, message->setMgmtTunSGHostName("mgmt.example"));
    StateOutputs out;
    out.apply(stats, *message);
    EXPECT_EQ(STATE_CONNECTED, out.mgmtState);
    EXPECT_EQ(VPNCON_SUBSTATE_NORMAL, out.mgmtSubState);
    EXPECT_EQ("Connected (mgmt.example)", statText(stats, VPNStats::MgmtTunState));
}

// Status 1 reads Enabled, 2 reads Disabled, and an unset status or 7 reads Unconfirmed. A missing
// host reads "Not Available", and a warning is logged only when the status is enabled and the host
// is missing.
TEST(VPNStatsBaseState, ServiceStatusAndHost)
{
    const struct {
        uint32_t status;
        const char* host;
        const char* expectedStatus;
        const char* expectedHost;
        bool warned;
    } cases[] = {
        {1, "10.1.1.1", "Enabled", "10.1.1.1", false},
        {1, nullptr, "Enabled", "Not Available", true},
        {2, nullptr, "Disabled", "Not Available", false},
        {0, nullptr, "Unconfirmed", "Not Available", false},
        {7, "h", "Unconfirmed", "h", false},
    };
    for (const auto& c : cases) {
        LogRecorder log;
        VPNStats stats;
        auto message = stateMessage();
        // A zero status in the table means the status is not set at all.
        if (c.status != 0) {
            ASSERT_EQ(0, message->SetZELStatus(static_cast<ZEL_STATUS>(c.status)));
        }
        // A null host in the table means no host address is added to the message.
        if (c.host != nullptr) {
            ASSERT_EQ(0, message->SetZELHostAddr(c.host));
        }
        StateOutputs out;
        out.apply(stats, *message);
        EXPECT_EQ(c.expectedStatus, statText(stats, VPNStats::ZELStatus)) << c.status;
        EXPECT_EQ(c.expectedHost, statText(stats, VPNStats::ZELHost)) << c.status;
        EXPECT_EQ(c.warned, log.contains("CStateTlv::GetZELHostAddr", 'W')) << c.status;
    }
}

// Two tunnels are described and the active index is 1, so the second record is active and the
// first is not.
TEST(VPNStatsBaseState, ProtocolRecordsPerTunnel)
{
    VPNStats stats;
    auto message = stateMessage();
    ASSERT_EQ(0, message->setSessionState(STATE_CONNECTED));
    ASSERT_EQ(0, message->setTunnelCount(2));
    ASSERT_EQ(0, message->setActiveTunnelIndex(1));
    addTunnel(*message, STATE_CONNECTED, PROTOCOL_VERSION_TLSV1_3, static_cast<ProtocolCipher>(7), COMPR_DEFLATE);
    addTunnel(*message, STATE_RECONNECTING, PROTOCOL_VERSION_DTLSV1_2, PROTOCOL_CIPHER_UNKNOWN, COMPR_NONE);
    StateOutputs out;
    EXPECT_TRUE(out.apply(stats, *message));
    ASSERT_EQ(2u, stats.getProtocolInfo().size());
    ProtocolInfo* first = stats.getProtocolInfo().front();
    ProtocolInfo* second = stats.getProtocolInfo().back();
    EXPECT_FALSE(first->isActive());
    EXPECT_TRUE(second->isActive());
    EXPECT_EQ("Connected", first->getProtocolValue(ProtocolInfo::State));
    EXPECT_EQ("TLSv1.3", first->getProtocolValue(ProtocolInfo::Protocol));
    EXPECT_EQ("ENC_NULL_MD5", first->getProtocolValue(ProtocolInfo::Cipher));
    EXPECT_EQ("Deflate", first->getProtocolValue(ProtocolInfo::Compression));
    EXPECT_EQ("Reconnecting", second->getProtocolValue(ProtocolInfo::State));
    EXPECT_EQ("Unknown", second->getProtocolValue(ProtocolInfo::Cipher));
    EXPECT_EQ("None", second->getProtocolValue(ProtocolInfo::Compression));

    // A third tunnel announced but not described: skipped, reported as false.
    ASSERT_EQ(0, message->setTunnelCount(3));
    // Created after the first apply, so only the second apply's log lines are checked.
    LogRecorder log;
    EXPECT_FALSE(out.apply(stats, *message));
    EXPECT_EQ(2u, stats.getProtocolInfo().size());
    EXPECT_TRUE(log.contains("CStateTlv::getTunnelState", 'E'));
}

// Time connected uses HH:MM:SS below a day and DD:HH:MM:SS from 86400 on. For example, 93784 is
// 86400 plus 7384, which is 2 hours (7200) plus 184, or 3 minutes and 4 seconds, giving
// "01:02:03:04". The remaining text truncates seconds (150 gives "2 Minutes") and omits zero units
// (3600 gives "1 Hour"). Once days appear, it shows only days and hours. It uses "Less Than 1
// Minute" below 60, "Session Expiring" at 0, and singular or plural units.
TEST(VPNStatsBaseStatistics, DurationsAndSessionDisconnectTexts)
{
    const struct {
        unsigned long long seconds;
        const char* connected;
        const char* disconnect;
    } cases[] = {
        {0, "00:00:00", "Session Expiring"},
        {45, "00:00:45", "Less Than 1 Minute Remaining"},
        {60, "00:01:00", "1 Minute Remaining"},
        {150, "00:02:30", "2 Minutes Remaining"},
        {3600, "01:00:00", "1 Hour Remaining"},
        {3660, "01:01:00", "1 Hour 1 Minute Remaining"},
        {7320, "02:02:00", "2 Hours 2 Minutes Remaining"},
        {86399, "23:59:59", "23 Hours 59 Minutes Remaining"},
        {86400, "01:00:00:00", "1 Day Remaining"},
        {86460, "01:00:01:00", "1 Day Remaining"},
        {90000, "01:01:00:00", "1 Day 1 Hour Remaining"},
        {93784, "01:02:03:04", "1 Day 2 Hours Remaining"},
        {2 * 86400 + 5 * 3600, "02:05:00:00", "2 Days 5 Hours Remaining"},
    };
    for (const auto& c : cases) {
        VPNStats stats;
        long rc = -1;
        CExtensibleStats record(rc);
        // The same seconds go into both statistics, so each row checks both texts from one number.
        record.SetUserVisibleStat(7, 21, c.seconds);
        record.SetUserVisibleStat(7, 22, c.seconds);
        stats.setIndividualStats(&record);
        EXPECT_EQ(c.connected, statText(stats, VPNStats::TimeConnected)) << c.seconds;
        EXPECT_EQ(c.disconnect, statText(stats, VPNStats::SessionDisconnect)) << c.seconds;
    }
}

// The tests expect BytesSent "1234" as 1000 plus 234 from the two counters sharing subcategory 5.
// The largest 64-bit value prints unchanged. An unset counter such as PacketsReceived reads "0",
// SessionDisconnect reads "None", and the map ends with 22 entries.
TEST(VPNStatsBaseStatistics, CountersFromTheStatisticsMessage)
{
    VPNStats stats;
    long rc = -1;
    CExtensibleStats sent(rc);
    // Aggregates (category 2, subcategory 7) are the sums of the visible counters.
    sent.SetUserVisibleStat(3, 5, 1000);
    sent.SetUserVisibleStat(4, 5, 234);
    sent.SetUserVisibleStat(3, 1, 18446744073709551615ull);
    sent.SetUserVisibleStat(3, 20, 7);
    // Called after all visible counters are set, so its sums include them before the record is
    // copied into the message.
    sent.Aggregate();
    auto message = emptyStatistics();
    ASSERT_EQ(0, message->SetStatisticsInfo(sent));
    stats.setConnectionStatistics(message.get());
    EXPECT_EQ("1234", statText(stats, VPNStats::BytesSent));
    EXPECT_EQ("18446744073709551615", statText(stats, VPNStats::EncryptedBytesSent));
    EXPECT_EQ("7", statText(stats, VPNStats::OutboundBypassed));
    EXPECT_EQ("0", statText(stats, VPNStats::PacketsReceived));
    EXPECT_EQ("None", statText(stats, VPNStats::SessionDisconnect));
    EXPECT_EQ(22u, stats.getStatsMap().size());
}

// A null record and a message without statistics info each log an error, and neither call adds
// anything to the stats map.
TEST(VPNStatsBaseStatistics, MissingInputChangesNothing)
{
    LogRecorder log;
    VPNStats stats;
    stats.setIndividualStats(nullptr);
    EXPECT_TRUE(log.contains("NULL input parameter", 'E'));
    auto message = emptyStatistics();
    stats.setConnectionStatistics(message.get());
    EXPECT_TRUE(log.contains("CStatisticsTlv::GetStatisticsInfo", 'E'));
    EXPECT_TRUE(stats.getStatsMap().empty());
}

// An unset ProxyPort reads "Not Available". An empty string stored in the stats map reads back
// empty, while an empty string in the session map still reads "Not Available".
TEST(VPNStatsBaseAccess, EmptyValuesReadDifferentlyPerMap)
{
    VPNStats stats;
    EXPECT_EQ("Not Available", statText(stats, VPNStats::ProxyPort));
    stats.setStatValue(VPNStats::BytesSent, "");
    stats.setStatValue(stats.getSessionStatsMap(), VPNStats::ProxyPort, "");
    EXPECT_EQ("", statText(stats, VPNStats::BytesSent));
    EXPECT_EQ("Not Available", statText(stats, VPNStats::ProxyPort));
    stats.setStatValue(stats.getSessionStatsMap(), VPNStats::ProxyPort, "8080");
    EXPECT_EQ("8080", statText(stats, VPNStats::ProxyPort));
}

// Bit 1 alone enables FIPS, and bit 8 alone enables trusted network detection. 16|2|4 (22) enables
// only always-on, and all bits set enables all three.
TEST(VPNStatsBaseAccess, OperatingModeBits)
{
    const struct {
        unsigned int mode;
        const char* fips;
        const char* tnd;
        const char* alwaysOn;
    } cases[] = {
        {0, "Disabled", "Disabled", "Disabled"},
        {1, "Enabled", "Disabled", "Disabled"},
        {8, "Disabled", "Enabled", "Disabled"},
        {16 | 2 | 4, "Disabled", "Disabled", "Enabled"},
        {0xFFFFFFFFu, "Enabled", "Enabled", "Enabled"},
    };
    for (const auto& c : cases) {
        VPNStats stats;
        stats.setClientOperatingMode(c.mode);
        EXPECT_EQ(c.fips, statText(stats, VPNStats::FipsMode)) << c.mode;
        EXPECT_EQ(c.tnd, statText(stats, VPNStats::TrustedNetworkDetectionMode)) << c.mode;
        EXPECT_EQ(c.alwaysOn, statText(stats, VPNStats::AlwaysOnMode)) << c.mode;
    }
}

// FIPS is enabled first through mode 1. An empty session info message leaves detection Disabled. A
// later message with mode 8 and always-on 1 enables detection and always-on, while FIPS stays
// Enabled even though mode 8 lacks bit 1.
TEST(VPNStatsBaseAccess, ManagementSessionInfoSetsOnlyReadableModes)
{
    VPNStats stats;
    stats.setClientOperatingMode(1);
    auto message = emptySessionInfo();
    stats.setTNDInfo(*message);
    EXPECT_EQ("Disabled", statText(stats, VPNStats::TrustedNetworkDetectionMode));
    ASSERT_EQ(0, message->SetClientOperatingMode(8));
    ASSERT_EQ(0, message->SetAlwaysOnVPN(static_cast<ALWAYS_ON_VPN>(1)));
    stats.setTNDInfo(*message);
    EXPECT_EQ("Enabled", statText(stats, VPNStats::FipsMode));
    EXPECT_EQ("Enabled", statText(stats, VPNStats::TrustedNetworkDetectionMode));
    EXPECT_EQ("Enabled", statText(stats, VPNStats::AlwaysOnMode));
}

// ClearVPNSessionStats returns true. It resets counters to "0", "00:00:00" and "None", sets
// addresses and the service host to "Not Available", and empties the route and firewall lists.
// State and server host name are kept.
TEST(VPNStatsBaseLifecycle, ClearSessionKeepsStateAndResetsTheRest)
{
    VPNStats stats;
    auto& session = stats.getSessionStatsMap();
    stats.setStatValue(session, VPNStats::State, "Connected");
    stats.setStatValue(session, VPNStats::ServerHostName, "gw");
    stats.setStatValue(session, VPNStats::ClientAddress, "10.0.0.2");
    stats.setStatValue(session, VPNStats::ZELHost, "h");
    stats.setStatValue(VPNStats::BytesSent, "99");
    std::string net = "10.0.0.0", prefix = "8";
    stats.getSecureRoutes().push_back(new RouteInfo(net, prefix));
    stats.getNonsecureRoutes().push_back(new RouteInfo(net, prefix));
    stats.getFirewallInfo().push_back(new FirewallInfo(FW_INTERFACE_PUBLIC, FW_PERMISSION_ALLOW, FW_PROTOCOL_TCP,
                                                       1, 2, 3, 4, "1.2.3.4", 32));
    // A null protocol entry is pushed so the test shows clearing leaves exactly one default
    // record, active, Disconnected, Unknown, Unknown and None.
    stats.getProtocolInfo().push_back(nullptr);

    EXPECT_TRUE(stats.ClearVPNSessionStats());
    EXPECT_EQ("0", statText(stats, VPNStats::BytesSent));
    EXPECT_EQ("00:00:00", statText(stats, VPNStats::TimeConnected));
    EXPECT_EQ("None", statText(stats, VPNStats::SessionDisconnect));
    EXPECT_EQ("Not Available", statText(stats, VPNStats::ClientAddress));
    EXPECT_EQ("Not Available", statText(stats, VPNStats::ZELHost));
    EXPECT_EQ("Connected", statText(stats, VPNStats::State));
    EXPECT_EQ("gw", statText(stats, VPNStats::ServerHostName));
    EXPECT_TRUE(stats.getSecureRoutes().empty());
    EXPECT_TRUE(stats.getNonsecureRoutes().empty());
    EXPECT_TRUE(stats.getFirewallInfo().empty());
    ASSERT_EQ(1u, stats.getProtocolInfo().size());
    ProtocolInfo* record = stats.getProtocolInfo().front();
    EXPECT_TRUE(record->isActive());
    EXPECT_EQ("Disconnected", record->getProtocolValue(ProtocolInfo::State));
    EXPECT_EQ("Unknown", record->getProtocolValue(ProtocolInfo::Protocol));
    EXPECT_EQ("Unknown", record->getProtocolValue(ProtocolInfo::Cipher));
    EXPECT_EQ("None", record->getProtocolValue(ProtocolInfo::Compression));
}

// The copy constructor drops null entries and gives the copy its own RouteInfo object with the
// same network. The source still has its null firewall entry, so the shorter copy compares
// unequal.
TEST(VPNStatsBaseLifecycle, CopySkipsNullEntriesAndIsDeep)
{
    VPNStats source;
    std::string net = "10.0.0.0", prefix = "8";
    source.getSecureRoutes().push_back(nullptr);
    source.getSecureRoutes().push_back(new RouteInfo(net, prefix));
    source.getFirewallInfo().push_back(nullptr);
    source.getFirewallInfo().push_back(
        new FirewallInfo(FW_INTERFACE_PRIVATE, FW_PERMISSION_DENY, FW_PROTOCOL_UDP, 53, 53, 1, 9, "::1", 128));
    source.getProtocolInfo().push_back(
        new ProtocolInfo(STATE_CONNECTED, PROTOCOL_VERSION_TLSV1_2, PROTOCOL_CIPHER_UNKNOWN, COMPR_LZS, true));
    source.setStatValue(VPNStats::BytesSent, "5");

    VPNStats copy(source);
    ASSERT_EQ(1u, copy.getSecureRoutes().size());
    EXPECT_NE(source.getSecureRoutes().back(), copy.getSecureRoutes().front());
    EXPECT_EQ("10.0.0.0", copy.getSecureRoutes().front()->getNetwork());
    ASSERT_EQ(1u, copy.getFirewallInfo().size());
    ASSERT_EQ(1u, copy.getProtocolInfo().size());
    EXPECT_EQ("LZS", copy.getProtocolInfo().front()->getProtocolValue(ProtocolInfo::Compression));
    EXPECT_EQ("5", statText(copy, VPNStats::BytesSent));
    EXPECT_FALSE(copy.IsFirewallInfoEqual(source));  // the null entry is gone

    // Self-assignment must leave the single copied route in place.
    copy = copy;  // self-assignment keeps everything
    EXPECT_EQ(1u, copy.getSecureRoutes().size());
}

// Two empty lists compare equal, and entries are compared by position. {80, null} against {80} is
// unequal, because lengths differ. Adding a null to b makes them equal, since null matches null.
// Rules that differ only in port, 443 against 444, compare unequal.
TEST(VPNStatsBaseLifecycle, FirewallComparison)
{
    auto rule = [](unsigned short port) {
        return new FirewallInfo(FW_INTERFACE_PUBLIC, FW_PERMISSION_ALLOW, FW_PROTOCOL_TCP, 1, 1, port, port,
                                "10.0.0.1", 32);
    };
    VPNStats a, b;
    EXPECT_TRUE(a.IsFirewallInfoEqual(b));
    a.getFirewallInfo().push_back(rule(80));
    a.getFirewallInfo().push_back(nullptr);
    b.getFirewallInfo().push_back(rule(80));
    EXPECT_FALSE(a.IsFirewallInfoEqual(b));
    b.getFirewallInfo().push_back(nullptr);
    EXPECT_TRUE(a.IsFirewallInfoEqual(b));
    b.getFirewallInfo().push_back(rule(443));
    a.getFirewallInfo().push_back(rule(444));
    EXPECT_FALSE(a.IsFirewallInfoEqual(b));
}
