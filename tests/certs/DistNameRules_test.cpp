/*
 * Checks distinguished-name filtering. CVerifyDistName splits a comma-separated filter into
 * CVerifyDNRuleContext rules, each made of an attribute, an operator and one or more values.
 * Verify passes only when every rule is met by the certificate's subject, or by its issuer for
 * ISSUER- names. The suite builds one CA-signed leaf with two OU entries in SetUpTestSuite and
 * frees it in TearDownTestSuite; other tests build single-attribute certificates as they need
 * them.
 */
#include <gtest/gtest.h>

#include "CVerifyDNRuleContext.h"
#include "CVerifyDistName.h"
#include "ReturnCodes.h"
#include "support/LogRecorder.h"
#include "support/TestCertificates.h"

namespace {

class DistNameRules : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // release() moves ownership into raw statics so the objects outlive each test;
        // TearDownTestSuite frees all four.
        s_caKey = MakeEcKey("P-256").release();
        s_ca = CertBuilder().subject("CN", "Root CA").subject("O", "Example Ltd").build(s_caKey).release();
        s_key = MakeEcKey("P-256").release();
        s_leaf = CertBuilder()
                     .subject("CN", "vpn-user")
                     .subject("O", "Example")
                     .subject("OU", "Sales")
                     .subject("OU", "Engineering")
                     .issuer(s_ca, s_caKey)
                     .build(s_key)
                     .release();
    }
    static void TearDownTestSuite()
    {
        X509_free(s_leaf);
        X509_free(s_ca);
        EVP_PKEY_free(s_key);
        EVP_PKEY_free(s_caKey);
    }
    // A fresh certificate with one subject attribute, built over the leaf key and owned by the
    // returned CertPtr.
    static CertPtr withSubject(const char* field, const char* value)
    {
        return CertBuilder().subject(field, value).build(s_key);
    }

    static EVP_PKEY* s_caKey;
    static EVP_PKEY* s_key;
    static X509* s_ca;
    static X509* s_leaf;
};
EVP_PKEY* DistNameRules::s_caKey = nullptr;
EVP_PKEY* DistNameRules::s_key = nullptr;
X509* DistNameRules::s_ca = nullptr;
X509* DistNameRules::s_leaf = nullptr;

// The generic failure reported by most unmet or malformed filters.
const uint32_t kFailed = CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED;

}  // namespace

// Leaf subject CN=vpn-user, O=Example, OU=Sales, OU=Engineering; issuer CN=Root CA, O=Example Ltd.
TEST_F(DistNameRules, VerifiesFiltersAgainstSubjectAndIssuer)
{
    LogRecorder log;
    // Reading the rows: attribute names ignore case, and values compare case-sensitively unless
    // they start with ^. = needs the whole value, * a substring, ! no equal entry and !* no
    // containing entry. An empty value, as in CN=, is a bad parameter, and a filter of values only
    // yields CERTIFICATE_ERROR_NULL_POINTER.
    struct Case {
        const char* filter;
        uint32_t expected;
    } cases[] = {
        {"CN=vpn-user", 0},
        {"CN=VPN-User", kFailed},
        {"CN=^VPN-User", 0},
        {"cn=vpn-user", 0},
        {"CN=vpn", kFailed},
        {"CN*user", 0},
        {"CN*^USER", 0},
        {"CN*admin", kFailed},
        {"CN!*vpn", kFailed},
        {"CN!*test", 0},
        {"CN!vpn-user", kFailed},
        {"CN!other", 0},
        // Several entries: "!" fails when any equals, "=" needs one.
        {"OU!Sales", kFailed},
        {"OU=Sales", 0},
        {"OU=Engineering", 0},
        {"OU=Marketing", kFailed},
        {"OU!*eer", kFailed},
        // Absent attribute: fails "=" and "*", meets "!" and "!*".
        {"EA=a@example.com", kFailed},
        {"EA*a", kFailed},
        {"EA!a@example.com", 0},
        {"EA!*a", 0},
        // Issuer rows read the issuer name.
        {"ISSUER-O=Example Ltd", 0},
        {"issuer-o=Example Ltd", 0},
        {"ISSUER-CN=vpn-user", kFailed},
        {"O=Example Ltd", kFailed},
        // Further values: one of them must be met.
        {"OU=Marketing,Sales", 0},
        {"OU=Marketing,Finance", kFailed},
        {"O=Example, Inc", 0},
        // Every rule must be met.
        {"CN=vpn-user,O=Example", 0},
        {"CN=vpn-user,O=Other", kFailed},
        {"CN=vpn-user,OU=Marketing,Engineering,ISSUER-CN*Root", 0},
        // "*" inside a value is literal.
        {"CN=vpn*", kFailed},
        // Values before the first rule are dropped.
        {"stray,CN=vpn-user", 0},
        // Malformed filters.
        {"CN=vpn-user, O=Example", kFailed},
        {"CN=vpn-user,", kFailed},
        {"CN=vpn-user,,O=Example", kFailed},
        {",CN=vpn-user", kFailed},
        {"", kFailed},
        {"XX=1", kFailed},
        {" CN=vpn-user", kFailed},
        {"CN=Hello!", kFailed},
        {"CN=", CERTIFICATE_ERROR_BAD_PARAMETER},
        {"just values,here", CERTIFICATE_ERROR_NULL_POINTER},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CVerifyDistName::Verify(c.filter, s_leaf), c.expected) << c.filter;
    }
    // A malformed filter is not reported by Verify itself; other failures are.
    EXPECT_TRUE(log.contains("CVerifyDistName::parseDNFilter"));
    // Clearing the log isolates the next two malformed filters: their parse message appears, but
    // nothing tagged parseDNFilter does.
    log.clear();
    EXPECT_EQ(CVerifyDistName::Verify("XX=1", s_leaf), kFailed);
    EXPECT_EQ(CVerifyDistName::Verify("CN=a,,", s_leaf), kFailed);
    EXPECT_FALSE(log.contains("CVerifyDistName::parseDNFilter"));
    EXPECT_TRUE(log.contains("Failed to parse: XX"));
}

TEST_F(DistNameRules, CommaSeparatedValuesKeepTheirSpaces)
{
    std::list<CVerifyDNRuleContext*> rules;
    // The space after the comma stays on the second value, so this rule is met only by an O entry
    // equal to Example or to the literal space-prefixed Inc.
    ASSERT_EQ(CVerifyDistName::parseDNFilter("O=Example, Inc,OU*Sales", rules), 0u);
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules.front()->values(), (std::list<std::string>{"Example", " Inc"}));
    // = parses as condition 2 and * as 3, matching the numbering in the operator test.
    EXPECT_EQ(rules.front()->condition(), 2u);
    EXPECT_EQ(rules.back()->condition(), 3u);
    // clearFilters frees each rule and empties the list.
    CVerifyDistName::clearFilters(rules);
    EXPECT_TRUE(rules.empty());

    CertPtr exact = withSubject("O", "Example");
    CertPtr withInc = withSubject("O", "Example, Inc");
    EXPECT_EQ(CVerifyDistName::Verify("O=Example, Inc", exact.get()), 0u);
    // The comma splits the value, so an O holding the whole text Example, Inc matches neither
    // part.
    EXPECT_EQ(CVerifyDistName::Verify("O=Example, Inc", withInc.get()), kFailed);
}

TEST_F(DistNameRules, OperatorIsTheFirstOfTheListThatOccurs)
{
    // The condition numbers are: !* as 0, ! as 1, = as 2, * as 3, and an unknown attribute name as
    // 4 with attribute -1. The operators are searched for in that order, so the first of them
    // present in the item wins even when another appears earlier in the text.
    struct Case {
        const char* item;
        uint32_t expected;
        int32_t attribute;
        uint32_t condition;
    } cases[] = {
        {"CN!*x", 0, 0, 0},
        {"CN!x", 0, 0, 1},
        {"CN=x", 0, 0, 2},
        {"CN*x", 0, 0, 3},
        {"ISSUER-DC=x", 0, 31, 2},
        {"st=x", 0, 10, 2},
        {"CN=a!*b", kFailed, -1, 4},  // "!*" wins: name "CN=a"
        {"CN*a=b", kFailed, -1, 4},   // "=" before "*": name "CN*a"
        {"CN!", CERTIFICATE_ERROR_BAD_PARAMETER, 0, 1},
    };
    for (const Case& c : cases) {
        // Seeded with -1 so each row shows that the constructor writes result.
        long result = -1;
        CVerifyDNRuleContext rule(result, c.item);
        EXPECT_EQ(static_cast<uint32_t>(result), c.expected) << c.item;
        EXPECT_EQ(rule.attribute(), c.attribute) << c.item;
        EXPECT_EQ(rule.condition(), c.condition) << c.item;
    }
    long result = 0;
    // An empty item has no attribute and is refused.
    CVerifyDNRuleContext empty(result, "");
    EXPECT_EQ(static_cast<uint32_t>(result), CERTIFICATE_ERROR_BAD_PARAMETER);
    // HasConditional looks only for an operator in the text: a!b contains one and plain value does
    // not.
    EXPECT_TRUE(CVerifyDNRuleContext::HasConditional("a!b"));
    EXPECT_FALSE(CVerifyDNRuleContext::HasConditional("plain value"));
}

TEST_F(DistNameRules, CaretAloneIsAnEmptyCaseFreeText)
{
    long result = 0;
    // A lone ^ makes the value empty and case-free. Every CN contains it, so contains passes and
    // not-contains fails, while equals needs a CN that is itself empty.
    CVerifyDNRuleContext contains(result, "CN*^");
    CVerifyDNRuleContext notContains(result, "CN!*^");
    CVerifyDNRuleContext equals(result, "CN=^");
    EXPECT_EQ(contains.CheckRule(s_leaf), 0u);
    EXPECT_EQ(notContains.CheckRule(s_leaf), kFailed);
    EXPECT_EQ(equals.CheckRule(s_leaf), kFailed);

    // OpenSSL's text interface refuses an empty commonName; a raw UTF8String does not.
    CertPtr emptyCn = withSubject("O", "Example");
    static const unsigned char kEmpty[] = "";
    // Length 0 with location -1 appends an empty UTF8String commonName after the O entry.
    ASSERT_EQ(X509_NAME_add_entry_by_NID(X509_get_subject_name(emptyCn.get()), NID_commonName, V_ASN1_UTF8STRING,
                                         kEmpty, 0, -1, 0),
              1);
    EXPECT_EQ(equals.CheckRule(emptyCn.get()), 0u);
}

TEST_F(DistNameRules, RejectsMissingInput)
{
    std::list<CVerifyDNRuleContext*> rules;
    EXPECT_EQ(CVerifyDistName::Verify(nullptr, s_leaf), CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(CVerifyDistName::Verify("CN=a", nullptr), CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(CVerifyDistName::parseDNFilter(nullptr, rules), CERTIFICATE_ERROR_BAD_PARAMETER);
    // An empty rule list is a bad parameter, while a list holding a null rule is a null-pointer
    // failure.
    EXPECT_EQ(CVerifyDistName::checkFilters(rules, s_leaf), CERTIFICATE_ERROR_BAD_PARAMETER);
    rules.push_back(nullptr);
    EXPECT_EQ(CVerifyDistName::checkFilters(rules, s_leaf), CERTIFICATE_ERROR_NULL_POINTER);
    rules.clear();

    long result = 0;
    CVerifyDNRuleContext rule(result, "CN=vpn-user");
    EXPECT_EQ(rule.CheckRule(nullptr), CERTIFICATE_ERROR_BAD_PARAMETER);
    // An empty value cannot be added to a rule, and testRule treats an empty value as unmet.
    EXPECT_EQ(rule.AddRuleValue(""), CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_FALSE(rule.testRule(s_leaf, ""));

    // Rules parsed before a failure stay for the caller to release.
    EXPECT_EQ(CVerifyDistName::parseDNFilter("CN=a,XX=b", rules), kFailed);
    // Only the CN rule parsed before XX failed remains, and clearFilters releases it.
    EXPECT_EQ(rules.size(), 1u);
    CVerifyDistName::clearFilters(rules);
}
