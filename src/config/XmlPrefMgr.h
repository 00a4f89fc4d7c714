// Element-event handler that fills one UserPreferences object from the
// events of its preference file. One reader serves one parse, on the thread
// that loads the store and inside the store's lock; it has no lock itself.
#pragma once

#include <list>
#include <map>
#include <string>

#include "SecureString.h"
#include "XmlMgr.h"

class UserPreferences;

class XmlPrefMgr : public XmlMgr {
public:
    // store is not owned and must outlive the reader.
    explicit XmlPrefMgr(UserPreferences& store);
    ~XmlPrefMgr() override;

    XmlPrefMgr(const XmlPrefMgr&) = delete;
    XmlPrefMgr& operator=(const XmlPrefMgr&) = delete;

    // Unknown elements and attributes are logged and ignored.
    void addElement(const std::string& name) override;
    void endElement(const std::string& name) override;
    void setElementValue(const std::string& text) override;
    void addAttribute(const std::string& name, const std::string& value) override;

private:
    UserPreferences& m_store;
    std::string m_currentElement;
    std::map<std::string, std::string> m_attributes;
    std::list<std::string> m_openControllable;
    std::list<std::string> m_thumbprints;
    bool m_inControllable;
    bool m_inSelectionCache;
    bool m_inThumbprintList;
    // Texts may hold user names: wiped when dropped.
    std::map<std::string, SecureString<std::string>> m_elementTexts;
};
