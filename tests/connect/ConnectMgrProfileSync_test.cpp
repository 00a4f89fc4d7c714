// Profile synchronisation: the profile the gateway names (configuration
// cookie or aggregate-auth configuration), the hash check of the local copy,
// the preference reload and the client-services port.
#include <algorithm>
#include <cctype>

#include "COpenSSLHash.h"
#include "ConnectMgrFixture.h"
#include "HostProfile.h"
#include "OperatingMode.h"
#include "ReturnCodes.h"
#include "XmlAggAuthMgr.h"

namespace {

// Wraps the given config element in a version-2 "complete" reply that also carries a session
// token. When processXML reads it, that config becomes the gateway configuration the later profile
// lookups use.
std::string completeReply(const std::string& config)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<config-auth client=\"vpn\" type=\"complete\" aggregate-auth-version=\"2\">"
           "<session-token>TOKEN</session-token><config client=\"vpn\" type=\"private\">" +
           config + "</config></config-auth>";
}

// Hashes the whole file with the "sha1" digest and returns the hex text that HashFile writes. Both
// status checks use EXPECT rather than ASSERT because gtest's ASSERT macros only compile in
// functions returning void. A failed hash is recorded as a test failure, and the helper goes on to
// return whatever text it has, possibly empty.
std::string sha1Hex(const std::string& path)
{
    long rc = 0;
    COpenSSLHash hash(rc, "sha1");
    std::string hex;
    EXPECT_EQ(0, rc);
    EXPECT_EQ(0u, hash.HashFile(path, hex));
    return hex;
}

}  // namespace

class ConnectMgrProfileSyncTest : public ConnectMgrTest {
protected:
    // Turns aggregate authentication on and feeds processXML a complete reply holding config. Each
    // call replaces what the previous one stored, so AggregateAuthManifestByServiceType loses its
    // manifest when it loads a config without one.
    void useConfig(ConnectMgr& manager, const std::string& config)
    {
        manager.m_aggAuth.m_aggAuthFlag = "1";
        XmlAggAuthMgr reply;
        // ASSERT here only leaves this helper; the calling test goes on even if the reply was
        // refused.
        ASSERT_EQ(0u, manager.m_aggAuth.processXML(completeReply(config), reply, true));
    }
    // Writes a profile with no global settings and a single host entry, Corp at gw.corp.test, and
    // returns its full path. The hash test digests exactly this file, and the reload test relies
    // on the Corp entry being in it.
    std::string writeLocalProfile(const std::string& name)
    {
        writeProfile(name, "", hostEntry("Corp", "gw.corp.test"));
        return profileFolder() + "/" + name;
    }
};

TEST_F(ConnectMgrProfileSyncTest, ConfigCookieGivesUrlAndFileName)
{
    struct Case {
        const char* cookie;
        const char* profile;
        const char* hash;
        const char* url;
    };
    // The cookie is a list of key:value pairs joined by "&". In the first case the URL is the bu
    // value, a "/", then the fu value, and the profile keeps only the last path segment, giving
    // "corp.xml". A bu value that already ends in "/" gets no second slash. With no bu part the
    // URL is just "/" plus the fu value.
    const Case cases[] = {
        {"bu:https://gw.test/base&fu:profiles/corp.xml&fh:ABCD", "corp.xml", "ABCD",
         "https://gw.test/base/profiles/corp.xml"},
        {"bu:https://gw.test/&fu:corp.xml", "corp.xml", "", "https://gw.test/corp.xml"},
        {"fu:corp.xml", "corp.xml", "", "/corp.xml"},
        // A name that climbs out of the profile folder keeps only its file name.
        {"bu:https://gw.test/&fu:../../etc/evil.xml", "evil.xml", "", "https://gw.test/../../etc/evil.xml"},
        // Names that are no file at all are dropped.
        {"bu:https://gw.test/&fu:profiles/..", "", "", "https://gw.test/profiles/.."},
        {"fu:..", "", "", "/.."},
    };
    ConnectMgr& manager = idleManager();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cookie);
        manager.m_connectIfcData.setConfigCookie(c.cookie);
        // Every output starts as "old", so a case that expects "" proves the call cleared that
        // output rather than leaving it untouched.
        std::string profile = "old", hash = "old", url = "old";
        EXPECT_EQ(0, manager.getProfileConfiguredOnSG(profile, hash, url));
        EXPECT_EQ(c.profile, profile);
        EXPECT_EQ(c.hash, hash);
        EXPECT_EQ(c.url, url);
    }
    // With no cookie the call still returns 0, but it empties profile and url and logs that
    // nothing is configured; hash is not checked on this path.
    manager.m_connectIfcData.clearConfigCookie();
    std::string profile = "old", hash = "old", url = "old";
    EXPECT_EQ(0, manager.getProfileConfiguredOnSG(profile, hash, url));
    EXPECT_EQ("", profile);
    EXPECT_EQ("", url);
    EXPECT_TRUE(m_log.contains("does not have a client profile configured"));
}

TEST_F(ConnectMgrProfileSyncTest, AggregateAuthManifestByServiceType)
{
    ConnectMgr& manager = idleManager();
    // The entry with service-type "user" supplies the results: the profile is the last segment of
    // uri, the hash is the hash element's text, and url is the uri unchanged.
    useConfig(manager, "<vpn-profile-manifest><vpn rev=\"1.0\"><file type=\"profile\" service-type=\"user\">"
                       "<uri>/CACHE/stc/profiles/sub/corp.xml</uri><hash type=\"sha1\">00FF</hash></file>"
                       "</vpn></vpn-profile-manifest>");
    std::string profile, hash, url;
    EXPECT_EQ(0, manager.getProfileConfiguredOnSG(profile, hash, url));
    EXPECT_EQ("corp.xml", profile);
    EXPECT_EQ("00FF", hash);
    EXPECT_EQ("/CACHE/stc/profiles/sub/corp.xml", url);

    // The management tunnel looks for its own service type only.
    m_client->setOperatingMode(OM_MGMT_TUNNEL_CLIENT);
    EXPECT_EQ(static_cast<long>(CONNECTMGR_ERROR_UNEXPECTED), manager.getProfileConfiguredOnSG(profile, hash, url));
    EXPECT_TRUE(m_log.contains("VPN Profile entry not present"));
    m_client->unsetOperatingMode(OM_MGMT_TUNNEL_CLIENT);

    // This config has no manifest at all, so the profile lookup fails with its own log line. The
    // server-cert-hash of the same stored config is still readable.
    useConfig(manager, "<vpn-base-config><server-cert-hash>AA</server-cert-hash></vpn-base-config>");
    EXPECT_EQ(static_cast<long>(CONNECTMGR_ERROR_UNEXPECTED), manager.getProfileConfiguredOnSG(profile, hash, url));
    EXPECT_TRUE(m_log.contains("VPN Profile Manifest entry not present"));
    std::string serverHash;
    EXPECT_EQ(0, manager.getServerCertHashFromSGConfig(serverHash));
    EXPECT_EQ("AA", serverHash);
}

TEST_F(ConnectMgrProfileSyncTest, ProfileHashCheck)
{
    ConnectMgr& manager = idleManager();
    const std::string digest = sha1Hex(writeLocalProfile("corp.xml"));
    // Folding the digest to lower case and expecting a match shows that the comparison ignores
    // letter case.
    std::string lower = digest;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
    const long mismatch = CONNECTMGR_ERROR_PROFILE_MISMATCH;
    struct Case {
        const char* name;
        std::string profile;
        std::string hash;
        long expected;
    };
    // The cases trace these rules. Forty zeros have the length of a hex SHA-1 digest but the wrong
    // content, so they mismatch. A 39-character prefix also mismatches, so no partial match is
    // accepted. An empty gateway hash passes when the local file exists but fails when it does
    // not. An empty profile name passes whatever hash is given.
    const Case cases[] = {
        {"same digest", "corp.xml", digest, 0},
        {"digest in lower case", "corp.xml", lower, 0},
        {"other digest", "corp.xml", std::string(40, '0'), mismatch},
        {"shorter text", "corp.xml", digest.substr(0, 39), mismatch},
        {"no gateway hash", "corp.xml", "", 0},
        {"missing local file", "absent.xml", "", mismatch},
        {"no profile named", "", digest, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, manager.verifyProfileHash(c.profile, c.hash));
        // verifyAndSync, given an empty first argument, must return the same code as the bare hash
        // check in every case.
        EXPECT_EQ(c.expected, manager.verifyAndSync("", c.profile, c.hash));
    }
}

TEST_F(ConnectMgrProfileSyncTest, ReloadMakesAKnownGatewayTheDefaultHost)
{
    writeLocalProfile("corp.xml");
    ConnectMgr& manager = idleManager();
    HostProfile entry(false);
    entry.setHostName("Corp");
    entry.setHostAddress("gw.corp.test");
    // The gateway is listed in corp.xml, so the reload returns 0 and logs no not-found line.
    EXPECT_EQ(0, manager.reloadPreferencesAfterUpdates("corp.xml", "gw.corp.test", entry));
    EXPECT_FALSE(m_log.contains("was not found in profile"));

    HostProfile stranger(false);
    stranger.setHostName("elsewhere.test");
    // A gateway missing from the profile is not an error: the reload still returns 0 but logs the
    // host and profile names.
    EXPECT_EQ(0, manager.reloadPreferencesAfterUpdates("corp.xml", "elsewhere.test", stranger));
    EXPECT_TRUE(m_log.contains("Secure gateway (elsewhere.test) was not found in profile corp.xml."));
}

TEST_F(ConnectMgrProfileSyncTest, ClientServicesPortOnIkev2Only)
{
    ConnectMgr& manager = idleManager();
    manager.m_connectIfcData.setHost("gw.corp.test");
    // With connection type 2 any port is ignored and the stored port stays empty.
    manager.m_connectionType = 2;
    manager.handleClientServicesPort("8443");
    EXPECT_EQ("", manager.m_connectIfcData.getPort());

    manager.m_connectionType = 3;
    // With type 3 the port is applied: 443 leaves the stored port empty and 8443 is stored. An
    // unparsable "abc" keeps 8443 and logs it. "0" stores nothing but marks HTTP as not allowed on
    // the connect interface.
    manager.handleClientServicesPort("443");
    EXPECT_EQ("", manager.m_connectIfcData.getPort());
    manager.handleClientServicesPort("8443");
    EXPECT_EQ("8443", manager.m_connectIfcData.getPort());
    manager.handleClientServicesPort("abc");
    EXPECT_EQ("8443", manager.m_connectIfcData.getPort());
    EXPECT_TRUE(m_log.contains("Invalid Client Services port (abc), defaulting to: 8443"));
    manager.handleClientServicesPort("0");
    ASSERT_NE(nullptr, manager.m_pConnectIfc);
    EXPECT_TRUE(manager.m_pConnectIfc->m_bHttpNotAllowed);
    EXPECT_TRUE(m_log.contains("HTTP access is not allowed due to SG policy."));
}
