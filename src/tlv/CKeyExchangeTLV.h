// Key exchange (id 29, type 12): the agent's request carries its public key
// and the link's tunnel scope; the client's response carries the session key
// encrypted with that public key and its own scope.
#pragma once

#include "CIPCTLV.h"
#include "VpnAgentTypes.h"

class CKeyExchangeTLV : public CIPCTLV {
public:
    enum ATTRIBUTE : unsigned short {
        ATTR_PUBLIC_KEY = 1,
        ATTR_ENCRYPTED_KEY = 2,
        ATTR_VPN_TUNNEL_SCOPE = 3,
    };

    // A request expecting a response through `callback` (not null).
    CKeyExchangeTLV(long& result, IIpcResponseCB* callback);
    // The response to a received request.
    CKeyExchangeTLV(long& result, CIpcResponseInfo& request);
    // A received key exchange; TLV_ERROR_BAD_PARAMETER unless id 29, type 12.
    CKeyExchangeTLV(long& result, CIpcMessage& message);
    ~CKeyExchangeTLV() override;

    // Key setters replace a key already present; TLV_ERROR_MAX_VALUE_LEN_EXCEEDED
    // for 65536 bytes or more.
    long SetPublicKey(const unsigned char* key, unsigned int length);
    long SetEncryptedKey(const unsigned char* key, unsigned int length);
    // Copy the key into `key` with room `length`; `length` becomes the key's
    // length. A null buffer with length 0 is the size query, answered with
    // TLV_ERROR_INSUFFICIENT_BUFFER.
    long GetPublicKey(unsigned char*& key, unsigned int& length) const;
    long GetEncryptedKey(unsigned char*& key, unsigned int& length) const;

    // TLV_ERROR_BAD_PARAMETER for a scope above 1.
    long SetVpnTunnelScope(VPN_TUNNEL_SCOPE scope);
    // The output is 2 (no defined scope) unless the attribute was read.
    long GetVpnTunnelScope(VPN_TUNNEL_SCOPE& scope) const;
};
