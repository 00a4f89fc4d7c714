/*
 * Turns the CertificateMatch section of a client profile into match criteria and renders them as
 * filter strings. The four parser hooks are called in document order. setActiveElement remembers
 * the element and allocates a DistinguishedName or TemplateIdentifier rule on definition start
 * tags; setAttribute and setActiveElementValue fill the current rule or the key lists;
 * setEndElement closes sections. The object owns the rules through raw pointers and frees them in
 * its destructor. The getFormatted methods translate stored names through the key-usage and
 * extended-key-usage tables and join the results with commas.
 */
#include "CertificateMatch.h"

#include "CAppLog.h"
#include "DistinguishedName.h"
#include "ReturnCodes.h"
#include "TemplateIdentifier.h"

const std::string CertificateMatch::MatchKey = "MatchKey";
const std::string CertificateMatch::ExtendedMatchKey = "ExtendedMatchKey";
const std::string CertificateMatch::CustomExtendedMatchKey = "CustomExtendedMatchKey";
const std::string CertificateMatch::MatchOnlyCertsWithEKU = "MatchOnlyCertsWithEKU";
const std::string CertificateMatch::MatchOnlyCertsWithKU = "MatchOnlyCertsWithKU";

namespace {

// Joins with a comma but skips empty parts, so no leading or trailing comma appears: joined("",
// "8") is "8", and joined("8", "6") is "8,6".
std::string joined(const std::string& first, const std::string& second)
{
    if (first.empty()) {
        return second;
    }
    if (second.empty()) {
        return first;
    }
    return first + "," + second;
}

}  // namespace

// Key-usage names map to digit strings and extended-key-usage names to OIDs. The two tables serve
// both as the validity check for incoming keys and as the translation used when formatting.
CertificateMatch::CertificateMatch()
    : m_inDistinguishedName(false),
      m_inTemplateIdentifier(false),
      m_matchOnlyCertsWithEKU(false),
      m_matchOnlyCertsWithKU(false),
      m_currentDN(nullptr),
      m_currentTI(nullptr),
      m_keyUsageTable{{"Decipher_Only", "0"},    {"Encipher_Only", "1"},     {"CRL_Sign", "2"},
                      {"Key_Cert_Sign", "3"},    {"Key_Agreement", "4"},     {"Data_Encipherment", "5"},
                      {"Key_Encipherment", "6"}, {"Non_Repudiation", "7"},   {"Digital_Signature", "8"}},
      m_extKeyUsageTable{{"ServerAuth", "1.3.6.1.5.5.7.3.1"},     {"ClientAuth", "1.3.6.1.5.5.7.3.2"},
                         {"CodeSign", "1.3.6.1.5.5.7.3.3"},       {"EmailProtect", "1.3.6.1.5.5.7.3.4"},
                         {"IPSecEndSystem", "1.3.6.1.5.5.7.3.5"}, {"IPSecTunnel", "1.3.6.1.5.5.7.3.6"},
                         {"IPSecUser", "1.3.6.1.5.5.7.3.7"},      {"TimeStamp", "1.3.6.1.5.5.7.3.8"},
                         {"OCSPSign", "1.3.6.1.5.5.7.3.9"},       {"DVCS", "1.3.6.1.5.5.7.3.10"},
                         {"IKEIntermediate", "1.3.6.1.5.5.8.2.2"}}
{
}

// Each rule allocated in setActiveElement was pushed once onto one of these lists, so these loops
// free it.
CertificateMatch::~CertificateMatch()
{
    for (DistinguishedName* rule : m_distinguishedNames) {
        delete rule;
    }
    for (TemplateIdentifier* rule : m_templateIdentifiers) {
        delete rule;
    }
}

void CertificateMatch::setActiveElement(const std::string& name)
{
    m_activeElement = name;
    if (name == DistinguishedName::DistinguishedNm) {
        m_inDistinguishedName = true;
    } else if (name == DistinguishedName::DistinguishedNmDef) {
        // A new rule is created for every definition start tag, even outside a DistinguishedName
        // section. m_currentDN then points at it until the next definition or the section end.
        m_currentDN = new DistinguishedName();
        m_distinguishedNames.push_back(m_currentDN);
    } else if (name == TemplateIdentifier::sm_tstrTemplateIdentifier) {
        m_inTemplateIdentifier = true;
    } else if (name == TemplateIdentifier::sm_tstrTemplateIdentifierDef && m_currentTI == nullptr) {
        m_currentTI = new TemplateIdentifier();
        m_templateIdentifiers.push_back(m_currentTI);
    }
}

void CertificateMatch::setAttribute(const std::string& name, const std::string& value)
{
    // Attributes apply only while the definition element itself is active, which means before its
    // text arrives, because setActiveElementValue clears the active name.
    if (m_inDistinguishedName && m_currentDN != nullptr && m_activeElement == DistinguishedName::DistinguishedNmDef) {
        if (name == DistinguishedName::Wildcard) {
            m_currentDN->m_wildcard = value;
        } else if (name == DistinguishedName::Oper) {
            m_currentDN->m_operator = value;
        } else if (name == DistinguishedName::MatchCase) {
            m_currentDN->m_matchCase = value;
        } else {
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "CertificateMatch::setAttribute", GLOBAL_ERROR_UNEXPECTED,
                           "Unrecognized attribute name (%s).", name.c_str());
        }
    } else if (m_inTemplateIdentifier && m_currentTI != nullptr &&
               m_activeElement == TemplateIdentifier::sm_tstrTemplateIdentifierDef) {
        if (name == TemplateIdentifier::sm_tstrOper) {
            m_currentTI->m_operator = value;
        } else {
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "CertificateMatch::setAttribute", GLOBAL_ERROR_UNEXPECTED,
                           "Unrecognized attribute name (%s).", name.c_str());
        }
    } else {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "CertificateMatch::setAttribute", GLOBAL_ERROR_UNEXPECTED,
                       "Unexpected attribute (name: %s) (value: %s) received.", name.c_str(), value.c_str());
    }
}

void CertificateMatch::setActiveElementValue(const std::string& text)
{
    if (m_activeElement.empty()) {
        return;
    }
    // The first open section that has a current rule takes the text. The key elements below are
    // tested only when neither section does.
    if (m_inDistinguishedName && m_currentDN != nullptr) {
        if (m_activeElement == DistinguishedName::DefinitionName) {
            m_currentDN->isDNValid(text);  // an unknown name is logged and kept
            m_currentDN->m_name = text;
        } else if (m_activeElement == DistinguishedName::DefinitionPattern) {
            m_currentDN->m_pattern = text;
        }
    } else if (m_inTemplateIdentifier && m_currentTI != nullptr) {
        if (m_activeElement == TemplateIdentifier::sm_tstrTemplateIdentifierDef) {
            m_currentTI->m_value = text;
        }
    } else if (m_activeElement == MatchKey) {
        // Keys are stored by name once the table confirms them; translation to digits or OIDs
        // happens later in getFormattedKey. Unknown names are left out.
        if (isMatchKeyValid(text)) {
            m_matchKeys.push_back(text);
        }
    } else if (m_activeElement == ExtendedMatchKey) {
        if (isExtMatchKeyValid(text)) {
            m_extendedMatchKeys.push_back(text);
        }
    } else if (m_activeElement == CustomExtendedMatchKey) {
        // Custom extended keys are stored unchecked and are later output exactly as written.
        m_customExtendedMatchKeys.push_back(text);
    } else if (m_activeElement == MatchOnlyCertsWithEKU) {
        // Only the exact text "true" sets the flag; anything else clears it.
        m_matchOnlyCertsWithEKU = (text == "true");
    } else if (m_activeElement == MatchOnlyCertsWithKU) {
        m_matchOnlyCertsWithKU = (text == "true");
    }
    m_activeElement.clear();
}

void CertificateMatch::setEndElement(const std::string& name)
{
    // Closing a section detaches its current rule, so later text or attributes cannot reach it.
    // m_currentDN is reset only at the section end, not at a definition end.
    if (name == DistinguishedName::DistinguishedNm) {
        m_inDistinguishedName = false;
        m_currentDN = nullptr;
    } else if (name == TemplateIdentifier::sm_tstrTemplateIdentifier) {
        m_inTemplateIdentifier = false;
        m_currentTI = nullptr;
    } else if (name == TemplateIdentifier::sm_tstrTemplateIdentifierDef) {
        m_currentTI = nullptr;
    }
}

std::string CertificateMatch::getKeyValue(const std::map<std::string, std::string>& table,
                                          const std::string& name) const
{
    auto found = table.find(name);
    // Answers an empty string for a name absent from the table.
    return found == table.end() ? std::string() : found->second;
}

std::string CertificateMatch::getMatchKeyValue(const std::string& name) const
{
    return getKeyValue(m_keyUsageTable, name);
}

std::string CertificateMatch::getExtendedMatchKeyValue(const std::string& name) const
{
    return getKeyValue(m_extKeyUsageTable, name);
}

bool CertificateMatch::isMatchKeyValid(const std::string& name) const
{
    if (m_keyUsageTable.count(name) != 0) {
        return true;
    }
    // The key is logged and answered false, so setActiveElementValue drops it.
    VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "CertificateMatch::isMatchKeyValid", GLOBAL_ERROR_UNEXPECTED,
                   "Unrecognized certificate match key <%s> found.  Ignoring.", name.c_str());
    return false;
}

bool CertificateMatch::isExtMatchKeyValid(const std::string& name) const
{
    if (m_extKeyUsageTable.count(name) != 0) {
        return true;
    }
    VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "CertificateMatch::isExtMatchKeyValid", GLOBAL_ERROR_UNEXPECTED,
                   "Unrecognized certificate extended match key <%s> found.  Dropping.", name.c_str());
    return false;
}

std::string CertificateMatch::getFormattedKey(const std::list<std::string>& keys,
                                              const std::map<std::string, std::string>& table) const
{
    std::string text;
    for (const std::string& key : keys) {
        std::string item = key;
        // An empty table, as passed by the single-argument overload, skips the lookup and copies
        // each key unchanged.
        if (!table.empty()) {
            auto found = table.find(key);
            if (found != table.end()) {
                item = found->second;
            } else {
                VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "CertificateMatch::getFormattedKey",
                               GLOBAL_ERROR_UNEXPECTED,
                               "The cert match tag <%s> is not recognized. Validate profile using TivarelProfile.xsd",
                               key.c_str());
            }
        }
        // For example, match keys Digital_Signature then Key_Encipherment give "8", then "8,6". An
        // empty item is skipped by joined.
        text = joined(text, item);
    }
    return text;
}

std::string CertificateMatch::getFormattedKey(const std::list<std::string>& keys) const
{
    return getFormattedKey(keys, std::map<std::string, std::string>());
}

std::string CertificateMatch::getFormattedMatchKey() const
{
    return getFormattedKey(m_matchKeys, m_keyUsageTable);
}

std::string CertificateMatch::getFormattedExtendedMatchKey() const
{
    // The custom list goes last. For example, ClientAuth plus custom "1.2.3" gives
    // "1.3.6.1.5.5.7.3.2,1.2.3", and when either part is empty, joined leaves no stray comma.
    return joined(getFormattedKey(m_extendedMatchKeys, m_extKeyUsageTable), getFormattedKey(m_customExtendedMatchKeys));
}

std::string CertificateMatch::getFormattedDistinguishedName() const
{
    std::string text;
    for (const DistinguishedName* rule : m_distinguishedNames) {
        // Rules missing a name or a pattern are left out of the filter altogether.
        if (!rule->isValid()) {
            continue;
        }
        const bool wildcard = rule->m_wildcard == DistinguishedName::Enabled;
        std::string item = rule->m_name;
        // Any operator text other than Equal is written as not-equal. For example, name CN,
        // pattern abc, NotEqual, wildcard Enabled and match case Disabled give "CN!*^abc"; the
        // defaults give "CN=abc".
        if (rule->m_operator == DistinguishedName::Equal) {
            item += wildcard ? "*" : "=";
        } else {
            item += wildcard ? "!*" : "!";
        }
        if (rule->m_matchCase != DistinguishedName::Enabled) {
            item += "^";
        }
        item += rule->m_pattern;
        text = text.empty() ? item : text + "," + item;
    }
    return text;
}

std::string CertificateMatch::getFormattedTemplateIdentifierMatching() const
{
    std::string text;
    for (const TemplateIdentifier* rule : m_templateIdentifiers) {
        // Rules without a value are skipped. An operator that is neither equal nor not-equal is
        // written as ">", so "T1" with Equal gives "T1=".
        if (rule->m_value.empty()) {
            continue;
        }
        std::string item = rule->m_value;
        if (rule->m_operator == TemplateIdentifier::sm_tstrEqual) {
            item += "=";
        } else if (rule->m_operator == TemplateIdentifier::sm_tstrNotEqual) {
            item += "!";
        } else {
            item += ">";
        }
        // Items after the first are preceded by TemplateIdentifier's delimiter.
        text = text.empty() ? item : text + TemplateIdentifier::sm_tstrDelimeter + item;
    }
    return text;
}

bool CertificateMatch::isMatchOnlyCertsWithEKU() const
{
    return m_matchOnlyCertsWithEKU;
}

bool CertificateMatch::isMatchOnlyCertsWithKU() const
{
    return m_matchOnlyCertsWithKU;
}

std::string CertificateMatch::dump() const
{
    // Match and extended keys are listed with their translated digit or OID. Each rule starts a
    // new tab-indented line, but only valid rules get their fields written.
    std::string text = "\nMatch Key:";
    for (const std::string& key : m_matchKeys) {
        text += "\n\t" + key + "\t(" + getMatchKeyValue(key) + ")";
    }
    text += "\nExtended Match Key:";
    for (const std::string& key : m_extendedMatchKeys) {
        text += "\n\t" + key + "\t(" + getExtendedMatchKeyValue(key) + ")";
    }
    text += "\nCustom Match Key:";
    for (const std::string& key : m_customExtendedMatchKeys) {
        text += "\n\t" + key;
    }
    text += "\nDistinguished Name Matching:";
    for (const DistinguishedName* rule : m_distinguishedNames) {
        text += "\n\t";
        if (rule->isValid()) {
            text += "Wildcard : " + rule->m_wildcard + "\tOperator : " + rule->m_operator +
                    "MatchCase : " + rule->m_matchCase + "\n\t" + "Name : " + rule->m_name +
                    "\tPattern : " + rule->m_pattern + "\n";
        }
    }
    text += "\nTemplate Identifier Matching:";
    for (const TemplateIdentifier* rule : m_templateIdentifiers) {
        text += "\n\t";
        if (!rule->m_value.empty()) {
            text += "Template Value : " + rule->m_value + "\tOperator : " + rule->m_operator + "\n";
        }
    }
    return text;
}
