// Downloader arguments (id 26, type 9): the connection manager's answer to the
// agent's request for the downloader's arguments: gateway document, session,
// addresses, hashes, profile and localization locations, tunnel state and
// protocol, operating mode, proxy settings and certificate records. Expects
// no response and carries no obfuscation: the proxy credentials travel as
// clear text, as the downloader reads them.
//
// Accessors return 0 or the container's code; a missing attribute reads as
// TLV_ERROR_NO_ATTRIBUTE and leaves the output unchanged unless stated.
// Setters replace an attribute already present; string setters refuse 65535
// characters or more (TLV_ERROR_MAX_VALUE_LEN_EXCEEDED).
#pragma once

#include <string>

#include "CCertificateInfoTlv.h"
#include "CIPCTLV.h"
#include "ProtocolTypes.h"
#include "VpnSessionTypes.h"

// Operating mode of the downloader; values are the downloader's (this
// program sends 0 or 1).
enum DnldrOperatingMode : uint32_t {};

class CDnldrArgsTlv : public CIPCTLV {
public:
    enum ATTRIBUTE : unsigned short {
        ATTR_CONFIG_XML = 1,
        ATTR_SESSION_TOKEN = 2,
        ATTR_SESSION_ID = 3,
        ATTR_GATEWAY_URL = 4,
        ATTR_BASE_URI = 5,
        ATTR_SERVER_CERT_HASH = 6,
        ATTR_CLIENT_CERT_HASH = 7,
        ATTR_OPTIONAL_MODULES = 8,
        ATTR_PROFILE_URI = 9,
        ATTR_PROFILE_HASH = 10,
        ATTR_L10N_URI = 11,
        ATTR_CFG_COOKIE = 12,
        ATTR_CONNECTION_TYPE = 13,
        ATTR_TUNNEL_STATE = 14,
        ATTR_OPERATING_MODE = 15,
        ATTR_DETERMINE_PROXY = 17,
        ATTR_PROXY_STRING = 18,
        ATTR_PROXY_HOST = 19,
        ATTR_PROXY_PORT = 20,
        ATTR_PROXY_REALM = 21,
        ATTR_PROXY_TYPE = 22,
        ATTR_PROXY_MESSAGE = 23,
        ATTR_PROXY_USER = 24,
        ATTR_PROXY_PASSWORD = 25,
        ATTR_PROXY_AUTHORITY = 26,
        ATTR_USING_SMARTCARD = 27,
        ATTR_GATEWAY_PRIMARY_IP_ADDRESS = 28,
        ATTR_GATEWAY_SECONDARY_IP_ADDRESS = 29,
        ATTR_CERTIFICATE_INFO = 30,
        ATTR_AGG_AUTH_CERTIFICATE_INFO = 31,
        ATTR_SG_FRIENDLY_HOST_NAME = 32,
        ATTR_EXTERNAL_SSO_LOGOUT_URL = 33,
        ATTR_ALTERNATIVE_PROFILE_NAME = 34,
    };

    // An empty message that expects no response; a base failure stays in `result`.
    explicit CDnldrArgsTlv(long& result);
    // A received message; TLV_ERROR_BAD_PARAMETER unless id 26, type 9.
    CDnldrArgsTlv(long& result, CIpcMessage& message);
    ~CDnldrArgsTlv() override;

    long SetConfigXml(const std::string& text);
    long GetConfigXml(std::string& text) const;
    long SetSessionToken(const std::string& text);
    long GetSessionToken(std::string& text) const;
    long SetSessionID(const std::string& text);
    long GetSessionID(std::string& text) const;
    long SetGatewayURL(const std::string& text);
    long GetGatewayURL(std::string& text) const;
    long SetBaseURI(const std::string& text);
    long GetBaseURI(std::string& text) const;
    long SetServerCertHash(const std::string& text);
    long GetServerCertHash(std::string& text) const;
    long SetClientCertHash(const std::string& text);
    long GetClientCertHash(std::string& text) const;
    long SetOptionalModules(const std::string& text);
    long GetOptionalModules(std::string& text) const;
    long SetProfileURI(const std::string& text);
    long GetProfileURI(std::string& text) const;
    long SetProfileHash(const std::string& text);
    long GetProfileHash(std::string& text) const;
    long SetL10nURI(const std::string& text);
    long GetL10nURI(std::string& text) const;
    long SetCfgCookie(const std::string& text);
    long GetCfgCookie(std::string& text) const;
    long SetConnectionType(ConnectProtocolType type);
    long GetConnectionType(ConnectProtocolType& type) const;
    long SetTunnelState(STATE state);
    long GetTunnelState(STATE& state) const;
    long SetOperatingMode(DnldrOperatingMode mode);
    long GetOperatingMode(DnldrOperatingMode& mode) const;
    // Basic 1 or 0; the getter yields false when the attribute is absent.
    long SetDetermineProxy(const bool& determine);
    long GetDetermineProxy(bool& determine) const;
    // The proxy texts, credentials included, are stored only up to their
    // first NUL character.
    long SetProxyString(const std::string& text);
    long GetProxyString(std::string& text) const;
    long SetProxyHost(const std::string& text);
    long GetProxyHost(std::string& text) const;
    long SetProxyPort(const std::string& text);
    long GetProxyPort(std::string& text) const;
    long SetProxyRealm(const std::string& text);
    long GetProxyRealm(std::string& text) const;
    long SetProxyType(const unsigned short& type);
    long GetProxyType(unsigned short& type) const;
    long SetProxyMessage(const std::string& text);
    long GetProxyMessage(std::string& text) const;
    long SetProxyUser(const std::string& text);
    long GetProxyUser(std::string& text) const;
    long SetProxyPassword(const std::string& text);
    long GetProxyPassword(std::string& text) const;
    long SetProxyAuthority(const std::string& text);
    long GetProxyAuthority(std::string& text) const;
    // Basic 1 or 0; the getter yields false when the attribute is absent.
    long SetUsingSmartcard(bool usingSmartcard);
    long GetUsingSmartcard(bool& usingSmartcard) const;
    long SetGatewayPrimaryIPAddress(const std::string& text);
    long GetGatewayPrimaryIPAddress(std::string& text) const;
    long SetGatewaySecondaryIPAddress(const std::string& text);
    long GetGatewaySecondaryIPAddress(std::string& text) const;
    // Records: an empty record gives CERTIFICATEINFO_ERROR_NO_DATA and adds
    // nothing; the getters load the caller's record with Deserialize.
    long SetCertificateInfo(const CCertificateInfoTlv& info);
    long GetCertificateInfo(CCertificateInfoTlv& info) const;
    bool HasCertificateInfo() const;
    long SetAggAuthCertificateInfo(const CCertificateInfoTlv& info);
    long GetAggAuthCertificateInfo(CCertificateInfoTlv& info) const;
    bool HasAggAuthCertificateInfo() const;
    long SetSGFriendlyHostName(const std::string& text);
    long GetSGFriendlyHostName(std::string& text) const;
    long SetExternalSSOLogoutUrl(const std::string& text);
    long GetExternalSSOLogoutUrl(std::string& text) const;
    long SetAlternativeProfileName(const std::string& text);
    long GetAlternativeProfileName(std::string& text) const;

private:
    // The text up to its first NUL; the copy is wiped after use.
    long setTextToNul(unsigned short type, const std::string& text);
    long setFlag(unsigned short type, bool value);
    long getFlag(unsigned short type, bool& value) const;
    long setRecord(unsigned short type, const CCertificateInfoTlv& info, const char* function);
    long getRecord(unsigned short type, CCertificateInfoTlv& info) const;
};
