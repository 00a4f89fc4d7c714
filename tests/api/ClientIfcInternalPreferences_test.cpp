/*
 * Tests the client's preference handling: listing profile hosts and storing a default host,
 * clearing a stored default that no profile lists, which preferences the application is shown
 * under operating modes and policy, saving the user file before the global one, consuming a marker
 * file at start, and coping without a user preference file. The fixtures write profile, policy and
 * preference files into the test home before a client is constructed or attached, because the
 * tests expect the client to act on them at that point.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "ClientIfcCoreFixture.h"
#include "Preference.h"
#include "PreferenceInfo.h"
#include "UserPreferences.h"

namespace {

// True only when the lookup succeeds and hands back a non-null preference; the pointer starts null
// so a success that sets nothing still counts as absent.
bool holds(PreferenceInfo& set, PreferenceId id)
{
    Preference* preference = nullptr;
    return set.getPreference(id, preference) && preference != nullptr;
}

// Two hosts with East first; East is what the tests expect whenever no default is stored.
const std::string kPreferenceHosts = "<HostEntry><HostName>Corp East</HostName><HostAddress>east.corp.example</HostAddress>"
                           "</HostEntry><HostEntry><HostName>Corp West</HostName>"
                           "<HostAddress>west.corp.example</HostAddress></HostEntry>";

}  // namespace

class PreferencesTest : public ClientIfcCoreTest {
protected:
    // Reads the default straight from the user preference file, without getDefaultHostName's
    // fallback; the marker text is returned when there is no file.
    std::string defaultHost(RecordingClient& client)
    {
        UserPreferences* file = client.core().getUserPreferences();
        return file != nullptr ? file->getDefaultHostName() : "<no file>";
    }
};

TEST_F(PreferencesTest, HostsOfTheProfilesAndTheDefaultHost)
{
    writeProfile("corp.xml", "", kPreferenceHosts);
    auto client = attachedClient();
    const std::list<std::string> names = client->getHostNames();
    EXPECT_EQ((std::list<std::string>{"Corp East", "Corp West"}), names);
    // No default stored: the first profile host.
    EXPECT_EQ("Corp East", client->getDefaultHostName());

    const struct {
        const char* given;
        const char* stored;
    } cases[] = {
        {"corp west", "Corp West"},          // another case: the profile's own form
        {"EAST.corp.example", "Corp East"},  // an address: its host's name
        {"unknown.example", "Corp East"},    // unknown: nothing stored (the last value stays)
    };
    // Rows run in order on one client, so the last row shows an unknown name leaving the value the
    // row before stored.
    for (const auto& c : cases) {
        std::string host = c.given;
        client->setDefaultHost(host);
        EXPECT_EQ(c.stored, defaultHost(*client)) << c.given;
    }
    EXPECT_EQ("Corp East", client->getDefaultHostName());
}

TEST_F(PreferencesTest, WithoutProfilesTheHostIsStoredAsGiven)
{
    auto client = attachedClient();
    EXPECT_TRUE(client->getHostNames().empty());
    std::string host = "vpn.example";
    // With no profile hosts there is nothing to match, so the given text is stored unchanged.
    client->setDefaultHost(host);
    EXPECT_EQ("vpn.example", defaultHost(*client));
    EXPECT_EQ("vpn.example", client->getDefaultHostName());
}

TEST_F(PreferencesTest, StaleDefaultHostIsClearedAtStart)
{
    writeProfile("corp.xml", "", kPreferenceHosts);
    // The stored host names no profile host; constructing the client, without attaching, clears it
    // both in memory and in the file.
    writeUserPreferences("<DefaultUser>alice</DefaultUser><DefaultHostName>Gone Away</DefaultHostName>"
                         "<DefaultGroup>staff</DefaultGroup>");
    RecordingClient client;
    EXPECT_EQ("", defaultHost(client));
    EXPECT_EQ("Corp East", client.getDefaultHostName());
    EXPECT_EQ(std::string::npos, TempFolder::read(userPreferenceFile()).find("Gone Away"));
}

// PPPExclusionServerIP is user-controllable in the profile yet not shown, unlike the other two.
TEST_F(PreferencesTest, ApplicationSeesOnlyListAndOptionPreferences)
{
    writeProfile("corp.xml",
                 "<LocalLanAccess UserControllable=\"true\">true</LocalLanAccess>"
                 "<PPPExclusionServerIP UserControllable=\"true\">10.0.0.1</PPPExclusionServerIP>"
                 "<BlockUntrustedServers UserControllable=\"true\">true</BlockUntrustedServers>"
                 "",
                 kPreferenceHosts);
    auto client = attachedClient();
    PreferenceInfo& shown = client->getPreferences();
    EXPECT_TRUE(holds(shown, LocalLanAccess));
    EXPECT_TRUE(holds(shown, BlockUntrustedServers));
    EXPECT_FALSE(holds(shown, PPPExclusionServerIP));

    // Always-on and start-before-logon each hide BlockUntrustedServers while local LAN access
    // stays; each mode is unset before the next so they are checked alone.
    for (OperatingMode mode : {OM_ALWAYS_ON, OM_START_BEFORE_LOGON}) {
        client->core().setOperatingMode(mode);
        PreferenceInfo& again = client->getPreferences();
        EXPECT_FALSE(holds(again, BlockUntrustedServers)) << mode;
        EXPECT_TRUE(holds(again, LocalLanAccess)) << mode;
        client->core().unsetOperatingMode(mode);
    }
}

TEST_F(PreferencesTest, StrictCertificateTrustHidesBlockUntrustedServers)
{
    // The policy sets the strict-trust mode at attach, and that mode hides a preference the
    // profile makes controllable.
    writePolicy("<StrictCertificateTrust>true</StrictCertificateTrust>");
    writeProfile("corp.xml", "<BlockUntrustedServers UserControllable=\"true\">true</BlockUntrustedServers>", kPreferenceHosts);
    auto client = attachedClient();
    EXPECT_TRUE(client->isOperatingMode(OM_STRICT_CERT_TRUST));
    EXPECT_FALSE(holds(client->getPreferences(), BlockUntrustedServers));
}

TEST_F(PreferencesTest, SavingWritesTheUserFileThenNeedsTheAgentForTheGlobalOne)
{
    writeProfile("corp.xml", "<BlockUntrustedServers UserControllable=\"true\">true</BlockUntrustedServers>", kPreferenceHosts);
    auto client = attachedClient();
    PreferenceInfo& shown = client->getPreferences();
    Preference* block = nullptr;
    ASSERT_TRUE(shown.getPreference(BlockUntrustedServers, block));
    // The change goes through the shown preference object, which savePreferences then writes.
    ASSERT_TRUE(block->setPreferenceValue("false"));
    // Without an agent the global file cannot be handed over: false, but the
    // user's file already holds the change.
    EXPECT_FALSE(client->savePreferences());
    EXPECT_TRUE(m_log.contains("AgentIfc::saveGlobalPreferences"));
    const std::string saved = TempFolder::read(userPreferenceFile());
    EXPECT_NE(std::string::npos, saved.find("<BlockUntrustedServers>false</BlockUntrustedServers>")) << saved;
}

TEST_F(PreferencesTest, UntrustedServersMarkerIsConsumedOnce)
{
    writeProfile("corp.xml", "", kPreferenceHosts);
    // The marker is created empty under the home's .vpn folder before any client exists.
    ASSERT_TRUE(MakeSureDirectoryPathExists((m_home / ".vpn").c_str()));
    const std::string marker = m_home / ".vpn/AllowUntrustedServers";
    TempFolder::write(marker, "");
    {
        // Constructing and destroying a client is enough: the marker is removed and the user file
        // records BlockUntrustedServers as false.
        RecordingClient client;
    }
    EXPECT_NE(0, access(marker.c_str(), F_OK));
    EXPECT_NE(std::string::npos, TempFolder::read(userPreferenceFile()).find("BlockUntrustedServers>false<"));
}

// A missing user preference file is an error result, never a crash. The
// store exists but, loaded in privileged mode for no user, holds no user file.
class MissingPreferencesTest : public ClientIfcCoreTest {
protected:
    void SetUp() override
    {
        ClientIfcCoreTest::SetUp();
        writeProfile("corp.xml", "", kPreferenceHosts);
        // The store is created in privileged mode with no user before any client, so the client
        // finds it without a user file; zero is the expected success result.
        ASSERT_EQ(0u, PreferenceMgr::createSingletonInstance(m_store, true, nullptr, VPN_TUNNEL_SCOPE_USER, false,
                                                             std::weak_ptr<IProfilesCB>()));
    }
    void TearDown() override
    {
        // Released only if creation set it, after the test body's clients are gone.
        if (m_store != nullptr)
            m_store->releaseInstance();
        ClientIfcCoreTest::TearDown();
    }
    PreferenceMgr* m_store = nullptr;
};

TEST_F(MissingPreferencesTest, OperationsReportInsteadOfCrashing)
{
    auto client = attachedClient();
    ASSERT_EQ(nullptr, client->core().getUserPreferences());
    client->clearRecords();
    std::string host = "Corp West";
    // With no user file, setDefaultHost posts a generic error notice instead of storing, and
    // getDefaultHostName still falls back to the first profile host.
    client->setDefaultHost(host);
    const auto notices = client->noticesCopy();
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ("Unable to proceed. Unexpected error occurred.", notices.back().text);
    EXPECT_EQ(MsgType_Error, notices.back().type);
    EXPECT_EQ("Corp East", client->getDefaultHostName());
    // Delivering an active host without a user file must leave the client available.
    client->deliverActiveHost("west.corp.example", PROTOCOL_TYPE_SSL, false);
    EXPECT_TRUE(client->isAvailable());
}
