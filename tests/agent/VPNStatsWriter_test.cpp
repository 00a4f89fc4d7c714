/*
 * Checks the text form of VPNStats and the export done by VPNStatsWriter. The FakeCommands fixture
 * installs a static command runner through setCommandRunner() before each test and removes it
 * afterwards. That runner records each command and returns two fixed lines, or an error for the
 * one command named in s_failing. The VPNStatsText tests compare the streamed report exactly. The
 * FakeCommands tests check the disconnect log, the exported file's content and mode, and what
 * happens when a command or a folder fails. The last test pins down replaceLFWithCRLF().
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "AgentMessages.h"
#include "ProtocolInfo.h"
#include "ReleaseVersion.h"
#include "ReturnCodes.h"
#include "VPNStatsWriter.h"
#include "support/LogRecorder.h"
#include "support/TempFolder.h"

namespace {

// Every full and short report starts with this version line, a blank line and the "VPN Stats"
// title.
const std::string kHeader = std::string("Quarn Velmora Version ") + VLM_RELEASE_VERSION + "release\n\nVPN Stats\n";

// Stands in for the system tools: fixed lines, or a failure for one command.
class FakeCommands : public ::testing::Test {
protected:
    // The static state is reset here because the runner is a plain function pointer and cannot
    // carry data for each test.
    void SetUp() override
    {
        s_commands.clear();
        s_failing.clear();
        VPNStatsWriter::setCommandRunner(&run);
    }
    // Unhooks the fake so that no later test runs through this fixture's function.
    void TearDown() override { VPNStatsWriter::setCommandRunner(nullptr); }

    // For the command named in s_failing it returns GLOBAL_ERROR_UNEXPECTED and adds no lines; for
    // any other command it adds a line naming the command and a 10-byte line with an embedded NUL.
    static unsigned long run(const std::string& command, std::list<std::string>& lines)
    {
        s_commands.push_back(command);
        if (command == s_failing)
            return GLOBAL_ERROR_UNEXPECTED;
        lines.push_back("out of " + command);
        // Ten bytes: "cut", a NUL and "hidden". The exported file holds only "cut", so the writer
        // stops each line at the NUL.
        lines.push_back(std::string("cut\0hidden", 10));
        return 0;
    }

    static std::vector<std::string> s_commands;
    static std::string s_failing;
};
std::vector<std::string> FakeCommands::s_commands;
std::string FakeCommands::s_failing;

// Formats one listed route the way the report does: eight spaces, the RouteInfo text and a
// newline.
std::string routeLine(const char* network, const char* prefix)
{
    std::string n = network, p = prefix;
    std::ostringstream out;
    out << "        " << RouteInfo(n, p) << "\n";
    return out.str();
}

// Three secure IPv4 routes with the given applied counts.
void withRoutes(VPNStats& stats, unsigned short appliedV4, unsigned short appliedV6)
{
    auto message = emptySessionInfo();
    for (unsigned char i = 1; i <= 3; ++i) {
        ROUTE r = {};
        r.address[0] = 10;
        r.address[1] = i;
        r.prefixLength = 16;
        ASSERT_EQ(0, message->AddSecureRoute(ADDR_FAMILY_IPV4, r, false));
    }
    ASSERT_EQ(0, message->SetAppliedSecureRouteCount(ADDR_FAMILY_IPV4, appliedV4));
    ASSERT_EQ(0, message->SetAppliedSecureRouteCount(ADDR_FAMILY_IPV6, appliedV6));
    ASSERT_EQ(0, message->setSGAddr("192.0.2.1"));
    ASSERT_EQ(0, message->setSGHostName("gw"));
    stats.setSessionInfo(message.get());
}

}  // namespace

TEST(VPNStatsText, FullLayout)
{
    VPNStats stats;
    stats.setStatValue(VPNStats::BytesSent, "5");
    stats.setStatValue(VPNStats::BytesReceived, "7");
    // A null entry in the protocol list is skipped in the output, and the record built with false
    // prints under "Inactive Protocol".
    stats.getProtocolInfo().push_back(nullptr);
    stats.getProtocolInfo().push_back(
        new ProtocolInfo(STATE_CONNECTED, PROTOCOL_VERSION_TLSV1_3, PROTOCOL_CIPHER_UNKNOWN, COMPR_NONE, false));
    withRoutes(stats, 2, 1);
    stats.setStatValue(stats.getSessionStatsMap(), VPNStats::State, "Connected");
    stats.getFirewallInfo().push_back(
        new FirewallInfo(FW_INTERFACE_PUBLIC, FW_PERMISSION_ALLOW, FW_PROTOCOL_TCP, 1, 1, 80, 80, "10.0.0.1", 32));
    // The null rule is skipped too, so the expected rules take the two real entries from front()
    // and back().
    stats.getFirewallInfo().push_back(nullptr);
    stats.getFirewallInfo().push_back(
        new FirewallInfo(FW_INTERFACE_PRIVATE, FW_PERMISSION_DENY, FW_PROTOCOL_ANY, 1, 9, 1, 9, "10.0.0.0", 8));

    std::ostringstream out;
    out << stats;
    std::ostringstream rules;
    rules << "        " << *stats.getFirewallInfo().front() << "\n"
          << "        " << *stats.getFirewallInfo().back() << "\n";
    // Each label ends in a space and the report adds another, hence two spaces before each value;
    // Management Connection State defaults to Not Available. Applied counts 2 and 1 total 3, which
    // equals the three listed routes, so no note line follows them.
    const std::string expected = kHeader +
                                 "    Connection State:  Connected\n"
                                 "    Bytes Received:  7\n"
                                 "    Bytes Sent:  5\n"
                                 "    Management Connection State:  Not Available\n"
                                 "\n"
                                 "Protocol Info\n"
                                 "    Inactive Protocol\n"
                                 "        Protocol Cipher:  Unknown\n"
                                 "        Protocol Compression:  None\n"
                                 "        Protocol State:  Connected\n"
                                 "        Protocol:  TLSv1.3\n"
                                 "\n"
                                 "Tunnel Mode (IPv4): Not Available\n"
                                 "Tunnel Mode (IPv6): Not Available\n"
                                 "Dynamic Tunnel Exclusion: None\n"
                                 "Dynamic Tunnel Inclusion: None\n"
                                 "\n"
                                 "Routes\n"
                                 "    Secure Routes\n" +
                                 routeLine("10.1.0.0", "16") + routeLine("10.2.0.0", "16") +
                                 routeLine("10.3.0.0", "16") +
                                 "\n"
                                 "Firewall Rules\n"
                                 "    Firewall Rules\n" +
                                 rules.str() + "\n";
    EXPECT_EQ(expected, out.str());
}

TEST(VPNStatsText, RouteNoteAndEmptySections)
{
    VPNStats stats;
    // Applied counts 3 and 1 give a total of 4 against 3 listed routes, which adds the "Note: 3 of
    // 4 routes shown" line.
    withRoutes(stats, 3, 1);
    std::ostringstream out;
    out << stats;
    EXPECT_NE(std::string::npos, out.str().find("\n    Note: 3 of 4 routes shown\n\nFirewall Rules\n"));

    VPNStats empty;
    std::ostringstream bare;
    bare << empty;
    // With no routes or rules both headings still print, and the output ends right after "Firewall
    // Rules", as the position check below confirms.
    EXPECT_NE(std::string::npos, bare.str().find("Not Available\n\nRoutes\nFirewall Rules\n"));
    EXPECT_EQ(bare.str().size() - std::string("Routes\nFirewall Rules\n").size(), bare.str().find("Routes\n"));
}

TEST(VPNStatsText, ShortText)
{
    VPNStats stats;
    stats.setStatValue(VPNStats::PacketsSent, "3");
    stats.setStatValue(stats.getSessionStatsMap(), VPNStats::State, "Connected");
    std::ostringstream out;
    // StreamStats() writes only the header and the counters; the Connection State set in the
    // session map does not appear.
    stats.StreamStats(out);
    EXPECT_EQ(kHeader + "    Packets Sent:  3\n\n", out.str());
}

TEST_F(FakeCommands, DisconnectLogOnlyWithCounters)
{
    LogRecorder log;
    VPNStats stats;
    {
        VPNStatsWriter writer(stats);
        // Fresh stats write nothing to the log on an export with an empty path.
        EXPECT_EQ(0u, writer.ExportStats(""));
    }
    EXPECT_FALSE(log.contains("statistics at Disconnect"));

    ASSERT_TRUE(stats.ClearConnectionStatistics());
    // After ClearConnectionStatistics() the disconnect summary is logged; the percent signs in the
    // value must come through as plain text, and the cleared timer reads 00:00:00.
    stats.setStatValue(VPNStats::BytesSent, "%s%n");
    VPNStatsWriter writer(stats);
    EXPECT_EQ(0u, writer.ExportStats(""));
    EXPECT_TRUE(log.contains("Quarn Velmora statistics at Disconnect:\n\n " + kHeader));
    EXPECT_TRUE(log.contains("    Bytes Sent:  %s%n\n"));
    EXPECT_TRUE(log.contains("    Time Connected:  00:00:00\n"));
    // An empty path runs no system commands.
    EXPECT_TRUE(s_commands.empty());
}

TEST_F(FakeCommands, FileExportAppendsSystemAndListings)
{
    TempFolder folder;
    const std::string path = folder / "stats.txt";
    // Longer existing content and mode 0644 let the test check that the export replaces the file
    // and sets its mode to 0600.
    TempFolder::write(path, "old content that is longer than nothing");
    chmod(path.c_str(), 0644);
    VPNStats stats;
    stats.setStatValue(VPNStats::BytesSent, "1");
    VPNStatsWriter writer(stats);
    ASSERT_EQ(0u, writer.ExportStats(path));

    std::ostringstream full;
    full << stats;
    // The file holds the full report, then the OS version, then the output of ifconfig and
    // netstat, each line cut at the NUL.
    const std::string expected = full.str() + "\nOS Version\n    " + writer.getUserFriendlyOSVersion() +
                                 "\nInterfaces\n"
                                 "out of /sbin/ifconfig -a\ncut\n"
                                 "out of /bin/netstat -nr\ncut\n";
    EXPECT_EQ(expected, TempFolder::read(path));
    EXPECT_EQ(0u, writer.getUserFriendlyOSVersion().find("Mac OS X "));
    struct stat info;
    ASSERT_EQ(0, stat(path.c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 07777);
    EXPECT_EQ((std::vector<std::string>{"/sbin/ifconfig -a", "/bin/netstat -nr"}), s_commands);
}

TEST_F(FakeCommands, FailuresWriteNothing)
{
    LogRecorder log;
    TempFolder folder;
    VPNStats stats;
    VPNStatsWriter writer(stats);

    s_failing = "/bin/netstat -nr";
    // A failing netstat aborts the export with the runner's error, leaves no file behind and logs
    // the command at error severity.
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, writer.ExportStats(folder / "stats.txt"));
    EXPECT_FALSE(TempFolder::exists(folder / "stats.txt"));
    EXPECT_TRUE(log.contains("/bin/netstat -nr", 'E'));

    s_failing.clear();
    // A path in a missing folder fails to open, and the folder is not created.
    EXPECT_EQ(VPNSTATSWRITER_ERROR_FILE_OPEN_FAILURE, writer.ExportStats(folder / "missing/stats.txt"));
    EXPECT_FALSE(TempFolder::exists(folder / "missing"));
}

TEST(VPNStatsWriterText, ReplaceLFWithCRLF)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"a\nb", "a\r\n"}, {"a\nb\n", "a\r\nb\r\n"}, {"abc", ""}, {"", ""}, {"\n\n", "\r\n\r\n"}};
    for (const auto& c : cases) {
        std::string out = "stale";
        VPNStatsWriter::replaceLFWithCRLF(c.in, out);
        EXPECT_EQ(c.out, out) << c.in;
    }
}
