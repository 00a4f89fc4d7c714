/*
 * Checks how HostInitSettings reads a ClientInitialization section and how SecureTNDServerList
 * parses and formats trusted server rules. The fixture wraps each fragment in the ClientProfile
 * and ClientInitialization elements and feeds it through ProfileEventFeeder. It then reads the
 * results back from three places: the preference objects held behind m_pPreferenceInfo, the
 * name-value pairs kept by the settings, and the plain list and pointer members. LogRecorder is
 * created before the code under test runs, and the tests query it for a message text and an
 * importance letter. Several tests call Reset between parses to show which state it clears and
 * which it keeps.
 */
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "HostInitSettings.h"
#include "Preference.h"
#include "PreferenceInfo.h"
#include "ProfileEventFeeder.h"
#include "SecureTNDServerList.h"
#include "support/LogRecorder.h"

namespace {

using Strings = std::list<std::string>;

class HostInitSettingsTest : public ::testing::Test {
protected:
    // Wraps the fragment so the settings see it as the ClientInitialization section. ASSERT_TRUE
    // inside a void helper ends only this helper on failure, so the calling test goes on and
    // reports its own failures.
    void parse(const std::string& sectionBody)
    {
        ProfileEventFeeder feeder(m_settings);
        ASSERT_TRUE(feeder.feed("<ClientProfile><ClientInitialization>" + sectionBody +
                                "</ClientInitialization></ClientProfile>"));
    }
    // When getPreference reports false, found stays null and only a test failure is recorded.
    // value and flag dereference the result, so use them only with ids the settings are expected
    // to hold.
    Preference* preference(PreferenceId id)
    {
        Preference* found = nullptr;
        EXPECT_TRUE(m_settings.m_pPreferenceInfo->getPreference(id, found));
        return found;
    }
    std::string value(PreferenceId id) { return preference(id)->getPreferenceValue(); }
    bool flag(PreferenceId id, PreferenceAttribute attribute)
    {
        return preference(id)->getPreferenceAttribute(attribute);
    }

    HostInitSettings m_settings;
};

// A new settings object has no certificate objects, SecureTND switched off, an empty backup list
// and the documented default values.
TEST_F(HostInitSettingsTest, NewSettingsHoldEveryPreferenceAtItsDefault)
{
    EXPECT_EQ(nullptr, m_settings.m_pCertificateMatch);
    EXPECT_EQ(nullptr, m_settings.getCertificateEnrollment());
    EXPECT_FALSE(m_settings.isEnabledSecureTND());
    EXPECT_TRUE(m_settings.m_BackupServerList.empty());
    EXPECT_EQ("All", value(CertificateStoreMac));
    EXPECT_EQ("Native", value(ProxySettings));
    // ServiceDisable starts out not Available, which gives the next test a clear contrast once its
    // end tag is parsed.
    EXPECT_FALSE(flag(ServiceDisable, Available));
    Preference* missing = nullptr;
    // CertificateStore is never created here, while CertificateStoreMac is, so this lookup fails
    // even though both ids exist.
    EXPECT_FALSE(m_settings.m_pPreferenceInfo->getPreference(CertificateStore, missing));
}

TEST_F(HostInitSettingsTest, PreferenceElementsSetValuesFlagsAvailabilityAndOrder)
{
    // ServiceDisable carries Available="false" to show that the end tag wins.
    // AutoReconnectBehavior is nested so it has a user-controllable parent.
    parse("<AutoUpdate UserControllable=\"false\">false</AutoUpdate>"
          "<CertificateStoreMac>Login</CertificateStoreMac>"
          "<ServiceDisable Available=\"false\" PostAuthVerification=\"true\">true</ServiceDisable>"
          "<AutoReconnect UserControllable=\"true\">true"
          "<AutoReconnectBehavior UserControllable=\"true\">DisconnectOnSuspend</AutoReconnectBehavior>"
          "</AutoReconnect>");
    EXPECT_EQ("false", value(AutoUpdate));
    EXPECT_EQ("Login", value(CertificateStoreMac));
    EXPECT_TRUE(m_settings.isEnabled(ServiceDisable));
    // compareValue compares the stored text exactly, here with the child element's text.
    EXPECT_TRUE(m_settings.compareValue(AutoReconnectBehavior, "DisconnectOnSuspend"));
    // The end tag marks each named preference available, whatever the attribute said.
    EXPECT_TRUE(flag(ServiceDisable, Available));
    EXPECT_TRUE(flag(ServiceDisable, PostAuthVerification));
    EXPECT_TRUE(flag(AutoReconnect, UserControllable));
    EXPECT_TRUE(flag(AutoReconnectBehavior, UserControllable));
    // The nested child is also marked Available when its own end tag is parsed.
    EXPECT_TRUE(flag(AutoReconnectBehavior, Available));

    // Named top-level preferences come first, in document order.
    const std::vector<Preference*>& order = m_settings.m_pPreferenceInfo->getListPreferences();
    // ASSERT stops the test before order[3] is read if the list holds fewer than four entries.
    ASSERT_GE(order.size(), 4u);
    EXPECT_EQ(AutoUpdate, order[0]->getPreferenceId());
    EXPECT_EQ(CertificateStoreMac, order[1]->getPreferenceId());
    EXPECT_EQ(ServiceDisable, order[2]->getPreferenceId());
    EXPECT_EQ(AutoReconnect, order[3]->getPreferenceId());
    // Preference elements do not add name-value pairs, so the attribute count stays zero.
    EXPECT_EQ(0u, m_settings.numAttributes());
}

// Each case pairs a fragment with the log text and importance letter it should produce. The
// settings are reset before each case, so the two duplicate-definition cases see only their own
// two elements.
TEST_F(HostInitSettingsTest, RefusedAttributesAndValuesAreLoggedAndSkipped)
{
    struct Case {
        const char* body;
        const char* log;
        // The letter is passed straight to LogRecorder::contains.
        char importance;
    } cases[] = {
        {"<ServiceDisable UserControllable=\"false\">true</ServiceDisable>",
         "Attempt to allow user control on ServiceDisable", 'E'},
        {"<AutoReconnectBehavior UserControllable=\"true\">ReconnectAfterResume</AutoReconnectBehavior>",
         "Child preference AutoReconnectBehavior cannot be User Controllable in the profile if its parent is not.",
         'W'},
        {"<CertificateStoreMac>Keychain</CertificateStoreMac>",
         "Unable to set value \"Keychain\" for preference \"CertificateStoreMac\"", 'E'},
        {"<AutoUpdate Colour=\"red\">true</AutoUpdate>", "Unrecognized XML attribute received=\"Colour\"", 'E'},
        {"<Vendor Kind=\"x\">acme</Vendor>", "Invalid preference ID or not handling attributes for element Vendor", 'W'},
        {"<CertificateMatch></CertificateMatch><CertificateMatch></CertificateMatch>",
         "CertificateMatch being defined a second time.", 'E'},
        {"<TrustedHttpsServerList></TrustedHttpsServerList><TrustedHttpsServerList></TrustedHttpsServerList>",
         "TrustedHttpsServerList being defined a second time.", 'E'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // Reset keeps name-value pairs but clears certificate objects and the trusted server list.
        // Without it, the CertificateMatch and TrustedHttpsServerList cases would already have a
        // definition from the case before.
        m_settings.Reset();
        LogRecorder log;
        parse(c.body);
        EXPECT_TRUE(log.contains(c.log, c.importance));
    }
    // The refused values and flags left the preferences as they were.
    EXPECT_FALSE(flag(ServiceDisable, UserControllable));
    EXPECT_EQ("All", value(CertificateStoreMac));
}

// UserControlAllowed="true" lets UserControllable="true" stick on ServiceDisable, where it was
// refused in the previous test. A child that asks for false under a parent set to false draws no
// warning.
TEST_F(HostInitSettingsTest, UserControlFollowsAllowedFlagAndParent)
{
    LogRecorder log;
    parse("<ServiceDisable UserControlAllowed=\"true\" UserControllable=\"true\">false</ServiceDisable>"
          "<AutoReconnect UserControllable=\"false\">true"
          "<AutoReconnectBehavior UserControllable=\"false\">ReconnectAfterResume</AutoReconnectBehavior>"
          "</AutoReconnect>");
    EXPECT_TRUE(flag(ServiceDisable, UserControllable));
    EXPECT_FALSE(flag(AutoReconnectBehavior, UserControllable));
    EXPECT_FALSE(log.contains("cannot be User Controllable"));
}

// With no active element there is nothing to attach the attribute to, so even a known attribute
// name is reported as unrecognized.
TEST_F(HostInitSettingsTest, AttributeWithoutActiveElementIsLogged)
{
    LogRecorder log;
    m_settings.setAttribute("Available", "true");
    EXPECT_TRUE(log.contains("Unrecognized XML attribute received=\"Available\"", 'E'));
}

TEST_F(HostInitSettingsTest, ListsSectionsAndOtherElements)
{
    // The fragment mixes lists with repeated and attributed children, a nested CertificateMatch, a
    // repeated Vendor and a self-closing DeviceLockRequired with three attributes.
    parse("<BackupServerList><HostAddress>b1</HostAddress><HostAddress>b1</HostAddress></BackupServerList>"
          "<CertificatePinList Kind=\"x\"><Pin Subject=\"s\">p1</Pin><Pin>p2</Pin></CertificatePinList>"
          "<CertificateMatch><KeyUsage><MatchKey>Digital_Signature</MatchKey></KeyUsage>"
          "<DistinguishedName><DistinguishedNameDefinition Operator=\"Equal\">"
          "<Name>CN</Name></DistinguishedNameDefinition></DistinguishedName></CertificateMatch>"
          "<Vendor>acme</Vendor><Vendor>later</Vendor>"
          "<MobilePolicy><DeviceLockRequired MaximumTimeoutMinutes=\"5\" MinimumPasswordLength=\"4\" "
          "PasswordComplexity=\"pin\"/></MobilePolicy>");
    // List entries keep document order, and duplicates are kept.
    EXPECT_EQ((Strings{"b1", "b1"}), m_settings.m_BackupServerList);
    // The Kind and Subject attributes do not change the collected pin texts.
    EXPECT_EQ((Strings{"p1", "p2"}), m_settings.m_CertificatePinList);
    // The CertificateMatch body goes to its own object, so its inner element names do not leak
    // into the pairs, as the next lines check.
    EXPECT_NE(nullptr, m_settings.m_pCertificateMatch);
    // A repeated plain element overwrites its pair, so the later text "later" replaces "acme".
    EXPECT_EQ("later", m_settings.getAttributeValue("Vendor"));
    EXPECT_FALSE(m_settings.hasAttribute("MatchKey"));
    EXPECT_FALSE(m_settings.hasAttribute("Name"));
    // Device-lock preferences are not valid here: their values become pairs.
    EXPECT_EQ("true", m_settings.getAttributeValue("DeviceLockRequired"));
    // The attributes end up under a single pair, whose final value is "pin", the value of the last
    // of the three.
    EXPECT_EQ("pin", m_settings.getAttributeValue("UnknownPreference"));
}

// After the first MobilePolicy, device lock counts as done. The second block adds no
// UnknownPreference pair despite its attribute and does not replace "true" with "x".
TEST_F(HostInitSettingsTest, DeviceLockNamesAreIgnoredOnceDone)
{
    parse("<MobilePolicy><DeviceLockRequired/></MobilePolicy>"
          "<MobilePolicy><DeviceLockRequired MaximumTimeoutMinutes=\"9\">x</DeviceLockRequired></MobilePolicy>");
    EXPECT_EQ("true", m_settings.getAttributeValue("DeviceLockRequired"));
    EXPECT_FALSE(m_settings.hasAttribute("UnknownPreference"));
}

TEST_F(HostInitSettingsTest, TrustedServersBecomeThePreferenceText)
{
    // The policy text "true" comes before its children. TrustedDNSDomains supplies a TND rule, and
    // the server list supplies two servers, the second with only an address.
    parse("<AutomaticVPNPolicy>true<TrustedDNSDomains>corp.test</TrustedDNSDomains>"
          "<TrustedHttpsServerList>"
          "<TrustedHttpsServer><Address>a.test</Address><Port>8443</Port>"
          "<CertificateHash>ABCD</CertificateHash></TrustedHttpsServer>"
          "<TrustedHttpsServer><Address>b.test</Address></TrustedHttpsServer>"
          "</TrustedHttpsServerList></AutomaticVPNPolicy>");
    EXPECT_TRUE(m_settings.isEnabledSecureTND());
    // Servers are joined with commas, each written as address!port!hash. Missing parts stay empty,
    // so b.test becomes "b.test!!".
    EXPECT_EQ("a.test!8443!ABCD,b.test!!", value(TrustedHttpsServerList));
    EXPECT_TRUE(m_settings.isEnabled(AutomaticVPNPolicy));
    EXPECT_TRUE(flag(AutomaticVPNPolicy, Available));
    // The trusted DNS domain counts as a configured TND rule, so the policy stays Available.
    EXPECT_TRUE(m_settings.isTNDRulesConfigured());
}

TEST_F(HostInitSettingsTest, AutomaticVpnPolicyWithoutTrustedDnsIsHidden)
{
    LogRecorder log;
    // Only a TrustedNetworkPolicy child is given, which does not count as a TND rule.
    parse("<AutomaticVPNPolicy>true<TrustedNetworkPolicy>Pause</TrustedNetworkPolicy></AutomaticVPNPolicy>");
    EXPECT_FALSE(flag(AutomaticVPNPolicy, Available));
    // Hiding affects only the parent. The child keeps the Available mark set by its own end tag.
    EXPECT_TRUE(flag(TrustedNetworkPolicy, Available));
    EXPECT_TRUE(
        log.contains("Hiding AutomaticVpnPolicy Preference because no valid TND rules are configured.", 'I'));
}

TEST_F(HostInitSettingsTest, QueriesOfMissingPreferencesAreLoggedExceptInvalidOnes)
{
    // The settings hold the preference store through a raw pointer, so the old store is deleted
    // before an empty one is put in. From here on, every lookup fails.
    delete m_settings.m_pPreferenceInfo;
    m_settings.m_pPreferenceInfo = new PreferenceInfo();
    LogRecorder log;
    EXPECT_FALSE(m_settings.isEnabled(ServiceDisable));
    // A failed lookup through isEnabled returns false and logs an error naming getPreference.
    EXPECT_TRUE(log.contains("PreferenceInfo::getPreference", 'E'));
    log.clear();
    EXPECT_FALSE(m_settings.isEnabled(AutoUpdate, Available));
    // The attribute form of isEnabled and compareValue also return false, and their errors name
    // the id.
    EXPECT_TRUE(log.contains("AutoUpdate", 'E'));
    log.clear();
    EXPECT_FALSE(m_settings.compareValue(AutoUpdate, ""));
    EXPECT_TRUE(log.contains("AutoUpdate", 'E'));
    log.clear();
    // CertificateStore and DeviceLockRequired are ids these settings never hold, so they return
    // false without an error.
    EXPECT_FALSE(m_settings.isEnabled(CertificateStore));
    EXPECT_FALSE(m_settings.isEnabled(DeviceLockRequired, Available));
    EXPECT_FALSE(log.contains("PreferenceInfo::getPreference"));

    // Setting a value on an active element whose preference cannot be found is logged rather than
    // ignored.
    m_settings.setActiveElement("ServiceDisable");
    m_settings.setActiveElementValue("true");
    EXPECT_TRUE(log.contains("Unable to get preference ServiceDisable", 'E'));
}

TEST_F(HostInitSettingsTest, PolicyRanksAndNumbers)
{
    LogRecorder log;
    // The ranks follow the order Connect, Pause, Disconnect, DoNothing. An empty string silently
    // gets rank 4, one past the last.
    EXPECT_EQ(0, m_settings.getTNDPRL("Connect"));
    EXPECT_EQ(1, m_settings.getTNDPRL("Pause"));
    EXPECT_EQ(2, m_settings.getTNDPRL("Disconnect"));
    EXPECT_EQ(3, m_settings.getTNDPRL("DoNothing"));
    EXPECT_EQ(4, m_settings.getTNDPRL(""));
    EXPECT_FALSE(log.contains("Undefined TND Policy"));
    // The match is case sensitive: "connect" falls through to 4 and, unlike the empty string, logs
    // an error.
    EXPECT_EQ(4, m_settings.getTNDPRL("connect"));
    EXPECT_TRUE(log.contains("Undefined TND Policy setting value connect", 'E'));

    // A leading space is skipped and the trailing "min" is ignored, so " 42min" gives 42.
    EXPECT_EQ(42, m_settings.tstringToInt(" 42min"));
    EXPECT_EQ(0, m_settings.tstringToInt("0"));
    EXPECT_FALSE(log.contains("Expected unsigned"));
    // A negative number, text with no digits and an empty string all give 0 with a warning, while
    // "0" gives 0 without one.
    for (const char* text : {"-3", "x", ""}) {
        log.clear();
        EXPECT_EQ(0, m_settings.tstringToInt(text)) << text;
        EXPECT_TRUE(log.contains("Expected unsigned numerical value, unexpected value found", 'W')) << text;
    }
}

TEST_F(HostInitSettingsTest, ResetKeepsOnlyNameValuePairs)
{
    // The fragment touches every kind of state: a pair, a preference, two lists, three certificate
    // or server objects and the device-lock marker.
    parse("<Vendor>acme</Vendor><ServiceDisable>true</ServiceDisable>"
          "<BackupServerList><H>b</H></BackupServerList><CertificatePinList><P>p</P></CertificatePinList>"
          "<CertificateMatch/><CertificateEnrollment/><TrustedHttpsServerList/>"
          "<MobilePolicy><DeviceLockRequired/></MobilePolicy>");
    m_settings.Reset();
    // The Vendor pair survives Reset, while everything else returns to its starting state.
    EXPECT_EQ("acme", m_settings.getAttributeValue("Vendor"));
    EXPECT_FALSE(m_settings.isEnabled(ServiceDisable));
    EXPECT_TRUE(m_settings.m_BackupServerList.empty());
    EXPECT_TRUE(m_settings.m_CertificatePinList.empty());
    EXPECT_EQ(nullptr, m_settings.m_pCertificateMatch);
    EXPECT_EQ(nullptr, m_settings.getCertificateEnrollment());
    EXPECT_FALSE(m_settings.isEnabledSecureTND());
    // Device lock is no longer done, and the order starts again.
    parse("<MobilePolicy><DeviceLockRequired PasswordComplexity=\"alpha\"/></MobilePolicy>"
          "<AutoUpdate>true</AutoUpdate>");
    // After Reset the device-lock block is read again, so its attribute reaches UnknownPreference
    // this time.
    EXPECT_EQ("alpha", m_settings.getAttributeValue("UnknownPreference"));
    // ServiceDisable from before the reset no longer leads the order. MobilePolicy adds no
    // preference, so AutoUpdate comes first.
    EXPECT_EQ(AutoUpdate, m_settings.m_pPreferenceInfo->getListPreferences().front()->getPreferenceId());
}

// A rule is host!port!hash. The hash is lowercased. An empty, zero, negative or out-of-range port
// gives 443, and a port with leading spaces and trailing text is read by its digits, so " 99x"
// gives 99. With only two fields, the last one serves as the hash and the middle one as the port,
// so "a.test!8080" sets both to 8080. A single field is both the host, kept as written, and the
// lowercased hash.
TEST(SecureTNDServerListTest, TrustedServerDetails)
{
    struct Case {
        const char* rule;
        bool ok;
        const char* host;
        unsigned short port;
        const char* hash;
    } cases[] = {
        {"a.test!8443!ABcd", true, "a.test", 8443, "abcd"},
        {"a.test!!ABCD", true, "a.test", 443, "abcd"},
        {"a.test!0!h", true, "a.test", 443, "h"},
        {"a.test!70000!h", true, "a.test", 443, "h"},
        {"a.test!-5!h", true, "a.test", 443, "h"},
        {"a.test! 99x!h", true, "a.test", 99, "h"},
        {"a.test!!", true, "a.test", 443, ""},
        {"a.test!8080", true, "a.test", 8080, "8080"},
        {"Host.Test", true, "Host.Test", 443, "host.test"},
        {"!1!h", false, "keep", 1, "keep"},
        {"", false, "keep", 1, "keep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        // The outputs start with marked values, so the two rejected rules, with an empty host or
        // empty text, can be checked to leave them untouched.
        std::string host = "keep";
        unsigned short port = 1;
        std::string hash = "keep";
        EXPECT_EQ(c.ok, SecureTNDServerList::getTrustedServerDetails(c.rule, host, port, hash));
        EXPECT_EQ(c.host, host);
        EXPECT_EQ(c.port, port);
        EXPECT_EQ(c.hash, hash);
    }
}

// An Address counts only inside a TrustedHttpsServer element. The text of an unknown element is
// dropped, and an Address after the server's end tag is not recorded.
TEST(SecureTNDServerListTest, FormattingCopyAndEquality)
{
    SecureTNDServerList list;
    EXPECT_EQ("", list.getFormattedPrefValue());
    list.setActiveElement("TrustedHttpsServer");
    list.setActiveElement("Address");
    list.setActiveElementValue("only.test");
    list.setActiveElement("Ignored");
    list.setActiveElementValue("x");
    list.setEndElement("TrustedHttpsServer");
    list.setActiveElement("Address");
    list.setActiveElementValue("nobody-is-filled");
    EXPECT_EQ("only.test!!", list.getFormattedPrefValue());

    SecureTNDServerList copy(list);
    EXPECT_EQ("only.test!!", copy.getFormattedPrefValue());
    // A copy formats the same as its source yet compares unequal to it, while two empty lists
    // compare equal.
    EXPECT_TRUE(copy != list);
    EXPECT_TRUE(SecureTNDServerList() == SecureTNDServerList());
    copy.clearTrustedHttpHostList();
    EXPECT_EQ("", copy.getFormattedPrefValue());
    // Assigning through a reference makes a self-assignment, and the list must come through
    // unchanged.
    SecureTNDServerList& alias = list;
    list = alias;
    EXPECT_EQ("only.test!!", list.getFormattedPrefValue());
}

}  // namespace
