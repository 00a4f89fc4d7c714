/*
 * Builds a ProfileMgr over two profile files and checks how it translates host names, addresses
 * and URLs into entries, protocols, profile paths and settings. The fixture's SetUp writes
 * corp.xml and Lab.xml into the temporary user profile folder. corp.xml holds five host entries:
 * one with a backup server, two sharing an address but differing in protocol, one with only a
 * name, and one wildcard address, plus automatic server selection turned on. Lab.xml holds one
 * entry with a port and path and a load-balancing server. The manager is then built for user scope
 * with no callback, and every test only queries the tables it loaded.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "IProfilesCB.h"
#include "ProfileFolder.h"
#include "ProfileMgr.h"
#include "ReturnCodes.h"
#include "URL.h"

namespace {

class ProfileMgrLookupTest : public ProfileFolder {
protected:
    void SetUp() override
    {
        // The base SetUp comes first because it points the storage path at the temporary root and
        // creates the profile folder that writeProfile writes into.
        ProfileFolder::SetUp();
        writeProfile("corp.xml",
                     host("Corp", "vpn.corp.example",
                          "<BackupServerList><A>backup.corp.example</A></BackupServerList>") +
                         host("IpsecGw", "shared.example", "<PrimaryProtocol>IPsec</PrimaryProtocol>") +
                         host("SslGw", "shared.example") + host("NameOnly.Example") +
                         host("Wild", "*.wild.example"),
                     "<EnableAutomaticServerSelection>true</EnableAutomaticServerSelection>");
        writeProfile("Lab.xml", host("Lab", "lab.example:8443/grp",
                                     "<LoadBalancingServerList><A>lb.example</A></LoadBalancingServerList>"));
        // No test calls loadProfiles, so every expectation relies on this constructor having read
        // both files.
        m_mgr.reset(new ProfileMgr(std::weak_ptr<IProfilesCB>(), VPN_TUNNEL_SCOPE_USER,
                                   ProfileMgr::PROFILE_MONITOR_ACTION_NONE));
    }
    void TearDown() override
    {
        // The manager is destroyed before the base TearDown releases the storage-path singleton
        // and clears the test paths.
        m_mgr.reset();
        ProfileFolder::TearDown();
    }
    // Each case string is expected to parse with a zero result, and the failing text is added to
    // the message; the parsed URL is returned even when parsing failed.
    static URL url(const std::string& text)
    {
        long result = 0;
        URL parsed(result, text);
        EXPECT_EQ(0, result) << text;
        return parsed;
    }

    std::unique_ptr<ProfileMgr> m_mgr;
};

// Listed names match ignoring case. Every unlisted name returns one shared profile object, which
// takes the most recently asked name, so a pointer held from an earlier lookup shows the later
// name.
TEST_F(ProfileMgrLookupTest, HostByNameIgnoresCase)
{
    HostProfile* corp = m_mgr->getHostProfile("CORP");
    EXPECT_EQ(corp, m_mgr->getHostProfile("corp"));
    EXPECT_EQ("Corp", corp->getHostName());
    EXPECT_TRUE(corp->getHostInProfile());

    HostProfile* unlisted = m_mgr->getHostProfile("Elsewhere");
    EXPECT_FALSE(unlisted->getHostInProfile());
    EXPECT_EQ("Elsewhere", unlisted->getHostName());
    EXPECT_EQ(unlisted, m_mgr->getHostProfile("Another"));
    EXPECT_EQ("Another", unlisted->getHostName());
}

// IpsecGw gets IPsec from its PrimaryProtocol element, and the others get SSL. A name-only entry
// answers with its own name in its original case, and an unlisted name comes back as given.
TEST_F(ProfileMgrLookupTest, AddressAndProtocolOfAName)
{
    struct Case {
        const char* name;
        const char* address;
        ConnectProtocolType protocol;
    } cases[] = {
        {"corp", "vpn.corp.example", PROTOCOL_TYPE_SSL},
        {"ipsecgw", "shared.example", PROTOCOL_TYPE_IPSEC},
        {"nameonly.example", "NameOnly.Example", PROTOCOL_TYPE_SSL},
        {"Unlisted.Example", "Unlisted.Example", PROTOCOL_TYPE_SSL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.address, m_mgr->GetHostAddressFromName(c.name)) << c.name;
        EXPECT_EQ(c.protocol, m_mgr->getProtocolType(c.name)) << c.name;
    }
}

// Address matching ignores case, and the protocol picks between the two entries sharing
// shared.example. An unknown protocol resolves to IpsecGw here, and an unmatched pair echoes the
// address back.
TEST_F(ProfileMgrLookupTest, NameOfAnAddress)
{
    struct Case {
        const char* address;
        ConnectProtocolType protocol;
        const char* name;
    } cases[] = {
        {"SHARED.example", PROTOCOL_TYPE_SSL, "SslGw"},
        {"shared.example", PROTOCOL_TYPE_IPSEC, "IpsecGw"},
        {"shared.example", PROTOCOL_TYPE_UNKNOWN, "IpsecGw"},
        {"lab.example:8443/grp", PROTOCOL_TYPE_UNKNOWN, "Lab"},
        {"nameonly.example", PROTOCOL_TYPE_UNKNOWN, "NameOnly.Example"},
        {"nowhere.example", PROTOCOL_TYPE_UNKNOWN, "nowhere.example"},
        {"vpn.corp.example", static_cast<ConnectProtocolType>(9), "vpn.corp.example"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.name, m_mgr->GetHostNameFromAddress(c.address, c.protocol)) << c.address;
    // This variant returns an empty string instead of echoing an unmatched address.
    EXPECT_EQ("", m_mgr->getHostNameOrEmtpyFromAddress("nowhere.example", PROTOCOL_TYPE_UNKNOWN));
}

// The host part is compared ignoring case, port and path. Backup and load-balancing servers count
// as listed. The wildcard matches gw1.wild.example but not wild.example itself, and a listed host
// name counts like an address.
TEST_F(ProfileMgrLookupTest, IsHostInProfile)
{
    struct Case {
        const char* url;
        bool listed;
    } cases[] = {
        {"https://VPN.corp.example:444/other", true},
        {"backup.corp.example", true},
        {"https://lab.example/", true},
        {"https://lb.example:8443", true},
        {"https://gw1.wild.example/", true},
        {"https://corp/", true},  // a host name, not an address
        {"https://nowhere.example/", false},
        {"https://wild.example/", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.listed, m_mgr->IsHostInProfile(url(c.url))) << c.url;
}

TEST_F(ProfileMgrLookupTest, ProfileOfAHost)
{
    const std::string corp = profilePath("corp.xml");
    EXPECT_EQ(corp, m_mgr->getProfileNameFromHost("CORP"));
    EXPECT_EQ(corp, m_mgr->getProfileNameFromHost("https://Corp/"));
    EXPECT_EQ(corp, m_mgr->getProfileNameFromHost("https://vpn.corp.example"));
    EXPECT_EQ(corp, m_mgr->getProfileNameFromHost("SHARED.example"));
    EXPECT_EQ(profilePath("Lab.xml"), m_mgr->getProfileNameFromHost("https://LAB:443/x"));
    EXPECT_EQ("", m_mgr->getProfileNameFromHost(""));

    // A scheme the URL parser refuses fails with an error log, while a parsed but unknown host
    // logs a warning naming just its host part.
    EXPECT_EQ("", m_mgr->getProfileNameFromHost("ftp://corp/"));
    EXPECT_TRUE(m_log.contains("Failed to parse host string ftp://corp/.", 'E'));
    EXPECT_EQ("", m_mgr->getProfileNameFromHost("https://nowhere.example/"));
    EXPECT_TRUE(m_log.contains("No profile available for host nowhere.example.", 'W'));
}

// The second argument selects how the string is read. With true it is a profile file name, matched
// without its folder and ignoring case. With false it is a host name, so corp and LAB reach the
// settings of the files that list those hosts.
TEST_F(ProfileMgrLookupTest, SettingsOfAProfile)
{
    HostInitSettings* defaults = m_mgr->getHostInitSettings("", false);
    EXPECT_EQ(&m_mgr->m_defaultHostInitSettings, defaults);

    // operator[] would insert a null entry if this key were absent, and the later comparisons
    // would then be against null.
    HostInitSettings* corp = m_mgr->m_hostInitSettingsMap[profilePath("corp.xml")];
    EXPECT_EQ(corp, m_mgr->getHostInitSettings("/any/folder/CORP.XML", true));
    EXPECT_EQ(corp, m_mgr->getHostInitSettings("corp.xml", true));
    EXPECT_EQ(corp, m_mgr->getHostInitSettings("corp", false));
    EXPECT_EQ(m_mgr->m_hostInitSettingsMap[profilePath("Lab.xml")], m_mgr->getHostInitSettings("LAB", false));

    // A missing file falls back to the defaults, with an info log naming the path in the profile
    // folder. An unlisted host falls back silently in the last check.
    EXPECT_EQ(defaults, m_mgr->getHostInitSettings("missing.xml", true));
    EXPECT_TRUE(m_log.contains("Profile (" + profilePath("missing.xml") + ") not found. Using default settings.",
                               'I'));
    EXPECT_EQ(defaults, m_mgr->getHostInitSettings("nowhere.example", false));
}

TEST_F(ProfileMgrLookupTest, SettingsTakeUserControlOfAutomaticSelection)
{
    // Two profiles with automatic selection on: the defaults let the user
    // control it, and a profile handed out gets the same flag.
    ASSERT_TRUE(m_mgr->m_defaultHostInitSettings.isEnabled(EnableAutomaticServerSelection, UserControllable));
    HostInitSettings* corp = m_mgr->m_hostInitSettingsMap[profilePath("corp.xml")];
    // Checking the flag as clear before the call shows that getHostInitSettings itself copies the
    // defaults' user-control flag onto the settings it hands out.
    ASSERT_FALSE(corp->isEnabled(EnableAutomaticServerSelection, UserControllable));
    EXPECT_EQ(corp, m_mgr->getHostInitSettings("corp", false));
    EXPECT_TRUE(corp->isEnabled(EnableAutomaticServerSelection, UserControllable));
}

// A hit writes the profile path, and the backup server resolves to corp.xml. lab.example matches
// the entry stored as lab.example:8443/grp.
TEST_F(ProfileMgrLookupTest, ProfileOfAnAddress)
{
    std::string path = "untouched";
    EXPECT_EQ(0u, m_mgr->GetProfileNameFromAddress("vpn.corp.example", PROTOCOL_TYPE_SSL, path));
    EXPECT_EQ(profilePath("corp.xml"), path);
    EXPECT_EQ(0u, m_mgr->GetProfileNameFromAddress("backup.corp.example", PROTOCOL_TYPE_SSL, path));
    EXPECT_EQ(profilePath("corp.xml"), path);
    EXPECT_EQ(0u, m_mgr->GetProfileNameFromAddress("lab.example", PROTOCOL_TYPE_SSL, path));
    EXPECT_EQ(profilePath("Lab.xml"), path);

    struct Case {
        const char* address;
        ConnectProtocolType protocol;
    } misses[] = {
        {"VPN.corp.example", PROTOCOL_TYPE_SSL},  // the host compares exactly
        {"vpn.corp.example", PROTOCOL_TYPE_IPSEC},
        {"vpn.corp.example", PROTOCOL_TYPE_UNKNOWN},
    };
    // Each miss returns the not-found code and clears the output path, which still held Lab.xml
    // from the last hit.
    for (const Case& c : misses) {
        EXPECT_EQ(PROFILEMGR_ERROR_HOST_PROFILE_NOT_FOUND, m_mgr->GetProfileNameFromAddress(c.address, c.protocol, path))
            << c.address;
        EXPECT_EQ("", path);
    }
    EXPECT_TRUE(m_log.contains("Host entry VPN.corp.example not found in " + profilePath("Lab.xml") + " profile.", 'W'));

    // The pointer starts non-null so the check below shows that a null list still writes nullptr
    // to the output.
    HostProfile* found = reinterpret_cast<HostProfile*>(1);
    EXPECT_EQ(PROFILEMGR_ERROR_HOST_PROFILE_NOT_FOUND,
              m_mgr->GetHostProfileFromList(nullptr, "vpn.corp.example", PROTOCOL_TYPE_SSL, found));
    EXPECT_EQ(nullptr, found);

    // Once the profiles are unloaded the same query gives a different code, which means no profile
    // lists the address.
    m_mgr->unloadProfiles();
    EXPECT_EQ(PROFILEMGR_ERROR_HOST_ADDRESS_NOT_FOUND_IN_ANY_PROFILE,
              m_mgr->GetProfileNameFromAddress("vpn.corp.example", PROTOCOL_TYPE_SSL, path));
}

}  // namespace
