/*
 * Stores the eleven values that describe one host entry; the constructor only copies its arguments
 * into the fields and checks nothing.
 */
#include "HostEntry.h"

// The initializer list follows the fields' declaration order, not the parameter order (which
// starts with name and host), so members are initialized in the order written here.
HostEntry::HostEntry(const std::string& name, const std::string& host, const std::string& userGroup,
                     const std::string& profileName, const CertAuthMode& certAuthMode, const std::string& certHash,
                     const std::string& certCommonName, const bool& activeOnImport,
                     const ConnectProtocolType& connectionProtocol, const USER_AUTH_METHOD& ipsecAuthMethod,
                     const std::string& ikeIdentity)
    : m_profileName(profileName),
      m_userGroup(userGroup),
      m_name(name),
      m_host(host),
      m_certAuthMode(certAuthMode),
      m_certHash(certHash),
      m_certCommonName(certCommonName),
      m_activeOnImport(activeOnImport),
      m_connectionProtocol(connectionProtocol),
      m_ikeIdentity(ikeIdentity),
      m_ipsecAuthMethod(ipsecAuthMethod)
{
}
