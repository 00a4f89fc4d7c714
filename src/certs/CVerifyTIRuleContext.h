// One rule of a template-identifier filter: a text and an operator tested
// against the certificate's template name (1.3.6.1.4.1.311.20.2) and
// template information (1.3.6.1.4.1.311.21.7) extensions. Built and owned
// by CVerifyTemplateIdentifier for one check; one thread at a time. The
// first object of the process registers the two extensions with OpenSSL.
#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <list>
#include <string>
#include <vector>

class CVerifyTIRuleContext {
public:
    // "=", "!", ">"; their index is the rule's condition.
    static const std::vector<std::string> sm_sFilterConditions;
    static const uint32_t CONDITION_UNKNOWN = 3;
    // NIDs of the two extensions (below 1 when registration failed) and
    // whether registration is still to be tried; written once, under a lock.
    static short ms_infoNID;
    static short ms_nameNID;
    static bool ms_addOBJ;

    // Registers the extensions on first use, then parses the rule item
    // (VALUE OPERATOR, already trimmed). result: 0, the failure of parseRule,
    // or TUNNELSCOPESTATUS_ERROR_BAD_PARAMETER for an empty item.
    CVerifyTIRuleContext(long& result, const std::string& item);

    // Whether one of the operator texts occurs in the item.
    static bool HasConditional(const std::string& item);
    // Sets condition and first value (the text before the operator; what
    // follows it is ignored). TUNNEL_SCOPE_ALREADY_OPERATIONAL without an
    // operator, BAD_PARAMETER for an empty value, NULL_POINTER for an empty item.
    unsigned long parseRule(const std::string& item);
    // Appends another possible value; empty: TUNNELSCOPESTATUS_ERROR_BAD_PARAMETER.
    unsigned long AddRuleValue(const std::string& value);
    // Whether the certificate meets the rule for this value.
    bool testRule(const X509* certificate, const std::string& value);
    // 0 when one value is met; TUNNEL_SCOPE_UNDEFINED when none is;
    // BAD_PARAMETER for a null certificate.
    unsigned long CheckRule(const X509* certificate);

    // The certificate's first extension with that NID (owned by the
    // certificate), or null.
    static X509_EXTENSION* getExtensionFromOID(const X509* certificate, short& nid);
    // Template name: the BMPString's 16-bit units and one 0 unit. Template
    // information: the last object identifier of the SEQUENCE as text, one
    // unit per character. Empty for anything missing or unreadable.
    static std::u16string getDataFromExtension(X509_EXTENSION* extension);

    uint32_t condition() const { return m_condition; }
    const std::list<std::string>& values() const { return m_values; }

private:
    static void registerObjects();

    std::list<std::string> m_values;
    uint32_t m_condition;
};
