// Notifications exchanged with the agent before a tunnel exists (type 1; the
// id says which): the gateway about to be contacted and the agent's answer
// (proxy, device identity, STRAP keys), a failed or cancelled connect, an
// accepted server certificate, an SSO token to decode. No value obfuscation.
//
// Accessors return 0 or the container's code; a missing attribute reads as
// TLV_ERROR_NO_ATTRIBUTE and leaves the output unchanged. Setters replace an
// attribute already present; string setters refuse 65535 characters or more
// (TLV_ERROR_MAX_VALUE_LEN_EXCEEDED).
#pragma once

#include <map>
#include <string>

#include "CIPCTLV.h"
#include "VpnSessionTypes.h"

class CNotifyAgentPreTunnelTlv : public CIPCTLV {
public:
    enum ATTRIBUTE : unsigned short {
        ATTR_HOST_ADDRESS = 1,
        ATTR_HOST_PROTOCOL = 2,
        ATTR_UI_PROCESS_PID = 3,
        ATTR_CONNECT_CONTINUE = 4,
        ATTR_PROFILE_NAME = 5,
        ATTR_PRIMARY_HOST_IP_ADDRESS = 6,
        ATTR_SECONDARY_HOST_IP_ADDRESS = 7,
        ATTR_CONNECT_STOP_REASON = 8,
        ATTR_DETERMINE_PROXY = 9,
        ATTR_PROXY_STRING = 13,
        ATTR_HOST_REQUIRES_PROXY_WITH_ALWAYS_ON = 14,
        ATTR_HOST_MIGHT_REQUIRE_PROXY_WITH_ALWAYS_ON = 15,
        ATTR_DEVICE_UNIQUE_ID = 16,
        ATTR_PLATFORM_VERSION = 17,
        ATTR_DEVICE_TYPE = 18,
        ATTR_MAC_ADDRESSES = 19,
        ATTR_DEVICE_NAME = 20,
        ATTR_DEVICE_GLOBAL_UNIQUE_ID = 21,
        ATTR_VPN_TUNNEL_SCOPE = 22,
        ATTR_STRAP_PUBLIC_KEY = 23,
        ATTR_STRAP_DH_PUBLIC_KEY = 24,
        ATTR_ENCODED_SSO_TOKEN = 25,
        ATTR_DECODED_SSO_TOKEN = 26,
    };

    // Why the connection has to stop; above 13 is invalid.
    enum CONNECT_STOP_REASON : uint32_t {
        CONNECT_STOP_REASON_INVALID = 0,
        CONNECT_STOP_REASON_UNEXPECTED_ERROR = 1,
        CONNECT_STOP_REASON_NAME_RESOLUTION_FAILED = 2,
        CONNECT_STOP_REASON_IPV4_REQUIRED_GATEWAY_IPV6_ONLY = 3,
        CONNECT_STOP_REASON_IPV6_REQUIRED_GATEWAY_IPV4_ONLY = 4,
        CONNECT_STOP_REASON_ROUTABLE_IPV4_REQUIRED = 5,
        CONNECT_STOP_REASON_ROUTABLE_IPV6_REQUIRED = 6,
        CONNECT_STOP_REASON_ROUTABLE_IPV4_OR_IPV6_REQUIRED = 7,
        CONNECT_STOP_REASON_IPV6_NOT_SUPPORTED = 8,
        CONNECT_STOP_REASON_NO_CONNECTIVITY = 9,
        CONNECT_STOP_REASON_CAPTIVE_PORTAL = 10,
        CONNECT_STOP_REASON_LOCAL_PROXY_NOT_ALLOWED = 11,
        CONNECT_STOP_REASON_CONNECT_PENDING = 12,
        CONNECT_STOP_REASON_NO_REASON = 13,
    };

    // Each constructor gives TLV_ERROR_BAD_PARAMETER for an id other than
    // 21, 23, 32, 37, 43, 44 (a base failure stays in `result`).
    // A notification that expects no response.
    CNotifyAgentPreTunnelTlv(long& result, IPC_MESSAGE_ID id);
    // A request answered through `responseCB`.
    CNotifyAgentPreTunnelTlv(long& result, IPC_MESSAGE_ID id, IIpcResponseCB* responseCB);
    // A response on the routing of a request.
    CNotifyAgentPreTunnelTlv(long& result, IPC_MESSAGE_ID id, CIpcResponseInfo& info);
    // A received message; TLV_ERROR_BAD_PARAMETER unless its id is one of
    // the six and equals `id`, and its type is 1.
    CNotifyAgentPreTunnelTlv(long& result, CIpcMessage& message, IPC_MESSAGE_ID id);
    ~CNotifyAgentPreTunnelTlv() override;

    // 0 for the six notification ids, else TLV_ERROR_BAD_PARAMETER.
    static long validateMessageId(IPC_MESSAGE_ID id);

    long SetHostAddress(const std::string& text);
    long GetHostAddress(std::string& text) const;
    long SetHostProtocol(const std::string& text);
    long GetHostProtocol(std::string& text) const;
    long SetUIProcessPID(int pid);
    long GetUIProcessPID(int& pid) const;
    long SetConnectContinue(bool value);
    long GetConnectContinue(bool& value) const;
    long SetProfileName(const std::string& text);
    long GetProfileName(std::string& text) const;
    long SetPrimaryHostIPAddress(const std::string& text);
    long GetPrimaryHostIPAddress(std::string& text) const;
    long SetSecondaryHostIPAddress(const std::string& text);
    long GetSecondaryHostIPAddress(std::string& text) const;
    long SetConnectStopReason(CONNECT_STOP_REASON reason);
    long GetConnectStopReason(CONNECT_STOP_REASON& reason) const;
    long SetDetermineProxy(bool value);
    long GetDetermineProxy(bool& value) const;
    long SetProxyString(const std::string& text);
    long GetProxyString(std::string& text) const;
    long SetHostRequiresProxyWithAlwaysOn(bool value);
    long GetHostRequiresProxyWithAlwaysOn(bool& value) const;
    long SetHostMightRequireProxyWithAlwaysOn(bool value);
    long GetHostMightRequireProxyWithAlwaysOn(bool& value) const;
    long SetDeviceUniqueID(const std::string& text);
    long GetDeviceUniqueID(std::string& text) const;
    long SetPlatformVersion(const std::string& text);
    long GetPlatformVersion(std::string& text) const;
    long SetDeviceType(const std::string& text);
    long GetDeviceType(std::string& text) const;
    // Address texts with their public-interface flag, as one text
    // "addr$true$addr$false$" in address order.
    long SetMacAddresses(const std::map<std::string, bool>& addresses);
    // Empties the map, then reads it back; the first occurrence of an address
    // wins, only "true" sets a flag, an address without a flag is dropped.
    long GetMacAddresses(std::map<std::string, bool>& addresses) const;
    long SetDeviceName(const std::string& text);
    long GetDeviceName(std::string& text) const;
    long SetDeviceGlobalUniqueID(const std::string& text);
    long GetDeviceGlobalUniqueID(std::string& text) const;
    long SetVpnTunnelScope(VPN_TUNNEL_SCOPE scope);
    long GetVpnTunnelScope(VPN_TUNNEL_SCOPE& scope) const;
    long SetStrapPublicKey(const std::string& text);
    long GetStrapPublicKey(std::string& text) const;
    long SetStrapDHPublicKey(const std::string& text);
    long GetStrapDHPublicKey(std::string& text) const;
    long SetEncodedSSOToken(const std::string& text);
    long GetEncodedSSOToken(std::string& text) const;
    long SetDecodedSSOToken(const std::string& text);
    long GetDecodedSSOToken(std::string& text) const;

private:
    void checkId(long& result, IPC_MESSAGE_ID id) const;
};
