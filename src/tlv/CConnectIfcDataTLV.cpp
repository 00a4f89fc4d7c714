/*
 * Carries one connection record as a typed attribute message. Three constructors build a request,
 * build the answer to a received request, or adopt a received message, and each passes the factory
 * on to the base. Apart from the strap key setter, each public accessor is a one-line mapping from
 * an attribute id to a base helper chosen by the kind of value: strings, 16-bit basic items,
 * number items, byte flags or raw byte blocks. The private helpers guard byte input and read basic
 * items through a local. The credential names and values use add calls and are read back by index;
 * every other item uses set calls.
 */
#include "CConnectIfcDataTLV.h"

#include "CAppLog.h"

namespace {
// Both constants feed every constructor below: the first two constructors stamp outgoing messages
// with them, and the third checks a received message against them.
const IPC_MESSAGE_ID kConnectIfcDataId = IPC_MESSAGE_ID_CONNECTIFCDATA;
const IPC_MESSAGE_TYPE kConnectIfcDataType = 1;
}  // namespace

// Outgoing request; the callback goes to the base, and the outcome of the base setup is left in
// result for the caller to test before using the object.
CConnectIfcDataTLV::CConnectIfcDataTLV(long& result, IIpcResponseCB* responseCB, PFDataCryptCreate factory)
    : CIPCTLV(result, kConnectIfcDataId, kConnectIfcDataType, responseCB, factory)
{
}

// Answer to an earlier request, built from info instead of a callback; it uses the same id and
// type constants as the request, so one class serves both directions.
CConnectIfcDataTLV::CConnectIfcDataTLV(long& result, CIpcResponseInfo& info, PFDataCryptCreate factory)
    : CIPCTLV(result, kConnectIfcDataId, kConnectIfcDataType, info, factory)
{
}

CConnectIfcDataTLV::CConnectIfcDataTLV(long& result, CIpcMessage& message, PFDataCryptCreate factory)
    : CIPCTLV(result, message, factory)
{
    // Runs after the base has taken in the message and reports a wrong id or type through the same
    // result, so a caller must test result before reading any attribute.
    checkReceived(result, kConnectIfcDataId, kConnectIfcDataType);
}

CConnectIfcDataTLV::~CConnectIfcDataTLV() {}

// Shared by the four byte-block setters; the length is 16-bit, so a block can be at most 65535
// bytes before it reaches the base.
long CConnectIfcDataTLV::setBytes(unsigned short type, unsigned short length, const unsigned char* data)
{
    // A null pointer is accepted only with length 0: (nullptr, 0) goes on and stores an empty
    // value, while (nullptr, 4) is refused without touching the message.
    if (data == nullptr && length != 0) {
        return TLV_ERROR_INVALID_BUFFER;
    }
    return setValueAttribute(type, length, data);
}

long CConnectIfcDataTLV::getBytes(unsigned short type, unsigned int& length, unsigned char* buffer) const
{
    // The argument order flips in the base call, with buffer before length; length widens to
    // unsigned int here, while setBytes takes unsigned short.
    return GetInfoByType(type, buffer, length, 0);
}

// Reads every unsigned short basic item for this class; the base writes into the local number, and
// value is assigned only when rc is 0.
long CConnectIfcDataTLV::getBasic(unsigned short type, unsigned short& value) const
{
    unsigned short number = 0;
    const long rc = GetInfoByType(type, number, 0);
    if (rc == 0) {
        value = number;
    }
    return rc;
}


// Each string pair uses one attribute id and nothing else, so adding a field means one enum entry
// plus a setter and getter of this shape; ids must stay unique because items are told apart only
// by id.
long CConnectIfcDataTLV::SetLastConnectError(const std::string& text) { return setStringAttribute(ATTR_LAST_CONNECT_ERROR, text); }
long CConnectIfcDataTLV::GetLastConnectError(std::string& text) const { return getStringValue(ATTR_LAST_CONNECT_ERROR, text); }

long CConnectIfcDataTLV::SetConfigCookie(const std::string& text) { return setStringAttribute(ATTR_CONFIG_COOKIE, text); }
long CConnectIfcDataTLV::GetConfigCookie(std::string& text) const { return getStringValue(ATTR_CONFIG_COOKIE, text); }

long CConnectIfcDataTLV::SetAuthCookie(const std::string& text) { return setStringAttribute(ATTR_AUTH_COOKIE, text); }
long CConnectIfcDataTLV::GetAuthCookie(std::string& text) const { return getStringValue(ATTR_AUTH_COOKIE, text); }

long CConnectIfcDataTLV::SetResponseString(const std::string& text) { return setStringAttribute(ATTR_RESPONSE_STRING, text); }
long CConnectIfcDataTLV::GetResponseString(std::string& text) const { return getStringValue(ATTR_RESPONSE_STRING, text); }

long CConnectIfcDataTLV::SetCertMatchPattern(const std::string& text) { return setStringAttribute(ATTR_CERT_MATCH_PATTERN, text); }
long CConnectIfcDataTLV::GetCertMatchPattern(std::string& text) const { return getStringValue(ATTR_CERT_MATCH_PATTERN, text); }

long CConnectIfcDataTLV::SetEnrollmentCAHref(const std::string& text) { return setStringAttribute(ATTR_ENROLLMENT_CA_HREF, text); }
long CConnectIfcDataTLV::GetEnrollmentCAHref(std::string& text) const { return getStringValue(ATTR_ENROLLMENT_CA_HREF, text); }

long CConnectIfcDataTLV::SetServerCertThumbprint(const std::string& text) { return setStringAttribute(ATTR_SERVER_CERT_THUMBPRINT, text); }
long CConnectIfcDataTLV::GetServerCertThumbprint(std::string& text) const { return getStringValue(ATTR_SERVER_CERT_THUMBPRINT, text); }

long CConnectIfcDataTLV::SetClientCertThumbprint(const std::string& text) { return setStringAttribute(ATTR_CLIENT_CERT_THUMBPRINT, text); }
long CConnectIfcDataTLV::GetClientCertThumbprint(std::string& text) const { return getStringValue(ATTR_CLIENT_CERT_THUMBPRINT, text); }

long CConnectIfcDataTLV::SetProxyHost(const std::string& text) { return setStringAttribute(ATTR_PROXY_HOST, text); }
long CConnectIfcDataTLV::GetProxyHost(std::string& text) const { return getStringValue(ATTR_PROXY_HOST, text); }

// The proxy port is a string item, not a basic one, so this class applies no numeric range check
// to it.
long CConnectIfcDataTLV::SetProxyPort(const std::string& text) { return setStringAttribute(ATTR_PROXY_PORT, text); }
long CConnectIfcDataTLV::GetProxyPort(std::string& text) const { return getStringValue(ATTR_PROXY_PORT, text); }

long CConnectIfcDataTLV::SetProxyRealm(const std::string& text) { return setStringAttribute(ATTR_PROXY_REALM, text); }
long CConnectIfcDataTLV::GetProxyRealm(std::string& text) const { return getStringValue(ATTR_PROXY_REALM, text); }

long CConnectIfcDataTLV::SetProxyMessage(const std::string& text) { return setStringAttribute(ATTR_PROXY_MESSAGE, text); }
long CConnectIfcDataTLV::GetProxyMessage(std::string& text) const { return getStringValue(ATTR_PROXY_MESSAGE, text); }

long CConnectIfcDataTLV::SetPeerUrl(const std::string& text) { return setStringAttribute(ATTR_PEER_URL, text); }
long CConnectIfcDataTLV::GetPeerUrl(std::string& text) const { return getStringValue(ATTR_PEER_URL, text); }

long CConnectIfcDataTLV::SetOrigPeerUrl(const std::string& text) { return setStringAttribute(ATTR_ORIG_PEER_URL, text); }
long CConnectIfcDataTLV::GetOrigPeerUrl(std::string& text) const { return getStringValue(ATTR_ORIG_PEER_URL, text); }

long CConnectIfcDataTLV::SetDestFilePath(const std::string& text) { return setStringAttribute(ATTR_DEST_FILE_PATH, text); }
long CConnectIfcDataTLV::GetDestFilePath(std::string& text) const { return getStringValue(ATTR_DEST_FILE_PATH, text); }

long CConnectIfcDataTLV::SetPXDToken(const std::string& text) { return setStringAttribute(ATTR_PXD_TOKEN, text); }
long CConnectIfcDataTLV::GetPXDToken(std::string& text) const { return getStringValue(ATTR_PXD_TOKEN, text); }

long CConnectIfcDataTLV::SetPXDTicket(const std::string& text) { return setStringAttribute(ATTR_PXD_TICKET, text); }
long CConnectIfcDataTLV::GetPXDTicket(std::string& text) const { return getStringValue(ATTR_PXD_TICKET, text); }

long CConnectIfcDataTLV::SetPXDStubUrl(const std::string& text) { return setStringAttribute(ATTR_PXD_STUB_URL, text); }
long CConnectIfcDataTLV::GetPXDStubUrl(std::string& text) const { return getStringValue(ATTR_PXD_STUB_URL, text); }

long CConnectIfcDataTLV::SetPXDStartUrl(const std::string& text) { return setStringAttribute(ATTR_PXD_START_URL, text); }
long CConnectIfcDataTLV::GetPXDStartUrl(std::string& text) const { return getStringValue(ATTR_PXD_START_URL, text); }

long CConnectIfcDataTLV::SetGroupURLCookie(const std::string& text) { return setStringAttribute(ATTR_GROUP_URL_COOKIE, text); }
long CConnectIfcDataTLV::GetGroupURLCookie(std::string& text) const { return getStringValue(ATTR_GROUP_URL_COOKIE, text); }

long CConnectIfcDataTLV::SetIKEIdentity(const std::string& text) { return setStringAttribute(ATTR_IKE_IDENTITY, text); }
long CConnectIfcDataTLV::GetIKEIdentity(std::string& text) const { return getStringValue(ATTR_IKE_IDENTITY, text); }

long CConnectIfcDataTLV::SetAggAuthRequest(const std::string& text) { return setStringAttribute(ATTR_AGG_AUTH_REQUEST, text); }
long CConnectIfcDataTLV::GetAggAuthRequest(std::string& text) const { return getStringValue(ATTR_AGG_AUTH_REQUEST, text); }

long CConnectIfcDataTLV::SetAggAuthFlag(const std::string& text) { return setStringAttribute(ATTR_AGG_AUTH_FLAG, text); }
long CConnectIfcDataTLV::GetAggAuthFlag(std::string& text) const { return getStringValue(ATTR_AGG_AUTH_FLAG, text); }

long CConnectIfcDataTLV::SetProxyString(const std::string& text) { return setStringAttribute(ATTR_PROXY_STRING, text); }
long CConnectIfcDataTLV::GetProxyString(std::string& text) const { return getStringValue(ATTR_PROXY_STRING, text); }

long CConnectIfcDataTLV::SetPeerPrimaryIPAddress(const std::string& text) { return setStringAttribute(ATTR_PEER_PRIMARY_IP_ADDRESS, text); }
long CConnectIfcDataTLV::GetPeerPrimaryIPAddress(std::string& text) const { return getStringValue(ATTR_PEER_PRIMARY_IP_ADDRESS, text); }

long CConnectIfcDataTLV::SetPeerSecondaryIPAddress(const std::string& text) { return setStringAttribute(ATTR_PEER_SECONDARY_IP_ADDRESS, text); }
long CConnectIfcDataTLV::GetPeerSecondaryIPAddress(std::string& text) const { return getStringValue(ATTR_PEER_SECONDARY_IP_ADDRESS, text); }

// Basic items are 16-bit: the setter stores an unsigned short, and the getter goes through
// getBasic, so the caller's variable survives a failed read.
long CConnectIfcDataTLV::SetConnectMessageType(unsigned short type) { return setBasicAttribute(ATTR_CONNECT_MESSAGE_TYPE, type); }
long CConnectIfcDataTLV::GetConnectMessageType(unsigned short& type) const { return getBasic(ATTR_CONNECT_MESSAGE_TYPE, type); }

long CConnectIfcDataTLV::SetResponseType(unsigned short type) { return setBasicAttribute(ATTR_RESPONSE_TYPE, type); }
long CConnectIfcDataTLV::GetResponseType(unsigned short& type) const { return getBasic(ATTR_RESPONSE_TYPE, type); }

long CConnectIfcDataTLV::SetOpCode(unsigned short code) { return setBasicAttribute(ATTR_OP_CODE, code); }
long CConnectIfcDataTLV::GetOpCode(unsigned short& code) const { return getBasic(ATTR_OP_CODE, code); }

long CConnectIfcDataTLV::SetProxyType(unsigned short type) { return setBasicAttribute(ATTR_PROXY_TYPE, type); }
long CConnectIfcDataTLV::GetProxyType(unsigned short& type) const { return getBasic(ATTR_PROXY_TYPE, type); }

// The count is stored on its own; nothing here ties it to the number of names or values actually
// added.
long CConnectIfcDataTLV::SetCredentialsCount(unsigned short count) { return setBasicAttribute(ATTR_CREDENTIALS_COUNT, count); }
long CConnectIfcDataTLV::GetCredentialsCount(unsigned short& count) const { return getBasic(ATTR_CREDENTIALS_COUNT, count); }

long CConnectIfcDataTLV::SetContentType(unsigned short type) { return setBasicAttribute(ATTR_CONTENT_TYPE, type); }
long CConnectIfcDataTLV::GetContentType(unsigned short& type) const { return getBasic(ATTR_CONTENT_TYPE, type); }

// The enumeration is narrowed to unsigned short before it is stored, so an enumerator above 65535
// would lose its high bits (65537 would be stored as 1). When reading, test rc to tell a stored 0
// from a missing item.
long CConnectIfcDataTLV::SetProtocolType(ConnectProtocolType type) { return setBasicAttribute(ATTR_PROTOCOL_TYPE, static_cast<unsigned short>(type)); }
long CConnectIfcDataTLV::GetProtocolType(ConnectProtocolType& type) const { return getBasicEnum(ATTR_PROTOCOL_TYPE, type); }

long CConnectIfcDataTLV::SetIKEAuthMethod(USER_AUTH_METHOD method) { return setBasicAttribute(ATTR_IKE_AUTH_METHOD, static_cast<unsigned short>(method)); }
long CConnectIfcDataTLV::GetIKEAuthMethod(USER_AUTH_METHOD& method) const { return getBasicEnum(ATTR_IKE_AUTH_METHOD, method); }

long CConnectIfcDataTLV::SetProtocolVersion(ProtocolVersion version) { return setBasicAttribute(ATTR_PROTOCOL_VERSION, static_cast<unsigned short>(version)); }
long CConnectIfcDataTLV::GetProtocolVersion(ProtocolVersion& version) const { return getBasicEnum(ATTR_PROTOCOL_VERSION, version); }

long CConnectIfcDataTLV::SetVpnTunnelScope(VPN_TUNNEL_SCOPE scope) { return setBasicAttribute(ATTR_VPN_TUNNEL_SCOPE, static_cast<unsigned short>(scope)); }
long CConnectIfcDataTLV::GetVpnTunnelScope(VPN_TUNNEL_SCOPE& scope) const { return getBasicEnum(ATTR_VPN_TUNNEL_SCOPE, scope); }

// Number items go through setNumberAttribute with the argument's own type (long here), instead of
// being cast to unsigned short as basic items are; the getter reads into the same type the setter
// took.
long CConnectIfcDataTLV::SetConnectMessageResult(long result) { return setNumberAttribute(ATTR_CONNECT_MESSAGE_RESULT, result); }
long CConnectIfcDataTLV::GetConnectMessageResult(long& result) const { return getNumberAttribute(ATTR_CONNECT_MESSAGE_RESULT, result); }

long CConnectIfcDataTLV::SetPID(int pid) { return setNumberAttribute(ATTR_PID, pid); }
long CConnectIfcDataTLV::GetPID(int& pid) const { return getNumberAttribute(ATTR_PID, pid); }

long CConnectIfcDataTLV::SetPXDTokenVerified(int value) { return setNumberAttribute(ATTR_PXD_TOKEN_VERIFIED, value); }
long CConnectIfcDataTLV::GetPXDTokenVerified(int& value) const { return getNumberAttribute(ATTR_PXD_TOKEN_VERIFIED, value); }

long CConnectIfcDataTLV::SetProcessedPXDData(int value) { return setNumberAttribute(ATTR_PROCESSED_PXD_DATA, value); }
long CConnectIfcDataTLV::GetProcessedPXDData(int& value) const { return getNumberAttribute(ATTR_PROCESSED_PXD_DATA, value); }

long CConnectIfcDataTLV::SetPXDEventFired(int value) { return setNumberAttribute(ATTR_PXD_EVENT_FIRED, value); }
long CConnectIfcDataTLV::GetPXDEventFired(int& value) const { return getNumberAttribute(ATTR_PXD_EVENT_FIRED, value); }

long CConnectIfcDataTLV::SetVerifyPXDTokenOnly(int value) { return setNumberAttribute(ATTR_VERIFY_PXD_TOKEN_ONLY, value); }
long CConnectIfcDataTLV::GetVerifyPXDTokenOnly(int& value) const { return getNumberAttribute(ATTR_VERIFY_PXD_TOKEN_ONLY, value); }

// The store type is a number item of unsigned int, not a 16-bit basic item like the proxy or
// content type.
long CConnectIfcDataTLV::SetClientCertStoreType(unsigned int type) { return setNumberAttribute(ATTR_CLIENT_CERT_STORE_TYPE, type); }
long CConnectIfcDataTLV::GetClientCertStoreType(unsigned int& type) const { return getNumberAttribute(ATTR_CLIENT_CERT_STORE_TYPE, type); }

// Flags use the byte-flag helpers, not the 16-bit basic items that the downloader arguments record
// uses for its flags.
long CConnectIfcDataTLV::SetIsSBL(bool value) { return setByteFlagAttribute(ATTR_IS_SBL, value); }
long CConnectIfcDataTLV::GetIsSBL(bool& value) const { return getByteFlagAttribute(ATTR_IS_SBL, value); }

long CConnectIfcDataTLV::SetClientAuthCertNeeded(bool value) { return setByteFlagAttribute(ATTR_CLIENT_AUTH_CERT_NEEDED, value); }
long CConnectIfcDataTLV::GetClientAuthCertNeeded(bool& value) const { return getByteFlagAttribute(ATTR_CLIENT_AUTH_CERT_NEEDED, value); }

long CConnectIfcDataTLV::SetUsePeerPrimaryIPAddress(bool value) { return setByteFlagAttribute(ATTR_USE_PEER_PRIMARY_IP_ADDRESS, value); }
long CConnectIfcDataTLV::GetUsePeerPrimaryIPAddress(bool& value) const { return getByteFlagAttribute(ATTR_USE_PEER_PRIMARY_IP_ADDRESS, value); }

// The byte-block setters take non-const data but pass it to setBytes as const, so the caller's
// bytes are not modified here.
long CConnectIfcDataTLV::SetProxyEnPrincipal(unsigned short length, unsigned char* data) { return setBytes(ATTR_PROXY_EN_PRINCIPAL, length, data); }
long CConnectIfcDataTLV::GetProxyEnPrincipal(unsigned int& length, unsigned char* buffer) const { return getBytes(ATTR_PROXY_EN_PRINCIPAL, length, buffer); }

long CConnectIfcDataTLV::SetProxyEnPassword(unsigned short length, unsigned char* data) { return setBytes(ATTR_PROXY_EN_PASSWORD, length, data); }
long CConnectIfcDataTLV::GetProxyEnPassword(unsigned int& length, unsigned char* buffer) const { return getBytes(ATTR_PROXY_EN_PASSWORD, length, buffer); }

long CConnectIfcDataTLV::SetProxyEnAuthority(unsigned short length, unsigned char* data) { return setBytes(ATTR_PROXY_EN_AUTHORITY, length, data); }
long CConnectIfcDataTLV::GetProxyEnAuthority(unsigned int& length, unsigned char* buffer) const { return getBytes(ATTR_PROXY_EN_AUTHORITY, length, buffer); }

long CConnectIfcDataTLV::SetDataBlobBuffer(unsigned short length, unsigned char* data) { return setBytes(ATTR_DATA_BLOB_BUFFER, length, data); }
long CConnectIfcDataTLV::GetDataBlobBuffer(unsigned int& length, unsigned char* buffer) const { return getBytes(ATTR_DATA_BLOB_BUFFER, length, buffer); }


// Each call appends one more name item, so adding the same name twice stores two items. Names and
// values are appended separately, so pairing by index holds only if the caller adds them in the
// same order.
long CConnectIfcDataTLV::AddCredentialsName(const std::string& name)
{
    return addStringValue(ATTR_CREDENTIALS_NAME, name);
}
// index counts name items only, from 0; an index past the last name fails with the container's
// code.
long CConnectIfcDataTLV::GetCredentialsName(std::string& name, unsigned int index) const
{
    return getStringValue(ATTR_CREDENTIALS_NAME, name, index);
}
long CConnectIfcDataTLV::AddCredentialsValue(const std::string& value)
{
    return addStringValue(ATTR_CREDENTIALS_VALUE, value);
}
long CConnectIfcDataTLV::GetCredentialsValue(std::string& value, unsigned int index) const
{
    return getStringValue(ATTR_CREDENTIALS_VALUE, value, index);
}

// Returns the first nonzero code; the two log calls differ only by the DH_KEY message, which shows
// which of the two items failed.
long CConnectIfcDataTLV::SetStrapPubKey(const std::string& publicKey, const std::string& dhPublicKey)
{
    long rc = setStringAttribute(ATTR_STRAP_PUB_KEY, publicKey);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "addStringValue", rc);
        return rc;
    }
    rc = setStringAttribute(ATTR_STRAP_DH_PUB_KEY, dhPublicKey);
    if (rc != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "addStringValue", rc, "DH_KEY");
    }
    return rc;
}
// Each key is read on its own, so a reader can find the public key without the DH key when the
// second set failed.
long CConnectIfcDataTLV::GetStrapPubKey(std::string& publicKey) const
{
    return getStringValue(ATTR_STRAP_PUB_KEY, publicKey);
}
long CConnectIfcDataTLV::GetStrapDHPubKey(std::string& dhPublicKey) const
{
    return getStringValue(ATTR_STRAP_DH_PUB_KEY, dhPublicKey);
}

long CConnectIfcDataTLV::SetSGFriendlyHostName(const std::string& text)
{
    // c_str() rebuilds the string up to the first NUL: "gw\0x" (4 characters) is stored as "gw" (2
    // characters).
    return setStringAttribute(ATTR_SG_FRIENDLY_HOST_NAME, std::string(text.c_str()));
}
long CConnectIfcDataTLV::GetSGFriendlyHostName(std::string& text) const
{
    return getStringValue(ATTR_SG_FRIENDLY_HOST_NAME, text);
}
