/*
 * Tests CertificateMatch, the certificate-match section of a client profile. It is filled either
 * by feeding a whole profile through ProfileEventFeeder into HostInitSettings, or by calling its
 * element, attribute and value hooks directly. The tests check how key usages, extended key
 * usages, distinguished-name rules and template identifiers become formatted filter strings. They
 * also check which unknown entries are logged and then ignored, dropped or kept, and what the text
 * dump shows. LogRecorder collects every log line for the whole test.
 */
#include <gtest/gtest.h>

#include <string>

#include "CertificateMatch.h"
#include "HostInitSettings.h"
#include "config/ProfileEventFeeder.h"
#include "support/LogRecorder.h"

namespace {

// Parses a whole profile through the profile reader's event feeder and
// hands back the settings' certificate-match section.
class CertificateMatchTest : public ::testing::Test {
protected:
    // Wraps the section in the profile's root elements and feeds the whole document. If no match
    // section was created, it returns m_empty, so a failed expectation never dereferences null.
    const CertificateMatch& parse(const std::string& section)
    {
        ProfileEventFeeder feeder(m_settings);
        EXPECT_TRUE(feeder.feed("<ClientProfile><ClientInitialization><CertificateMatch>" + section +
                                "</CertificateMatch></ClientInitialization></ClientProfile>"));
        EXPECT_NE(nullptr, m_settings.m_pCertificateMatch);
        return m_settings.m_pCertificateMatch ? *m_settings.m_pCertificateMatch : m_empty;
    }

    LogRecorder m_log;
    HostInitSettings m_settings;
    CertificateMatch m_empty;
};

// An empty section yields empty filters and false flags. The dump still holds every heading, each
// preceded by a newline.
TEST_F(CertificateMatchTest, EmptySectionGivesEmptyFiltersAndHeadingsOnly)
{
    const CertificateMatch& match = parse("");
    EXPECT_EQ("", match.getFormattedMatchKey());
    EXPECT_EQ("", match.getFormattedExtendedMatchKey());
    EXPECT_EQ("", match.getFormattedDistinguishedName());
    EXPECT_EQ("", match.getFormattedTemplateIdentifierMatching());
    EXPECT_FALSE(match.isMatchOnlyCertsWithEKU());
    EXPECT_FALSE(match.isMatchOnlyCertsWithKU());
    EXPECT_EQ("\nMatch Key:\nExtended Match Key:\nCustom Match Key:\nDistinguished Name Matching:"
              "\nTemplate Identifier Matching:",
              match.dump());
}

TEST_F(CertificateMatchTest, KeyUsagesBecomeDigitsAndOidsInProfileOrder)
{
    // The duplicate Digital_Signature is kept and profile order is preserved, which gives "8,6,8".
    // The custom OID follows the named extended usages. "TRUE" for the KU flag reads as false
    // while "true" reads as true, so the value comparison is case-sensitive.
    const CertificateMatch& match =
        parse("<KeyUsage><MatchKey>Digital_Signature</MatchKey><MatchKey>Key_Encipherment</MatchKey>"
              "<MatchKey>Digital_Signature</MatchKey><MatchKey>Bogus</MatchKey></KeyUsage>"
              "<ExtendedKeyUsage><ExtendedMatchKey>ClientAuth</ExtendedMatchKey>"
              "<ExtendedMatchKey>NoSuchUsage</ExtendedMatchKey>"
              "<CustomExtendedMatchKey>1.2.3.4</CustomExtendedMatchKey></ExtendedKeyUsage>"
              "<MatchOnlyCertsWithEKU>true</MatchOnlyCertsWithEKU><MatchOnlyCertsWithKU>TRUE</MatchOnlyCertsWithKU>");
    EXPECT_EQ("8,6,8", match.getFormattedMatchKey());
    EXPECT_EQ("1.3.6.1.5.5.7.3.2,1.2.3.4", match.getFormattedExtendedMatchKey());
    EXPECT_TRUE(match.isMatchOnlyCertsWithEKU());
    EXPECT_FALSE(match.isMatchOnlyCertsWithKU());
    // An unknown key usage is ignored, and an unknown extended usage is dropped. Each one logs its
    // own message.
    EXPECT_TRUE(m_log.contains("Unrecognized certificate match key <Bogus> found.  Ignoring."));
    EXPECT_TRUE(m_log.contains("Unrecognized certificate extended match key <NoSuchUsage> found.  Dropping."));
    // Each dump entry shows the profile name, a tab, and the value it maps to in parentheses.
    EXPECT_NE(std::string::npos, match.dump().find("\n\tDigital_Signature\t(8)"));
    EXPECT_NE(std::string::npos, match.dump().find("\n\tClientAuth\t(1.3.6.1.5.5.7.3.2)"));
}

TEST_F(CertificateMatchTest, CustomKeyAloneIsWrittenAsIs)
{
    // A custom key with no named extended usage before it gets no leading comma.
    EXPECT_EQ("1.2.3.4", parse("<CustomExtendedMatchKey>1.2.3.4</CustomExtendedMatchKey>").getFormattedExtendedMatchKey());
}

TEST_F(CertificateMatchTest, DistinguishedNameRulesTakeOperatorWildcardAndCase)
{
    struct Case {
        const char* attributes;
        const char* name;
        const char* expected;
    };
    // Between the name and the pattern: NotEqual adds '!', Wildcard adds '*', and plain Equal
    // without wildcard adds '='. Any MatchCase other than exactly "Enabled" adds '^'. So lowercase
    // "enabled" still gives "OU=^abc", while Equal with wildcard gives "CN*abc", with no '='. An
    // unknown name such as XY is kept as it is.
    const Case cases[] = {
        {"", "CN", "CN=abc"},
        {" Wildcard=\"Enabled\" Operator=\"NotEqual\" MatchCase=\"Disabled\"", "CN", "CN!*^abc"},
        {" Operator=\"Equal\" Wildcard=\"Enabled\"", "CN", "CN*abc"},
        {" Operator=\"NotEqual\"", "ISSUER-O", "ISSUER-O!abc"},
        {" MatchCase=\"enabled\"", "OU", "OU=^abc"},
        {"", "XY", "XY=abc"},
    };
    for (const Case& c : cases) {
        HostInitSettings settings;
        ProfileEventFeeder feeder(settings);
        ASSERT_TRUE(feeder.feed(std::string("<ClientProfile><ClientInitialization><CertificateMatch>"
                                            "<DistinguishedName><DistinguishedNameDefinition") +
                                c.attributes + "><Name>" + c.name +
                                "</Name><Pattern>abc</Pattern></DistinguishedNameDefinition></DistinguishedName>"
                                "</CertificateMatch></ClientInitialization></ClientProfile>"));
        ASSERT_NE(nullptr, settings.m_pCertificateMatch);
        EXPECT_EQ(c.expected, settings.m_pCertificateMatch->getFormattedDistinguishedName()) << c.attributes;
    }
    // The fixture log spans the loop, so it holds the warning from the XY case.
    EXPECT_TRUE(m_log.contains("Unrecognized distinguished name <XY> found.  Using anyway.", 'W'));
}

TEST_F(CertificateMatchTest, IncompleteRulesAreSkippedAndRulesJoinWithoutTrailingComma)
{
    // The rule for L has no Pattern and does not appear in the filter. The comma inside "b,c" is
    // not escaped, so "OU=b,c" sits right after "CN=a,".
    const CertificateMatch& match = parse(
        "<DistinguishedName>"
        "<DistinguishedNameDefinition><Name>CN</Name><Pattern>a</Pattern></DistinguishedNameDefinition>"
        "<DistinguishedNameDefinition><Name>L</Name></DistinguishedNameDefinition>"
        "<DistinguishedNameDefinition><Name>OU</Name><Pattern>b,c</Pattern></DistinguishedNameDefinition>"
        "</DistinguishedName>");
    EXPECT_EQ("CN=a,OU=b,c", match.getFormattedDistinguishedName());
    const std::string dump = match.dump();
    EXPECT_NE(std::string::npos,
              dump.find("Wildcard : Disabled\tOperator : EqualMatchCase : Enabled\n\tName : CN\tPattern : a\n"));
    // The rule without a pattern shows only its line break and tab.
    EXPECT_NE(std::string::npos, dump.find("Pattern : a\n\n\t\n\tWildcard"));
}

TEST_F(CertificateMatchTest, TemplateIdentifierOperatorsFollowTheValue)
{
    // The operator character follows the value: no attribute gives '=', NotEqual gives '!' and
    // Include gives '>'. The definition with an empty value is left out entirely.
    const CertificateMatch& match =
        parse("<TemplateIdentifier>"
              "<TemplateIdentifierDefinition>T1</TemplateIdentifierDefinition>"
              "<TemplateIdentifierDefinition Operator=\"NotEqual\">T2</TemplateIdentifierDefinition>"
              "<TemplateIdentifierDefinition Operator=\"Include\">T3</TemplateIdentifierDefinition>"
              "<TemplateIdentifierDefinition Operator=\"NotEqual\"></TemplateIdentifierDefinition>"
              "</TemplateIdentifier>");
    EXPECT_EQ("T1=,T2!,T3>", match.getFormattedTemplateIdentifierMatching());
    EXPECT_NE(std::string::npos, match.dump().find("Template Value : T2\tOperator : NotEqual\n"));
}

TEST_F(CertificateMatchTest, HooksKeepOnlyTheFirstTextAndIgnoreMisplacedAttributes)
{
    // Drives the hooks directly, without the feeder, to check the state kept between calls.
    CertificateMatch match;
    match.setActiveElement("DistinguishedName");
    match.setActiveElement("DistinguishedNameDefinition");
    match.setAttribute("Colour", "red");
    match.setActiveElement("Name");
    match.setActiveElementValue("C");
    // Only the first text of an element is kept, so the name stays "C", not "CN".
    match.setActiveElementValue("N");
    match.setEndElement("Name");
    match.setActiveElement("Pattern");
    match.setActiveElementValue("x");
    // Ending DistinguishedName while the Pattern is still open completes the rule, which gives
    // "C=x".
    match.setEndElement("DistinguishedName");
    match.setActiveElement("MatchKey");
    // An attribute on a MatchKey is logged as unexpected, and the key still maps, CRL_Sign to "2".
    match.setAttribute("Kind", "odd");
    match.setActiveElementValue("CRL_Sign");
    EXPECT_EQ("C=x", match.getFormattedDistinguishedName());
    EXPECT_EQ("2", match.getFormattedMatchKey());
    EXPECT_TRUE(m_log.contains("Unrecognized attribute name (Colour)."));
    EXPECT_TRUE(m_log.contains("Unexpected attribute (name: Kind) (value: odd) received."));
    // An unknown key name maps to an empty string.
    EXPECT_EQ("", match.getMatchKeyValue("Nothing"));
    EXPECT_EQ("1.3.6.1.5.5.8.2.2", match.getExtendedMatchKeyValue("IKEIntermediate"));
}

}  // namespace
