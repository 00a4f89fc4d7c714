// Element-event reader of one client profile file: one HostProfile per
// "HostEntry" element (at any depth) and one HostInitSettings for the
// "ClientInitialization" section. Elements are routed by the sections open
// at the time; everything outside both sections is dropped. One reader
// serves one parse on one thread; it logs nothing of its own.
#pragma once

#include <list>
#include <map>
#include <string>

#include "XmlMgr.h"

class HostInitSettings;
class HostProfile;

class XmlProfMgr : public XmlMgr {
public:
    // An empty settings object, no host entry.
    XmlProfMgr();
    // Deletes neither the host entries nor the settings: the caller takes
    // them over after the parse, whether it succeeded or not.
    ~XmlProfMgr() override;
    XmlProfMgr(const XmlProfMgr&) = delete;
    XmlProfMgr& operator=(const XmlProfMgr&) = delete;

    void addElement(const std::string& name) override;
    void endElement(const std::string& name) override;
    void setElementValue(const std::string& text) override;
    void addAttribute(const std::string& name, const std::string& value) override;

    // Section logic of a start tag.
    void setNewElement(const std::string& name);
    // Writes the current host entry's active element for an element name.
    void setHostEntryActiveElement(const std::string& name);
    // Tells the settings object its active element for an element name.
    void setHostInitActiveElement(const std::string& name);

    // One entry per HostEntry element, in document order (not owned here).
    std::list<HostProfile*> m_HostProfileList;

private:
    // Sets or clears the flag of a section element; false for other names.
    bool setSectionFlag(const std::string& name, bool open);

    std::string m_CurrentElement;
    std::map<std::string, std::string> m_ElementTexts;
    HostProfile* m_pCurrentHostProfile;
    bool m_bInHostEntry;
    bool m_bInClientInitialization;
    bool m_bInBackupServerList;
    bool m_bInLoadBalancingServerList;
    bool m_bInCertificatePinList;
    bool m_bInMobileHostEntryInfo;
    bool m_bInAlwaysConnectDomainList;
    bool m_bInNeverConnectDomainList;
    bool m_bInConnectIfNeededDomainList;

public:
    // Created by the constructor (not owned here).
    HostInitSettings* m_pHostInitSettings;
};
