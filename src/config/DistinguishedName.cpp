/*
 * Holds one distinguished-name rule. The constructor sets comparison defaults and builds the list
 * of accepted attribute names, isDNValid checks a name against that list and logs a miss, and
 * isValid tells whether the rule has enough data to be used.
 */
#include "DistinguishedName.h"

#include <algorithm>

#include "CAppLog.h"

const std::string DistinguishedName::DistinguishedNm = "DistinguishedName";
const std::string DistinguishedName::DistinguishedNmDef = "DistinguishedNameDefinition";
const std::string DistinguishedName::Wildcard = "Wildcard";
const std::string DistinguishedName::MatchCase = "MatchCase";
const std::string DistinguishedName::Oper = "Operator";
const std::string DistinguishedName::DefinitionName = "Name";
const std::string DistinguishedName::DefinitionPattern = "Pattern";
const std::string DistinguishedName::Enabled = "Enabled";
const std::string DistinguishedName::Disabled = "Disabled";
const std::string DistinguishedName::Equal = "Equal";
const std::string DistinguishedName::NotEqual = "NotEqual";

DistinguishedName::DistinguishedName()
    : m_operator(Equal), m_wildcard(Disabled), m_matchCase(Enabled)
{
    // There are sixteen attribute codes. The list receives them plain first, then each with the
    // "ISSUER-" prefix, 32 entries in all.
    static const char* const names[] = {"CN", "DC", "SN", "GN", "N",  "I", "GENQ", "DNQ",
                                        "C",  "L",  "SP", "ST", "O",  "OU", "T",   "EA"};
    for (const char* name : names) {
        m_validNames.push_back(name);
    }
    for (const char* name : names) {
        m_validNames.push_back(std::string("ISSUER-") + name);
    }
}

DistinguishedName::~DistinguishedName() = default;

bool DistinguishedName::isDNValid(const std::string& name) const
{
    // The lookup is a linear, case-sensitive exact match, so "cn" or "ISSUER-cn" is not accepted.
    if (std::find(m_validNames.begin(), m_validNames.end(), name) != m_validNames.end()) {
        return true;
    }
    VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Unrecognized distinguished name <%s> found.  Using anyway.",
                  name.c_str());
    return false;
}

bool DistinguishedName::isValid() const
{
    return !m_name.empty() && !m_pattern.empty();
}
