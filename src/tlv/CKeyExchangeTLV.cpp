/*
 * Builds and reads the key exchange: the three constructors pick request, response or received
 * form, keys go in as raw value items that replace earlier ones, and the scope travels as a 16-bit
 * basic item.
 */
#include "CKeyExchangeTLV.h"

namespace {
const IPC_MESSAGE_ID kKeyExchangeId = IPC_MESSAGE_ID_KEY_EXCHANGE;
const IPC_MESSAGE_TYPE kKeyExchangeType = 12;
// Preset into the output before the read, so any failed read leaves 2 instead of the caller's old
// value.
const unsigned int kUndefinedScope = 2;
}  // namespace

CKeyExchangeTLV::CKeyExchangeTLV(long& result, IIpcResponseCB* callback) : CIPCTLV(result, kKeyExchangeId, kKeyExchangeType, callback) {}

CKeyExchangeTLV::CKeyExchangeTLV(long& result, CIpcResponseInfo& request) : CIPCTLV(result, kKeyExchangeId, kKeyExchangeType, request) {}

CKeyExchangeTLV::CKeyExchangeTLV(long& result, CIpcMessage& message) : CIPCTLV(result, message)
{
    checkReceived(result, kKeyExchangeId, kKeyExchangeType);
}

CKeyExchangeTLV::~CKeyExchangeTLV() {}

long CKeyExchangeTLV::SetPublicKey(const unsigned char* key, unsigned int length)
{
    return setValueAttribute(ATTR_PUBLIC_KEY, length, key);
}

long CKeyExchangeTLV::SetEncryptedKey(const unsigned char* key, unsigned int length)
{
    return setValueAttribute(ATTR_ENCRYPTED_KEY, length, key);
}

long CKeyExchangeTLV::GetPublicKey(unsigned char*& key, unsigned int& length) const
{
    return GetInfoByType(ATTR_PUBLIC_KEY, key, length, 0);
}

long CKeyExchangeTLV::GetEncryptedKey(unsigned char*& key, unsigned int& length) const
{
    return GetInfoByType(ATTR_ENCRYPTED_KEY, key, length, 0);
}

long CKeyExchangeTLV::SetVpnTunnelScope(VPN_TUNNEL_SCOPE scope)
{
    // Values of 2 and above are refused before the cast to 16 bits, so none can wrap to 0 or 1.
    if (scope > 1) {
        return TLV_ERROR_BAD_PARAMETER;
    }
    return setBasicAttribute(ATTR_VPN_TUNNEL_SCOPE, static_cast<unsigned short>(scope));
}

long CKeyExchangeTLV::GetVpnTunnelScope(VPN_TUNNEL_SCOPE& scope) const
{
    scope = static_cast<VPN_TUNNEL_SCOPE>(kUndefinedScope);
    unsigned short value = 0;
    // Reads the first item of type 3; on any failure the 2 set above stays.
    const long rc = GetInfoByType(ATTR_VPN_TUNNEL_SCOPE, value, 0);
    if (rc == 0) {
        scope = static_cast<VPN_TUNNEL_SCOPE>(value);
    }
    return rc;
}
