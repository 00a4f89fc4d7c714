// One host entry of a client profile as handed to the application. Built by
// the profile manager; the API hands out copies.
#pragma once

#include <string>

#include "CertAuthMode.h"
#include "ProtocolTypes.h"
#include "UserAuthMethod.h"

// Holds only values, so the defaulted copy operations give each copy its own fields, independent
// of the entry it came from.
class HostEntry {
public:
    // Arguments map one to one onto the getters below; empty strings are stored as they are.
    HostEntry(std::string name, std::string host, std::string userGroup, std::string profileName,
              CertAuthMode certAuthMode, std::string certHash, std::string certCommonName, bool activateOnImport,
              ConnectProtocolType protocol, USER_AUTH_METHOD ipsecAuthMethod, std::string ikeIdentity);
    // Copies every field whole.
    HostEntry(const HostEntry& other) = default;
    // Assignment, like the copy constructor, replaces every field.
    HostEntry& operator=(const HostEntry& other) = default;

    const std::string& getName() const { return m_name; }
    const std::string& getHost() const { return m_host; }
    const std::string& getUserGroup() const { return m_userGroup; }
    const std::string& getProfileName() const { return m_profileName; }
    CertAuthMode getCertAuthMode() const { return m_certAuthMode; }
    const std::string& getCertHash() const { return m_certHash; }
    const std::string& getCertCommonName() const { return m_certCommonName; }
    // Returns the activateOnImport flag given at construction.
    bool isActiveOnImport() const { return m_activateOnImport; }
    ConnectProtocolType getConnectionProtocol() const { return m_protocol; }
    const std::string& getIKEIdentity() const { return m_ikeIdentity; }
    // Every field is fixed at construction, since the class has no setters; changing one means
    // building a new entry.
    USER_AUTH_METHOD getIPsecAuthMethod() const { return m_ipsecAuthMethod; }

private:
    std::string m_name;
    std::string m_host;
    std::string m_userGroup;
    std::string m_profileName;
    CertAuthMode m_certAuthMode;
    std::string m_certHash;
    std::string m_certCommonName;
    bool m_activateOnImport;
    ConnectProtocolType m_protocol;
    std::string m_ikeIdentity;
    USER_AUTH_METHOD m_ipsecAuthMethod;
};
