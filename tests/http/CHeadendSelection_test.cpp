/*
 * These tests cover CHeadendSelection, which measures the gateways of profiles that enable
 * automatic server selection and reports a ranked host list through a results receiver. The
 * simulated gateways answer after set delays, the cache's interface source returns one fixed
 * record, and the receiver stores every delivery under a mutex. runSelection runs a whole
 * selection on its own thread and joins it, so the delivery is recorded before it returns. The
 * results also appear in the global preference file's cache XML, and a second run answers from
 * there without probing. Other tests drive the ranking, the RTT metric and a test probe through an
 * authenticating proxy.
 */
#include <gtest/gtest.h>
#include <curl/curl.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CHeadendSelection.h"
#include "CSelectionCache.h"
#include "ReturnCodes.h"
#include "UserPreferences.h"
#include "config/PreferenceMgrFixture.h"
#include "http/GatewayPeer.h"

namespace {

using gwtest::Gateway;

// One call of the results receiver; result stays -1 until a call sets it.
struct Delivery {
    unsigned int reason = 0;
    std::vector<std::string> hosts;
    long result = -1;
    std::string realm;
};

// Profiles naming simulated gateways, a fake network for the cache, the
// preference manager singleton and a receiver that records every delivery.
class HeadendSelectionTest : public PreferenceMgrTest {
protected:
    static void SetUpTestSuite()
    {
        // curl is initialised once for the suite, before any selection thread uses it.
        curl_global_init(CURL_GLOBAL_DEFAULT);
        s_certs = new gwtest::TestCertificates();
    }
    static void TearDownTestSuite()
    {
        delete s_certs;
        s_certs = nullptr;
    }
    void SetUp() override
    {
        PreferenceMgrTest::SetUp();
        // Every call returns the same single record, with one domain name and one DNS server.
        CSelectionCache::SetInterfaceSourceForTesting(
            [](std::vector<CNetInterfaceBase::CInterfaceInfo>& records) -> unsigned long {
                CNetInterfaceBase::CInterfaceInfo record;
                record.dnsDomainName = "test.lan";
                long rc = 0;
                record.dnsServers.push_back(CIPAddr(rc, "127.0.0.53"));
                records.push_back(record);
                return 0;
            });
        // The receiver may run on the selection thread, so it appends under the mutex and notifies
        // waiters.
        CHeadendSelection::SetResultsReceiver([this](ClientIfcBase*, unsigned int reason,
                                                     const std::vector<std::string>& hosts, long result,
                                                     const std::string& realm) {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_deliveries.push_back(Delivery{reason, hosts, result, realm});
            m_condition.notify_all();
        });
    }
    void TearDown() override
    {
        // The receiver lambda captures this, so it is cleared together with the interface source
        // before the singleton is released.
        CHeadendSelection::SetResultsReceiver(nullptr);
        CSelectionCache::SetInterfaceSourceForTesting(nullptr);
        if (m_singleton != nullptr)
            m_singleton->releaseInstance();
        PreferenceMgrTest::TearDown();
    }
    void loadProfile(const std::string& enabled, const std::vector<std::pair<std::string, std::string>>& hosts,
                     const std::string& moreSettings = "")
    {
        std::string entries;
        for (const auto& host : hosts)
            entries += hostEntry(host.first, host.second);
        writeProfile("corp.xml",
                     "<EnableAutomaticServerSelection UserControllable=\"false\">" + enabled +
                         "</EnableAutomaticServerSelection>" + moreSettings,
                     entries);
        ASSERT_EQ(0u, PreferenceMgr::createSingletonInstance(m_singleton, false, nullptr, VPN_TUNNEL_SCOPE_USER, true,
                                                             std::weak_ptr<IProfilesCB>()));
        ASSERT_EQ(0u, m_singleton->loadPreferences("", "corp.xml", true, VPN_TUNNEL_SCOPE_USER,
                                                   ProfileMgr::PROFILE_MONITOR_ACTION_NONE));
    }
    // One whole run on a thread of its own, as the client core runs it.
    void runSelection(const std::string& lastHeadend, unsigned int reason)
    {
        long rc = -1;
        CHeadendSelection* selection = new CHeadendSelection(nullptr, lastHeadend, reason, rc);
        ASSERT_EQ(0, rc);
        selection->SetProxy(nullptr);
        // After join the receiver has finished, so tests read m_deliveries without taking the
        // lock.
        std::thread thread([selection] { selection->run(); });
        thread.join();
    }
    std::string cacheXml()
    {
        UserPreferences* file = nullptr;
        EXPECT_EQ(0u, m_singleton->getParsedPreferenceFile(PreferenceScopeGlobal, file));
        // Returns an empty string when the global preference file cannot be obtained.
        return file != nullptr ? file->getAHSCacheXML() : "";
    }
    // Host entries name each simulated gateway by loopback address and its port.
    static std::string local(const Gateway& gateway) { return "127.0.0.1:" + std::to_string(gateway.port()); }

    static gwtest::TestCertificates* s_certs;
    PreferenceMgr* m_singleton = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::vector<Delivery> m_deliveries;
};
gwtest::TestCertificates* HeadendSelectionTest::s_certs = nullptr;

}  // namespace

TEST_F(HeadendSelectionTest, PicksTheFastestOfThreeGatewaysAndAnswersTheNextRunFromTheCache)
{
    // The delays are 300, 20 and 150 ms, so the expected ranking is fast, middle, slow. The first
    // run measures all three and adds them to the cache. The second run returns 0 and the same
    // list from the cache, with no test ping.
    Gateway slow(*s_certs, "{}", Gateway::Options::Delayed(0.30));
    Gateway fast(*s_certs, "{}", Gateway::Options::Delayed(0.02));
    Gateway middle(*s_certs, "{}", Gateway::Options::Delayed(0.15));
    loadProfile("true", {{"a-slow", local(slow)}, {"b-fast", local(fast)}, {"c-middle", local(middle)}});

    runSelection("a-slow", 0);
    ASSERT_EQ(1u, m_deliveries.size());
    EXPECT_EQ(static_cast<long>(HEADENDSELECTION_ERROR_ADDED_TO_CACHE), m_deliveries[0].result);
    EXPECT_EQ((std::vector<std::string>{local(fast), local(middle), local(slow)}), m_deliveries[0].hosts);
    EXPECT_TRUE(m_log.contains("*** OGS Selection Results ***"));
    EXPECT_TRUE(m_log.contains("Selected '" + local(fast) + "' as the optimal server."));
    const std::string xml = cacheXml();
    EXPECT_NE(std::string::npos, xml.find("<Headend>" + local(fast) + "</Headend>")) << xml;

    m_log.clear();
    runSelection("a-slow", 0);
    ASSERT_EQ(2u, m_deliveries.size());
    EXPECT_EQ(0, m_deliveries[1].result);
    EXPECT_EQ(m_deliveries[0].hosts, m_deliveries[1].hosts);
    EXPECT_TRUE(m_log.contains("Results obtained from OGS cache. No ping tests were performed."));
    EXPECT_FALSE(m_log.contains("OGS Sending test ping"));
}

TEST_F(HeadendSelectionTest, TheOverallTimerDeliversOnceWithWhatWasMeasured)
{
    // With reason 1, the overall timer expires while the slow gateway is still outstanding. The
    // run delivers once with the fast gateway first, and the later finishAHS call is only logged.
    Gateway slow(*s_certs, "{}", Gateway::Options::Delayed(1.2));
    Gateway fast(*s_certs, "{}", Gateway::Options::Delayed(0.01));
    loadProfile("true", {{"a-slow", local(slow)}, {"b-fast", local(fast)}});
    // A reconnection: 2000 ms overall, no test probe.
    runSelection("a-slow", 1);
    ASSERT_EQ(1u, m_deliveries.size());
    EXPECT_EQ(static_cast<long>(HEADENDSELECTION_ERROR_ADDED_TO_CACHE), m_deliveries[0].result);
    ASSERT_FALSE(m_deliveries[0].hosts.empty());
    EXPECT_EQ(local(fast), m_deliveries[0].hosts.front());
    EXPECT_TRUE(m_log.contains("OGS timer expired"));
    EXPECT_TRUE(m_log.contains("OGS in finishAHS() a second time"));
    EXPECT_FALSE(m_log.contains("OGS Sending test ping"));
}

TEST_F(HeadendSelectionTest, WithoutParticipatingProfilesTheRunHasNoHeadends)
{
    // A profile with selection disabled takes no part, so the run delivers the no-headends result
    // with an empty list.
    loadProfile("false", {{"a", "127.0.0.1:1"}});
    runSelection("a", 0);
    ASSERT_EQ(1u, m_deliveries.size());
    EXPECT_EQ(static_cast<long>(HEADENDSELECTION_ERROR_NO_HEADENDS), m_deliveries[0].result);
    EXPECT_TRUE(m_deliveries[0].hosts.empty());
    EXPECT_TRUE(m_log.contains("OGS has no hosts to process."));
}

TEST_F(HeadendSelectionTest, ReconnectionKeepsTheLastServerWhenItIsNearlyAsFast)
{
    // Against a best RTT of 100, the last server is kept first at 110 but not at 130. The entry
    // with an empty name never appears in the list. getKnownHeadends joins the profile's hosts in
    // profile order, each followed by ";".
    loadProfile("true", {{"last", "last.example:443"}, {"best", "best.example:443"}});
    struct Case {
        unsigned int lastRtt;
        bool retained;
    } cases[] = {{110, true}, {130, false}};
    for (const Case& c : cases) {
        long rc = -1;
        std::unique_ptr<CHeadendSelection> selection(new CHeadendSelection(nullptr, "last", 1, rc));
        ASSERT_EQ(0, rc);
        selection->addHeadendToList("best.example:443", 100);
        selection->addHeadendToList("last.example:443", c.lastRtt);
        selection->addHeadendToList("", 5);
        std::vector<std::string> list;
        ASSERT_EQ(0, selection->getBestHeadendsList(list));
        const std::vector<std::string> expected =
            c.retained ? std::vector<std::string>{"last.example:443", "best.example:443"}
                       : std::vector<std::string>{"best.example:443", "last.example:443"};
        EXPECT_EQ(expected, list) << c.lastRtt;
        EXPECT_EQ(c.retained, m_log.contains("Retained the last server to maximize the user experience."));
        m_log.clear();
    }
    EXPECT_EQ("last.example:443;best.example:443;",
              [&] {
                  long rc = 0;
                  CHeadendSelection selection(nullptr, "", 0, rc);
                  return selection.getKnownHeadends();
              }());
}

TEST_F(HeadendSelectionTest, RttMetricUsesTheLeastUsableSample)
{
    loadProfile("true", {{"a", "a.example"}});
    long rc = -1;
    CHeadendSelection owner(nullptr, "a", 0, rc);
    CHeadendSelection::CSelectionThread thread(owner, URL("a.example"), 3, 1000, 1000);
    // Worked values: all zeros give 0, a single zero gives 9999, {0, 70, 40} gives 40 (the
    // smallest nonzero sample), and 10000 and 12000 give 9999.
    EXPECT_EQ(0u, thread.calculateRTTMetric({0, 0, 0}));
    EXPECT_EQ(9999u, thread.calculateRTTMetric({0}));
    EXPECT_EQ(40u, thread.calculateRTTMetric({0, 70, 40}));
    EXPECT_EQ(9999u, thread.calculateRTTMetric({10000, 12000}));
    // Reason 1 reads "reconnection", and a reason with no text, such as 6, reads "unknown".
    EXPECT_EQ("reconnection", CHeadendSelection::getReasonText(1));
    EXPECT_EQ("unknown", CHeadendSelection::getReasonText(6));
}

TEST_F(HeadendSelectionTest, TestProbeGoesThroughTheOverrideProxyAndFindsItAuthenticating)
{
    // The proxy of the "Override" setting is kept in the global preference
    // file; it answers every request with 407 and a Basic challenge.
    gwtest::ConnectProxy proxy(407);
    Gateway gateway(*s_certs, "{}");
    // The extra ProxySettings element follows the enable element. The proxy host and port are set
    // on the loaded global file before the run starts.
    loadProfile("true", {{"a", local(gateway)}}, "<ProxySettings>Override</ProxySettings>");
    UserPreferences* global = nullptr;
    ASSERT_EQ(0u, m_singleton->getParsedPreferenceFile(PreferenceScopeGlobal, global));
    ASSERT_NE(nullptr, global);
    global->setProxyHost("127.0.0.1");
    global->setProxyPort(std::to_string(proxy.port()));

    runSelection("a", 0);
    ASSERT_EQ(1u, m_deliveries.size());
    // The proxy's 407 ends the run with the auth-proxy result and no hosts; the realm is copied
    // from the Basic challenge.
    EXPECT_EQ(static_cast<long>(HEADENDSELECTION_ERROR_AUTH_PROXY_DETECTED), m_deliveries[0].result);
    EXPECT_EQ("\"testrealm\"", m_deliveries[0].realm);  // quotes as sent
    EXPECT_TRUE(m_deliveries[0].hosts.empty());
    EXPECT_TRUE(m_log.contains("OGS: Encountered an auth proxy"));
    // The plain test probe asked the proxy for the gateway.
    const std::string log = proxy.log();
    EXPECT_NE(std::string::npos, log.find("\"target\": \"http://" + local(gateway) + "/\"")) << log;
    EXPECT_TRUE(gateway.requests().empty());
}
