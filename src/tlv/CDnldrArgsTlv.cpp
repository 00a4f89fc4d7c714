/*
 * Builds and reads the argument record handed to the downloader, one message type whose attributes
 * are strings, 16-bit basic items, number items and serialized certificate-info blocks. One
 * constructor builds it for sending, and another adopts a received message and checks its id and
 * type. The proxy, gateway address, friendly host name and logout URL setters go through
 * setTextToNul, which truncates at the first NUL and wipes its scratch copy; the other strings are
 * stored whole. setRecord serializes certificate info, checks its size and logs any failure, and a
 * shared reader reads it back.
 */
#include "CDnldrArgsTlv.h"

#include "CAppLog.h"
#include "CertificateInfoItem.h"
#include "TlvMemory.h"

namespace {
// The id and type stamp messages built by the first constructor and are checked against a received
// message by the second; the importance constant is used for every log line in setRecord.
const IPC_MESSAGE_ID kDnldrArgsId = IPC_MESSAGE_ID_DOWNLOADER_ARGS;
const IPC_MESSAGE_TYPE kDnldrArgsType = 9;
const Logging::DebugImportance kDnldrArgsError = Logging::IMPORTANCE_ERROR;
}  // namespace

CDnldrArgsTlv::CDnldrArgsTlv(long& result) : CIPCTLV(result, kDnldrArgsId, kDnldrArgsType) {}

CDnldrArgsTlv::CDnldrArgsTlv(long& result, CIpcMessage& message) : CIPCTLV(result, message)
{
    // result carries both the base's parse outcome and this id and type check, so test it before
    // calling any getter.
    checkReceived(result, kDnldrArgsId, kDnldrArgsType);
}

CDnldrArgsTlv::~CDnldrArgsTlv() {}

long CDnldrArgsTlv::setTextToNul(unsigned short type, const std::string& text)
{
    // head keeps only the text up to the first NUL; for example, "proxy\0tail" becomes "proxy".
    std::string head(text.c_str());
    const long rc = setStringAttribute(type, head);
    // The scratch copy is wiped whether or not the set succeeded, and rc is kept so the wipe
    // cannot hide a failure; the caller's own string is not touched.
    TlvMemory::Wipe(&head[0], head.size());
    return rc;
}

long CDnldrArgsTlv::setFlag(unsigned short type, bool value)
{
    // Stores true as 1 and false as 0 in a 16-bit basic item.
    return setBasicAttribute(type, value ? 1 : 0);
}

long CDnldrArgsTlv::getFlag(unsigned short type, bool& value) const
{
    unsigned short number = 0;
    const long rc = GetInfoByType(type, number, 0);
    // Any nonzero stored number reads as true (a stored 2 gives true), and a failed read forces
    // false, so the output is always written, unlike in GetProxyType.
    value = rc == 0 && number != 0;
    return rc;
}

long CDnldrArgsTlv::SetProxyType(const unsigned short& type) { return setBasicAttribute(ATTR_PROXY_TYPE, type); }

// Leaves type unchanged when the item is missing; only a successful read copies the local number
// out.
long CDnldrArgsTlv::GetProxyType(unsigned short& type) const
{
    unsigned short number = 0;
    const long rc = GetInfoByType(ATTR_PROXY_TYPE, number, 0);
    if (rc == 0) {
        type = number;
    }
    return rc;
}

long CDnldrArgsTlv::SetDetermineProxy(const bool& determine) { return setFlag(ATTR_DETERMINE_PROXY, determine); }
long CDnldrArgsTlv::GetDetermineProxy(bool& determine) const { return getFlag(ATTR_DETERMINE_PROXY, determine); }
long CDnldrArgsTlv::SetUsingSmartcard(bool usingSmartcard) { return setFlag(ATTR_USING_SMARTCARD, usingSmartcard); }
long CDnldrArgsTlv::GetUsingSmartcard(bool& usingSmartcard) const
{
    return getFlag(ATTR_USING_SMARTCARD, usingSmartcard);
}

// function is the caller's name used in the log entries, so each public setter appears under its
// own name.
long CDnldrArgsTlv::setRecord(unsigned short type, const CCertificateInfoTlv& info, const char* function)
{
    std::vector<unsigned char> bytes;
    long rc = info.Serialize(bytes);
    // No-data is returned without a log entry, so an empty certificate record adds no item and is
    // not logged as an error.
    if (rc == CERTIFICATEINFO_ERROR_NO_DATA) {
        return rc;
    }
    if (rc != 0) {
        CAppLog::LogReturnCode(function, __FILE__, __LINE__, kDnldrArgsError, "CCertificateInfoTlv::Serialize", rc, nullptr,
                               nullptr);
        return rc;
    }
    // Checked before the narrowing cast below: exactly MAX_VALUE_LENGTH bytes pass, while one byte
    // more is refused and logged under the serializer's label.
    if (bytes.size() > MAX_VALUE_LENGTH) {
        rc = TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
        CAppLog::LogReturnCode(function, __FILE__, __LINE__, kDnldrArgsError, "CCertificateInfoTlv::Serialize", rc, nullptr,
                               nullptr);
        return rc;
    }
    rc = setValueAttribute(type, static_cast<unsigned int>(bytes.size()), bytes.data());
    // A failed add is logged under the container's add call, and its code is returned.
    if (rc != 0) {
        CAppLog::LogReturnCode(function, __FILE__, __LINE__, kDnldrArgsError, "CIPCTLV::AddAttribute", rc, nullptr, nullptr);
    }
    return rc;
}

long CDnldrArgsTlv::getRecord(unsigned short type, CCertificateInfoTlv& info) const
{
    // Reading is left to CertificateInfoItem::Read; this function's name and a label are passed
    // along with the item id and the output record.
    return CertificateInfoItem::Read(*this, type, info, __FUNCTION__, "CDnldrArgsTlv::GetInfoByType");
}

long CDnldrArgsTlv::SetCertificateInfo(const CCertificateInfoTlv& info)
{
    return setRecord(ATTR_CERTIFICATE_INFO, info, "SetCertificateInfo");
}
long CDnldrArgsTlv::GetCertificateInfo(CCertificateInfoTlv& info) const { return getRecord(ATTR_CERTIFICATE_INFO, info); }
// Presence test only; a true result does not show that the stored block will parse.
bool CDnldrArgsTlv::HasCertificateInfo() const { return HasAttribute(ATTR_CERTIFICATE_INFO); }
long CDnldrArgsTlv::SetAggAuthCertificateInfo(const CCertificateInfoTlv& info)
{
    return setRecord(ATTR_AGG_AUTH_CERTIFICATE_INFO, info, "SetAggAuthCertificateInfo");
}
long CDnldrArgsTlv::GetAggAuthCertificateInfo(CCertificateInfoTlv& info) const
{
    return getRecord(ATTR_AGG_AUTH_CERTIFICATE_INFO, info);
}
bool CDnldrArgsTlv::HasAggAuthCertificateInfo() const { return HasAttribute(ATTR_AGG_AUTH_CERTIFICATE_INFO); }


// The plain string setters store the text whole, embedded NULs included, and wipe nothing, unlike
// the setTextToNul group that starts at the proxy string.
long CDnldrArgsTlv::SetConfigXml(const std::string& text) { return setStringAttribute(ATTR_CONFIG_XML, text); }
long CDnldrArgsTlv::GetConfigXml(std::string& text) const { return getStringAttribute(ATTR_CONFIG_XML, text); }

long CDnldrArgsTlv::SetSessionToken(const std::string& text) { return setStringAttribute(ATTR_SESSION_TOKEN, text); }
long CDnldrArgsTlv::GetSessionToken(std::string& text) const { return getStringAttribute(ATTR_SESSION_TOKEN, text); }

long CDnldrArgsTlv::SetSessionID(const std::string& text) { return setStringAttribute(ATTR_SESSION_ID, text); }
long CDnldrArgsTlv::GetSessionID(std::string& text) const { return getStringAttribute(ATTR_SESSION_ID, text); }

long CDnldrArgsTlv::SetGatewayURL(const std::string& text) { return setStringAttribute(ATTR_GATEWAY_URL, text); }
long CDnldrArgsTlv::GetGatewayURL(std::string& text) const { return getStringAttribute(ATTR_GATEWAY_URL, text); }

long CDnldrArgsTlv::SetBaseURI(const std::string& text) { return setStringAttribute(ATTR_BASE_URI, text); }
long CDnldrArgsTlv::GetBaseURI(std::string& text) const { return getStringAttribute(ATTR_BASE_URI, text); }

long CDnldrArgsTlv::SetServerCertHash(const std::string& text) { return setStringAttribute(ATTR_SERVER_CERT_HASH, text); }
long CDnldrArgsTlv::GetServerCertHash(std::string& text) const { return getStringAttribute(ATTR_SERVER_CERT_HASH, text); }

long CDnldrArgsTlv::SetClientCertHash(const std::string& text) { return setStringAttribute(ATTR_CLIENT_CERT_HASH, text); }
long CDnldrArgsTlv::GetClientCertHash(std::string& text) const { return getStringAttribute(ATTR_CLIENT_CERT_HASH, text); }

long CDnldrArgsTlv::SetOptionalModules(const std::string& text) { return setStringAttribute(ATTR_OPTIONAL_MODULES, text); }
long CDnldrArgsTlv::GetOptionalModules(std::string& text) const { return getStringAttribute(ATTR_OPTIONAL_MODULES, text); }

long CDnldrArgsTlv::SetProfileURI(const std::string& text) { return setStringAttribute(ATTR_PROFILE_URI, text); }
long CDnldrArgsTlv::GetProfileURI(std::string& text) const { return getStringAttribute(ATTR_PROFILE_URI, text); }

long CDnldrArgsTlv::SetProfileHash(const std::string& text) { return setStringAttribute(ATTR_PROFILE_HASH, text); }
long CDnldrArgsTlv::GetProfileHash(std::string& text) const { return getStringAttribute(ATTR_PROFILE_HASH, text); }

long CDnldrArgsTlv::SetL10nURI(const std::string& text) { return setStringAttribute(ATTR_L10N_URI, text); }
long CDnldrArgsTlv::GetL10nURI(std::string& text) const { return getStringAttribute(ATTR_L10N_URI, text); }

long CDnldrArgsTlv::SetCfgCookie(const std::string& text) { return setStringAttribute(ATTR_CFG_COOKIE, text); }
long CDnldrArgsTlv::GetCfgCookie(std::string& text) const { return getStringAttribute(ATTR_CFG_COOKIE, text); }

long CDnldrArgsTlv::SetProxyString(const std::string& text) { return setTextToNul(ATTR_PROXY_STRING, text); }
long CDnldrArgsTlv::GetProxyString(std::string& text) const { return getStringAttribute(ATTR_PROXY_STRING, text); }

long CDnldrArgsTlv::SetProxyHost(const std::string& text) { return setTextToNul(ATTR_PROXY_HOST, text); }
long CDnldrArgsTlv::GetProxyHost(std::string& text) const { return getStringAttribute(ATTR_PROXY_HOST, text); }

long CDnldrArgsTlv::SetProxyPort(const std::string& text) { return setTextToNul(ATTR_PROXY_PORT, text); }
long CDnldrArgsTlv::GetProxyPort(std::string& text) const { return getStringAttribute(ATTR_PROXY_PORT, text); }

long CDnldrArgsTlv::SetProxyRealm(const std::string& text) { return setTextToNul(ATTR_PROXY_REALM, text); }
long CDnldrArgsTlv::GetProxyRealm(std::string& text) const { return getStringAttribute(ATTR_PROXY_REALM, text); }

long CDnldrArgsTlv::SetProxyMessage(const std::string& text) { return setTextToNul(ATTR_PROXY_MESSAGE, text); }
long CDnldrArgsTlv::GetProxyMessage(std::string& text) const { return getStringAttribute(ATTR_PROXY_MESSAGE, text); }

long CDnldrArgsTlv::SetProxyUser(const std::string& text) { return setTextToNul(ATTR_PROXY_USER, text); }
long CDnldrArgsTlv::GetProxyUser(std::string& text) const { return getStringAttribute(ATTR_PROXY_USER, text); }

// The password goes through setTextToNul, so its scratch copy is wiped; the string returned by the
// getter is not wiped by this class.
long CDnldrArgsTlv::SetProxyPassword(const std::string& text) { return setTextToNul(ATTR_PROXY_PASSWORD, text); }
long CDnldrArgsTlv::GetProxyPassword(std::string& text) const { return getStringAttribute(ATTR_PROXY_PASSWORD, text); }

long CDnldrArgsTlv::SetProxyAuthority(const std::string& text) { return setTextToNul(ATTR_PROXY_AUTHORITY, text); }
long CDnldrArgsTlv::GetProxyAuthority(std::string& text) const { return getStringAttribute(ATTR_PROXY_AUTHORITY, text); }

long CDnldrArgsTlv::SetGatewayPrimaryIPAddress(const std::string& text) { return setTextToNul(ATTR_GATEWAY_PRIMARY_IP_ADDRESS, text); }
long CDnldrArgsTlv::GetGatewayPrimaryIPAddress(std::string& text) const { return getStringAttribute(ATTR_GATEWAY_PRIMARY_IP_ADDRESS, text); }

long CDnldrArgsTlv::SetGatewaySecondaryIPAddress(const std::string& text) { return setTextToNul(ATTR_GATEWAY_SECONDARY_IP_ADDRESS, text); }
long CDnldrArgsTlv::GetGatewaySecondaryIPAddress(std::string& text) const { return getStringAttribute(ATTR_GATEWAY_SECONDARY_IP_ADDRESS, text); }

long CDnldrArgsTlv::SetSGFriendlyHostName(const std::string& text) { return setTextToNul(ATTR_SG_FRIENDLY_HOST_NAME, text); }
long CDnldrArgsTlv::GetSGFriendlyHostName(std::string& text) const { return getStringAttribute(ATTR_SG_FRIENDLY_HOST_NAME, text); }

long CDnldrArgsTlv::SetExternalSSOLogoutUrl(const std::string& text) { return setTextToNul(ATTR_EXTERNAL_SSO_LOGOUT_URL, text); }
long CDnldrArgsTlv::GetExternalSSOLogoutUrl(std::string& text) const { return getStringAttribute(ATTR_EXTERNAL_SSO_LOGOUT_URL, text); }

// The alternative profile name uses the plain setter, so it is neither truncated at a NUL nor
// wiped.
long CDnldrArgsTlv::SetAlternativeProfileName(const std::string& text) { return setStringAttribute(ATTR_ALTERNATIVE_PROFILE_NAME, text); }
long CDnldrArgsTlv::GetAlternativeProfileName(std::string& text) const { return getStringAttribute(ATTR_ALTERNATIVE_PROFILE_NAME, text); }

// Connection type is a number item here, while the connection record stores the same enumeration
// as a 16-bit basic item.
long CDnldrArgsTlv::SetConnectionType(ConnectProtocolType type) { return setNumberAttribute(ATTR_CONNECTION_TYPE, type); }
long CDnldrArgsTlv::GetConnectionType(ConnectProtocolType& type) const { return getNumberAttribute(ATTR_CONNECTION_TYPE, type); }

// State and operating mode follow the same number-item path; the getters read straight into the
// caller's enumeration.
long CDnldrArgsTlv::SetTunnelState(STATE state) { return setNumberAttribute(ATTR_TUNNEL_STATE, state); }
long CDnldrArgsTlv::GetTunnelState(STATE& state) const { return getNumberAttribute(ATTR_TUNNEL_STATE, state); }

long CDnldrArgsTlv::SetOperatingMode(DnldrOperatingMode mode) { return setNumberAttribute(ATTR_OPERATING_MODE, mode); }
long CDnldrArgsTlv::GetOperatingMode(DnldrOperatingMode& mode) const { return getNumberAttribute(ATTR_OPERATING_MODE, mode); }
