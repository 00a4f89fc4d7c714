/*
 * Parses one distinguished-name rule such as "CN=server" into a table row, an operator and a list
 * of values, then tests certificates against it. Parsing tries the operator texts in table order,
 * matches the attribute name regardless of ASCII case, and keeps the rest as the first value;
 * AddRuleValue appends further values. CheckRule passes when any value passes testRule, which
 * walks every entry of the chosen attribute in the subject or issuer name.
 */
#include "CVerifyDNRuleContext.h"

#include <openssl/obj_mac.h>

#include "CAppLog.h"
#include "COpenSSLCertUtils.h"
#include "ReturnCodes.h"
#include "TTokenParser.h"

namespace {
// The values are indexes into sm_sFilterConditions: 0 is "!*", 1 is "!", 2 is "=", 3 is "*".
// Reordering either list would change what each operator means.
enum Condition : uint32_t { NOT_CONTAINS = 0, NOT_EQUALS = 1, EQUALS = 2, CONTAINS = 3 };

// Byte-wise ASCII lower case; other bytes (UTF-8 sequences, zero bytes) stay.
std::string asciiLower(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}
}  // namespace

// parseRule takes the first row whose name matches, and SP and ST both lead to
// stateOrProvinceName. The issuer flag chooses which certificate name testRule reads.
const CVerifyDNRuleContext::NameToNID CVerifyDNRuleContext::sm_NameToNIDTable[NAME_COUNT] = {
    {"CN", NID_commonName, false},
    {"SN", NID_surname, false},
    {"GN", NID_givenName, false},
    {"N", NID_pkcs9_unstructuredName, false},
    {"I", NID_initials, false},
    {"GENQ", NID_generationQualifier, false},
    {"DNQ", NID_dnQualifier, false},
    {"C", NID_countryName, false},
    {"L", NID_localityName, false},
    {"SP", NID_stateOrProvinceName, false},
    {"ST", NID_stateOrProvinceName, false},
    {"O", NID_organizationName, false},
    {"OU", NID_organizationalUnitName, false},
    {"T", NID_title, false},
    {"EA", NID_pkcs9_emailAddress, false},
    {"DC", NID_domainComponent, false},
    {"ISSUER-CN", NID_commonName, true},
    {"ISSUER-SN", NID_surname, true},
    {"ISSUER-GN", NID_givenName, true},
    {"ISSUER-N", NID_pkcs9_unstructuredName, true},
    {"ISSUER-I", NID_initials, true},
    {"ISSUER-GENQ", NID_generationQualifier, true},
    {"ISSUER-DNQ", NID_dnQualifier, true},
    {"ISSUER-C", NID_countryName, true},
    {"ISSUER-L", NID_localityName, true},
    {"ISSUER-SP", NID_stateOrProvinceName, true},
    {"ISSUER-ST", NID_stateOrProvinceName, true},
    {"ISSUER-O", NID_organizationName, true},
    {"ISSUER-OU", NID_organizationalUnitName, true},
    {"ISSUER-T", NID_title, true},
    {"ISSUER-EA", NID_pkcs9_emailAddress, true},
    {"ISSUER-DC", NID_domainComponent, true},
};

// parseRule tries these in this order and keeps the first one that NextTokenStr accepts, so "!*"
// is tried before "!".
const char* const CVerifyDNRuleContext::sm_sFilterConditions[CONDITION_COUNT] = {"!*", "!", "=", "*"};

// Starts from attribute -1 and CONDITION_UNKNOWN, which testRule rejects, so a rule whose parse
// failed never matches; result is written on every path.
CVerifyDNRuleContext::CVerifyDNRuleContext(long& result, const std::string& item)
    : m_attribute(-1), m_condition(CONDITION_UNKNOWN)
{
    if (item.empty()) {
        result = static_cast<long>(CERTIFICATE_ERROR_BAD_PARAMETER);
        return;
    }
    unsigned long rc = parseRule(item);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CVerifyDNRuleContext::parseRule", rc);
    }
    result = static_cast<long>(rc);
}

bool CVerifyDNRuleContext::HasConditional(const std::string& item)
{
    // This is a plain substring search, so an item like "a*b" or "x=y" counts as a rule even when
    // it was meant as a value.
    for (const char* condition : sm_sFilterConditions) {
        if (item.find(condition) != std::string::npos) {
            return true;
        }
    }
    return false;
}

unsigned long CVerifyDNRuleContext::parseRule(const std::string& item)
{
    if (item.empty()) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    TTokenParser<char> parser(item);
    std::string name;
    uint32_t condition = CONDITION_UNKNOWN;
    // name is filled by NextTokenStr and must then match a row of the table.
    for (uint32_t i = 0; i < CONDITION_COUNT; ++i) {
        if (parser.NextTokenStr(name, sm_sFilterConditions[i])) {
            condition = i;
            break;
        }
    }
    if (condition == CONDITION_UNKNOWN) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "CTokenParser::NextToken", CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED,
                       "Failed to parse: %s", item.c_str());
        return CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED;
    }

    // Both sides are lower-cased, so "cn", "Cn" and "CN" all select row 0.
    int32_t row = -1;
    for (size_t i = 0; i < NAME_COUNT; ++i) {
        if (asciiLower(sm_NameToNIDTable[i].name) == asciiLower(name)) {
            row = static_cast<int32_t>(i);
            break;
        }
    }
    if (row < 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "CTokenParser::NextToken", CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED,
                       "Failed to parse: %s", name.c_str());
        return CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED;
    }
    m_attribute = row;

    std::string value;
    parser.RestOfStr(value);
    // The attribute and condition are kept even when the value turns out empty, but the caller
    // then gets BAD_PARAMETER.
    m_condition = condition;
    if (value.empty()) {
        VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "CVerifyDNRuleContext::AddRuleValue", CERTIFICATE_ERROR_BAD_PARAMETER);
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // This becomes the first alternative; more can only come from AddRuleValue.
    m_values.push_back(value);
    return 0;
}

unsigned long CVerifyDNRuleContext::AddRuleValue(const std::string& value)
{
    if (value.empty()) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    m_values.push_back(value);
    return 0;
}

bool CVerifyDNRuleContext::testRule(const X509* certificate, const std::string& value)
{
    if (certificate == nullptr || value.empty()) {
        return false;
    }
    // Rejects a rule left with CONDITION_UNKNOWN or attribute -1 by a failed parse, and keeps the
    // table index in range.
    if (m_condition >= CONDITION_COUNT || m_attribute < 0 || static_cast<size_t>(m_attribute) >= NAME_COUNT) {
        return false;
    }
    const NameToNID& row = sm_NameToNIDTable[m_attribute];
    const X509_NAME* name = row.issuer ? X509_get_issuer_name(certificate) : X509_get_subject_name(certificate);
    if (name == nullptr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "X509_get_some_name", CERTIFICATE_ERROR_NULL_POINTER);
        return false;
    }

    // A leading "^" is stripped and both sides are lower-cased, so "^abc" with EQUALS accepts
    // "ABC". Without it the comparison is byte for byte.
    const bool ignoreCase = value[0] == '^';
    const std::string text = ignoreCase ? asciiLower(value.substr(1)) : value;
    std::string entry;
    // position starts at -1 and is passed by reference to GetDistNameStringByNID; the loop runs as
    // long as that call returns 0.
    int position = -1;
    while (COpenSSLCertUtils::GetDistNameStringByNID(name, row.nid, entry, position) == 0) {
        if (ignoreCase) {
            entry = asciiLower(entry);
        }
        // Positive conditions succeed on the first entry that matches. Negative conditions fail on
        // the first entry that matches.
        switch (m_condition) {
        case EQUALS:
            if (entry == text) {
                return true;
            }
            break;
        case CONTAINS:
            if (entry.find(text) != std::string::npos) {
                return true;
            }
            break;
        case NOT_EQUALS:
            if (entry == text) {
                return false;
            }
            break;
        case NOT_CONTAINS:
            if (entry.find(text) != std::string::npos) {
                return false;
            }
            break;
        default:
            break;
        }
    }
    // All entries have been read without a decision here. A negative condition therefore holds and
    // a positive one fails: with no CN at all, "CN!x" is true and "CN=x" is false.
    return m_condition == NOT_EQUALS || m_condition == NOT_CONTAINS;
}

unsigned long CVerifyDNRuleContext::CheckRule(const X509* certificate)
{
    if (certificate == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // The values of one rule are alternatives, so the rule passes as soon as one of them passes.
    for (const std::string& value : m_values) {
        if (testRule(certificate, value)) {
            return 0;
        }
    }
    return CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED;
}
