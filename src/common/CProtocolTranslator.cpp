/*
 * Maps protocol, version, cipher and compression enum values to display strings. The version and
 * cipher values are 1-based positions in name tables, looked up through NameOf; the protocol type
 * and compression use switches. A value without a name gives "Unknown", or "None" for compression.
 */
#include "CProtocolTranslator.h"

#include <iterator>

namespace {

// Returned for every value that a table bound check or the protocol-type switch rejects.
const char* const kUnknown = "Unknown";

// Index = value - 1.
const char* const kVersionNames[] = {
    "TLSv1.0", "SSL", "DTLSv1.0", "IKEv2/IPsec", "IKEv2/IPsec NAT-T", "TLSv1.1", "TLSv1.2", "DTLSv1.2", "TLSv1.3",
};

// A cipher's name is found only by its position, so inserting or removing an entry shifts the name
// of every later value.
const char* const kCipherNames[] = {
    "RSA_RC4_128_MD5", "RSA_RC4_128_SHA1", "RSA_DES_56_SHA1", "RSA_3DES_168_SHA1", "RSA_AES_128_SHA1",
    "RSA_AES_256_SHA1", "ENC_NULL_MD5", "ENC_NULL_SHA1", "RC4_128", "RC4_128_MD5",
    "RC4_128_SHA1", "DES_56", "DES_56_MD5", "DES_56_SHA1", "DES_56_SHA256",
    "DES_56_SHA384", "DES_56_SHA512", "3DES_168", "3DES_168_MD5", "3DES_168_SHA1",
    "3DES_168_SHA256", "3DES_168_SHA384", "3DES_168_SHA512", "AES_128", "AES_128_MD5",
    "AES_128_SHA1", "AES_128_SHA256", "AES_128_SHA384", "AES_128_SHA512", "AES_192",
    "AES_192_MD5", "AES_192_SHA1", "AES_192_SHA256", "AES_192_SHA384", "AES_192_SHA512",
    "AES_256", "AES_256_MD5", "AES_256_SHA1", "AES_256_SHA256", "AES_256_SHA384",
    "AES_256_SHA512", "AEAD_AES_128_GCM", "AEAD_AES_192_GCM", "AEAD_AES_256_GCM", "RSA_AES_128_SHA256",
    "RSA_AES_256_SHA256", "DHE_RSA_AES_128_SHA256", "DHE_RSA_AES_256_SHA256", "ECDHE_ECDSA_AES256_GCM_SHA384",
    "ECDHE_RSA_AES256_GCM_SHA384",
    "DHE_RSA_AES256_GCM_SHA384", "AES256_GCM_SHA384", "ECDHE_ECDSA_AES256_SHA384", "ECDHE_RSA_AES256_SHA384",
    "ECDHE_ECDSA_AES128_GCM_SHA256",
    "ECDHE_RSA_AES128_GCM_SHA256", "DHE_RSA_AES128_GCM_SHA256", "AES128_GCM_SHA256", "ECDHE_ECDSA_AES128_SHA256",
    "ECDHE_RSA_AES128_SHA256",
    "DHE_RSA_AES256_SHA", "DHE_RSA_AES128_SHA", "AES_128_GCM_SHA256", "AES_256_GCM_SHA384",
    "CHACHA20_POLY1305_SHA256",
    "AES_128_CCM_SHA256",
};
// This only catches a length mismatch with PROTOCOL_CIPHER_LAST, not a reordering; the version
// table has no such check.
static_assert(std::size(kCipherNames) == PROTOCOL_CIPHER_LAST, "one name per cipher value");

// N comes from the array type, so the bound always matches the table passed. Example: with the 9
// version names, value 9 returns names[8] "TLSv1.3", while 0 and 10 both return "Unknown".
template <size_t N>
std::string NameOf(const char* const (&names)[N], uint32_t value)
{
    // Rejecting 0 here also keeps value - 1 from wrapping around to a huge index.
    if (value < 1 || value > N)
        return kUnknown;
    return names[value - 1];
}

}  // namespace

std::string CProtocolTranslator::ProtocolVersionToString(ConnectProtocolType type)
{
    switch (type) {
    case PROTOCOL_TYPE_SSL:
        return "SSL";
    case PROTOCOL_TYPE_IPSEC:
        return "IPsec";
    default:
        return kUnknown;
    }
}

std::string CProtocolTranslator::ProtocolVersionToString(ProtocolVersion version)
{
    return NameOf(kVersionNames, version);
}

std::string CProtocolTranslator::ProtocolCipherToString(ProtocolCipher cipher)
{
    return NameOf(kCipherNames, cipher);
}

// Every value other than COMPR_DEFLATE and COMPR_LZS, including an unrecognised one, reports
// "None".
std::string CProtocolTranslator::CompressionToString(COMPR_ALGORITHM compression)
{
    switch (compression) {
    case COMPR_DEFLATE:
        return "Deflate";
    case COMPR_LZS:
        return "LZS";
    default:
        return "None";
    }
}
