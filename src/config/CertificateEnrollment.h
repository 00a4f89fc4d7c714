// The "CertificateEnrollment" section of a client profile: the SCEP
// authority, its thumbprint, the subject of the requested certificate, the
// key size, the expiry threshold and the manual-enrolment button. Filled by
// the client-initialization settings with the element events of the
// section; refused values are logged and the previous value kept. No lock.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>

class CertificateEnrollment {
public:
    // Defaults: key size 1024, threshold 0, import store "All", rest empty.
    CertificateEnrollment();
    ~CertificateEnrollment();

    // Start tag; "CertificateSCEP" opens the SCEP part.
    void setActiveElement(const std::string& name);
    // Only "CAURL" takes attributes; anything else is logged.
    void setAttribute(const std::string& name, const std::string& value);
    // Text of the active element; the name is emptied afterwards.
    void setActiveElementValue(const std::string& value);
    // End tag; "CertificateSCEP" closes the SCEP part.
    void setEndElement(const std::string& name);

    std::string GetAutomaticSCEPHost() const;
    std::string GetCAURL() const;
    bool GetPromptForChallengePW() const;
    std::string GetCAThumbprint() const;
    std::string GetCADomain() const;
    // "code=text" per subject element, in document order.
    const std::list<std::string>& GetDNAttrList() const;
    uint32_t GetKeySize() const;
    bool GetDisplayGetCertButton() const;
    bool GetCertAccessControl() const;
    // Where an enrolled certificate is imported ("All" unless changed).
    std::string GetCertImportStore() const;
    // Days before expiry from which a certificate counts as expiring.
    uint32_t GetExpirationThreshold() const;
    // True once a "CertificateSCEP" element was seen.
    bool HasSCEPData() const;

    static const std::string ExpiryThreshold;
    static const std::string AutomaticHost;
    static const std::string CAURL;
    static const std::string PromptForChallengePW;
    static const std::string CAThumbprint;
    static const std::string CertImportStore;
    static const std::string CertImportStoreLinux;
    static const std::string CertSCEP;
    static const std::string CADomain;
    static const std::string KeySize;
    static const std::string DisplayGetCertButton;
    static const std::string CertAccessControl;

private:
    std::string m_ActiveElement;
    std::map<std::string, std::string> m_DNAttributeTable;
    bool m_bInSCEPSection;
    bool m_bHasSCEPData;
    uint32_t m_ExpirationThreshold;
    std::string m_AutomaticSCEPHost;
    std::string m_CAURL;
    bool m_bPromptForChallengePW;
    std::string m_CAThumbprint;
    std::string m_CADomain;
    std::list<std::string> m_DNAttrList;
    uint32_t m_KeySize;
    bool m_bDisplayGetCertButton;
    std::string m_CertImportStore;
    bool m_bCertAccessControl;
};
