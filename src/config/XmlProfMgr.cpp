/*
 * Builds host profiles and one set of client initialization settings from profile-file element
 * events. Nine section elements only open and close flags. Each HostEntry also creates a new
 * HostProfile, appended to the list, which then becomes the profile that later events fill. Inside
 * a section, each element's text is collected by name and applied at its end tag to the current
 * profile or to the initialization settings, after that target is told which active element the
 * text belongs to.
 */
#include "XmlProfMgr.h"

#include "CStringUtils.h"
#include "HostInitSettings.h"
#include "HostProfile.h"

namespace {
const char* const kHostEntry = "HostEntry";
const char* const kClientInitialization = "ClientInitialization";
const char* const kBackupServerList = "BackupServerList";
const char* const kLoadBalancingServerList = "LoadBalancingServerList";
const char* const kCertificatePinList = "CertificatePinList";
const char* const kMobileHostEntryInfo = "MobileHostEntryInfo";
const char* const kAlwaysConnectDomainList = "AlwaysConnectDomainList";
const char* const kNeverConnectDomainList = "NeverConnectDomainList";
const char* const kConnectIfNeededDomainList = "ConnectIfNeededDomainList";
}  // namespace

XmlProfMgr::XmlProfMgr()
    : m_pCurrentHostProfile(nullptr),
      m_bInHostEntry(false),
      m_bInClientInitialization(false),
      m_bInBackupServerList(false),
      m_bInLoadBalancingServerList(false),
      m_bInCertificatePinList(false),
      m_bInMobileHostEntryInfo(false),
      m_bInAlwaysConnectDomainList(false),
      m_bInNeverConnectDomainList(false),
      m_bInConnectIfNeededDomainList(false),
      m_pHostInitSettings(new HostInitSettings())
{
}

XmlProfMgr::~XmlProfMgr() = default;

// Maps each of the nine section names to its flag and sets it to open; for any other name it
// returns false and changes no flag.
bool XmlProfMgr::setSectionFlag(const std::string& name, bool open)
{
    bool* flag = nullptr;
    if (name == kHostEntry)
        flag = &m_bInHostEntry;
    else if (name == kClientInitialization)
        flag = &m_bInClientInitialization;
    else if (name == kBackupServerList)
        flag = &m_bInBackupServerList;
    else if (name == kLoadBalancingServerList)
        flag = &m_bInLoadBalancingServerList;
    else if (name == kCertificatePinList)
        flag = &m_bInCertificatePinList;
    else if (name == kMobileHostEntryInfo)
        flag = &m_bInMobileHostEntryInfo;
    else if (name == kAlwaysConnectDomainList)
        flag = &m_bInAlwaysConnectDomainList;
    else if (name == kNeverConnectDomainList)
        flag = &m_bInNeverConnectDomainList;
    else if (name == kConnectIfNeededDomainList)
        flag = &m_bInConnectIfNeededDomainList;
    if (flag == nullptr)
        return false;
    *flag = open;
    return true;
}

void XmlProfMgr::setNewElement(const std::string& name)
{
    m_CurrentElement = name;
    // A section start changes no active element; a HostEntry start also creates a fresh profile,
    // which stays current after its end tag until the next HostEntry.
    if (setSectionFlag(name, true)) {
        if (name == kHostEntry) {
            m_pCurrentHostProfile = new HostProfile(true);
            m_HostProfileList.push_back(m_pCurrentHostProfile);
        }
        return;
    }
    // When both sections are open, HostEntry takes precedence.
    if (m_bInHostEntry)
        setHostEntryActiveElement(name);
    else if (m_bInClientInitialization)
        setHostInitActiveElement(name);
}

void XmlProfMgr::setHostEntryActiveElement(const std::string& name)
{
    if (m_pCurrentHostProfile == nullptr)
        return;
    std::string active = name;
    // Inside a list, every child is reported under the list's name, so HostAddress inside
    // BackupServerList becomes BackupServerList; when several lists are open, they are checked in
    // this order.
    if (m_bInBackupServerList)
        active = kBackupServerList;
    else if (m_bInLoadBalancingServerList)
        active = kLoadBalancingServerList;
    else if (m_bInCertificatePinList)
        active = kCertificatePinList;
    else if (m_bInMobileHostEntryInfo) {
        // The three domain lists count only inside MobileHostEntryInfo; elsewhere the element
        // keeps its own name.
        if (m_bInAlwaysConnectDomainList)
            active = kAlwaysConnectDomainList;
        else if (m_bInNeverConnectDomainList)
            active = kNeverConnectDomainList;
        else if (m_bInConnectIfNeededDomainList)
            active = kConnectIfNeededDomainList;
    }
    m_pCurrentHostProfile->m_ActiveElementName = active;
}

void XmlProfMgr::setHostInitActiveElement(const std::string& name)
{
    if (m_bInBackupServerList)
        m_pHostInitSettings->setActiveElement(kBackupServerList);
    else if (m_bInLoadBalancingServerList)
        m_pHostInitSettings->setActiveElement(kLoadBalancingServerList);
    else if (m_bInCertificatePinList)
        m_pHostInitSettings->setActiveElement(kCertificatePinList);
    else
        m_pHostInitSettings->setActiveElement(name);
}

void XmlProfMgr::addElement(const std::string& name)
{
    setNewElement(name);
    // operator[] creates the entry, so every opened element has text to append to.
    m_ElementTexts[name].clear();
}

void XmlProfMgr::setElementValue(const std::string& text)
{
    // After any end tag the current name is empty, so text that follows a child's end tag is
    // gathered under the empty name.
    m_ElementTexts[m_CurrentElement] += text;
}

void XmlProfMgr::addAttribute(const std::string& name, const std::string& value)
{
    // Attributes inside a certificate pin list are dropped, as are those outside both HostEntry
    // and ClientInitialization.
    if (m_bInCertificatePinList)
        return;
    if (m_bInHostEntry) {
        if (m_pCurrentHostProfile != nullptr)
            m_pCurrentHostProfile->setAttribute(name, value);
    } else if (m_bInClientInitialization) {
        m_pHostInitSettings->setAttribute(name, value);
    }
}

void XmlProfMgr::endElement(const std::string& name)
{
    m_CurrentElement.clear();
    std::string text;
    auto found = m_ElementTexts.find(name);
    if (found != m_ElementTexts.end()) {
        text = found->second;
        m_ElementTexts.erase(found);
    }
    text = CStringUtils::removeTrailingWhitespaces(text, false);

    if (m_bInHostEntry && !text.empty()) {
        if (m_pCurrentHostProfile != nullptr) {
            // The active element is set again from name, because a child's start tag may have
            // changed it since this element began.
            setHostEntryActiveElement(name);
            m_pCurrentHostProfile->setActiveElementValue(text);
        }
    } else if (m_bInClientInitialization && !text.empty()) {
        setHostInitActiveElement(name);
        m_pHostInitSettings->setActiveElementValue(text);
    }

    // Flags close only after the value is applied, so a section's own text is still routed inside
    // it; non-section end tags inside ClientInitialization are also reported to the settings.
    if (!setSectionFlag(name, false) && m_bInClientInitialization)
        m_pHostInitSettings->setEndElement(name);
}
