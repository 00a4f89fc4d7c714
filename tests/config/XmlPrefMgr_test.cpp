/*
 * Checks that the preferences XML reader routes each element of a document into a UserPreferences
 * store: known values reach the store's setters, the controllable section becomes a tree of
 * Preference objects, and unknown elements, attributes and words are logged. Every test goes
 * through read, which wraps the body in the root element and parses it with a fresh reader bound
 * to the one store made in SetUp, so two reads in one test act on the same store. Log checks use
 * the fixture's m_log, with 'E' for errors and 'W' for warnings.
 */
#include <gtest/gtest.h>

#include <map>

#include "Preference.h"
#include "UserPreferencesFixture.h"
#include "XmlParser.h"
#include "XmlPrefMgr.h"

namespace {

// Feeds a document body through a reader into a store without a file.
class XmlPrefMgrTest : public PreferenceFilesTest {
protected:
    void SetUp() override
    {
        // The base setup runs first because open() belongs to the base fixture and yields the
        // store every test reads into.
        PreferenceFilesTest::SetUp();
        m_store = open();
    }
    void read(const std::string& body)
    {
        XmlPrefMgr reader(*m_store);
        XmlParser parser(&reader, true);
        // ASSERT_EQ inside a void helper only returns from read on a nonzero parse result; the
        // test body still continues after it.
        ASSERT_EQ(0u, parser.parseXml("<TivarelPreferences>" + body + "</TivarelPreferences>"));
    }
    Preference* controllable(PreferenceId id)
    {
        // Starts null so an id that getPreference does not fill comes back as nullptr, which the
        // tests take to mean the preference was not stored.
        Preference* preference = nullptr;
        m_store->getControllablePreferences().getPreference(id, preference);
        return preference;
    }

    std::unique_ptr<UserPreferences> m_store;
};

}  // namespace

TEST_F(XmlPrefMgrTest, AutomaticValuesGoToTheirSetters)
{
    read("<DefaultUser>alice</DefaultUser><DefaultSecondUser>bob</DefaultSecondUser>"
         "<DefaultHost>old.example.test</DefaultHost><DefaultHostAddress>192.0.2.7</DefaultHostAddress>"
         "<DefaultGroup>Staff</DefaultGroup><ProxyHost>p.example.test</ProxyHost><ProxyPort>81</ProxyPort>"
         "<SDITokenType>software</SDITokenType><ClientCertificateThumbprint>C1</ClientCertificateThumbprint>"
         "<ServerCertificateThumbprint>S1</ServerCertificateThumbprint>");
    EXPECT_EQ("alice", m_store->getDefaultUser());
    EXPECT_EQ("bob", m_store->getDefaultSecondUser());
    EXPECT_EQ("old.example.test", m_store->getDefaultHostName());
    EXPECT_EQ("192.0.2.7", m_store->getDefaultHostAddress());
    EXPECT_EQ("Staff", m_store->getDefaultGroup());
    EXPECT_EQ("p.example.test", m_store->getProxyHost());
    EXPECT_EQ("81", m_store->getProxyPort());
    EXPECT_EQ(SDITokenTypeSoftware, m_store->getSDITokenType());
    EXPECT_EQ("C1", m_store->getClientCertThumbprint());
    EXPECT_EQ("S1", m_store->getServerCertThumbprint());
    // Reading values through the setters marks the store as changed.
    EXPECT_TRUE(m_store->hasUpdates());
}

TEST_F(XmlPrefMgrTest, UnknownTokenTypeWordGivesNone)
{
    // Set to Hardware first so the check shows an unknown word overwrites the type with None
    // rather than leaving the old value.
    m_store->setSDITokenType(SDITokenTypeHardware);
    read("<SDITokenType>yubikey</SDITokenType>");
    EXPECT_EQ(SDITokenTypeNone, m_store->getSDITokenType());
    EXPECT_TRUE(m_log.contains("Invalid sdi token - yubikey", 'E'));
}

TEST_F(XmlPrefMgrTest, ThumbprintListSkipsEmptyEntries)
{
    read("<MultipleClientCertificateThumbprints><Thumbprint>T1</Thumbprint><Thumbprint></Thumbprint>"
         "<Thumbprint>T3</Thumbprint></MultipleClientCertificateThumbprints>");
    EXPECT_EQ((std::list<std::string>{"T1", "T3"}), m_store->getMultiClientCertThumbprints());

    // Second read on the same store: an empty list section leaves no thumbprints, so T1 and T3
    // from the first read are gone.
    read("<MultipleClientCertificateThumbprints></MultipleClientCertificateThumbprints>");
    EXPECT_FALSE(m_store->hasMultiClientCertThumbprints());
}

TEST_F(XmlPrefMgrTest, ControllablePreferencesKeepTheirStructure)
{
    read("<ControllablePreferences><LocalLanAccess>true</LocalLanAccess><AutoConnectOnStart></AutoConnectOnStart>"
         "<AutoReconnect>false<AutoReconnectBehavior>DisconnectOnSuspend</AutoReconnectBehavior></AutoReconnect>"
         "</ControllablePreferences>");
    ASSERT_NE(nullptr, controllable(LocalLanAccess));
    EXPECT_EQ("true", controllable(LocalLanAccess)->getPreferenceValue());
    EXPECT_EQ(nullptr, controllable(AutoConnectOnStart)) << "empty content is not handed over";
    // AutoReconnect carries both text and a child element: the text becomes its value and the
    // child is kept under it.
    Preference* parent = controllable(AutoReconnect);
    ASSERT_NE(nullptr, parent);
    EXPECT_EQ("false", parent->getPreferenceValue());
    ASSERT_EQ(1u, parent->getChildren().size());
    EXPECT_EQ("DisconnectOnSuspend", parent->getChildren().front()->getPreferenceValue());
    // No element of the section is taken for an automatic value.
    EXPECT_FALSE(m_log.contains("Attempt to set undefined preference"));
}

TEST_F(XmlPrefMgrTest, ChildUnderTheWrongParentIsRefused)
{
    read("<ControllablePreferences><LocalLanAccess>true<AutoReconnectBehavior>DisconnectOnSuspend"
         "</AutoReconnectBehavior></LocalLanAccess></ControllablePreferences>");
    EXPECT_NE(nullptr, controllable(LocalLanAccess));
    // A child that is only accepted under AutoReconnect is dropped when nested under
    // LocalLanAccess, while the parent itself is still stored.
    EXPECT_EQ(nullptr, controllable(AutoReconnectBehavior));
}

TEST_F(XmlPrefMgrTest, UnknownElementsAndAttributesAreLoggedAndIgnored)
{
    read("<Favourite>x</Favourite><DefaultUser mode=\"a\">alice</DefaultUser>");
    EXPECT_TRUE(m_log.contains("Attempt to set undefined preference <Favourite>.", 'E'));
    // The attribute only draws a warning; the element's text is still taken, as the next check
    // shows.
    EXPECT_TRUE(m_log.contains("Unknown attribute: name=\"mode\"  value=\"a\"", 'W'));
    EXPECT_EQ("alice", m_store->getDefaultUser());
}

TEST_F(XmlPrefMgrTest, ElementsInsideTheSelectionCacheChangeNothing)
{
    read("<DefaultGroup>Staff</DefaultGroup><HeadendSelectionCache><SelectionEntry><DefaultUser>x</DefaultUser>"
         "</SelectionEntry></HeadendSelectionCache>");
    // DefaultUser inside the cache is not applied, yet DefaultGroup before the cache is, and the
    // cache's content is not kept as cache XML.
    EXPECT_EQ("", m_store->getDefaultUser());
    EXPECT_EQ("Staff", m_store->getDefaultGroup());
    EXPECT_EQ("", m_store->getAHSCacheXML());
    EXPECT_FALSE(m_log.contains("Attempt to set undefined preference"));
}
