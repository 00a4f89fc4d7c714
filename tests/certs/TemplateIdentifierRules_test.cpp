/*
 * Tests certificate template filters: CVerifyTemplateIdentifier::Verify splits a comma-separated
 * filter into CVerifyTIRuleContext rules and checks each one against a certificate's template name
 * and template information extensions. Local helpers assemble DER by hand, so test certificates
 * carry exactly the chosen extension contents, malformed ones included. The fixture registers both
 * extension NIDs once, before withTemplate builds any certificate that uses them. Further tests
 * call rule parsing, extension decoding and the null-input paths directly, comparing return codes
 * and logged text.
 */
#include <gtest/gtest.h>

#include <openssl/objects.h>

#include "CVerifyTIRuleContext.h"
#include "CVerifyTemplateIdentifier.h"
#include "ReturnCodes.h"
#include "support/LogRecorder.h"
#include "support/TestCertificates.h"

namespace {

typedef std::vector<unsigned char> Bytes;

// Writes tag, a one-byte length, then content; only short-form lengths are produced, so content
// must stay under 128 bytes, which the expectation checks.
Bytes tlv(unsigned char tag, const Bytes& content)
{
    EXPECT_LT(content.size(), 128u);
    Bytes out{tag, static_cast<unsigned char>(content.size())};
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// Each character becomes two bytes with a zero high byte, so only single-byte characters encode
// correctly; 0x1E is the BMPString tag.
Bytes bmpString(const std::string& text)
{
    Bytes units;
    for (unsigned char c : text) {
        units.push_back(0);
        units.push_back(c);
    }
    return tlv(0x1E, units);
}

// A no_name value of 1 makes OBJ_txt2obj accept only dotted numbers; i2d_ASN1_OBJECT returns the
// full tag-length-value, ready to splice into a sequence.
Bytes objectId(const char* dotted)
{
    ASN1_OBJECT* object = OBJ_txt2obj(dotted, 1);
    unsigned char* der = nullptr;
    int length = i2d_ASN1_OBJECT(object, &der);
    Bytes out(der, der + length);
    OPENSSL_free(der);
    ASN1_OBJECT_free(object);
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Template information as a CA writes it: identifier, major and minor version.
Bytes templateInfo(const char* dotted)
{
    // Tag 0x30 wraps the identifier and the two INTEGERs (tag 0x02) into one SEQUENCE.
    return tlv(0x30, concat({objectId(dotted), tlv(0x02, {100}), tlv(0x02, {4})}));
}

// Verify returns this status when a well-formed filter is not met by the certificate.
const uint32_t kUndefined = TUNNELSCOPESTATUS_ERROR_TUNNEL_SCOPE_UNDEFINED;

class TemplateIdentifierRules : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        long result = 0;
        // Only the constructor's side effect matters here: afterwards ms_nameNID and ms_infoNID
        // hold registered NIDs, while the rule and result are thrown away.
        CVerifyTIRuleContext registration(result, "x=");  // registers the extensions
        s_key = MakeEcKey("P-256").release();
    }
    static void TearDownTestSuite() { EVP_PKEY_free(s_key); }

    // A null name or info leaves that extension out, which the "!" rows rely on.
    static CertPtr withTemplate(const char* name, const char* info)
    {
        CertBuilder builder;
        builder.subject("CN", "user");
        if (name != nullptr) {
            builder.rawExtension(CVerifyTIRuleContext::ms_nameNID, bmpString(name));
        }
        if (info != nullptr) {
            builder.rawExtension(CVerifyTIRuleContext::ms_infoNID, templateInfo(info));
        }
        return builder.build(s_key);
    }

    static EVP_PKEY* s_key;
};
EVP_PKEY* TemplateIdentifierRules::s_key = nullptr;

}  // namespace

TEST_F(TemplateIdentifierRules, RegistersBothExtensions)
{
    EXPECT_FALSE(CVerifyTIRuleContext::ms_addOBJ);
    // Each stored NID must equal what OpenSSL's object table gives for the OID, so a lookup by
    // text and a lookup by NID agree.
    EXPECT_EQ(CVerifyTIRuleContext::ms_infoNID, OBJ_txt2nid("1.3.6.1.4.1.311.21.7"));
    EXPECT_EQ(CVerifyTIRuleContext::ms_nameNID, OBJ_txt2nid("1.3.6.1.4.1.311.20.2"));
    EXPECT_GT(CVerifyTIRuleContext::ms_infoNID, 0);
    EXPECT_GT(CVerifyTIRuleContext::ms_nameNID, 0);
}

// The rows show the operators: "=" needs the name or the information to begin with the value,
// case-sensitively ("User=" misses "Smartcard User"); ">" needs it to contain the value; "!" holds
// only if neither extension begins with it, so a missing extension passes. Text after the operator
// is ignored.
TEST_F(TemplateIdentifierRules, VerifiesFiltersAgainstTemplateExtensions)
{
    LogRecorder log;
    CertPtr smartcard = withTemplate("Smartcard User", nullptr);
    CertPtr extended = withTemplate("Smartcard User Extended", nullptr);
    CertPtr user = withTemplate("User", nullptr);
    CertPtr web = withTemplate("Web Server", nullptr);
    CertPtr info = withTemplate(nullptr, "1.3.6.1.4.1.311.21.8.1.2.3");
    CertPtr both = withTemplate("Web Server", "1.3.6.1.4.1.311.21.8.7");
    CertPtr none = withTemplate(nullptr, nullptr);
    struct Case {
        const char* filter;
        X509* certificate;
        uint32_t expected;
    } cases[] = {
        {"Smartcard User=", smartcard.get(), 0},
        {"Smartcard User=", extended.get(), 0},
        {"Smartcard User=", user.get(), kUndefined},
        {"Smartcard=", smartcard.get(), 0},
        {"smartcard=", smartcard.get(), kUndefined},
        {"User=", smartcard.get(), kUndefined},
        {"1.3.6.1.4.1.311.21.8.1.2=", info.get(), 0},
        {"1.3.6.1.4.1.311.21.8.1.3=", info.get(), kUndefined},
        {"Web!", none.get(), 0},
        {"Web!anything", none.get(), 0},
        {"Web!", web.get(), kUndefined},
        {"Web=", none.get(), kUndefined},
        {"Server>", web.get(), 0},
        {"Server>", smartcard.get(), kUndefined},
        {"21.8.1>", info.get(), 0},
        // Both extensions: "!" only when neither begins with the value.
        {"Web!", both.get(), kUndefined},
        {"1.3.6!", both.get(), kUndefined},
        {"Smart!", both.get(), 0},
        {"1.3.6=", both.get(), 0},
        // Rule items are trimmed, following values are not.
        {"  Smartcard=  ", smartcard.get(), 0},
        {"Admin=,Smartcard", smartcard.get(), 0},
        {"Admin=, Smartcard", smartcard.get(), kUndefined},
        {"Admin=,Web", smartcard.get(), kUndefined},
        // Every rule must be met.
        {"Smartcard=,Server>", smartcard.get(), kUndefined},
        {"Web=,Server>", web.get(), 0},
        // A trailing comma ends the filter.
        {"Smartcard=,", smartcard.get(), 0},
        // Malformed filters.
        {"Smartcard=,,Admin", smartcard.get(), TUNNELSCOPESTATUS_ERROR_TUNNEL_SCOPE_DEFINED},
        {",Smartcard=", smartcard.get(), TUNNELSCOPESTATUS_ERROR_TUNNEL_SCOPE_DEFINED},
        {"Admin,Smartcard=", smartcard.get(), TUNNELSCOPESTATUS_ERROR_NULL_POINTER},
        {"=x", smartcard.get(), TUNNELSCOPESTATUS_ERROR_BAD_PARAMETER},
        {"  =x", smartcard.get(), TUNNELSCOPESTATUS_ERROR_BAD_PARAMETER},
        {"", smartcard.get(), TUNNELSCOPESTATUS_ERROR_BAD_PARAMETER},
    };
    // A comma item without an operator adds another value to the rule before it, and any value of
    // a rule may match, which is why "Admin=,Smartcard" passes but " Smartcard" with its kept
    // space does not; a first item with no operator has no rule to join and gives NULL_POINTER.
    for (const Case& c : cases) {
        EXPECT_EQ(CVerifyTemplateIdentifier::Verify(c.filter, c.certificate), c.expected) << c.filter;
    }
    EXPECT_TRUE(log.contains("CVerifyTemplateIdentifier::parseTIFilter"));
    EXPECT_TRUE(log.contains("CVerifyTemplateIdentifier::checkFilters"));
    EXPECT_TRUE(log.contains("Template Information: 1.3.6.1.4.1.311.21.8.1.2.3", 'I'));
}

// The value is the text before the operator, and operators are searched in the order "=", "!",
// ">": "a!b=c" splits at "=" and "a>b!c" at "!". These give conditions 0, 1 and 2, and a failed
// parse leaves 3.
TEST_F(TemplateIdentifierRules, ParsesValueBeforeTheFirstOperator)
{
    struct Case {
        const char* item;
        uint32_t expected;
        uint32_t condition;
        const char* value;
    } cases[] = {
        {"Smartcard User=", 0, 0, "Smartcard User"},
        {"Web!x", 0, 1, "Web"},
        {"Web>", 0, 2, "Web"},
        {"a!b=c", 0, 0, "a!b"},  // "=" is looked for first
        {"a>b!c", 0, 1, "a>b"},
        {"!x", TUNNELSCOPESTATUS_ERROR_BAD_PARAMETER, 3, nullptr},
    };
    for (const Case& c : cases) {
        long result = -1;
        CVerifyTIRuleContext rule(result, c.item);
        EXPECT_EQ(static_cast<uint32_t>(result), c.expected) << c.item;
        EXPECT_EQ(rule.condition(), c.condition) << c.item;
        if (c.value != nullptr) {
            EXPECT_EQ(rule.values(), std::list<std::string>{c.value}) << c.item;
        }
    }
    // An empty item is a bad parameter, an item with no operator gives
    // TUNNEL_SCOPE_ALREADY_OPERATIONAL, and parseRule rejects empty text with NULL_POINTER.
    long result = 0;
    CVerifyTIRuleContext empty(result, "");
    EXPECT_EQ(static_cast<uint32_t>(result), TUNNELSCOPESTATUS_ERROR_BAD_PARAMETER);
    CVerifyTIRuleContext noOperator(result, "plain");
    EXPECT_EQ(static_cast<uint32_t>(result), TUNNELSCOPESTATUS_ERROR_TUNNEL_SCOPE_ALREADY_OPERATIONAL);
    EXPECT_EQ(noOperator.parseRule(""), TUNNELSCOPESTATUS_ERROR_NULL_POINTER);
}

// Every case is wrapped in an information-NID extension, yet BMPString content still decodes as a
// name, so the content's own tag chooses the decoding. Names come back with a trailing NUL and
// lose an odd last byte, information yields the dotted text of its last OID, and anything
// unreadable yields an empty string.
TEST_F(TemplateIdentifierRules, ReadsExtensionContentDefensively)
{
    LogRecorder log;
    const Bytes oid = objectId("1.3.6.1.4.1.311.21.8.5");
    struct Case {
        const char* label;
        Bytes der;
        std::u16string expected;
        const char* logged;
    } cases[] = {
        {"name", bmpString("AB"), std::u16string(u"AB") + u'\0', nullptr},
        {"empty name", bmpString(""), std::u16string(1, u'\0'), nullptr},
        {"odd name", {0x1E, 0x03, 0x00, 0x41, 0x00}, std::u16string(u"A") + u'\0', nullptr},
        {"info", templateInfo("1.3.6.1.4.1.311.21.8.5"), u"1.3.6.1.4.1.311.21.8.5", nullptr},
        {"last identifier", tlv(0x30, concat({objectId("1.2.3"), tlv(0x02, {1}), objectId("1.2.4")})), u"1.2.4",
         nullptr},
        {"no identifier", tlv(0x30, tlv(0x02, {1})), u"", nullptr},
        {"other type", tlv(0x04, {1, 2}), u"", nullptr},
        {"empty data", {}, u"", nullptr},
        {"outer too long", {0x30, 0x40, 0x02, 0x01, 0x01}, u"", "Ret="},
        {"name too long", {0x1E, 0x40, 0x00, 0x41}, u"", nullptr},
        {"element too long", concat({{0x30, static_cast<unsigned char>(oid.size() + 2)}, oid, {0x02, 0x05}}), u"",
         "Error:"},
        {"bad identifier", {0x30, 0x03, 0x06, 0x01, 0x80}, u"", "Tag=6"},
        {"indefinite element", {0x30, 0x04, 0x30, 0x80, 0x00, 0x00}, u"", "Error:"},
    };
    for (const Case& c : cases) {
        // The log is cleared for each case, so a logged expectation can match only this case's
        // output.
        log.clear();
        ASN1_OCTET_STRING* data = ASN1_OCTET_STRING_new();
        ASN1_OCTET_STRING_set(data, c.der.data(), static_cast<int>(c.der.size()));
        X509_EXTENSION* extension = X509_EXTENSION_create_by_NID(nullptr, CVerifyTIRuleContext::ms_infoNID, 0, data);
        ASN1_OCTET_STRING_free(data);
        ASSERT_NE(extension, nullptr) << c.label;
        // Length overruns, such as a 64-byte claim over 3 present bytes, an OID whose content
        // starts with 0x80 and an indefinite length, all give an empty result.
        EXPECT_TRUE(CVerifyTIRuleContext::getDataFromExtension(extension) == c.expected) << c.label;
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.contains(c.logged)) << c.label;
        }
        X509_EXTENSION_free(extension);
    }
    EXPECT_TRUE(CVerifyTIRuleContext::getDataFromExtension(nullptr).empty());
    EXPECT_TRUE(log.contains("Extension cannot be a nullptr.", 'I'));
}

// A null filter or certificate, an empty rule list and a null rule entry each return an error
// code, while an empty filter parses to zero rules and succeeds.
TEST_F(TemplateIdentifierRules, RejectsMissingInput)
{
    CertPtr none = withTemplate(nullptr, nullptr);
    std::list<CVerifyTIRuleContext*> rules;
    EXPECT_EQ(CVerifyTemplateIdentifier::Verify(nullptr, none.get()), TUNNELSCOPESTATUS_ERROR_BAD_PARAMETER);
    EXPECT_EQ(CVerifyTemplateIdentifier::Verify("a=", nullptr), TUNNELSCOPESTATUS_ERROR_BAD_PARAMETER);
    EXPECT_EQ(CVerifyTemplateIdentifier::parseTIFilter(nullptr, rules), TUNNELSCOPESTATUS_ERROR_BAD_PARAMETER);
    EXPECT_EQ(CVerifyTemplateIdentifier::parseTIFilter("", rules), 0u);
    EXPECT_TRUE(rules.empty());
    EXPECT_EQ(CVerifyTemplateIdentifier::checkFilters(rules, none.get()), TUNNELSCOPESTATUS_ERROR_BAD_PARAMETER);
    rules.push_back(nullptr);
    // A null entry gives NULL_POINTER, which differs from the BAD_PARAMETER of the empty list.
    EXPECT_EQ(CVerifyTemplateIdentifier::checkFilters(rules, none.get()), TUNNELSCOPESTATUS_ERROR_NULL_POINTER);
    rules.clear();

    long result = 0;
    CVerifyTIRuleContext rule(result, "a=");
    EXPECT_EQ(rule.CheckRule(nullptr), TUNNELSCOPESTATUS_ERROR_BAD_PARAMETER);
    EXPECT_EQ(rule.AddRuleValue(""), TUNNELSCOPESTATUS_ERROR_BAD_PARAMETER);
    // A certificate with neither extension fails testRule and has no extension to return for the
    // name NID.
    EXPECT_FALSE(rule.testRule(none.get(), ""));
    EXPECT_EQ(CVerifyTIRuleContext::getExtensionFromOID(none.get(), CVerifyTIRuleContext::ms_nameNID), nullptr);
}
