// Session information (id 16, type 8), sent by the agent about an established
// tunnel: tunnel addresses, gateway and proxy, tunneling mode and route lists
// per address family, split-tunnel domains, firewall rules, quarantine and
// always-on state, profile and scripts. Values travel in the clear.
//
// Per-family accessors take an ADDR_FAMILY: IPv6 (2) selects the second id of
// the attribute's pair, every other value the first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "AddrFamily.h"
#include "CIPCTLV.h"
#include "ProtocolTypes.h"

// Tunneling mode of one address family.
enum TUNNELING_MODE : uint32_t {
    TUNNELING_MODE_TUNNEL_ALL = 0,
    TUNNELING_MODE_SPLIT_INCLUDE = 1,
    TUNNELING_MODE_SPLIT_EXCLUDE = 2,
    TUNNELING_MODE_APP_TUNNEL = 3,
    TUNNELING_MODE_DROP_ALL = 4,
    TUNNELING_MODE_BYPASS_ALL = 5,
    TUNNELING_MODE_NOT_APPLICABLE = 6,
};

// Quarantine state of the session (1 quarantined); values are the agent's.
enum QUARANTINE_STATE : uint32_t {};
// Always-on state (1 enabled); values are the agent's.
enum ALWAYS_ON_VPN : uint32_t {};

// Which dynamic split-tunnel domain list: excluded from or included in the tunnel.
enum DYN_SPLIT_TUN_TYPE : uint32_t {
    DYN_SPLIT_TUN_EXCLUDE = 0,
    DYN_SPLIT_TUN_INCLUDE = 1,
};

// One route: the whole value of a route item, 18 bytes.
struct ROUTE {
    unsigned char address[16];  // IPv6, or IPv4 in the first 4 bytes; network order
    unsigned char isIPv6;       // 1 for IPv6
    unsigned char prefixLength;
};

// A domain-based route, 118 bytes.
struct DYN_ROUTE {
    ROUTE route;
    char hostNames[100];  // NUL-ended within the field
};

// A firewall rule, 88 bytes, numbers in host order.
struct FW_RULE {
    uint32_t interfaceType;  // 1 public, 2 private
    uint32_t permission;     // 1 allow, 2 deny
    uint32_t protocol;       // 1 TCP, 2 UDP, 3 ICMP, 4 any
    uint16_t srcPortFirst;
    uint16_t srcPortLast;
    uint16_t dstPortFirst;
    uint16_t dstPortLast;
    char dstAddress[64];  // NUL-ended within the field
    uint32_t dstPrefixLength;
};

// List results: a record count followed by the records. A buffer for n
// records is offsetof(<list>, <records>) + n * sizeof(record) bytes.
struct ROUTES_STATUS {
    uint16_t count;
    ROUTE routes[1];
};
struct DYN_ROUTES_STATUS {
    uint16_t count;
    DYN_ROUTE routes[1];
};
struct FW_RULES_STATUS {
    uint16_t count;
    FW_RULE rules[1];
};

static_assert(sizeof(ROUTE) == 18, "route record is 18 bytes");
static_assert(sizeof(DYN_ROUTE) == 118, "dynamic route record is 118 bytes");
static_assert(sizeof(FW_RULE) == 88 && offsetof(FW_RULE, dstAddress) == 20 &&
                  offsetof(FW_RULE, dstPrefixLength) == 84,
              "firewall rule record is 88 bytes");
static_assert(offsetof(ROUTES_STATUS, routes) == 2 && offsetof(DYN_ROUTES_STATUS, routes) == 2 &&
                  offsetof(FW_RULES_STATUS, rules) == 4,
              "list result layouts");

class CSessionInfoTlv : public CIPCTLV {
public:
    // Which tunnel the message describes (1 management); values are the agent's.
    enum SESSION_INFO_SCOPE : uint32_t {};

    enum ATTRIBUTE : unsigned short {
        ATTR_CLIENT_IPV4_ADDR = 1,
        ATTR_CLIENT_IPV6_ADDR = 2,
        ATTR_SG_ADDR = 3,
        ATTR_SG_HOST_NAME = 4,
        ATTR_PROXY_IP_ADDR = 5,
        ATTR_PROXY_HOST_NAME = 6,
        ATTR_PROXY_PORT = 7,
        ATTR_TUNNELING_MODE = 8,
        ATTR_TUNNELING_MODE_V6 = 9,
        ATTR_SECURE_ROUTE = 10,
        ATTR_SECURE_ROUTE_V6 = 11,
        ATTR_DYN_SECURE_ROUTE = 12,
        ATTR_DYN_SECURE_ROUTE_V6 = 13,
        ATTR_DYN_SPLIT_INCLUDE_DOMAINS = 14,
        ATTR_APPLIED_SECURE_ROUTE_COUNT = 15,
        ATTR_APPLIED_SECURE_ROUTE_COUNT_V6 = 16,
        ATTR_NONSECURE_ROUTE = 17,
        ATTR_NONSECURE_ROUTE_V6 = 18,
        ATTR_DYN_NONSECURE_ROUTE = 19,
        ATTR_DYN_NONSECURE_ROUTE_V6 = 20,
        ATTR_DYN_SPLIT_EXCLUDE_DOMAINS = 21,
        ATTR_APPLIED_NONSECURE_ROUTE_COUNT = 22,
        ATTR_APPLIED_NONSECURE_ROUTE_COUNT_V6 = 23,
        ATTR_CLIENT_OPERATING_MODE = 24,
        ATTR_INVOKED_BY_CODE = 25,
        ATTR_QUARANTINE_STATE = 26,
        ATTR_ALWAYS_ON_VPN = 27,
        ATTR_DAP_USER_MESSAGE = 28,
        ATTR_FW_RULE = 29,
        ATTR_VPN_PROTOCOL = 30,
        ATTR_ADMINISTRATIVE_DOMAIN = 31,
        ATTR_PROFILE_NAME = 32,
        ATTR_ON_CONNECT_SCRIPT_NAME = 33,
        ATTR_ON_DISCONNECT_SCRIPT_NAME = 34,
        ATTR_SESSION_INFO_SCOPE = 35,
        ATTR_SG_FRIENDLY_HOST_NAME = 36,
        ATTR_EXTERNAL_SSO_LOGOUT_URL = 37,
    };

    // A received session information; TLV_ERROR_BAD_PARAMETER unless id 16, type 8.
    CSessionInfoTlv(long& result, CIpcMessage& message);
    ~CSessionInfoTlv() override;

    // String setters replace a value already present and store the text with
    // its NUL: TLV_ERROR_MAX_VALUE_LEN_EXCEEDED for 65535 characters or more,
    // TLV_ERROR_BAD_PARAMETER for a null pointer. String getters empty the
    // output first; TLV_ERROR_NO_ATTRIBUTE when missing.
    long setClientIPv4Addr(const std::string& address);
    long setClientIPv4Addr(const char* address);
    long getClientIPv4Addr(std::string& address) const;
    long setClientIPv6Addr(const std::string& address);
    long setClientIPv6Addr(const char* address);
    long getClientIPv6Addr(std::string& address) const;
    long setSGAddr(const std::string& address);
    long setSGAddr(const char* address);
    long getSGAddr(std::string& address) const;
    long setSGHostName(const std::string& hostName);
    long setSGHostName(const char* hostName);
    long getSGHostName(std::string& hostName) const;
    long setProxyIPAddr(const std::string& address);
    long setProxyIPAddr(const char* address);
    long getProxyIPAddr(std::string& address) const;
    long setProxyHostName(const std::string& hostName);
    long setProxyHostName(const char* hostName);
    long getProxyHostName(std::string& hostName) const;

    // Basic values. Missing attribute: TLV_ERROR_NO_ATTRIBUTE; the port and
    // protocol outputs are then unchanged, the other outputs become 0.
    long setProxyPort(unsigned short port);
    long getProxyPort(unsigned short& port) const;
    long SetTunnelingMode(ADDR_FAMILY family, TUNNELING_MODE mode);
    long GetTunnelingMode(ADDR_FAMILY family, TUNNELING_MODE& mode) const;
    long SetAppliedSecureRouteCount(ADDR_FAMILY family, unsigned short count);
    long GetAppliedSecureRouteCount(ADDR_FAMILY family, unsigned short& count) const;
    long SetAppliedNonsecureRouteCount(ADDR_FAMILY family, unsigned short count);
    long GetAppliedNonsecureRouteCount(ADDR_FAMILY family, unsigned short& count) const;
    long SetQuarantineState(QUARANTINE_STATE state);
    long GetQuarantineState(QUARANTINE_STATE& state) const;
    long SetAlwaysOnVPN(ALWAYS_ON_VPN state);
    long GetAlwaysOnVPN(ALWAYS_ON_VPN& state) const;
    long SetVpnProtocol(ConnectProtocolType protocol);
    long GetVpnProtocol(ConnectProtocolType& protocol) const;
    long SetSessionInfoScope(SESSION_INFO_SCOPE scope);
    long GetSessionInfoScope(SESSION_INFO_SCOPE& scope) const;

    // Route and rule records, appended one item per call. With `sizeCheck`,
    // TLV_ERROR_IPC_MSG_MAX_SIZE_EXCEEDED when the framed message would exceed
    // 65535 bytes.
    long AddSecureRoute(ADDR_FAMILY family, const ROUTE& route, bool sizeCheck);
    long AddDynamicSecureRoute(ADDR_FAMILY family, const DYN_ROUTE& route, bool sizeCheck);
    long AddNonsecureRoute(ADDR_FAMILY family, const ROUTE& route, bool sizeCheck);
    long AddDynamicNonsecureRoute(ADDR_FAMILY family, const DYN_ROUTE& route, bool sizeCheck);
    long AddFwRule(const FW_RULE& rule);

    // List readers. `size` is the buffer's bytes on entry. When the records
    // found fit, the count and records (message order) are written and
    // `size` is set to the bytes used; otherwise TLV_ERROR_INSUFFICIENT_BUFFER
    // with the bytes needed (ask with a null buffer and size 0). A message
    // without any item gives 0 and writes nothing. A null buffer with a
    // non-zero size: TLV_ERROR_BAD_PARAMETER. Texts in the records always end
    // within their field.
    long GetSecureRoutes(ADDR_FAMILY family, ROUTES_STATUS* routes, unsigned int& size) const;
    long GetDynamicSecureRoutes(ADDR_FAMILY family, DYN_ROUTES_STATUS* routes, unsigned int& size) const;
    long GetNonsecureRoutes(ADDR_FAMILY family, ROUTES_STATUS* routes, unsigned int& size) const;
    long GetDynamicNonsecureRoutes(ADDR_FAMILY family, DYN_ROUTES_STATUS* routes, unsigned int& size) const;
    long GetFwRules(FW_RULES_STATUS* rules, unsigned int& size) const;

    // Domains of the dynamic split tunnel, one text per list type.
    long SetDynamicSplitTunDomains(DYN_SPLIT_TUN_TYPE type, const std::string& domains);
    long GetDynamicSplitTunDomains(DYN_SPLIT_TUN_TYPE type, std::string& domains) const;

    long SetClientOperatingMode(unsigned int mode);
    long GetClientOperatingMode(unsigned int& mode) const;

    long SetInvokedByCode(const std::string& code);
    long GetInvokedByCode(std::string& code) const;
    // The next five refuse an empty text with TLV_ERROR_BAD_PARAMETER.
    long SetDAPUserMessage(const std::string& message);
    long GetDAPUserMessage(std::string& message) const;
    long SetAdministrativeDomain(const std::string& domain);
    long GetAdministrativeDomain(std::string& domain) const;
    long SetProfileName(const std::string& name);
    long GetProfileName(std::string& name) const;
    long SetOnConnectScriptName(const std::string& name);
    long GetOnConnectScriptName(std::string& name) const;
    long SetOnDisconnectScriptName(const std::string& name);
    long GetOnDisconnectScriptName(std::string& name) const;
    long SetSGFriendlyHostName(const std::string& name);
    long GetSGFriendlyHostName(std::string& name) const;
    long SetExternalSSOLogoutUrl(const std::string& url);
    long GetExternalSSOLogoutUrl(std::string& url) const;

private:
    long setText(unsigned short type, const char* text);
    long setNonEmptyText(unsigned short type, const std::string& text);
    long addRecord(unsigned short type, unsigned int length, const void* record, bool sizeCheck);
    // Basic read that yields 0 when the attribute is missing.
    long getBasicOrZero(unsigned short type, unsigned short& value) const;
    // Walks the items and copies every record of `type` (each `recordSize`
    // bytes, after a `fixedPart` holding the 16-bit count) into `buffer`.
    long readRecords(unsigned short type, unsigned int recordSize, unsigned int fixedPart,
                     unsigned char* buffer, unsigned int& size, void (*terminate)(unsigned char*)) const;
};
