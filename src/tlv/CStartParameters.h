// Start parameters (id 1, type 1): what the client hands the agent to bring
// the tunnel up once the user has authenticated at the gateway (gateway URL,
// addresses and cookie, profile, protocol, proxy settings, certificate
// records). Every attribute occurs at most once; values travel in the clear,
// so the sender prefers the enciphered proxy credentials (30 to 32).
//
// Every accessor returns a return code; TLV_ERROR_NO_MORE_DATA from the list
// is reported as 0, a missing attribute as TLV_ERROR_NO_ATTRIBUTE.
#pragma once

#include <cstdint>
#include <string>

#include "CIPCTLV.h"
#include "ProtocolTypes.h"
#include "UserAuthMethod.h"

class CCertificateInfoTlv;

class CStartParameters : public CIPCTLV {
public:
    enum ATTRIBUTE : unsigned short {
        ATTR_SG_URL = 1,
        ATTR_SG_COOKIE = 2,
        ATTR_INITIATOR_PID = 3,
        ATTR_GUI_FILE_PATH = 4,
        ATTR_GUI_CMD_LINE = 5,
        ATTR_GUI_DESKTOP = 6,
        ATTR_PRIMARY_SG_IP_ADDR = 7,
        ATTR_CFG_PROTOCOL = 8,
        ATTR_CFG_MODULES = 9,
        ATTR_CFG_CLIENT_CERT_TP = 10,
        ATTR_CFG_SERVER_CERT_TP = 11,
        ATTR_INVOKED_BY_CODE_NUMBER = 12,
        ATTR_PROFILE_NAME = 13,
        ATTR_WAIT_FOR_GUI = 14,
        ATTR_INVOKED_BY_CODE = 15,
        ATTR_GUI_ENV = 16,
        ATTR_VPN_TYPE = 17,
        ATTR_AUTH_METHOD = 18,
        ATTR_IKE_IDENTITY = 19,
        ATTR_DETERMINE_PROXY = 20,
        ATTR_PROXY_STRING = 21,
        ATTR_PROXY_HOST = 22,
        ATTR_PROXY_PORT = 23,
        ATTR_PROXY_TYPE = 24,
        ATTR_PROXY_REALM = 25,
        ATTR_PROXY_MESSAGE = 26,
        ATTR_PROXY_USER = 27,
        ATTR_PROXY_PSWD = 28,
        ATTR_PROXY_AUTHORITY = 29,
        ATTR_PROXY_EN_USER = 30,
        ATTR_PROXY_EN_PSWD = 31,
        ATTR_PROXY_EN_AUTHORITY = 32,
        ATTR_USING_SMARTCARD = 33,
        ATTR_SECONDARY_SG_IP_ADDR = 34,
        ATTR_CERTIFICATE_INFO = 35,
        ATTR_AGG_AUTH_CERTIFICATE_INFO = 36,
        ATTR_SG_FRIENDLY_HOST_NAME = 37,
        ATTR_EXTERNAL_SSO_LOGOUT_URL = 38,
    };

    // A request answered through `responseCB`; a null callback gives
    // TLV_ERROR_BAD_PARAMETER (logged).
    CStartParameters(long& result, IIpcResponseCB* responseCB);
    ~CStartParameters() override;

    // C-string setters: TLV_ERROR_BAD_PARAMETER for a null pointer,
    // TLV_ERROR_MAX_VALUE_LEN_EXCEEDED for 65535 characters or more; an
    // empty text is stored as its NUL alone. Setters replace a value already
    // present.
    uint32_t SetSGURL(const char* url);
    uint32_t SetSGCookie(const char* cookie);
    uint32_t SetGUIFilePath(const char* path);
    uint32_t SetGUICmdLine(const char* cmdLine);
    uint32_t SetGUIDesktop(const char* desktop);
    uint32_t SetPrimarySGIPAddr(const char* address);
    uint32_t SetGUIEnv(const char* env);
    uint32_t SetSecondarySGIPAddr(const char* address);
    // The same checks, but an empty text stores nothing and returns 0.
    uint32_t SetCfgProtocol(const char* protocol);
    uint32_t SetCfgModules(const char* modules);
    uint32_t SetCfgClientCertTp(const char* thumbprint);
    uint32_t SetCfgServerCertTp(const char* thumbprint);

    // String setters: TLV_ERROR_MAX_VALUE_LEN_EXCEEDED for 65535 characters
    // or more. The proxy and gateway-name texts are taken up to their first NUL.
    uint32_t SetProfileName(const std::string& name);
    uint32_t SetIkeIdentity(const std::string& identity);
    uint32_t SetProxyString(const std::string& proxy);
    uint32_t SetProxyHost(const std::string& host);
    uint32_t SetProxyPort(const std::string& port);
    uint32_t SetProxyRealm(const std::string& realm);
    uint32_t SetProxyMessage(const std::string& message);
    uint32_t SetProxyUser(const std::string& user);
    uint32_t SetProxyPswd(const std::string& password);
    uint32_t SetProxyAuthority(const std::string& authority);
    uint32_t SetSGFriendlyHostName(const std::string& name);
    uint32_t SetExternalSSOLogoutUrl(const std::string& url);
    // Stores the code as text (15) and its number (12): "ie" 1, "ff" 2,
    // "sa" 3, "gc" 4, "tc" 5, "vg" 6, anything else 0. Nothing is stored when
    // the text cannot be.
    uint32_t SetInvokedByCode(const std::string& code);

    uint32_t SetWaitForGUI(bool wait);
    uint32_t SetVpnType(ConnectProtocolType type);
    uint32_t SetAuthMethod(USER_AUTH_METHOD method);
    uint32_t SetDetermineProxy(bool determine);
    uint32_t SetProxyType(const unsigned short& type);
    uint32_t SetUsingSmartcard(bool usingSmartcard);
    uint32_t SetInitiatorPID(const int& pid);

    // Enciphered proxy credentials, stored as given; TLV_ERROR_INVALID_BUFFER
    // for a non-zero length with a null pointer.
    uint32_t SetProxyEnUser(unsigned short length, const unsigned char* data);
    uint32_t SetProxyEnPswd(unsigned short length, const unsigned char* data);
    uint32_t SetProxyEnAuthority(unsigned short length, const unsigned char* data);

    // Certificate records: an empty record stores nothing and returns 0; a
    // serialisation failure is logged and returned; a record of 65536 bytes
    // or more gives TLV_ERROR_MAX_VALUE_LEN_EXCEEDED.
    uint32_t SetCertificateInfo(const CCertificateInfoTlv& info);
    uint32_t SetAggAuthCertificateInfo(const CCertificateInfoTlv& info);

    // String getters empty the output first.
    uint32_t GetSGURL(std::string& url) const;
    uint32_t GetSGCookie(std::string& cookie) const;
    uint32_t GetPrimarySGIPAddr(std::string& address) const;
    uint32_t GetSecondarySGIPAddr(std::string& address) const;
    uint32_t GetProfileName(std::string& name) const;
    uint32_t GetInvokedByCode(std::string& code) const;
    uint32_t GetIkeIdentity(std::string& identity) const;
    uint32_t GetProxyString(std::string& proxy) const;
    uint32_t GetProxyHost(std::string& host) const;
    uint32_t GetProxyPort(std::string& port) const;
    uint32_t GetProxyRealm(std::string& realm) const;
    uint32_t GetProxyMessage(std::string& message) const;
    uint32_t GetProxyUser(std::string& user) const;
    uint32_t GetProxyPswd(std::string& password) const;
    uint32_t GetProxyAuthority(std::string& authority) const;
    uint32_t GetSGFriendlyHostName(std::string& name) const;
    uint32_t GetExternalSSOLogoutUrl(std::string& url) const;

    // Character-buffer getters: `length` is the capacity on entry and the
    // value's length (with its NUL) on return; TLV_ERROR_INSUFFICIENT_BUFFER
    // when it does not fit (nothing copied). A given buffer of non-zero
    // capacity always ends with a NUL at capacity - 1.
    uint32_t GetGUIFilePath(char* path, unsigned int& length) const;
    uint32_t GetGUICmdLine(char* cmdLine, unsigned int& length) const;
    uint32_t GetGUIDesktop(char* desktop, unsigned int& length) const;
    uint32_t GetCfgProtocol(char* protocol, unsigned int& length) const;
    uint32_t GetCfgModules(char* modules, unsigned int& length) const;
    uint32_t GetCfgClientCertTp(char* thumbprint, unsigned int& length) const;
    uint32_t GetCfgServerCertTp(char* thumbprint, unsigned int& length) const;
    uint32_t GetGUIEnv(char* env, unsigned int& length) const;

    // Flags are false and the type and method 0 when missing; the proxy type
    // is then left unchanged.
    uint32_t GetWaitForGUI(bool& wait) const;
    uint32_t GetDetermineProxy(bool& determine) const;
    uint32_t GetUsingSmartcard(bool& usingSmartcard) const;
    uint32_t GetVpnType(ConnectProtocolType& type) const;
    uint32_t GetAuthMethod(USER_AUTH_METHOD& method) const;
    uint32_t GetProxyType(unsigned short& type) const;
    uint32_t GetInitiatorPID(int& pid) const;

    // Enciphered credentials: `length` is the capacity on entry and the
    // value's length on return; TLV_ERROR_INSUFFICIENT_BUFFER when it does
    // not fit (a null buffer with length 0 is the size query).
    uint32_t GetProxyEnUser(unsigned int& length, unsigned char* data) const;
    uint32_t GetProxyEnPswd(unsigned int& length, unsigned char* data) const;
    uint32_t GetProxyEnAuthority(unsigned int& length, unsigned char* data) const;

    // Loads the stored record into `info`; failures are logged and returned.
    uint32_t GetCertificateInfo(CCertificateInfoTlv& info) const;
    uint32_t GetAggAuthCertificateInfo(CCertificateInfoTlv& info) const;

private:
    uint32_t setCString(unsigned short type, const char* text);
    uint32_t setOptionalCString(unsigned short type, const char* text);
    uint32_t setTextToNul(unsigned short type, const std::string& text);
    uint32_t setBytes(unsigned short type, unsigned short length, const unsigned char* data);
    uint32_t setRecord(const char* function, unsigned short type, const CCertificateInfoTlv& info);
    uint32_t getText(unsigned short type, std::string& text) const;
    uint32_t getCharBuffer(unsigned short type, char* buffer, unsigned int& length) const;
    uint32_t getFlag(unsigned short type, bool& value) const;
    uint32_t getBasicOrZero(unsigned short type, unsigned short& value) const;
    uint32_t getRecord(const char* function, unsigned short type, CCertificateInfoTlv& info) const;
};
