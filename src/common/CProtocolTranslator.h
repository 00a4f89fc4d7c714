// Display names of the tunnel descriptors shown in the statistics.
// Stateless; any thread.
#pragma once

#include <string>

#include "ProtocolTypes.h"

class CProtocolTranslator {
public:
    // "SSL", "IPsec", or "Unknown".
    static std::string ProtocolVersionToString(ConnectProtocolType type);
    // Version name, or "Unknown" outside 1..9.
    static std::string ProtocolVersionToString(ProtocolVersion version);
    // Cipher name, or "Unknown" outside 1..66.
    static std::string ProtocolCipherToString(ProtocolCipher cipher);
    // "Deflate", "LZS", or "None" for anything else.
    static std::string CompressionToString(COMPR_ALGORITHM compression);
};
