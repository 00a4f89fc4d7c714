/*
 * Builds, answers and parses proxy-authentication messages with a fixed id and type, which the
 * received-message constructor checks. Text attributes go through the base's string setters and
 * getters. The three encrypted credentials are stored as opaque byte values after a null-or-empty
 * check, and are read back as the first occurrence of their attribute.
 */
#include "CProxyAuthentication.h"

namespace {
const IPC_MESSAGE_ID kProxyAuthenticationId = IPC_MESSAGE_ID_PROXYAUTH;
const IPC_MESSAGE_TYPE kProxyAuthenticationType = 12;
}  // namespace

CProxyAuthentication::CProxyAuthentication(long& result, IIpcResponseCB* callback)
    : CIPCTLV(result, kProxyAuthenticationId, kProxyAuthenticationType, callback)
{
}

CProxyAuthentication::CProxyAuthentication(long& result, CIpcResponseInfo& request)
    : CIPCTLV(result, kProxyAuthenticationId, kProxyAuthenticationType, request)
{
}

// Parsing is done by the base; only the id and type are checked here.
CProxyAuthentication::CProxyAuthentication(long& result, CIpcMessage& message) : CIPCTLV(result, message)
{
    checkReceived(result, kProxyAuthenticationId, kProxyAuthenticationType);
}

CProxyAuthentication::~CProxyAuthentication() {}

long CProxyAuthentication::setEncrypted(unsigned short type, const unsigned char* data, unsigned int length)
{
    // The check runs before anything is stored, so a rejected call leaves the message unchanged.
    if (data == nullptr || length == 0) {
        return TLV_ERROR_BAD_PARAMETER;
    }
    // A length is never cut to 16 bits: the value would be stored truncated.
    return setValueAttribute(type, length, data);
}

long CProxyAuthentication::SetServerName(const std::string& name) { return setStringAttribute(ATTR_SERVER_NAME, name); }
long CProxyAuthentication::GetServerName(std::string& name) const { return getStringAttribute(ATTR_SERVER_NAME, name); }
long CProxyAuthentication::SetRealm(const std::string& realm) { return setStringAttribute(ATTR_REALM, realm); }
long CProxyAuthentication::GetRealm(std::string& realm) const { return getStringAttribute(ATTR_REALM, realm); }
long CProxyAuthentication::SetScheme(const std::string& scheme) { return setStringAttribute(ATTR_SCHEME, scheme); }
long CProxyAuthentication::GetScheme(std::string& scheme) const { return getStringAttribute(ATTR_SCHEME, scheme); }
long CProxyAuthentication::SetErrorMessage(const std::string& message)
{
    return setStringAttribute(ATTR_ERROR_MESSAGE, message);
}
long CProxyAuthentication::GetErrorMessage(std::string& message) const
{
    return getStringAttribute(ATTR_ERROR_MESSAGE, message);
}
long CProxyAuthentication::SetSGDomainName(const std::string& domain)
{
    return setStringAttribute(ATTR_SG_DOMAIN_NAME, domain);
}
long CProxyAuthentication::GetSGDomainName(std::string& domain) const
{
    return getStringAttribute(ATTR_SG_DOMAIN_NAME, domain);
}

// Each credential setter only picks the attribute type; the checks are shared in setEncrypted.
long CProxyAuthentication::SetEnPrincipal(const unsigned char* data, unsigned int length)
{
    return setEncrypted(ATTR_EN_PRINCIPAL, data, length);
}
long CProxyAuthentication::SetEnPassword(const unsigned char* data, unsigned int length)
{
    return setEncrypted(ATTR_EN_PASSWORD, data, length);
}
long CProxyAuthentication::SetEnAuthority(const unsigned char* data, unsigned int length)
{
    return setEncrypted(ATTR_EN_AUTHORITY, data, length);
}
// Occurrence 0 is read, so if a received message repeats the attribute, only its first value is
// returned.
long CProxyAuthentication::GetEnPrincipal(unsigned char* buffer, unsigned int& length) const
{
    return GetInfoByType(ATTR_EN_PRINCIPAL, buffer, length, 0);
}
long CProxyAuthentication::GetEnPassword(unsigned char* buffer, unsigned int& length) const
{
    return GetInfoByType(ATTR_EN_PASSWORD, buffer, length, 0);
}
long CProxyAuthentication::GetEnAuthority(unsigned char* buffer, unsigned int& length) const
{
    return GetInfoByType(ATTR_EN_AUTHORITY, buffer, length, 0);
}
