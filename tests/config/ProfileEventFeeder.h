// Test helper: turns a client profile document into the element events that
// host entries and client-initialization settings receive from the profile
// reader (section routing, list names standing in for their children, text
// handed over once at the end tag with trailing white space removed).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CStringUtils.h"
#include "HostInitSettings.h"
#include "HostProfile.h"
#include "XmlMgr.h"
#include "XmlParser.h"

class ProfileEventFeeder : public XmlMgr {
public:
    explicit ProfileEventFeeder(HostInitSettings& settings) : m_settings(settings) {}

    // Parses with white-space trimming; true when the document was well formed.
    bool feed(const std::string& xml)
    {
        XmlParser parser(this, true);
        return parser.parseXml(xml) == 0;
    }

    std::vector<std::unique_ptr<HostProfile>> hosts;

    void addElement(const std::string& name) override
    {
        m_current = name;
        if (name == "HostEntry") {
            m_in[name] = true;
            hosts.emplace_back(new HostProfile(true));
        } else if (isSection(name)) {
            m_in[name] = true;
        } else if (m_in["HostEntry"]) {
            hosts.back()->m_ActiveElementName = hostActive(name);
        } else if (m_in["ClientInitialization"]) {
            m_settings.setActiveElement(initActive(name));
        }
        m_texts[name].clear();
    }

    void setElementValue(const std::string& text) override { m_texts[m_current] += text; }

    void addAttribute(const std::string& name, const std::string& value) override
    {
        if (m_in["CertificatePinList"])
            return;
        if (m_in["HostEntry"])
            hosts.back()->setAttribute(name, value);
        else if (m_in["ClientInitialization"])
            m_settings.setAttribute(name, value);
    }

    void endElement(const std::string& name) override
    {
        m_current.clear();
        const std::string text = CStringUtils::removeTrailingWhitespaces(m_texts[name], false);
        m_texts.erase(name);
        if (m_in["HostEntry"] && !text.empty()) {
            hosts.back()->m_ActiveElementName = hostActive(name);
            hosts.back()->setActiveElementValue(text);
        } else if (m_in["ClientInitialization"] && !text.empty()) {
            m_settings.setActiveElement(initActive(name));
            m_settings.setActiveElementValue(text);
        }
        if (isSection(name))
            m_in[name] = false;
        else if (m_in["ClientInitialization"])
            m_settings.setEndElement(name);
    }

private:
    static bool isSection(const std::string& name)
    {
        for (const char* section : {"HostEntry", "ClientInitialization", "BackupServerList", "LoadBalancingServerList",
                                    "CertificatePinList", "MobileHostEntryInfo", "AlwaysConnectDomainList",
                                    "NeverConnectDomainList", "ConnectIfNeededDomainList"})
            if (name == section)
                return true;
        return false;
    }
    std::string initActive(const std::string& name)
    {
        for (const char* list : {"BackupServerList", "LoadBalancingServerList", "CertificatePinList"})
            if (m_in[list])
                return list;
        return name;
    }
    std::string hostActive(const std::string& name)
    {
        const std::string listName = initActive(name);
        if (listName != name || !m_in["MobileHostEntryInfo"])
            return listName;
        for (const char* list : {"AlwaysConnectDomainList", "NeverConnectDomainList", "ConnectIfNeededDomainList"})
            if (m_in[list])
                return list;
        return name;
    }

    HostInitSettings& m_settings;
    std::map<std::string, bool> m_in;
    std::map<std::string, std::string> m_texts;
    std::string m_current;
};
