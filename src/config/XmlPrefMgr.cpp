/*
 * Turns preference-file element events into setter calls on one UserPreferences store. addElement
 * records the current element and starts its text, setElementValue collects text pieces, and
 * endElement takes the collected text and dispatches it by element. Three section elements only
 * toggle flags. Inside ControllablePreferences each text piece goes straight to the store with the
 * element's attributes and parent. Inside HeadendSelectionCache everything is skipped. Inside
 * MultiClientCertThumbprints the entry texts are gathered and handed over as one list when the
 * section ends.
 */
#include "XmlPrefMgr.h"

#include "CAppLog.h"
#include "ReturnCodes.h"
#include "UserPreferences.h"

XmlPrefMgr::XmlPrefMgr(UserPreferences& store)
    : m_store(store), m_inControllable(false), m_inSelectionCache(false), m_inThumbprintList(false)
{
}

XmlPrefMgr::~XmlPrefMgr() {}

void XmlPrefMgr::addElement(const std::string& name)
{
    // Section tags only switch a flag and never become the current element, so text directly
    // inside them is not collected.
    if (name == UserPreferences::ControllablePreferences) {
        m_inControllable = true;
        return;
    }
    if (name == UserPreferences::HeadendSelectionCache) {
        m_inSelectionCache = true;
        return;
    }
    if (name == UserPreferences::MultiClientCertThumbprints) {
        m_inThumbprintList = true;
        return;
    }
    m_currentElement = name;
    m_elementTexts[name] = SecureString<std::string>();
    // The stack of open controllable elements lets setElementValue name the parent: with [A, B]
    // open, the parent of B is A.
    if (m_inControllable)
        m_openControllable.push_back(name);
}

void XmlPrefMgr::setElementValue(const std::string& text)
{
    // Pieces made only of spaces are not collected, nor is any text before the first element that
    // is not a section.
    if (text.find_first_not_of(' ') != std::string::npos && !m_currentElement.empty())
        m_elementTexts[m_currentElement] += text;

    if (m_inControllable) {
        std::string parent;
        if (m_openControllable.size() >= 2)
            parent = *std::prev(m_openControllable.end(), 2);
        // This runs once per text piece, blank pieces included, with the attributes gathered so
        // far; parent stays empty for a top-level controllable element.
        m_store.setControllablePreference(m_currentElement, text, m_attributes, parent);
    }
}

void XmlPrefMgr::addAttribute(const std::string& name, const std::string& value)
{
    if (m_inControllable) {
        // When a name repeats, insert keeps the first value.
        m_attributes.insert(std::make_pair(name, value));
        return;
    }
    VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Unknown attribute: name=\"%s\"  value=\"%s\"", name.c_str(),
                  value.c_str());
}

void XmlPrefMgr::endElement(const std::string& name)
{
    SecureString<std::string> text;
    auto found = m_elementTexts.find(name);
    if (found != m_elementTexts.end()) {
        text = found->second;
        m_elementTexts.erase(found);
    }
    // Empty when no text was collected for name.
    const std::string& value = text;

    if (name == UserPreferences::TivarelPreferences)
        return;
    if (name == UserPreferences::ControllablePreferences) {
        m_inControllable = false;
        return;
    }
    if (m_inControllable) {
        if (!m_openControllable.empty())
            m_openControllable.pop_back();
        // Text after a child element belongs to its parent.
        if (!m_openControllable.empty())
            m_currentElement = m_openControllable.back();
        // These attributes belonged to the element just closed and must not reach the next
        // element's calls.
        m_attributes.clear();
        return;
    }
    if (name == UserPreferences::HeadendSelectionCache) {
        m_inSelectionCache = false;
        return;
    }
    if (m_inSelectionCache)
        return;  // the store takes the cache from the raw file text
    if (m_inThumbprintList) {
        if (name == UserPreferences::MultiClientCertThumbprints) {
            m_inThumbprintList = false;
            m_store.setMultiClientCertThumbprints(m_thumbprints);
            m_thumbprints.clear();
        } else if (m_currentElement == UserPreferences::MultiClientCertThumbprintEntry && !value.empty()) {
            m_thumbprints.push_back(value);
        }
        return;
    }

    // Dispatch goes by the last started element, not by name; for a leaf element the two are the
    // same.
    if (m_currentElement == UserPreferences::DefaultUser) {
        m_store.setDefaultUser(value);
    } else if (m_currentElement == UserPreferences::DefaultSecondUser) {
        m_store.setDefaultSecondUser(value);
    } else if (m_currentElement == UserPreferences::DefaultHostName ||
               m_currentElement == UserPreferences::DefaultHost) {
        // DefaultHostName and DefaultHost both set the host name.
        m_store.setDefaultHostName(value);
    } else if (m_currentElement == UserPreferences::DefaultHostAddress) {
        m_store.setDefaultHostAddress(value);
    } else if (m_currentElement == UserPreferences::DefaultGroup) {
        m_store.setDefaultGroup(value);
    } else if (m_currentElement == UserPreferences::ProxyHost) {
        m_store.setProxyHost(value);
    } else if (m_currentElement == UserPreferences::ProxyPort) {
        m_store.setProxyPort(value);
    } else if (m_currentElement == UserPreferences::SDITokenType) {
        m_store.setSDITokenType(m_store.convertSDITokenType(value));
    } else if (m_currentElement == UserPreferences::ClientCertThumbprint) {
        m_store.setClientCertThumbprint(value);
    } else if (m_currentElement == UserPreferences::ServerCertThumbprint) {
        m_store.setServerCertThumbprint(value);
    } else {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "UserPreferences::endElement", GLOBAL_ERROR_UNEXPECTED,
                       "Attempt to set undefined preference <%s>.", m_currentElement.c_str());
    }
}
