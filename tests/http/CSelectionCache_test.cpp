#include <gtest/gtest.h>

#include <ctime>

#include "CSelectionCache.h"
#include "QVNSaxWriter.h"
#include "SysUtils.h"
#include "XmlAHSMgr.h"
#include "config/PreferenceMgrFixture.h"

namespace {

struct Network {
    std::string domain;
    std::vector<std::string> servers;
};

CIPAddr address(const std::string& text)
{
    long rc = 0;
    CIPAddr value(rc, text.c_str());
    EXPECT_EQ(0, rc) << text;
    return value;
}

std::string entryXml(const std::string& dns, const std::string& headend, const std::string& rtt,
                     const std::string& known, const std::string& expiration)
{
    return "\n<SelectionEntry>\n<DNS>" + dns + "</DNS>\n<HeadendRTTInfo>\n<Headend>" + headend + "</Headend>\n<RTT>" +
           rtt + "</RTT></HeadendRTTInfo>\n<KnownHeadends>" + known + "</KnownHeadends>\n<Expiration>" +
           expiration + "</Expiration></SelectionEntry>";
}

// A loaded preference manager singleton, a fake network behind the cache's
// interface listing, and access to the fragment in the global preferences.
class SelectionCacheTest : public PreferenceMgrTest {
protected:
    void SetUp() override
    {
        PreferenceMgrTest::SetUp();
        CSelectionCache::SetInterfaceSourceForTesting(
            [this](std::vector<CNetInterfaceBase::CInterfaceInfo>& records) -> unsigned long {
                for (const Network& network : m_networks) {
                    CNetInterfaceBase::CInterfaceInfo record;
                    record.dnsDomainName = network.domain;
                    for (const std::string& server : network.servers)
                        record.dnsServers.push_back(address(server));
                    records.push_back(record);
                }
                return 0;
            });
    }
    void TearDown() override
    {
        releaseCache();
        CSelectionCache::SetInterfaceSourceForTesting(nullptr);
        if (m_preferences != nullptr)
            m_preferences->releaseInstance();
        PreferenceMgrTest::TearDown();
    }
    void loadPreferences()
    {
        ASSERT_EQ(0u, PreferenceMgr::createSingletonInstance(m_preferences, false, nullptr, VPN_TUNNEL_SCOPE_USER,
                                                             false, std::weak_ptr<IProfilesCB>()));
    }
    UserPreferences& global()
    {
        UserPreferences* file = nullptr;
        EXPECT_EQ(0u, m_preferences->getParsedPreferenceFile(PreferenceScopeGlobal, file));
        return *file;
    }
    unsigned long createCache()
    {
        releaseCache();
        return CSelectionCache::createSingletonInstance(m_cache);
    }
    CSelectionCache& cache()
    {
        if (m_cache == nullptr) {
            EXPECT_EQ(0u, createCache());
        }
        return *m_cache;
    }
    void releaseCache()
    {
        if (m_cache != nullptr)
            m_cache->releaseInstance();
        m_cache = nullptr;
    }
    static CCacheEntry measured(const std::string& known, uint64_t timestamp = 0)
    {
        CCacheEntry entry;
        entry.AddHeadend(CHeadendRTT("a.example:443", 30));
        entry.AddHeadend(CHeadendRTT("b.example:8443", 9999));
        entry.SetKnownHeadends(known);
        entry.SetTimestamp(static_cast<unsigned long>(timestamp));
        return entry;
    }
    bool lookup(const std::string& known, CCacheEntry& result)
    {
        std::string text = known;
        return cache().IsInCache(text, result);
    }
    static uint64_t daysAgo(unsigned int days)
    {
        return static_cast<uint64_t>(GetCurrentTimeSeconds()) - days * 86400ull;
    }

    std::vector<Network> m_networks{{"corp", {"10.0.0.1", "10.0.0.2"}}};
    PreferenceMgr* m_preferences = nullptr;
    CSelectionCache* m_cache = nullptr;
};

}  // namespace

TEST_F(SelectionCacheTest, SingletonLifecycle)
{
    // No preference manager: construction fails and nothing stays registered.
    EXPECT_EQ(SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS, createCache());
    EXPECT_EQ(nullptr, m_cache);
    EXPECT_EQ(nullptr, CSelectionCache::acquireInstance());
    EXPECT_TRUE(m_log.contains("CSelectionCache::CSelectionCache", 'E'));

    loadPreferences();
    ASSERT_EQ(0u, createCache());
    CSelectionCache* second = m_cache;
    EXPECT_EQ(SELECTIONCACHE_ERROR_ALREADY_INITIALIZED, CSelectionCache::createSingletonInstance(second));
    EXPECT_EQ(nullptr, second);
    EXPECT_EQ(m_cache, CSelectionCache::acquireInstance());
    m_cache->releaseInstance();
    EXPECT_EQ(m_cache, CSelectionCache::acquireInstance());
    m_cache->releaseInstance();
    releaseCache();
    EXPECT_EQ(nullptr, CSelectionCache::acquireInstance());
}

TEST_F(SelectionCacheTest, StoredFragmentReadsBackOnALaterRunOfTheSameNetwork)
{
    loadPreferences();
    CCacheEntry entry = measured("a.example:443;b.example:8443;");
    ASSERT_EQ(0u, cache().AddEntry(entry));
    const uint64_t stamp = entry.GetTimestamp();
    EXPECT_NE(0u, stamp);
    EXPECT_EQ("\n<SelectionEntry>\n<DNS>corp|10.0.0.2;corp|10.0.0.1;</DNS>"
              "\n<HeadendRTTInfo>\n<Headend>a.example:443</Headend>\n<RTT>30</RTT></HeadendRTTInfo>"
              "\n<HeadendRTTInfo>\n<Headend>b.example:8443</Headend>\n<RTT>9999</RTT></HeadendRTTInfo>"
              "\n<KnownHeadends>a.example:443;b.example:8443;</KnownHeadends>\n<Expiration>" +
                  std::to_string(stamp) + "</Expiration></SelectionEntry>",
              global().getAHSCacheXML());
    EXPECT_TRUE(global().hasUpdates());

    // A later run on a network whose only server is one of the two.
    m_networks = {{"corp", {"10.0.0.1"}}};
    ASSERT_EQ(0u, createCache());
    CCacheEntry found;
    ASSERT_TRUE(lookup("a.example:443;b.example:8443;", found));
    std::vector<CHeadendRTT> headends;
    EXPECT_EQ(0u, found.GetHeadendList(headends));
    ASSERT_EQ(2u, headends.size());
    EXPECT_EQ("a.example:443", headends[0].GetHeadend());
    EXPECT_EQ(30u, headends[0].GetRTT());
    EXPECT_EQ("b.example:8443", headends[1].GetHeadend());
    EXPECT_EQ(9999u, headends[1].GetRTT());
    EXPECT_EQ(stamp, found.GetTimestamp());
    EXPECT_EQ("a.example:443;b.example:8443;", found.GetKnownHeadends());

    // Another network finds nothing.
    m_networks = {{"home", {"192.168.1.1"}}};
    ASSERT_EQ(0u, createCache());
    EXPECT_FALSE(lookup("a.example:443;b.example:8443;", found));
}

TEST_F(SelectionCacheTest, EntryIsCurrentOnlyForTheSameCandidates)
{
    loadPreferences();
    const struct {
        const char* stored;
        const char* given;
        bool current;
    } cases[] = {
        {"a:443;b:443;", "a:443;b:443;", true},
        {"b:443;a:443;", "a:443;b:443;", true},           // both sorted first
        {"a:443;a:443;b:443;", "a:443;b:443;", true},     // neighbouring repeat dropped
        {"a:443;b:443;a:443;", "a:443;b:443;", false},    // only a neighbouring repeat
        {"a:443;b:443;", "a:443;b:443;c:443;", false},    // added candidate
        {"a:443;b:443;", "A:443;B:443;", true},           // given pieces lower-cased
        {"a:443;b:443", "a:443;", true},                  // text after the last ";" is dropped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " / " + c.given);
        ASSERT_EQ(0u, createCache());
        CCacheEntry entry = measured(c.stored);
        ASSERT_EQ(0u, cache().AddEntry(entry));
        CCacheEntry found;
        EXPECT_EQ(c.current, lookup(c.given, found));
        // A stale entry is removed: even the stored candidates miss now.
        if (!c.current) {
            EXPECT_FALSE(lookup(c.stored, found));
        }
    }
}

TEST_F(SelectionCacheTest, ExpiredAndUntrustworthyEntriesAreNotKept)
{
    loadPreferences();
    m_networks = {{"corp", {"10.0.0.1"}}, {"lab", {"10.9.0.1"}}};
    global().setAHSCacheXML(entryXml("corp|10.0.0.1;", "a:443", "12", "a:443;", std::to_string(daysAgo(3))) +
                            entryXml("lab|10.9.0.1;", "b:443", "13", "b:443;", std::to_string(daysAgo(20))) +
                            entryXml("old|1.1.1.1;", "c:443", "fast", "c:443;", std::to_string(daysAgo(1))) +
                            entryXml("new|2.2.2.2;", "d:443", "14", "d:443;",
                                     std::to_string(daysAgo(0) + 3 * 86400)));
    const std::string text = cache().toString();
    EXPECT_NE(std::string::npos, text.find("corp|10.0.0.1; ->\nheadend list: \n\theadend: a:443, rtt: 12\n"));
    EXPECT_EQ(std::string::npos, text.find("lab|"));
    EXPECT_EQ(std::string::npos, text.find("old|"));
    EXPECT_EQ(std::string::npos, text.find("new|"));
    CCacheEntry found;
    EXPECT_TRUE(lookup("a:443;", found));
    EXPECT_FALSE(lookup("b:443;", found));

    CCacheEntry old = measured("a:443;", daysAgo(20));
    EXPECT_EQ(SELECTIONCACHE_ERROR_CACHE_ENTRY_HAS_EXPIRED, cache().AddEntry(old, "lab|10.9.0.1;"));
}

TEST_F(SelectionCacheTest, EntryWithoutExpirationIsStampedWhenRead)
{
    loadPreferences();
    global().setAHSCacheXML("\n<SelectionEntry>\n<DNS>corp|10.0.0.1;</DNS>\n<KnownHeadends>a:443;</KnownHeadends>"
                            "<Unknown a=\"1\">x</Unknown></SelectionEntry>");
    const uint64_t before = static_cast<uint64_t>(GetCurrentTimeSeconds());
    CCacheEntry found;
    ASSERT_TRUE(lookup("a:443;", found));
    EXPECT_GE(found.GetTimestamp(), before);
    EXPECT_EQ(0u, found.GetListSize());
}

TEST_F(SelectionCacheTest, CombinedKeySkipsKeysAlreadyInTheText)
{
    loadPreferences();
    m_networks = {{"corp", {"10.0.0.10", "10.0.0.1", "fec0::1"}}, {"", {"10.0.0.10"}}, {"lab", {"10.9.0.1"}}};
    CCacheEntry entry = measured("a:443;");
    ASSERT_EQ(0u, cache().AddEntry(entry));
    const std::string fragment = global().getAHSCacheXML();
    EXPECT_NE(std::string::npos, fragment.find("<DNS>lab|10.9.0.1;corp|10.0.0.10;</DNS>")) << fragment;
}

TEST_F(SelectionCacheTest, WithoutDnsInformationTheCacheIsEmpty)
{
    loadPreferences();
    global().setAHSCacheXML(entryXml("corp|10.0.0.1;", "a:443", "12", "a:443;", std::to_string(daysAgo(1))));
    m_networks = {{"corp", {}}};
    CCacheEntry found;
    EXPECT_FALSE(lookup("a:443;", found));
    CCacheEntry entry = measured("a:443;");
    EXPECT_EQ(SELECTIONCACHE_ERROR_UNABLE_TO_GET_DNS_INFO, cache().AddEntry(entry));
}

TEST_F(SelectionCacheTest, LocalPolicyRestrictionKeepsTheFragmentEmpty)
{
    writePolicy("<RestrictPreferenceCaching>AutomaticServerSelection</RestrictPreferenceCaching>");
    loadPreferences();
    global().setAHSCacheXML(entryXml("corp|10.0.0.1;", "a:443", "12", "a:443;", std::to_string(daysAgo(1))));
    CCacheEntry found;
    EXPECT_FALSE(lookup("a:443;", found));
    EXPECT_TRUE(m_log.contains("Local policy setting restricts using automatic headend selection cache information.",
                               'I'));
    CCacheEntry entry = measured("a:443;");
    EXPECT_EQ(0u, cache().AddEntry(entry));
    EXPECT_EQ("", global().getAHSCacheXML());
    EXPECT_TRUE(m_log.contains("Local policy setting restricts caching automatic headend selection information.", 'I'));
}

TEST_F(SelectionCacheTest, FragmentThatDoesNotParseStopsConstruction)
{
    loadPreferences();
    global().setAHSCacheXML("<SelectionEntry><DNS>corp|10.0.0.1;</SelectionEntry>");
    EXPECT_EQ(SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS, createCache());
    EXPECT_EQ(nullptr, m_cache);
    EXPECT_TRUE(m_log.contains("Unable to parse OGS cache xml", 'E'));
    EXPECT_EQ(nullptr, CSelectionCache::acquireInstance());
}
