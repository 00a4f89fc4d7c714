/*
 * Builds a list of trusted HTTPS hosts from element events, with one heap host per
 * TrustedHttpsServer element, and converts between that list and the delimited preference text.
 * setActiveElement opens a host and records which child element is active, setActiveElementValue
 * stores text into the matching field of the open host, and setEndElement closes it.
 * m_pHostBeingFilled points into m_Hosts only between that open and close. Copying clones every
 * host, so each list deletes only its own hosts in clearTrustedHttpHostList.
 */
#include "SecureTNDServerList.h"

#include <cstdlib>

#include "CStringUtils.h"
#include "TrustedHttpsHost.h"

const std::string SecureTNDServerList::SecureTNDRuleDelimiter = "!";

namespace {
const unsigned short kDefaultHttpsPort = 443;
}  // namespace

SecureTNDServerList::SecureTNDServerList() : m_pHostBeingFilled(nullptr) {}

SecureTNDServerList::SecureTNDServerList(const SecureTNDServerList& other) : SecureTNDServerList()
{
    *this = other;
}

SecureTNDServerList& SecureTNDServerList::operator=(const SecureTNDServerList& other)
{
    // Returns early on self-assignment, where clearing first would delete the very hosts about to
    // be copied. Two empty lists with the same active name also compare equal, and then there is
    // nothing to copy.
    if (*this == other)
        return *this;
    m_ActiveElement = other.m_ActiveElement;
    // Clearing also sets m_pHostBeingFilled to null, so the copy never points at a host of the
    // other list.
    clearTrustedHttpHostList();
    for (const TrustedHttpsHost* host : other.m_Hosts)
        m_Hosts.push_back(new TrustedHttpsHost(*host));
    return *this;
}

bool SecureTNDServerList::operator==(const SecureTNDServerList& other) const
{
    return m_ActiveElement == other.m_ActiveElement && m_pHostBeingFilled == other.m_pHostBeingFilled &&
           m_Hosts == other.m_Hosts;
}

bool SecureTNDServerList::operator!=(const SecureTNDServerList& other) const
{
    return !(*this == other);
}

SecureTNDServerList::~SecureTNDServerList()
{
    clearTrustedHttpHostList();
}

void SecureTNDServerList::setActiveElement(const std::string& name)
{
    m_ActiveElement = name;
    // Any other name only changes the active element; the new host's texts arrive later through
    // setActiveElementValue.
    if (name == TrustedHttpsHost::TrustedHttpsServer) {
        m_Hosts.push_back(new TrustedHttpsHost());
        // The host is already in m_Hosts, so the list owns it from here. List nodes do not move,
        // so the pointer stays valid until clearTrustedHttpHostList.
        m_pHostBeingFilled = m_Hosts.back();
    }
}

void SecureTNDServerList::setActiveElementValue(const std::string& value)
{
    // Text that arrives while no host is open is dropped, whatever element is active.
    if (m_ActiveElement.empty() || m_pHostBeingFilled == nullptr)
        return;
    if (m_ActiveElement == TrustedHttpsHost::Address)
        m_pHostBeingFilled->m_Address = value;
    else if (m_ActiveElement == TrustedHttpsHost::Port)
        m_pHostBeingFilled->m_Port = value;
    else if (m_ActiveElement == TrustedHttpsHost::CertificateHash)
        m_pHostBeingFilled->m_CertificateHash = value;
}

void SecureTNDServerList::setEndElement(const std::string& name)
{
    if (name == TrustedHttpsHost::TrustedHttpsServer) {
        m_pHostBeingFilled = nullptr;
        m_ActiveElement.clear();
    }
}

std::string SecureTNDServerList::getFormattedPrefValue() const
{
    std::string text;
    for (const TrustedHttpsHost* host : m_Hosts)
        text += host->m_Address + SecureTNDRuleDelimiter + host->m_Port + SecureTNDRuleDelimiter +
                host->m_CertificateHash + ",";
    // Removes only the comma after the last entry; with no hosts the text stays empty.
    if (!text.empty())
        text.pop_back();
    return text;
}

bool SecureTNDServerList::getTrustedServerDetails(const std::string& rule, std::string& host, unsigned short& port,
                                                  std::string& hash)
{
    if (rule.empty())
        return false;
    // For "gw!8443!AB12", first is 2 and last is 7, so host is "gw", port text is substr(3, 4) =
    // "8443" and hash is "ab12".
    const size_t first = rule.find(SecureTNDRuleDelimiter);
    const size_t last = rule.rfind(SecureTNDRuleDelimiter);
    const std::string hostText = rule.substr(0, first);
    if (hostText.empty())
        return false;

    std::string portText;
    if (first == std::string::npos)
        portText = rule;
    else if (first == last)
        portText = rule.substr(first + 1);
    else
        portText = rule.substr(first + 1, last - first - 1);

    unsigned short portNumber = kDefaultHttpsPort;
    if (!portText.empty()) {
        // A non-numeric port text makes strtoll return 0, and a value such as "70000" falls
        // outside 1..65535; both keep the 443 default.
        const long long number = std::strtoll(portText.c_str(), nullptr, 10);
        if (number > 0 && number <= 65535)
            portNumber = static_cast<unsigned short>(number);
    }

    host = hostText;
    port = portNumber;
    hash = CStringUtils::toLower(last == std::string::npos ? rule : rule.substr(last + 1));
    return true;
}

void SecureTNDServerList::clearTrustedHttpHostList()
{
    // The list owns every host, so each is deleted here before the pointers are dropped.
    for (TrustedHttpsHost* host : m_Hosts)
        delete host;
    m_Hosts.clear();
    m_pHostBeingFilled = nullptr;
}
