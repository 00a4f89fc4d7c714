// The trusted HTTPS servers of secure trusted-network detection, filled by
// the element events of a profile's "TrustedHttpsServerList" section. The
// list owns its hosts. It also renders them as the one text held by the
// TrustedHttpsServerList preference ("address!port!hash" entries joined by
// ",") and splits such an entry again. No lock.
#pragma once

#include <list>
#include <string>

class TrustedHttpsHost;

class SecureTNDServerList {
public:
    SecureTNDServerList();
    // An empty list, then assignment.
    SecureTNDServerList(const SecureTNDServerList& other);
    // Copies the active name and the hosts (deep); no host is being filled.
    SecureTNDServerList& operator=(const SecureTNDServerList& other);
    // Identity of the held hosts, not their texts: lists built separately
    // that hold hosts never compare equal.
    bool operator==(const SecureTNDServerList& other) const;
    bool operator!=(const SecureTNDServerList& other) const;
    ~SecureTNDServerList();

    // "TrustedHttpsServer" starts a new host with empty texts.
    void setActiveElement(const std::string& name);
    // "Address", "Port" or "CertificateHash" of the host being filled.
    void setActiveElementValue(const std::string& value);
    // "TrustedHttpsServer" ends the host being filled.
    void setEndElement(const std::string& name);

    // "address!port!hash" per host, joined by ","; empty for no host.
    std::string getFormattedPrefValue() const;
    // Splits one entry: false (outputs untouched) for an empty rule or host.
    // A missing, zero, negative or too large port gives 443; the hash is
    // lower-cased.
    static bool getTrustedServerDetails(const std::string& rule, std::string& host, unsigned short& port,
                                        std::string& hash);
    void clearTrustedHttpHostList();

    static const std::string SecureTNDRuleDelimiter;

private:
    std::list<TrustedHttpsHost*> m_Hosts;
    TrustedHttpsHost* m_pHostBeingFilled;
    std::string m_ActiveElement;
};
