// Tunnel descriptors reported by the agent with the tunnel state and stored
// in host entries: connection protocol, protocol version, cipher, compression.
#pragma once

#include <cstdint>

enum ConnectProtocolType : uint32_t {
    PROTOCOL_TYPE_UNKNOWN = 0,
    PROTOCOL_TYPE_SSL = 1,
    PROTOCOL_TYPE_IPSEC = 2,
};

enum ProtocolVersion : uint32_t {
    PROTOCOL_VERSION_UNKNOWN = 0,
    PROTOCOL_VERSION_TLSV1_0 = 1,
    PROTOCOL_VERSION_SSL = 2,
    PROTOCOL_VERSION_DTLSV1_0 = 3,
    PROTOCOL_VERSION_IKEV2_IPSEC = 4,
    PROTOCOL_VERSION_IKEV2_IPSEC_NATT = 5,
    PROTOCOL_VERSION_TLSV1_1 = 6,
    PROTOCOL_VERSION_TLSV1_2 = 7,
    PROTOCOL_VERSION_DTLSV1_2 = 8,
    PROTOCOL_VERSION_TLSV1_3 = 9,
};

// Cipher suite of a tunnel, values 1 to 66 (names in CProtocolTranslator).
enum ProtocolCipher : uint32_t {
    PROTOCOL_CIPHER_UNKNOWN = 0,
    PROTOCOL_CIPHER_FIRST = 1,
    PROTOCOL_CIPHER_LAST = 66,
};

enum COMPR_ALGORITHM : uint32_t {
    COMPR_NONE = 0,
    COMPR_DEFLATE = 1,
    COMPR_LZS = 2,
};
