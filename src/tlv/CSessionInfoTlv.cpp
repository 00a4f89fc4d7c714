/*
 * Reads and writes the session-information message as a typed view over the CIPCTLV item list,
 * where each setter stores one attribute id and each getter looks one up. Per-family accessors map
 * the address family to an id pair through byFamily. Text setters go through setText or
 * setNonEmptyText, and record adders go through addRecord. The five list readers share
 * readRecords, which walks the items once with GetType and NextTLV and packs matching records
 * behind a 16-bit count. Basic getters built on getBasicOrZero turn a missing attribute into 0
 * while still returning TLV_ERROR_NO_ATTRIBUTE.
 */
#include "CSessionInfoTlv.h"

#include <cstring>

namespace {
// Id and type that the constructor passes to checkReceived for a received message.
const IPC_MESSAGE_ID kSessionInfoId = IPC_MESSAGE_ID_SESSION_INFO;
const IPC_MESSAGE_TYPE kSessionInfoType = 8;

// Attribute of the family: IPv6 selects the second id of the pair.
inline unsigned short byFamily(ADDR_FAMILY family, unsigned short first, unsigned short second)
{
    // byFamily(ADDR_FAMILY_IPV6, ATTR_TUNNELING_MODE, ATTR_TUNNELING_MODE_V6) gives 9, and any
    // other family, including unexpected values, gives 8.
    return family == ADDR_FAMILY_IPV6 ? second : first;
}

// Only DYN_SPLIT_TUN_INCLUDE selects the include list (14); every other value,
// DYN_SPLIT_TUN_EXCLUDE included, selects the exclude list (21).
inline unsigned short splitDomainsType(DYN_SPLIT_TUN_TYPE type)
{
    return type == DYN_SPLIT_TUN_INCLUDE ? CSessionInfoTlv::ATTR_DYN_SPLIT_INCLUDE_DOMAINS
                                         : CSessionInfoTlv::ATTR_DYN_SPLIT_EXCLUDE_DOMAINS;
}

// Records come from the agent: their texts are cut at the end of the field
// so that a reader never runs past it.
void terminateNothing(unsigned char*) {}
// Writes NUL into the last byte of hostNames, record byte 18 + 100 - 1 = 117, so the text ends
// inside the field even when the stored bytes filled it.
void terminateDynRoute(unsigned char* record)
{
    record[offsetof(DYN_ROUTE, hostNames) + sizeof(DYN_ROUTE::hostNames) - 1] = 0;
}
// Same for dstAddress: record byte 20 + 64 - 1 = 83 becomes NUL, and dstPrefixLength after it is
// left as read.
void terminateFwRule(unsigned char* record)
{
    record[offsetof(FW_RULE, dstAddress) + sizeof(FW_RULE::dstAddress) - 1] = 0;
}
}  // namespace

// The base constructor's outcome in result is handed on to checkReceived together with
// kSessionInfoId and kSessionInfoType.
CSessionInfoTlv::CSessionInfoTlv(long& result, CIpcMessage& message) : CIPCTLV(result, message)
{
    checkReceived(result, kSessionInfoId, kSessionInfoType);
}

CSessionInfoTlv::~CSessionInfoTlv() {}

long CSessionInfoTlv::setText(unsigned short type, const char* text)
{
    if (text == nullptr) {
        return TLV_ERROR_BAD_PARAMETER;
    }
    if (std::strlen(text) >= MAX_VALUE_LENGTH) {
        return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    }
    return setValueAttribute(type, static_cast<unsigned int>(std::strlen(text) + 1),
                             reinterpret_cast<const unsigned char*>(text));
}

// An empty text returns TLV_ERROR_BAD_PARAMETER without calling setStringAttribute, so any earlier
// value of that attribute stays as it was.
long CSessionInfoTlv::setNonEmptyText(unsigned short type, const std::string& text)
{
    if (text.empty()) {
        return TLV_ERROR_BAD_PARAMETER;
    }
    return setStringAttribute(type, text);
}

// Appends the record bytes as one item; the length is narrowed to 16 bits, which holds the record
// sizes used here (18, 118 and 88).
long CSessionInfoTlv::addRecord(unsigned short type, unsigned int length, const void* record, bool sizeCheck)
{
    return AddAttribute(type, static_cast<unsigned short>(length), static_cast<const unsigned char*>(record),
                        sizeCheck);
}

// Any result other than TLV_ERROR_NO_ATTRIBUTE is passed through with value as GetInfoByType left
// it; only a missing attribute forces value to 0.
long CSessionInfoTlv::getBasicOrZero(unsigned short type, unsigned short& value) const
{
    const long rc = GetInfoByType(type, value, 0);
    if (rc == TLV_ERROR_NO_ATTRIBUTE) {
        value = 0;
    }
    return rc;
}

// Counts every item of the type in one pass but copies a record only while it fits: with fixedPart
// 2, recordSize 18 and size 40, records 1 and 2 go to offsets 2 and 20, record 3 would end at 56
// and is skipped, and the call ends with size 56 and TLV_ERROR_INSUFFICIENT_BUFFER.
long CSessionInfoTlv::readRecords(unsigned short type, unsigned int recordSize, unsigned int fixedPart,
                                  unsigned char* buffer, unsigned int& size, void (*terminate)(unsigned char*)) const
{
    if (buffer == nullptr && size != 0) {
        return TLV_ERROR_BAD_PARAMETER;
    }
    unsigned int handle = 0;
    unsigned short itemType = 0;
    // GetType fetches the first item and its handle; NextTLV then advances the same handle through
    // the rest.
    long rc = GetType(handle, itemType);
    if (rc != 0) {
        // No items at all: nothing to report, nothing written.
        return rc == TLV_ERROR_NO_MORE_DATA ? 0 : rc;
    }
    unsigned int count = 0;
    while (rc == 0) {
        if (itemType == type) {
            ++count;
            // Records past the room are still counted so the final size reports the whole need.
            if (fixedPart + count * recordSize <= size) {
                unsigned char* slot = buffer + fixedPart + (count - 1) * recordSize;
                // The slot is zeroed first, so any bytes the read leaves untouched stay 0.
                std::memset(slot, 0, recordSize);
                unsigned short readType = 0;
                unsigned short readLength = static_cast<unsigned short>(recordSize);
                const long readRc = GetAttribute(handle, readType, readLength, slot);
                // A failed read ends the walk at once: slots already filled stay written, but
                // neither the count nor size is updated.
                if (readRc != 0) {
                    return readRc;
                }
                // Terminating right after each read keeps the record's text field ending inside
                // its slot.
                terminate(slot);
            }
        }
        rc = NextTLV(handle, itemType);
    }
    // The walk ends cleanly only on TLV_ERROR_NO_MORE_DATA; any other code from NextTLV is
    // returned without writing the count.
    if (rc != TLV_ERROR_NO_MORE_DATA) {
        return rc;
    }
    // With items present but none of this type, count is 0 and needed is fixedPart, so a null
    // buffer with size 0 gets size = fixedPart and TLV_ERROR_INSUFFICIENT_BUFFER.
    const unsigned int needed = fixedPart + count * recordSize;
    if (needed > size) {
        size = needed;
        return TLV_ERROR_INSUFFICIENT_BUFFER;
    }
    const uint16_t count16 = static_cast<uint16_t>(count);
    // The count goes in host byte order into the leading uint16_t of the status struct.
    std::memcpy(buffer, &count16, sizeof(count16));
    size = needed;
    return 0;
}

// The std::string overloads go straight to setStringAttribute; the const char* overloads go
// through setText, which rejects null.
long CSessionInfoTlv::setClientIPv4Addr(const std::string& address)
{
    return setStringAttribute(ATTR_CLIENT_IPV4_ADDR, address);
}
long CSessionInfoTlv::setClientIPv4Addr(const char* address) { return setText(ATTR_CLIENT_IPV4_ADDR, address); }
long CSessionInfoTlv::getClientIPv4Addr(std::string& address) const
{
    return getStringValue(ATTR_CLIENT_IPV4_ADDR, address);
}
long CSessionInfoTlv::setClientIPv6Addr(const std::string& address)
{
    return setStringAttribute(ATTR_CLIENT_IPV6_ADDR, address);
}
long CSessionInfoTlv::setClientIPv6Addr(const char* address) { return setText(ATTR_CLIENT_IPV6_ADDR, address); }
long CSessionInfoTlv::getClientIPv6Addr(std::string& address) const
{
    return getStringValue(ATTR_CLIENT_IPV6_ADDR, address);
}
long CSessionInfoTlv::setSGAddr(const std::string& address) { return setStringAttribute(ATTR_SG_ADDR, address); }
long CSessionInfoTlv::setSGAddr(const char* address) { return setText(ATTR_SG_ADDR, address); }
long CSessionInfoTlv::getSGAddr(std::string& address) const { return getStringValue(ATTR_SG_ADDR, address); }
long CSessionInfoTlv::setSGHostName(const std::string& hostName)
{
    return setStringAttribute(ATTR_SG_HOST_NAME, hostName);
}
long CSessionInfoTlv::setSGHostName(const char* hostName) { return setText(ATTR_SG_HOST_NAME, hostName); }
long CSessionInfoTlv::getSGHostName(std::string& hostName) const
{
    return getStringValue(ATTR_SG_HOST_NAME, hostName);
}
long CSessionInfoTlv::setProxyIPAddr(const std::string& address)
{
    return setStringAttribute(ATTR_PROXY_IP_ADDR, address);
}
long CSessionInfoTlv::setProxyIPAddr(const char* address) { return setText(ATTR_PROXY_IP_ADDR, address); }
long CSessionInfoTlv::getProxyIPAddr(std::string& address) const
{
    return getStringValue(ATTR_PROXY_IP_ADDR, address);
}
long CSessionInfoTlv::setProxyHostName(const std::string& hostName)
{
    return setStringAttribute(ATTR_PROXY_HOST_NAME, hostName);
}
long CSessionInfoTlv::setProxyHostName(const char* hostName) { return setText(ATTR_PROXY_HOST_NAME, hostName); }
long CSessionInfoTlv::getProxyHostName(std::string& hostName) const
{
    return getStringValue(ATTR_PROXY_HOST_NAME, hostName);
}

long CSessionInfoTlv::setProxyPort(unsigned short port) { return setBasicAttribute(ATTR_PROXY_PORT, port); }
// Reads directly rather than through getBasicOrZero, so a missing port leaves port unchanged.
long CSessionInfoTlv::getProxyPort(unsigned short& port) const { return GetInfoByType(ATTR_PROXY_PORT, port, 0); }

long CSessionInfoTlv::SetTunnelingMode(ADDR_FAMILY family, TUNNELING_MODE mode)
{
    return setBasicAttribute(byFamily(family, ATTR_TUNNELING_MODE, ATTR_TUNNELING_MODE_V6),
                             static_cast<unsigned short>(mode));
}
long CSessionInfoTlv::GetTunnelingMode(ADDR_FAMILY family, TUNNELING_MODE& mode) const
{
    unsigned short value = 0;
    const long rc = getBasicOrZero(byFamily(family, ATTR_TUNNELING_MODE, ATTR_TUNNELING_MODE_V6), value);
    // The output is also written for a missing attribute, then as 0 (TUNNELING_MODE_TUNNEL_ALL),
    // while the return code still reports TLV_ERROR_NO_ATTRIBUTE; other errors leave mode
    // unchanged.
    if (rc == 0 || rc == TLV_ERROR_NO_ATTRIBUTE) {
        mode = static_cast<TUNNELING_MODE>(value);
    }
    return rc;
}

long CSessionInfoTlv::SetAppliedSecureRouteCount(ADDR_FAMILY family, unsigned short count)
{
    return setBasicAttribute(byFamily(family, ATTR_APPLIED_SECURE_ROUTE_COUNT, ATTR_APPLIED_SECURE_ROUTE_COUNT_V6),
                             count);
}
long CSessionInfoTlv::GetAppliedSecureRouteCount(ADDR_FAMILY family, unsigned short& count) const
{
    return getBasicOrZero(byFamily(family, ATTR_APPLIED_SECURE_ROUTE_COUNT, ATTR_APPLIED_SECURE_ROUTE_COUNT_V6),
                          count);
}
long CSessionInfoTlv::SetAppliedNonsecureRouteCount(ADDR_FAMILY family, unsigned short count)
{
    return setBasicAttribute(
        byFamily(family, ATTR_APPLIED_NONSECURE_ROUTE_COUNT, ATTR_APPLIED_NONSECURE_ROUTE_COUNT_V6), count);
}
long CSessionInfoTlv::GetAppliedNonsecureRouteCount(ADDR_FAMILY family, unsigned short& count) const
{
    return getBasicOrZero(
        byFamily(family, ATTR_APPLIED_NONSECURE_ROUTE_COUNT, ATTR_APPLIED_NONSECURE_ROUTE_COUNT_V6), count);
}

long CSessionInfoTlv::SetQuarantineState(QUARANTINE_STATE state)
{
    return setBasicAttribute(ATTR_QUARANTINE_STATE, static_cast<unsigned short>(state));
}
long CSessionInfoTlv::GetQuarantineState(QUARANTINE_STATE& state) const
{
    unsigned short value = 0;
    const long rc = getBasicOrZero(ATTR_QUARANTINE_STATE, value);
    if (rc == 0 || rc == TLV_ERROR_NO_ATTRIBUTE) {
        state = static_cast<QUARANTINE_STATE>(value);
    }
    return rc;
}
long CSessionInfoTlv::SetAlwaysOnVPN(ALWAYS_ON_VPN state)
{
    return setBasicAttribute(ATTR_ALWAYS_ON_VPN, static_cast<unsigned short>(state));
}
long CSessionInfoTlv::GetAlwaysOnVPN(ALWAYS_ON_VPN& state) const
{
    unsigned short value = 0;
    const long rc = getBasicOrZero(ATTR_ALWAYS_ON_VPN, value);
    if (rc == 0 || rc == TLV_ERROR_NO_ATTRIBUTE) {
        state = static_cast<ALWAYS_ON_VPN>(value);
    }
    return rc;
}
long CSessionInfoTlv::SetVpnProtocol(ConnectProtocolType protocol)
{
    return setBasicAttribute(ATTR_VPN_PROTOCOL, static_cast<unsigned short>(protocol));
}
long CSessionInfoTlv::GetVpnProtocol(ConnectProtocolType& protocol) const
{
    unsigned short value = 0;
    // Reads directly, not through getBasicOrZero, so a missing protocol leaves protocol unchanged.
    const long rc = GetInfoByType(ATTR_VPN_PROTOCOL, value, 0);
    if (rc == 0) {
        protocol = static_cast<ConnectProtocolType>(value);
    }
    return rc;
}
long CSessionInfoTlv::SetSessionInfoScope(SESSION_INFO_SCOPE scope)
{
    return setBasicAttribute(ATTR_SESSION_INFO_SCOPE, static_cast<unsigned short>(scope));
}
long CSessionInfoTlv::GetSessionInfoScope(SESSION_INFO_SCOPE& scope) const
{
    unsigned short value = 0;
    const long rc = getBasicOrZero(ATTR_SESSION_INFO_SCOPE, value);
    if (rc == 0 || rc == TLV_ERROR_NO_ATTRIBUTE) {
        scope = static_cast<SESSION_INFO_SCOPE>(value);
    }
    return rc;
}

// Each call appends one more item; nothing here replaces or merges an earlier route of the same
// family.
long CSessionInfoTlv::AddSecureRoute(ADDR_FAMILY family, const ROUTE& route, bool sizeCheck)
{
    return addRecord(byFamily(family, ATTR_SECURE_ROUTE, ATTR_SECURE_ROUTE_V6), sizeof(route), &route, sizeCheck);
}
long CSessionInfoTlv::AddDynamicSecureRoute(ADDR_FAMILY family, const DYN_ROUTE& route, bool sizeCheck)
{
    return addRecord(byFamily(family, ATTR_DYN_SECURE_ROUTE, ATTR_DYN_SECURE_ROUTE_V6), sizeof(route), &route,
                     sizeCheck);
}
long CSessionInfoTlv::AddNonsecureRoute(ADDR_FAMILY family, const ROUTE& route, bool sizeCheck)
{
    return addRecord(byFamily(family, ATTR_NONSECURE_ROUTE, ATTR_NONSECURE_ROUTE_V6), sizeof(route), &route,
                     sizeCheck);
}
long CSessionInfoTlv::AddDynamicNonsecureRoute(ADDR_FAMILY family, const DYN_ROUTE& route, bool sizeCheck)
{
    return addRecord(byFamily(family, ATTR_DYN_NONSECURE_ROUTE, ATTR_DYN_NONSECURE_ROUTE_V6), sizeof(route),
                     &route, sizeCheck);
}
// Always passes sizeCheck false, so a rule is appended without the message-size check.
long CSessionInfoTlv::AddFwRule(const FW_RULE& rule) { return addRecord(ATTR_FW_RULE, sizeof(rule), &rule, false); }

long CSessionInfoTlv::GetSecureRoutes(ADDR_FAMILY family, ROUTES_STATUS* routes, unsigned int& size) const
{
    // The buffer is a ROUTES_STATUS with the count at offset 0 and 18-byte records from offset 2,
    // so n routes need 2 + 18n bytes; plain routes carry no text, hence terminateNothing.
    return readRecords(byFamily(family, ATTR_SECURE_ROUTE, ATTR_SECURE_ROUTE_V6), sizeof(ROUTE),
                       offsetof(ROUTES_STATUS, routes), reinterpret_cast<unsigned char*>(routes), size,
                       terminateNothing);
}
long CSessionInfoTlv::GetDynamicSecureRoutes(ADDR_FAMILY family, DYN_ROUTES_STATUS* routes, unsigned int& size) const
{
    // Dynamic routes take 118 bytes each after the 2-byte count, 2 + 118n in all, with hostNames
    // terminated per record.
    return readRecords(byFamily(family, ATTR_DYN_SECURE_ROUTE, ATTR_DYN_SECURE_ROUTE_V6), sizeof(DYN_ROUTE),
                       offsetof(DYN_ROUTES_STATUS, routes), reinterpret_cast<unsigned char*>(routes), size,
                       terminateDynRoute);
}
long CSessionInfoTlv::GetNonsecureRoutes(ADDR_FAMILY family, ROUTES_STATUS* routes, unsigned int& size) const
{
    return readRecords(byFamily(family, ATTR_NONSECURE_ROUTE, ATTR_NONSECURE_ROUTE_V6), sizeof(ROUTE),
                       offsetof(ROUTES_STATUS, routes), reinterpret_cast<unsigned char*>(routes), size,
                       terminateNothing);
}
long CSessionInfoTlv::GetDynamicNonsecureRoutes(ADDR_FAMILY family, DYN_ROUTES_STATUS* routes,
                                                unsigned int& size) const
{
    return readRecords(byFamily(family, ATTR_DYN_NONSECURE_ROUTE, ATTR_DYN_NONSECURE_ROUTE_V6), sizeof(DYN_ROUTE),
                       offsetof(DYN_ROUTES_STATUS, routes), reinterpret_cast<unsigned char*>(routes), size,
                       terminateDynRoute);
}
long CSessionInfoTlv::GetFwRules(FW_RULES_STATUS* rules, unsigned int& size) const
{
    // Firewall rules start at offset 4, so n rules need 4 + 88n bytes; dstAddress is terminated
    // per record.
    return readRecords(ATTR_FW_RULE, sizeof(FW_RULE), offsetof(FW_RULES_STATUS, rules),
                       reinterpret_cast<unsigned char*>(rules), size, terminateFwRule);
}

long CSessionInfoTlv::SetDynamicSplitTunDomains(DYN_SPLIT_TUN_TYPE type, const std::string& domains)
{
    return setStringAttribute(splitDomainsType(type), domains);
}
long CSessionInfoTlv::GetDynamicSplitTunDomains(DYN_SPLIT_TUN_TYPE type, std::string& domains) const
{
    return getStringValue(splitDomainsType(type), domains);
}

long CSessionInfoTlv::SetClientOperatingMode(unsigned int mode)
{
    // Stored as a 32-bit number attribute, not a basic item, whose value has only 16 bits.
    return setNumberAttribute(ATTR_CLIENT_OPERATING_MODE, static_cast<uint32_t>(mode));
}
long CSessionInfoTlv::GetClientOperatingMode(unsigned int& mode) const
{
    uint32_t value = 0;
    const long rc = getNumberAttribute(ATTR_CLIENT_OPERATING_MODE, value);
    // Any failure, a missing attribute included, leaves mode unchanged.
    if (rc == 0) {
        mode = value;
    }
    return rc;
}

// Unlike the five setters after it, this one accepts an empty code.
long CSessionInfoTlv::SetInvokedByCode(const std::string& code) { return setStringAttribute(ATTR_INVOKED_BY_CODE, code); }
long CSessionInfoTlv::GetInvokedByCode(std::string& code) const { return getStringValue(ATTR_INVOKED_BY_CODE, code); }
long CSessionInfoTlv::SetDAPUserMessage(const std::string& message)
{
    return setNonEmptyText(ATTR_DAP_USER_MESSAGE, message);
}
long CSessionInfoTlv::GetDAPUserMessage(std::string& message) const
{
    return getStringValue(ATTR_DAP_USER_MESSAGE, message);
}
long CSessionInfoTlv::SetAdministrativeDomain(const std::string& domain)
{
    return setNonEmptyText(ATTR_ADMINISTRATIVE_DOMAIN, domain);
}
long CSessionInfoTlv::GetAdministrativeDomain(std::string& domain) const
{
    return getStringValue(ATTR_ADMINISTRATIVE_DOMAIN, domain);
}
long CSessionInfoTlv::SetProfileName(const std::string& name) { return setNonEmptyText(ATTR_PROFILE_NAME, name); }
long CSessionInfoTlv::GetProfileName(std::string& name) const { return getStringValue(ATTR_PROFILE_NAME, name); }
long CSessionInfoTlv::SetOnConnectScriptName(const std::string& name)
{
    return setNonEmptyText(ATTR_ON_CONNECT_SCRIPT_NAME, name);
}
long CSessionInfoTlv::GetOnConnectScriptName(std::string& name) const
{
    return getStringValue(ATTR_ON_CONNECT_SCRIPT_NAME, name);
}
long CSessionInfoTlv::SetOnDisconnectScriptName(const std::string& name)
{
    return setNonEmptyText(ATTR_ON_DISCONNECT_SCRIPT_NAME, name);
}
long CSessionInfoTlv::GetOnDisconnectScriptName(std::string& name) const
{
    return getStringValue(ATTR_ON_DISCONNECT_SCRIPT_NAME, name);
}
// The friendly host name and logout URL setters accept empty text, unlike the profile and script
// setters above.
long CSessionInfoTlv::SetSGFriendlyHostName(const std::string& name)
{
    return setStringAttribute(ATTR_SG_FRIENDLY_HOST_NAME, name);
}
long CSessionInfoTlv::GetSGFriendlyHostName(std::string& name) const
{
    return getStringValue(ATTR_SG_FRIENDLY_HOST_NAME, name);
}
long CSessionInfoTlv::SetExternalSSOLogoutUrl(const std::string& url)
{
    return setStringAttribute(ATTR_EXTERNAL_SSO_LOGOUT_URL, url);
}
long CSessionInfoTlv::GetExternalSSOLogoutUrl(std::string& url) const
{
    return getStringValue(ATTR_EXTERNAL_SSO_LOGOUT_URL, url);
}
