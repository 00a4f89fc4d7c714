// One template-identifier rule of a profile's certificate-match section: a
// template value and how it is compared. Filled by CertificateMatch.
#pragma once

#include <string>

class TemplateIdentifier {
public:
    // Empty value, operator "Equal".
    TemplateIdentifier();

    static const std::string sm_tstrTemplateIdentifier;
    static const std::string sm_tstrTemplateIdentifierDef;
    static const std::string sm_tstrOper;
    static const std::string sm_tstrEqual;
    static const std::string sm_tstrNotEqual;
    static const std::string sm_tstrInclude;
    static const std::string sm_tstrDelimeter;

    std::string m_value;
    std::string m_operator;
};
