/*
 * Builds a host entry from its fields; the constructor only stores what it is given and checks
 * nothing.
 */
#include "HostEntry.h"

// Each string is taken by value and moved into its field, so callers passing temporaries pay no
// copy; the parameters put ipsecAuthMethod before ikeIdentity, the reverse of the field order.
HostEntry::HostEntry(std::string name, std::string host, std::string userGroup, std::string profileName,
                     CertAuthMode certAuthMode, std::string certHash, std::string certCommonName,
                     bool activateOnImport, ConnectProtocolType protocol, USER_AUTH_METHOD ipsecAuthMethod,
                     std::string ikeIdentity)
    : m_name(std::move(name)),
      m_host(std::move(host)),
      m_userGroup(std::move(userGroup)),
      m_profileName(std::move(profileName)),
      m_certAuthMode(certAuthMode),
      m_certHash(std::move(certHash)),
      m_certCommonName(std::move(certCommonName)),
      m_activateOnImport(activateOnImport),
      m_protocol(protocol),
      m_ikeIdentity(std::move(ikeIdentity)),
      m_ipsecAuthMethod(ipsecAuthMethod)
{
}
