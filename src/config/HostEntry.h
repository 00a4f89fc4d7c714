// One host entry of a client profile as the client API describes it to the
// application. A plain value: copyable, no operations besides the getters.
#pragma once

#include <string>

#include "CertAuthMode.h"
#include "ProtocolTypes.h"
#include "UserAuthMethod.h"

// Holds no rules linking its fields: any combination of strings, including empty ones, is accepted
// and returned unchanged.
class HostEntry {
public:
    // The parameters come in a different order from the fields and getters, and seven of them are
    // std::string, so swapping two string arguments still compiles and stores the values under the
    // wrong fields.
    HostEntry(const std::string& name, const std::string& host, const std::string& userGroup,
              const std::string& profileName, const CertAuthMode& certAuthMode, const std::string& certHash,
              const std::string& certCommonName, const bool& activeOnImport,
              const ConnectProtocolType& connectionProtocol, const USER_AUTH_METHOD& ipsecAuthMethod,
              const std::string& ikeIdentity);

    // Each getter returns its field by value, so callers get their own copy and cannot change the
    // entry through it.
    std::string getProfileName() const { return m_profileName; }
    std::string getUserGroup() const { return m_userGroup; }
    std::string getName() const { return m_name; }
    std::string getHost() const { return m_host; }
    CertAuthMode getCertAuthMode() const { return m_certAuthMode; }
    std::string getCertHash() const { return m_certHash; }
    std::string getCertCommonName() const { return m_certCommonName; }
    // Reports the flag exactly as it was passed to the constructor; nothing in this type acts on
    // it.
    bool isActiveOnImport() const { return m_activeOnImport; }
    ConnectProtocolType getConnectionProtocol() const { return m_connectionProtocol; }
    std::string getIKEIdentity() const { return m_ikeIdentity; }
    USER_AUTH_METHOD getIPsecAuthMethod() const { return m_ipsecAuthMethod; }

private:
    std::string m_profileName;
    std::string m_userGroup;
    std::string m_name;
    std::string m_host;
    CertAuthMode m_certAuthMode;
    std::string m_certHash;
    std::string m_certCommonName;
    bool m_activeOnImport;
    ConnectProtocolType m_connectionProtocol;
    std::string m_ikeIdentity;
    USER_AUTH_METHOD m_ipsecAuthMethod;
};
