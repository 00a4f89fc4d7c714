// The certificate-matching criteria of a client profile's "CertificateMatch"
// section: key usages, extended key usages, distinguished-name and template
// rules. The profile reader feeds it the element events of the section; the
// connection manager then reads the four filter strings (comma-separated,
// the languages of the key-usage, distinguished-name and template rule
// readers) and two flags. Written by one thread while the profile is read,
// then only read.
#pragma once

#include <list>
#include <map>
#include <string>

class DistinguishedName;
class TemplateIdentifier;

class CertificateMatch {
public:
    // Empty criteria.
    CertificateMatch();
    // Deletes the rules it owns.
    virtual ~CertificateMatch();
    CertificateMatch(const CertificateMatch&) = delete;
    CertificateMatch& operator=(const CertificateMatch&) = delete;

    // Parser hooks, in document order, for everything inside the section.
    void setActiveElement(const std::string& name);
    void setAttribute(const std::string& name, const std::string& value);
    // Only the first text of an element counts.
    void setActiveElementValue(const std::string& text);
    void setEndElement(const std::string& name);

    // Key-usage digits, e.g. "8,6".
    std::string getFormattedMatchKey() const;
    // Extended-key-usage OIDs, then the custom OIDs as written.
    std::string getFormattedExtendedMatchKey() const;
    // Rules such as "CN=abc", "CN!*^abc", joined by ",".
    std::string getFormattedDistinguishedName() const;
    // Rules such as "T1=", "T1!", "T1>", joined by ",".
    std::string getFormattedTemplateIdentifierMatching() const;
    bool isMatchOnlyCertsWithEKU() const;
    bool isMatchOnlyCertsWithKU() const;
    // Multi-line description for the log.
    std::string dump() const;

    // Digit (OID) of a key-usage (extended-key-usage) name; "" when unknown.
    std::string getMatchKeyValue(const std::string& name) const;
    std::string getExtendedMatchKeyValue(const std::string& name) const;
    // Whether the name is in the table; an unknown one is logged.
    bool isMatchKeyValid(const std::string& name) const;
    bool isExtMatchKeyValid(const std::string& name) const;

    static const std::string MatchKey;
    static const std::string ExtendedMatchKey;
    static const std::string CustomExtendedMatchKey;
    static const std::string MatchOnlyCertsWithEKU;
    static const std::string MatchOnlyCertsWithKU;

private:
    std::string getKeyValue(const std::map<std::string, std::string>& table, const std::string& name) const;
    // Each item through the table ("," joined); unknown items are logged and written as they are.
    std::string getFormattedKey(const std::list<std::string>& keys,
                                const std::map<std::string, std::string>& table) const;
    std::string getFormattedKey(const std::list<std::string>& keys) const;

    std::string m_activeElement;
    std::list<std::string> m_matchKeys;
    std::list<std::string> m_extendedMatchKeys;
    std::list<std::string> m_customExtendedMatchKeys;
    std::list<DistinguishedName*> m_distinguishedNames;
    std::list<TemplateIdentifier*> m_templateIdentifiers;
    bool m_inDistinguishedName;
    bool m_inTemplateIdentifier;
    bool m_matchOnlyCertsWithEKU;
    bool m_matchOnlyCertsWithKU;
    DistinguishedName* m_currentDN;
    TemplateIdentifier* m_currentTI;
    std::map<std::string, std::string> m_keyUsageTable;
    std::map<std::string, std::string> m_extKeyUsageTable;
};
