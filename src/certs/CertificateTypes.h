// Records, enumerations and bit sets of the certificate model, shared by the
// certificates, the stores and their callers. Plain values: no operations,
// no locks. The result codes are the CERTIFICATE_ and CERTSTORE_ modules of
// ReturnCodes.h.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

// Digest algorithm of a fingerprint or of a signature.
enum eHashAlg : uint32_t {
    HASH_ALG_NONE = 0,      // refused by every mapping to a digest
    HASH_ALG_MD5SHA1 = 1,   // MD5 followed by SHA-1, 36 bytes; RSA only
    HASH_ALG_MD5 = 2,
    HASH_ALG_SHA1 = 3,
    HASH_ALG_SHA256 = 4,
    HASH_ALG_SHA384 = 5,
    HASH_ALG_SHA512 = 6,
};

// A fingerprint value: the first `length` bytes of `hash` are used.
struct CERT_HASH {
    eHashAlg hashAlg;
    uint32_t length;
    unsigned char hash[64];
};

enum eCertType : uint32_t {
    CERT_TYPE_CLIENT = 0,       // end entity, not a CA
    CERT_TYPE_CA = 1,           // CA, not self-signed
    CERT_TYPE_SELF_SIGNED = 2,
    CERT_TYPE_SERVER = 3,       // the stores' server-certificate folder
    CERT_TYPE_UNKNOWN = 4,
};

enum eCertKeyType : uint32_t {
    CERT_KEY_TYPE_RSA = 0,
    CERT_KEY_TYPE_ECDSA = 1,
    CERT_KEY_TYPE_UNKNOWN = 2,
};

enum eRSAPaddingType : uint32_t {
    RSA_PADDING_PKCS1 = 1,
    RSA_PADDING_PSS = 2,
};

// How a signing caller prepares an RSA digest for SignHash.
enum eRSADigestFormat : uint32_t {
    RSA_DIGEST_FORMAT_NOT_APPLICABLE = 0,  // elliptic-curve key
    RSA_DIGEST_FORMAT_RAW = 1,             // passed as it is; the signer pads
    RSA_DIGEST_FORMAT_PADDED = 2,          // the caller pads it first
};

// Store-type bits; a mask of them chooses stores, 0xFFFFFFFF means all.
enum eCertStore : uint32_t {
    CERT_STORE_MSCAPI_USER = 0x1,
    CERT_STORE_MSCAPI_MACHINE = 0x2,
    CERT_STORE_MAC = 0x4,
    CERT_STORE_NSS = 0x8,
    CERT_STORE_OSSL = 0x10,
    CERT_STORE_OSSL_PKCS12 = 0x20,
    CERT_STORE_MSCAPI_SCARD_USER = 0x40,
    CERT_STORE_MSCAPI_SCARD_MACHINE = 0x80,
    CERT_STORE_MAC_SCARD = 0x100,
    CERT_STORE_APPLE_SSLVPN = 0x200,
    CERT_STORE_FILE_USER = 0x400,
    CERT_STORE_FILE_MACHINE = 0x800,
    CERT_STORE_SNAK = 0x1000,
    CERT_STORE_MAC_SYSTEM = 0x2000,
    CERT_STORE_WINAPP = 0x4000,
    CERT_STORE_YUBIKEY = 0x8000,
};
constexpr uint32_t CERT_STORE_ALL = 0xFFFFFFFFu;
// The stores a PKCS#12 import may go to.
constexpr uint32_t CERT_STORE_IMPORTABLE_MASK = CERT_STORE_MSCAPI_USER | CERT_STORE_MSCAPI_MACHINE | CERT_STORE_MAC |
                                                CERT_STORE_NSS | CERT_STORE_FILE_USER | CERT_STORE_SNAK |
                                                CERT_STORE_WINAPP;

// What a certificate is verified for.
enum eCertContextID : uint32_t {
    CERT_CONTEXT_ANY = 0,           // listing, opening, importing; refused for verification
    CERT_CONTEXT_SSL_SERVER = 1,
    CERT_CONTEXT_IPSEC_SERVER = 2,
    CERT_CONTEXT_CODE_SIGN = 3,
};

// Revocation checking asked for; handed through to the concrete store unchanged.
// No store reads it; the TLS verification and the code-signing check pass 2.
enum eCertVerifyRevocationType : uint32_t {};

// The decoded description of one certificate. Allocated by GetProperties,
// owned by the caller until handed back to FreeProperties.
struct CERT_PROPERTIES {
    std::string subject;
    std::string commonName;
    std::string email;
    std::string domain;
    std::string department;
    std::string company;
    std::string stateOrProvince;
    std::string country;
    std::string ipAddress;      // the commonName when it reads as an IPv4 address
    std::string issuer;
    int64_t notBefore = 0;      // seconds since 1970-01-01 UTC
    int64_t notAfter = 0;
    std::string notBeforeText;
    std::string notAfterText;
    std::string serialNumber;   // upper-case hexadecimal
    std::string md5Fingerprint; // empty in FIPS and strict trust mode
    std::string sha1Fingerprint;
    uint32_t keyLength = 0;     // bits
    uint32_t keyUsage = 0;      // COpenSSLCertUtils::GetKUFromCert bits, 0 without the extension
    eCertType certType = CERT_TYPE_UNKNOWN;
    eCertKeyType keyType = CERT_KEY_TYPE_UNKNOWN;
    std::list<std::string> dnsNames;
    std::list<std::string> emailAddresses;
    std::list<std::string> ipAddresses;
    std::list<std::string> crlDistributionPoints;
};

// A client certificate's description and, with the same fields, a search
// filter: a zeroed record filters nothing.
struct CERT_ENTRY {
    uint32_t storeType;                 // store-type bit (description only)
    CERT_HASH hash;                     // SHA-1 of the serial number's content octets; algorithm 0: no filter
    char subjectName[520];
    char commonName[130];
    char distNameFilter[512];           // distinguished-name rule
    char keyUsageFilter[512];           // key-usage digit list
    char extKeyUsageFilter[512];        // extended-key-usage list
    char templateIdFilter[512];         // template-identifier rule
    bool matchOnlyWithExtKeyUsage;      // drop certificates without the extension
    bool matchOnlyWithKeyUsage;
};

// One verification certificate a store keeps for the next server verification.
struct CERT_ODO {
    uint32_t length = 0;
    std::vector<unsigned char> der;
};

// Confirm-reason bits of a verification verdict. Refuse bits fail without a
// prompt, confirm bits let the user accept, the rest fail as neither.
enum : uint32_t {
    CERT_CONFIRM_FAILED = 0x1,               // no more specific reason
    CERT_CONFIRM_NAME_MISMATCH = 0x2,
    CERT_CONFIRM_EXPIRED = 0x4,
    CERT_CONFIRM_NOT_YET_VALID = 0x8,
    CERT_CONFIRM_UNTRUSTED_SOURCE = 0x10,
    CERT_CONFIRM_WRONG_PURPOSE = 0x20,
    CERT_CONFIRM_REVOKED = 0x40,
    CERT_CONFIRM_MALFORMED = 0x80,
    CERT_CONFIRM_NOT_FIPS_COMPLIANT = 0x100,
    CERT_CONFIRM_INVALID_DATE = 0x200,
    CERT_CONFIRM_EXPLICITLY_DISTRUSTED = 0x400,
    CERT_CONFIRM_NO_REVOCATION_INFO = 0x800,
    CERT_CONFIRM_SIGNATURE_ALGORITHM = 0x1000,
    CERT_CONFIRM_KEY_TOO_SHORT = 0x2000,
    CERT_CONFIRM_SIGNATURE_FAILED = 0x4000,
    CERT_CONFIRM_NAME_CHECK_FAILED = 0x8000,
    CERT_CONFIRM_POLICY_FAILED = 0x10000,
    CERT_CONFIRM_PIN_FAILED = 0x20000,
    CERT_CONFIRM_OCSP_UNAVAILABLE = 0x40000,
    CERT_CONFIRM_ISSUER_NOT_FOUND = 0x80000,
    CERT_CONFIRM_OCSP_UNTRUSTED = 0x100000,
    CERT_CONFIRM_OCSP_INVALID_RESPONDER = 0x200000,
    CERT_CONFIRM_OCSP_INVALID_REQUEST = 0x400000,
    CERT_CONFIRM_OCSP_CLIENT_CANNOT_VALIDATE = 0x800000,
};
constexpr uint32_t CERT_CONFIRM_REFUSE_MASK =
    CERT_CONFIRM_REVOKED | CERT_CONFIRM_MALFORMED | CERT_CONFIRM_NOT_FIPS_COMPLIANT |
    CERT_CONFIRM_EXPLICITLY_DISTRUSTED | CERT_CONFIRM_SIGNATURE_ALGORITHM | CERT_CONFIRM_KEY_TOO_SHORT |
    CERT_CONFIRM_SIGNATURE_FAILED | CERT_CONFIRM_NAME_CHECK_FAILED | CERT_CONFIRM_POLICY_FAILED |
    CERT_CONFIRM_PIN_FAILED;
constexpr uint32_t CERT_CONFIRM_ASK_USER_MASK =
    CERT_CONFIRM_FAILED | CERT_CONFIRM_NAME_MISMATCH | CERT_CONFIRM_EXPIRED | CERT_CONFIRM_NOT_YET_VALID |
    CERT_CONFIRM_UNTRUSTED_SOURCE | CERT_CONFIRM_WRONG_PURPOSE | CERT_CONFIRM_NO_REVOCATION_INFO |
    CERT_CONFIRM_OCSP_UNAVAILABLE | CERT_CONFIRM_ISSUER_NOT_FOUND | CERT_CONFIRM_OCSP_UNTRUSTED |
    CERT_CONFIRM_OCSP_INVALID_RESPONDER | CERT_CONFIRM_OCSP_INVALID_REQUEST |
    CERT_CONFIRM_OCSP_CLIENT_CANNOT_VALIDATE;
