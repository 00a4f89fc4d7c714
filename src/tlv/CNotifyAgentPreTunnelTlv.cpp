/*
 * Builds and reads the pre-tunnel notices, which share type 1 across six message ids: every
 * constructor checks its id against that set after the base has built or parsed the message.
 * Accessors map each field to one attribute: text as strings with their NUL, flags as 1-byte value
 * items, numbers and enums as raw host-order bytes. The MAC-address map travels as one string of
 * address and flag pieces joined by $, and is parsed back leniently.
 */
#include "CNotifyAgentPreTunnelTlv.h"

#include "TTokenParser.h"

namespace {
// All six accepted ids share this type; the id alone tells the notices apart.
const IPC_MESSAGE_TYPE kNotifyAgentPreTunnelType = 1;
// Separator between address and flag pieces; an address containing it would be split apart on
// reading.
const char kMacSeparator[] = "$";

// The next piece of a MAC-address list: up to the next separator, else the
// rest of the text; false when nothing is left.
bool nextPiece(TTokenParser<char>& parser, std::string& piece)
{
    return parser.NextToken(piece, kMacSeparator) || parser.RestOfStr(piece);
}
}  // namespace

CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv(long& result, IPC_MESSAGE_ID id) : CIPCTLV(result, id, kNotifyAgentPreTunnelType)
{
    // Runs after the base constructor and only while result is 0, so a base failure keeps its own
    // code.
    checkId(result, id);
}

CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv(long& result, IPC_MESSAGE_ID id, IIpcResponseCB* responseCB)
    : CIPCTLV(result, id, kNotifyAgentPreTunnelType, responseCB)
{
    // A null callback fails in the base first; that code wins over the id check.
    checkId(result, id);
}

CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv(long& result, IPC_MESSAGE_ID id, CIpcResponseInfo& info)
    : CIPCTLV(result, id, kNotifyAgentPreTunnelType, info)
{
    checkId(result, id);
}

CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv(long& result, CIpcMessage& message, IPC_MESSAGE_ID id)
    : CIPCTLV(result, message)
{
    // Checks the id read from the header, not `id`: a parse failure stays, then an id outside the
    // six fails, then checkReceived compares with `id`, each step acting only while result is 0.
    checkId(result, GetIpcMessageId());
    // So a valid pre-tunnel notice with another id than the one expected still gives
    // TLV_ERROR_BAD_PARAMETER.
    checkReceived(result, id, kNotifyAgentPreTunnelType);
}

CNotifyAgentPreTunnelTlv::~CNotifyAgentPreTunnelTlv() {}

// Exactly six ids are accepted; every other id, including those of other message classes, gives
// TLV_ERROR_BAD_PARAMETER.
long CNotifyAgentPreTunnelTlv::validateMessageId(IPC_MESSAGE_ID id)
{
    switch (id) {
    case IPC_MESSAGE_ID_NAPT_CONNECT_FAILURE:
    case IPC_MESSAGE_ID_NAPT_CONNECT_HOST:
    case IPC_MESSAGE_ID_NAPT_CONNECT_CANCELED:
    case IPC_MESSAGE_ID_NAPT_LOCAL_POLICY_UPDATE:
    case IPC_MESSAGE_ID_NAPT_EXTERNAL_SSO_TOKEN:
    case IPC_MESSAGE_ID_NAPT_SERVER_CERT_ACCEPTABLE:
        return 0;
    default:
        return TLV_ERROR_BAD_PARAMETER;
    }
}

void CNotifyAgentPreTunnelTlv::checkId(long& result, IPC_MESSAGE_ID id) const
{
    if (result == 0) {
        result = validateMessageId(id);
    }
}

long CNotifyAgentPreTunnelTlv::SetMacAddresses(const std::map<std::string, bool>& addresses)
{
    // Each entry adds its address then $true$ or $false$, in the map's key order: {aa:true,
    // bb:false} gives aa$true$bb$false$, so a non-empty text always ends with the separator.
    std::string text;
    for (const auto& entry : addresses) {
        text += entry.first;
        text += entry.second ? "$true$" : "$false$";
    }
    // An empty map stores an empty string attribute rather than none.
    return setStringAttribute(ATTR_MAC_ADDRESSES, text);
}

long CNotifyAgentPreTunnelTlv::GetMacAddresses(std::map<std::string, bool>& addresses) const
{
    // Cleared first, so a missing attribute returns its error with an empty map.
    addresses.clear();
    std::string text;
    const long rc = getStringAttribute(ATTR_MAC_ADDRESSES, text);
    if (rc != 0) {
        return rc;
    }
    TTokenParser<char> parser(text);
    std::string address;
    std::string flag;
    // Pieces alternate address and flag: aa$true$bb$false$ yields aa, true, bb, false.
    while (nextPiece(parser, address)) {
        // An empty address piece, as between doubled separators, is passed over and the next piece
        // is read as an address.
        if (address.empty()) {
            continue;
        }
        // An address with no piece after it ends the loop; pairs already read are kept.
        if (!nextPiece(parser, flag)) {
            break;
        }
        // An empty flag drops its address; reading resumes with the next piece as an address.
        if (flag.empty()) {
            continue;
        }
        // Any flag text but exactly true reads false; insert keeps the first flag of a repeated
        // address.
        addresses.insert(std::make_pair(address, flag == "true"));
    }
    // Malformed pieces never fail the call; it returns 0 with whatever pairs were read.
    return 0;
}


// String fields below are stored with their NUL, replace any earlier value, and change the output
// only on a successful read.
long CNotifyAgentPreTunnelTlv::SetHostAddress(const std::string& text) { return setStringAttribute(ATTR_HOST_ADDRESS, text); }
long CNotifyAgentPreTunnelTlv::GetHostAddress(std::string& text) const { return getStringAttribute(ATTR_HOST_ADDRESS, text); }

long CNotifyAgentPreTunnelTlv::SetHostProtocol(const std::string& text) { return setStringAttribute(ATTR_HOST_PROTOCOL, text); }
long CNotifyAgentPreTunnelTlv::GetHostProtocol(std::string& text) const { return getStringAttribute(ATTR_HOST_PROTOCOL, text); }

long CNotifyAgentPreTunnelTlv::SetProfileName(const std::string& text) { return setStringAttribute(ATTR_PROFILE_NAME, text); }
long CNotifyAgentPreTunnelTlv::GetProfileName(std::string& text) const { return getStringAttribute(ATTR_PROFILE_NAME, text); }

long CNotifyAgentPreTunnelTlv::SetPrimaryHostIPAddress(const std::string& text) { return setStringAttribute(ATTR_PRIMARY_HOST_IP_ADDRESS, text); }
long CNotifyAgentPreTunnelTlv::GetPrimaryHostIPAddress(std::string& text) const { return getStringAttribute(ATTR_PRIMARY_HOST_IP_ADDRESS, text); }

long CNotifyAgentPreTunnelTlv::SetSecondaryHostIPAddress(const std::string& text) { return setStringAttribute(ATTR_SECONDARY_HOST_IP_ADDRESS, text); }
long CNotifyAgentPreTunnelTlv::GetSecondaryHostIPAddress(std::string& text) const { return getStringAttribute(ATTR_SECONDARY_HOST_IP_ADDRESS, text); }

long CNotifyAgentPreTunnelTlv::SetProxyString(const std::string& text) { return setStringAttribute(ATTR_PROXY_STRING, text); }
long CNotifyAgentPreTunnelTlv::GetProxyString(std::string& text) const { return getStringAttribute(ATTR_PROXY_STRING, text); }

long CNotifyAgentPreTunnelTlv::SetDeviceUniqueID(const std::string& text) { return setStringAttribute(ATTR_DEVICE_UNIQUE_ID, text); }
long CNotifyAgentPreTunnelTlv::GetDeviceUniqueID(std::string& text) const { return getStringAttribute(ATTR_DEVICE_UNIQUE_ID, text); }

long CNotifyAgentPreTunnelTlv::SetPlatformVersion(const std::string& text) { return setStringAttribute(ATTR_PLATFORM_VERSION, text); }
long CNotifyAgentPreTunnelTlv::GetPlatformVersion(std::string& text) const { return getStringAttribute(ATTR_PLATFORM_VERSION, text); }

long CNotifyAgentPreTunnelTlv::SetDeviceType(const std::string& text) { return setStringAttribute(ATTR_DEVICE_TYPE, text); }
long CNotifyAgentPreTunnelTlv::GetDeviceType(std::string& text) const { return getStringAttribute(ATTR_DEVICE_TYPE, text); }

long CNotifyAgentPreTunnelTlv::SetDeviceName(const std::string& text) { return setStringAttribute(ATTR_DEVICE_NAME, text); }
long CNotifyAgentPreTunnelTlv::GetDeviceName(std::string& text) const { return getStringAttribute(ATTR_DEVICE_NAME, text); }

long CNotifyAgentPreTunnelTlv::SetDeviceGlobalUniqueID(const std::string& text) { return setStringAttribute(ATTR_DEVICE_GLOBAL_UNIQUE_ID, text); }
long CNotifyAgentPreTunnelTlv::GetDeviceGlobalUniqueID(std::string& text) const { return getStringAttribute(ATTR_DEVICE_GLOBAL_UNIQUE_ID, text); }

long CNotifyAgentPreTunnelTlv::SetStrapPublicKey(const std::string& text) { return setStringAttribute(ATTR_STRAP_PUBLIC_KEY, text); }
long CNotifyAgentPreTunnelTlv::GetStrapPublicKey(std::string& text) const { return getStringAttribute(ATTR_STRAP_PUBLIC_KEY, text); }

long CNotifyAgentPreTunnelTlv::SetStrapDHPublicKey(const std::string& text) { return setStringAttribute(ATTR_STRAP_DH_PUBLIC_KEY, text); }
long CNotifyAgentPreTunnelTlv::GetStrapDHPublicKey(std::string& text) const { return getStringAttribute(ATTR_STRAP_DH_PUBLIC_KEY, text); }

long CNotifyAgentPreTunnelTlv::SetEncodedSSOToken(const std::string& text) { return setStringAttribute(ATTR_ENCODED_SSO_TOKEN, text); }
long CNotifyAgentPreTunnelTlv::GetEncodedSSOToken(std::string& text) const { return getStringAttribute(ATTR_ENCODED_SSO_TOKEN, text); }

long CNotifyAgentPreTunnelTlv::SetDecodedSSOToken(const std::string& text) { return setStringAttribute(ATTR_DECODED_SSO_TOKEN, text); }
long CNotifyAgentPreTunnelTlv::GetDecodedSSOToken(std::string& text) const { return getStringAttribute(ATTR_DECODED_SSO_TOKEN, text); }

// The flags below are 1-byte value items of 1 or 0, not basic items, and any nonzero byte reads
// true.
long CNotifyAgentPreTunnelTlv::SetConnectContinue(bool value) { return setByteFlagAttribute(ATTR_CONNECT_CONTINUE, value); }
long CNotifyAgentPreTunnelTlv::GetConnectContinue(bool& value) const { return getByteFlagAttribute(ATTR_CONNECT_CONTINUE, value); }

long CNotifyAgentPreTunnelTlv::SetDetermineProxy(bool value) { return setByteFlagAttribute(ATTR_DETERMINE_PROXY, value); }
long CNotifyAgentPreTunnelTlv::GetDetermineProxy(bool& value) const { return getByteFlagAttribute(ATTR_DETERMINE_PROXY, value); }

long CNotifyAgentPreTunnelTlv::SetHostRequiresProxyWithAlwaysOn(bool value) { return setByteFlagAttribute(ATTR_HOST_REQUIRES_PROXY_WITH_ALWAYS_ON, value); }
long CNotifyAgentPreTunnelTlv::GetHostRequiresProxyWithAlwaysOn(bool& value) const { return getByteFlagAttribute(ATTR_HOST_REQUIRES_PROXY_WITH_ALWAYS_ON, value); }

long CNotifyAgentPreTunnelTlv::SetHostMightRequireProxyWithAlwaysOn(bool value) { return setByteFlagAttribute(ATTR_HOST_MIGHT_REQUIRE_PROXY_WITH_ALWAYS_ON, value); }
long CNotifyAgentPreTunnelTlv::GetHostMightRequireProxyWithAlwaysOn(bool& value) const { return getByteFlagAttribute(ATTR_HOST_MIGHT_REQUIRE_PROXY_WITH_ALWAYS_ON, value); }

// Stored as sizeof(int) raw host-order bytes; a value of another length fails on read.
long CNotifyAgentPreTunnelTlv::SetUIProcessPID(int pid) { return setNumberAttribute(ATTR_UI_PROCESS_PID, pid); }
long CNotifyAgentPreTunnelTlv::GetUIProcessPID(int& pid) const { return getNumberAttribute(ATTR_UI_PROCESS_PID, pid); }

// The enum's raw bytes, so sender and reader must agree on sizeof(CONNECT_STOP_REASON).
long CNotifyAgentPreTunnelTlv::SetConnectStopReason(CONNECT_STOP_REASON reason) { return setNumberAttribute(ATTR_CONNECT_STOP_REASON, reason); }
long CNotifyAgentPreTunnelTlv::GetConnectStopReason(CONNECT_STOP_REASON& reason) const { return getNumberAttribute(ATTR_CONNECT_STOP_REASON, reason); }

// Here the scope is a number item of the enum's raw bytes with no range check, unlike the 16-bit
// basic item CKeyExchangeTLV uses.
long CNotifyAgentPreTunnelTlv::SetVpnTunnelScope(VPN_TUNNEL_SCOPE scope) { return setNumberAttribute(ATTR_VPN_TUNNEL_SCOPE, scope); }
long CNotifyAgentPreTunnelTlv::GetVpnTunnelScope(VPN_TUNNEL_SCOPE& scope) const { return getNumberAttribute(ATTR_VPN_TUNNEL_SCOPE, scope); }
