// Connection data (id 19, type 1): the per-connection record of the gateway
// exchange carried field by field between the API and the agent, which runs
// a gateway operation for the API and answers with the updated record. Both
// sides create it with the value obfuscator factory, so every value, basic
// items included, travels obfuscated.
//
// Accessors return 0 or the container's code; a missing attribute reads as
// TLV_ERROR_NO_ATTRIBUTE. Every attribute occurs at most once (a setter
// replaces it) except the credential names and values, which repeat.
// String setters refuse 65535 characters or more (TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
// string getters empty the output first. Number, flag and `unsigned short`
// basic getters leave the output unchanged on failure; the enumeration
// getters set it to 0 then. Bytes getters take the room in `length` and give
// back the value's length (TLV_ERROR_INSUFFICIENT_BUFFER when it does not fit).
#pragma once

#include <string>

#include "CIPCTLV.h"
#include "ProtocolTypes.h"
#include "UserAuthMethod.h"
#include "VpnSessionTypes.h"

class CConnectIfcDataTLV : public CIPCTLV {
public:
    enum ATTRIBUTE : unsigned short {
        ATTR_CONNECT_MESSAGE_TYPE = 1,
        ATTR_CONNECT_MESSAGE_RESULT = 2,
        ATTR_PID = 3,
        ATTR_LAST_CONNECT_ERROR = 4,
        ATTR_CONFIG_COOKIE = 5,
        ATTR_AUTH_COOKIE = 6,
        ATTR_RESPONSE_STRING = 7,
        ATTR_CERT_MATCH_PATTERN = 8,
        ATTR_ENROLLMENT_CA_HREF = 9,
        ATTR_RESPONSE_TYPE = 10,
        ATTR_OP_CODE = 11,
        ATTR_SERVER_CERT_THUMBPRINT = 12,
        ATTR_CLIENT_CERT_THUMBPRINT = 15,
        ATTR_PROXY_HOST = 16,
        ATTR_PROXY_PORT = 17,
        ATTR_PROXY_REALM = 18,
        ATTR_PROXY_MESSAGE = 19,
        ATTR_PROXY_TYPE = 20,
        ATTR_PROXY_EN_PRINCIPAL = 21,
        ATTR_PROXY_EN_PASSWORD = 22,
        ATTR_PROXY_EN_AUTHORITY = 23,
        ATTR_PEER_URL = 24,
        ATTR_ORIG_PEER_URL = 25,
        ATTR_CREDENTIALS_NAME = 26,
        ATTR_CREDENTIALS_VALUE = 27,
        ATTR_CREDENTIALS_COUNT = 28,
        ATTR_CONTENT_TYPE = 29,
        ATTR_DATA_BLOB_BUFFER = 30,
        ATTR_DEST_FILE_PATH = 31,
        ATTR_PXD_TOKEN = 32,
        ATTR_PXD_TICKET = 33,
        ATTR_PXD_STUB_URL = 34,
        ATTR_PXD_START_URL = 35,
        ATTR_PXD_TOKEN_VERIFIED = 36,
        ATTR_PROCESSED_PXD_DATA = 37,
        ATTR_PXD_EVENT_FIRED = 38,
        ATTR_VERIFY_PXD_TOKEN_ONLY = 39,
        ATTR_GROUP_URL_COOKIE = 42,
        ATTR_PROTOCOL_TYPE = 43,
        ATTR_IKE_AUTH_METHOD = 44,
        ATTR_IKE_IDENTITY = 45,
        ATTR_AGG_AUTH_REQUEST = 46,
        ATTR_AGG_AUTH_FLAG = 47,
        ATTR_PROXY_STRING = 48,
        ATTR_IS_SBL = 49,
        ATTR_PEER_PRIMARY_IP_ADDRESS = 50,
        ATTR_PEER_SECONDARY_IP_ADDRESS = 51,
        ATTR_CLIENT_AUTH_CERT_NEEDED = 52,
        ATTR_USE_PEER_PRIMARY_IP_ADDRESS = 53,
        ATTR_PROTOCOL_VERSION = 54,
        ATTR_VPN_TUNNEL_SCOPE = 55,
        ATTR_CLIENT_CERT_STORE_TYPE = 56,
        ATTR_STRAP_PUB_KEY = 57,
        ATTR_STRAP_DH_PUB_KEY = 58,
        ATTR_SG_FRIENDLY_HOST_NAME = 59,
    };

    // A request answered through `responseCB` (not null); with a factory the
    // values are obfuscated. A base failure stays in `result`.
    CConnectIfcDataTLV(long& result, IIpcResponseCB* responseCB, PFDataCryptCreate factory);
    // The answer to a received request, on its routing.
    CConnectIfcDataTLV(long& result, CIpcResponseInfo& info, PFDataCryptCreate factory);
    // A received message, values revealed with the factory's obfuscator;
    // TLV_ERROR_BAD_PARAMETER unless id 19, type 1 (response flag allowed).
    CConnectIfcDataTLV(long& result, CIpcMessage& message, PFDataCryptCreate factory);
    ~CConnectIfcDataTLV() override;

    long SetConnectMessageType(unsigned short type);
    long GetConnectMessageType(unsigned short& type) const;
    long SetConnectMessageResult(long result);
    long GetConnectMessageResult(long& result) const;
    long SetPID(int pid);
    long GetPID(int& pid) const;
    long SetLastConnectError(const std::string& text);
    long GetLastConnectError(std::string& text) const;
    long SetConfigCookie(const std::string& text);
    long GetConfigCookie(std::string& text) const;
    long SetAuthCookie(const std::string& text);
    long GetAuthCookie(std::string& text) const;
    long SetResponseString(const std::string& text);
    long GetResponseString(std::string& text) const;
    long SetCertMatchPattern(const std::string& text);
    long GetCertMatchPattern(std::string& text) const;
    long SetEnrollmentCAHref(const std::string& text);
    long GetEnrollmentCAHref(std::string& text) const;
    long SetResponseType(unsigned short type);
    long GetResponseType(unsigned short& type) const;
    long SetOpCode(unsigned short code);
    long GetOpCode(unsigned short& code) const;
    long SetServerCertThumbprint(const std::string& text);
    long GetServerCertThumbprint(std::string& text) const;
    long SetClientCertThumbprint(const std::string& text);
    long GetClientCertThumbprint(std::string& text) const;
    long SetProxyHost(const std::string& text);
    long GetProxyHost(std::string& text) const;
    long SetProxyPort(const std::string& text);
    long GetProxyPort(std::string& text) const;
    long SetProxyRealm(const std::string& text);
    long GetProxyRealm(std::string& text) const;
    long SetProxyMessage(const std::string& text);
    long GetProxyMessage(std::string& text) const;
    long SetProxyType(unsigned short type);
    long GetProxyType(unsigned short& type) const;
    // Proxy credentials as enciphered by the in-memory data encryption.
    long SetProxyEnPrincipal(unsigned short length, unsigned char* data);
    long GetProxyEnPrincipal(unsigned int& length, unsigned char* buffer) const;
    long SetProxyEnPassword(unsigned short length, unsigned char* data);
    long GetProxyEnPassword(unsigned int& length, unsigned char* buffer) const;
    long SetProxyEnAuthority(unsigned short length, unsigned char* data);
    long GetProxyEnAuthority(unsigned int& length, unsigned char* buffer) const;
    long SetPeerUrl(const std::string& text);
    long GetPeerUrl(std::string& text) const;
    long SetOrigPeerUrl(const std::string& text);
    long GetOrigPeerUrl(std::string& text) const;
    // Append one more credential name or value; index n of the values belongs
    // to index n of the names (counted from 0).
    long AddCredentialsName(const std::string& name);
    long GetCredentialsName(std::string& name, unsigned int index) const;
    long AddCredentialsValue(const std::string& value);
    long GetCredentialsValue(std::string& value, unsigned int index) const;
    long SetCredentialsCount(unsigned short count);
    long GetCredentialsCount(unsigned short& count) const;
    long SetContentType(unsigned short type);
    long GetContentType(unsigned short& type) const;
    long SetDataBlobBuffer(unsigned short length, unsigned char* data);
    long GetDataBlobBuffer(unsigned int& length, unsigned char* buffer) const;
    long SetDestFilePath(const std::string& text);
    long GetDestFilePath(std::string& text) const;
    long SetPXDToken(const std::string& text);
    long GetPXDToken(std::string& text) const;
    long SetPXDTicket(const std::string& text);
    long GetPXDTicket(std::string& text) const;
    long SetPXDStubUrl(const std::string& text);
    long GetPXDStubUrl(std::string& text) const;
    long SetPXDStartUrl(const std::string& text);
    long GetPXDStartUrl(std::string& text) const;
    long SetPXDTokenVerified(int value);
    long GetPXDTokenVerified(int& value) const;
    long SetProcessedPXDData(int value);
    long GetProcessedPXDData(int& value) const;
    long SetPXDEventFired(int value);
    long GetPXDEventFired(int& value) const;
    long SetVerifyPXDTokenOnly(int value);
    long GetVerifyPXDTokenOnly(int& value) const;
    long SetGroupURLCookie(const std::string& text);
    long GetGroupURLCookie(std::string& text) const;
    long SetProtocolType(ConnectProtocolType type);
    long GetProtocolType(ConnectProtocolType& type) const;
    long SetIKEAuthMethod(USER_AUTH_METHOD method);
    long GetIKEAuthMethod(USER_AUTH_METHOD& method) const;
    long SetIKEIdentity(const std::string& text);
    long GetIKEIdentity(std::string& text) const;
    long SetAggAuthRequest(const std::string& text);
    long GetAggAuthRequest(std::string& text) const;
    long SetAggAuthFlag(const std::string& text);
    long GetAggAuthFlag(std::string& text) const;
    long SetProxyString(const std::string& text);
    long GetProxyString(std::string& text) const;
    long SetIsSBL(bool value);
    long GetIsSBL(bool& value) const;
    long SetPeerPrimaryIPAddress(const std::string& text);
    long GetPeerPrimaryIPAddress(std::string& text) const;
    long SetPeerSecondaryIPAddress(const std::string& text);
    long GetPeerSecondaryIPAddress(std::string& text) const;
    long SetClientAuthCertNeeded(bool value);
    long GetClientAuthCertNeeded(bool& value) const;
    long SetUsePeerPrimaryIPAddress(bool value);
    long GetUsePeerPrimaryIPAddress(bool& value) const;
    long SetProtocolVersion(ProtocolVersion version);
    long GetProtocolVersion(ProtocolVersion& version) const;
    long SetVpnTunnelScope(VPN_TUNNEL_SCOPE scope);
    long GetVpnTunnelScope(VPN_TUNNEL_SCOPE& scope) const;
    long SetClientCertStoreType(unsigned int type);
    long GetClientCertStoreType(unsigned int& type) const;
    // Sets item 57, then item 58; a failure of the first adds no item 58
    // (logged), a failure of the second keeps item 57 (logged).
    long SetStrapPubKey(const std::string& publicKey, const std::string& dhPublicKey);
    long GetStrapPubKey(std::string& publicKey) const;
    long GetStrapDHPubKey(std::string& dhPublicKey) const;
    // Stores the text only up to its first NUL character.
    long SetSGFriendlyHostName(const std::string& text);
    long GetSGFriendlyHostName(std::string& text) const;

private:
    long setBytes(unsigned short type, unsigned short length, const unsigned char* data);
    long getBytes(unsigned short type, unsigned int& length, unsigned char* buffer) const;
    long getBasic(unsigned short type, unsigned short& value) const;
    template <typename E>
    long getBasicEnum(unsigned short type, E& value) const
    {
        unsigned short number = 0;
        const long rc = getBasic(type, number);
        value = static_cast<E>(rc == 0 ? number : 0);
        return rc;
    }
};
