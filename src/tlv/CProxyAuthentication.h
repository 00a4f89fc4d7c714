// Proxy authentication (id 6, type 12): the agent asks for the credentials
// of an authenticating proxy (server, realm, scheme, error text, gateway
// domain); the client answers with the user name, password and authority in
// the encrypted form that the proxy settings keep.
#pragma once

#include <string>

#include "CIPCTLV.h"

class CProxyAuthentication : public CIPCTLV {
public:
    enum ATTRIBUTE : unsigned short {
        ATTR_SERVER_NAME = 1,
        ATTR_REALM = 2,
        ATTR_SCHEME = 3,
        ATTR_EN_PRINCIPAL = 4,
        ATTR_EN_PASSWORD = 5,
        ATTR_EN_AUTHORITY = 6,
        ATTR_ERROR_MESSAGE = 7,
        ATTR_SG_DOMAIN_NAME = 8,
    };

    // A request answered through `callback` (not null).
    CProxyAuthentication(long& result, IIpcResponseCB* callback);
    // The answer to a received request.
    CProxyAuthentication(long& result, CIpcResponseInfo& request);
    // A received request; TLV_ERROR_BAD_PARAMETER unless id 6, type 12.
    CProxyAuthentication(long& result, CIpcMessage& message);
    ~CProxyAuthentication() override;

    // Text setters replace a value already present;
    // TLV_ERROR_MAX_VALUE_LEN_EXCEEDED for 65535 characters or more. Getters
    // give TLV_ERROR_NO_ATTRIBUTE (output unchanged) when missing.
    long SetServerName(const std::string& name);
    long GetServerName(std::string& name) const;
    long SetRealm(const std::string& realm);
    long GetRealm(std::string& realm) const;
    long SetScheme(const std::string& scheme);
    long GetScheme(std::string& scheme) const;
    long SetErrorMessage(const std::string& message);
    long GetErrorMessage(std::string& message) const;
    long SetSGDomainName(const std::string& domain);
    long GetSGDomainName(std::string& domain) const;

    // Encrypted credentials, stored as given. TLV_ERROR_BAD_PARAMETER for a
    // null pointer or a length of 0, TLV_ERROR_MAX_VALUE_LEN_EXCEEDED for
    // 65536 bytes or more.
    long SetEnPrincipal(const unsigned char* data, unsigned int length);
    long SetEnPassword(const unsigned char* data, unsigned int length);
    long SetEnAuthority(const unsigned char* data, unsigned int length);
    // Copy into `buffer` with room `length`; `length` becomes the value's
    // length. A null buffer with length 0 is the size query, answered with
    // TLV_ERROR_INSUFFICIENT_BUFFER.
    long GetEnPrincipal(unsigned char* buffer, unsigned int& length) const;
    long GetEnPassword(unsigned char* buffer, unsigned int& length) const;
    long GetEnAuthority(unsigned char* buffer, unsigned int& length) const;

private:
    long setEncrypted(unsigned short type, const unsigned char* data, unsigned int length);
};
