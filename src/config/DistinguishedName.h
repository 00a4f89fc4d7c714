// One distinguished-name rule of a profile's certificate-match section:
// attribute name, pattern and how they are compared. Filled by
// CertificateMatch while the profile is read, then only read.
#pragma once

#include <list>
#include <string>

class DistinguishedName {
public:
    // Operator "Equal", wildcard "Disabled", match case "Enabled", no name or pattern.
    DistinguishedName();
    virtual ~DistinguishedName();

    // True when name is one of the recognised attribute names (with or
    // without the "ISSUER-" prefix); otherwise logs a warning and answers false.
    bool isDNValid(const std::string& name) const;
    // Both name and pattern are set.
    bool isValid() const;

    static const std::string DistinguishedNm;
    static const std::string DistinguishedNmDef;
    static const std::string Wildcard;
    static const std::string MatchCase;
    static const std::string Oper;
    static const std::string DefinitionName;
    static const std::string DefinitionPattern;
    static const std::string Enabled;
    static const std::string Disabled;
    static const std::string Equal;
    static const std::string NotEqual;

    std::string m_operator;
    std::string m_wildcard;
    std::string m_matchCase;
    std::string m_name;
    std::string m_pattern;
    std::list<std::string> m_validNames;
};
