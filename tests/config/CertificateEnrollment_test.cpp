/*
 * Tests CertificateEnrollment, which collects a profile's certificate-enrolment section from
 * element events, including its CertificateSCEP part, the CAURL attributes, range checks and
 * warnings. Most tests feed whole XML through ProfileEventFeeder into the fixture's
 * HostInitSettings and read the object back from it. The range test instead drives a bare
 * CertificateEnrollment with the element helper, so each row can set a known valid value and then
 * overwrite it.
 */
#include <gtest/gtest.h>

#include <list>
#include <string>

#include "CertificateEnrollment.h"
#include "HostInitSettings.h"
#include "ProfileEventFeeder.h"
#include "support/LogRecorder.h"

namespace {

using Strings = std::list<std::string>;

// Parses a ClientInitialization section holding the given enrolment body.
class CertificateEnrollmentTest : public ::testing::Test {
protected:
    const CertificateEnrollment* parse(const std::string& body)
    {
        ProfileEventFeeder feeder(m_settings);
        EXPECT_TRUE(feeder.feed("<ClientProfile><ClientInitialization><CertificateEnrollment>" + body +
                                "</CertificateEnrollment></ClientInitialization></ClientProfile>"));
        return m_settings.getCertificateEnrollment();
    }

    // One element event sequence as the settings hand it over.
    static void element(CertificateEnrollment& enrollment, const std::string& name, const std::string& text)
    {
        enrollment.setActiveElement(name);
        enrollment.setActiveElement(name);
        enrollment.setActiveElementValue(text);
        enrollment.setEndElement(name);
    }

    HostInitSettings m_settings;
};

TEST_F(CertificateEnrollmentTest, FullSectionFillsEveryGetter)
{
    const CertificateEnrollment* enrollment = parse(
        "<CertificateExpirationThreshold>30</CertificateExpirationThreshold>"
        "<AutomaticSCEPHost>vpn.example.test/scep</AutomaticSCEPHost>"
        "<CAURL PromptForChallengePW=\"true\" Thumbprint=\"AA:BB\">http://ca.example.test/scep</CAURL>"
        "<CertificateImportStore>User</CertificateImportStore>"
        "<CertificateSCEP>"
        "<CADomain>example.test</CADomain>"
        "<Name_CN>alice</Name_CN><Department_OU>eng</Department_OU><Company_O>Example</Company_O>"
        "<State_ST>ST1</State_ST><State_SP>SP1</State_SP><Country_C>NZ</Country_C>"
        "<Email_EA>a@example.test</Email_EA><Domain_DC>dc</Domain_DC><SurName_SN>sn</SurName_SN>"
        "<GivenName_GN>gn</GivenName_GN><UnstructName_N>n</UnstructName_N><Initials_I>i</Initials_I>"
        "<Qualifier_GEN>gq</Qualifier_GEN><Qualifier_DN>dq</Qualifier_DN><City_L>city</City_L>"
        "<Title_T>t</Title_T><Name_CN>bob</Name_CN>"
        "<KeySize>2048</KeySize>"
        "<DisplayGetCertButton>true</DisplayGetCertButton>"
        "<CertificateAccessControl>true</CertificateAccessControl>"
        "</CertificateSCEP>");
    ASSERT_NE(nullptr, enrollment);
    EXPECT_EQ(30u, enrollment->GetExpirationThreshold());
    EXPECT_EQ("vpn.example.test/scep", enrollment->GetAutomaticSCEPHost());
    EXPECT_EQ("http://ca.example.test/scep", enrollment->GetCAURL());
    EXPECT_TRUE(enrollment->GetPromptForChallengePW());
    EXPECT_EQ("AA:BB", enrollment->GetCAThumbprint());
    EXPECT_TRUE(enrollment->HasSCEPData());
    EXPECT_EQ("example.test", enrollment->GetCADomain());
    // The DN list keeps document order and duplicates and prefixes each text with its short key,
    // so Qualifier_GEN gives "GENQ=" and the second Name_CN ends up last as "CN=bob".
    EXPECT_EQ((Strings{"CN=alice", "OU=eng", "O=Example", "ST=ST1", "SP=SP1", "C=NZ", "EA=a@example.test", "DC=dc",
                       "SN=sn", "GN=gn", "N=n", "I=i", "GENQ=gq", "DNQ=dq", "L=city", "T=t", "CN=bob"}),
              enrollment->GetDNAttrList());
    EXPECT_EQ(2048u, enrollment->GetKeySize());
    EXPECT_TRUE(enrollment->GetDisplayGetCertButton());
    EXPECT_TRUE(enrollment->GetCertAccessControl());
    // Nothing of the section lands among the settings' name-value pairs.
    EXPECT_EQ(0u, m_settings.numAttributes());
}

TEST_F(CertificateEnrollmentTest, SectionWithoutScepKeepsDefaults)
{
    // Without a CertificateSCEP part the key size stays 1024 and the other values keep their
    // empty, zero or false defaults.
    const CertificateEnrollment* enrollment = parse("<CAURL>http://ca</CAURL>");
    ASSERT_NE(nullptr, enrollment);
    EXPECT_FALSE(enrollment->HasSCEPData());
    EXPECT_EQ(1024u, enrollment->GetKeySize());
    EXPECT_TRUE(enrollment->GetDNAttrList().empty());
    EXPECT_EQ(0u, enrollment->GetExpirationThreshold());
    EXPECT_FALSE(enrollment->GetPromptForChallengePW());
    EXPECT_FALSE(enrollment->GetDisplayGetCertButton());
}

TEST_F(CertificateEnrollmentTest, NumbersOutsideTheirRangeAreLoggedAndKeepPreviousValue)
{
    // Each row holds an element, its text, whether it belongs inside CertificateSCEP, the value
    // expected after a valid 7 or 2048 was set first, and whether a warning is expected.
    struct Case {
        const char* element;
        const char* text;
        bool inScep;
        uint32_t expected;  // after a valid value set first
        bool logged;
    } cases[] = {
        {"CertificateExpirationThreshold", "0", false, 0, false},
        {"CertificateExpirationThreshold", "180", false, 180, false},
        {"CertificateExpirationThreshold", " 12days", false, 12, false},
        {"CertificateExpirationThreshold", "181", false, 7, true},
        {"CertificateExpirationThreshold", "-1", false, 7, true},
        {"CertificateExpirationThreshold", "x", false, 7, true},
        {"CertificateExpirationThreshold", "99999999999", false, 7, true},
        {"KeySize", "4096", true, 4096, false},
        {"KeySize", "1024", true, 1024, false},
        {"KeySize", "3072", true, 2048, true},
        {"KeySize", "abc", true, 2048, true},
        {"KeySize", "", true, 2048, true},
    };
    // The threshold accepts 0 to 180 and reads a leading number, so " 12days" gives 12, while
    // KeySize takes only 1024, 2048 or 4096. A refused text logs a warning and keeps the earlier
    // value, so "181" keeps 7 and "3072" keeps 2048.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.element) + "=" + c.text);
        CertificateEnrollment enrollment;
        const bool threshold = std::string(c.element) == CertificateEnrollment::ExpiryThreshold;
        // KeySize counts only inside CertificateSCEP, so those rows open that part first.
        if (c.inScep)
            enrollment.setActiveElement("CertificateSCEP");
        element(enrollment, c.element, threshold ? "7" : "2048");
        // Recording starts after the valid value is set, so only a warning about the second text
        // can match.
        LogRecorder log;
        element(enrollment, c.element, c.text);
        EXPECT_EQ(c.expected, threshold ? enrollment.GetExpirationThreshold() : enrollment.GetKeySize());
        const std::string message =
            threshold ? std::string("Invalid CertificateEnrollment CertificateExpirationThreshold=\"") + c.text +
                            "\" specified in profile. Value from 0 to 180 expected."
                      : std::string("Invalid CertificateSCEP KeySize=\"") + c.text +
                            "\" specified in profile. Value 1024, 2048, 4096 expected.";
        EXPECT_EQ(c.logged, log.contains(message, 'W'));
    }
}

TEST_F(CertificateEnrollmentTest, ElementsCountOnlyInTheirOwnPart)
{
    LogRecorder log;
    // KeySize, CADomain and Name_CN outside CertificateSCEP are dropped, as are the threshold,
    // host and CAURL text inside it, and none of them is validated. The Thumbprint inside is still
    // kept, and the second SCEP part still adds "CN=second".
    const CertificateEnrollment* enrollment = parse(
        "<KeySize>2048</KeySize><CADomain>outside</CADomain><Name_CN>outside</Name_CN>"
        "<CertificateSCEP><CertificateExpirationThreshold>9</CertificateExpirationThreshold>"
        "<AutomaticSCEPHost>inside</AutomaticSCEPHost><CAURL Thumbprint=\"T1\">inside</CAURL></CertificateSCEP>"
        "<CertificateSCEP><Name_CN>second</Name_CN></CertificateSCEP>");
    ASSERT_NE(nullptr, enrollment);
    EXPECT_EQ(1024u, enrollment->GetKeySize());
    EXPECT_EQ("", enrollment->GetCADomain());
    EXPECT_EQ((Strings{"CN=second"}), enrollment->GetDNAttrList());
    EXPECT_EQ(0u, enrollment->GetExpirationThreshold());
    EXPECT_EQ("", enrollment->GetAutomaticSCEPHost());
    EXPECT_EQ("", enrollment->GetCAURL());
    EXPECT_EQ("T1", enrollment->GetCAThumbprint());
    EXPECT_FALSE(log.contains("Invalid"));
}

TEST_F(CertificateEnrollmentTest, AttributesAreTakenOnlyFromCaUrl)
{
    LogRecorder log;
    // PromptForChallengePW accepts only lowercase "true". An unknown CAURL attribute and any
    // attribute on another element are both logged as errors, and CADomain's text still applies.
    const CertificateEnrollment* enrollment = parse(
        "<CAURL PromptForChallengePW=\"TRUE\" Other=\"1\">u</CAURL>"
        "<CertificateSCEP><CADomain Kind=\"x\">d</CADomain></CertificateSCEP>");
    ASSERT_NE(nullptr, enrollment);
    EXPECT_FALSE(enrollment->GetPromptForChallengePW());
    EXPECT_TRUE(log.contains("Unrecognized attribute name (Other).", 'E'));
    EXPECT_TRUE(log.contains("Unexpected attribute (name: Kind) (value: x) received.", 'E'));
    EXPECT_EQ("d", enrollment->GetCADomain());
}

TEST_F(CertificateEnrollmentTest, SecondSectionFeedsTheSameObject)
{
    LogRecorder log;
    ProfileEventFeeder feeder(m_settings);
    // The repeated section is reported as an error, yet its elements fill the same object, so
    // values from both sections are present.
    ASSERT_TRUE(feeder.feed(
        "<P><ClientInitialization>"
        "<CertificateEnrollment><CAURL>first</CAURL></CertificateEnrollment>"
        "<CertificateEnrollment><AutomaticSCEPHost>host</AutomaticSCEPHost></CertificateEnrollment>"
        "</ClientInitialization></P>"));
    const CertificateEnrollment* enrollment = m_settings.getCertificateEnrollment();
    ASSERT_NE(nullptr, enrollment);
    EXPECT_EQ("first", enrollment->GetCAURL());
    EXPECT_EQ("host", enrollment->GetAutomaticSCEPHost());
    EXPECT_TRUE(log.contains("CertificateEnrollment being defined a second time.", 'E'));
}

}  // namespace
