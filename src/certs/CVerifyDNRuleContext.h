// One rule of a distinguished-name filter: an attribute of the subject or
// issuer name, an operator and the texts it may be compared with. Built and
// owned by CVerifyDistName for one check; one thread at a time.
#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <list>
#include <string>

class CVerifyDNRuleContext {
public:
    struct NameToNID {
        const char* name;
        int nid;
        bool issuer;  // read the issuer name instead of the subject name
    };
    static const size_t NAME_COUNT = 32;
    static const NameToNID sm_NameToNIDTable[NAME_COUNT];
    // "!*", "!", "=", "*"; their index is the rule's condition.
    static const size_t CONDITION_COUNT = 4;
    static const char* const sm_sFilterConditions[CONDITION_COUNT];
    static const uint32_t CONDITION_UNKNOWN = 4;

    // Parses one rule item (NAME OPERATOR VALUE). result: 0, the failure of
    // parseRule, or CERTIFICATE_ERROR_BAD_PARAMETER for an empty item.
    CVerifyDNRuleContext(long& result, const std::string& item);

    // Whether one of the operator texts occurs in the item.
    static bool HasConditional(const std::string& item);
    // Sets attribute, condition and first value. CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED
    // for no operator or an unknown name, BAD_PARAMETER for an empty value.
    unsigned long parseRule(const std::string& item);
    // Appends another possible value; an empty one: CERTIFICATE_ERROR_BAD_PARAMETER.
    unsigned long AddRuleValue(const std::string& value);
    // Whether the certificate meets the rule for this value ("^" first: ignore case).
    bool testRule(const X509* certificate, const std::string& value);
    // 0 when one of the values is met; CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED
    // when none is; BAD_PARAMETER for a null certificate.
    unsigned long CheckRule(const X509* certificate);

    int32_t attribute() const { return m_attribute; }
    uint32_t condition() const { return m_condition; }
    const std::list<std::string>& values() const { return m_values; }

private:
    int32_t m_attribute;
    std::list<std::string> m_values;
    uint32_t m_condition;
};
