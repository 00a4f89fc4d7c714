// COpenSSLCertUtils' signature primitives: digest mapping, DigestInfo and RSA
// padding, ECDSA signature forms, signature digests, key sizes and the
// SubjectPublicKeyInfo encoding.
#include "COpenSSLCertUtils.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/core_names.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>

#include <cstring>

#include "COpenSSLCertUtilsPrivate.h"
#include "ReturnCodes.h"

// ---------------------------------------------------------------- signature primitives

int COpenSSLCertUtils::HashEnumToOpenSSLNid(eHashAlg algorithm, eCertKeyType keyType)
{
    // Only RSA and ECDSA keys are accepted. MD5-SHA1 and MD5 map to a NID for RSA alone; an ECDSA
    // key with either falls to the error below. SHA-1 and SHA-2 map the same for both key types,
    // so SHA-256 with either key gives NID_sha256.
    if (keyType != CERT_KEY_TYPE_RSA && keyType != CERT_KEY_TYPE_ECDSA) {
        LOG_E("Unknown key type: %d", static_cast<int>(keyType));
        return -1;
    }
    switch (algorithm) {
    case HASH_ALG_MD5SHA1:
        if (keyType == CERT_KEY_TYPE_RSA) {
            return NID_md5_sha1;
        }
        break;
    case HASH_ALG_MD5:
        if (keyType == CERT_KEY_TYPE_RSA) {
            return NID_md5;
        }
        break;
    case HASH_ALG_SHA1:
        return NID_sha1;
    case HASH_ALG_SHA256:
        return NID_sha256;
    case HASH_ALG_SHA384:
        return NID_sha384;
    case HASH_ALG_SHA512:
        return NID_sha512;
    default:
        break;
    }
    LOG_E("Unknown SSL hash algorithm: %d", static_cast<int>(algorithm));
    return -1;
}

const EVP_MD* COpenSSLCertUtils::HashEnumToOpenSSLMD(eHashAlg algorithm, eCertKeyType keyType)
{
    int nid = HashEnumToOpenSSLNid(algorithm, keyType);
    if (nid == -1) {
        LOG_E("Unknown SSL hash algorithm: %d", static_cast<int>(algorithm));
        return nullptr;
    }
    // Looks the digest up by the NID's short name, so a NID that OpenSSL knows but has no digest
    // for yields null rather than an error.
    return EVP_get_digestbyname(OBJ_nid2sn(nid));
}

unsigned long COpenSSLCertUtils::GetX509SIGFromHashInfo(unsigned long length, const unsigned char* digest,
                                                        eHashAlg algorithm, std::vector<unsigned char>& encoded)
{
    // Emptied first, so every failure path below leaves encoded empty.
    encoded.clear();
    if (length == 0 || digest == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // MD5-SHA1 has no DigestInfo wrapper: the 36-byte concatenated digest is signed as it is, so
    // the bytes are copied unchanged.
    if (algorithm == HASH_ALG_MD5SHA1) {
        encoded.assign(digest, digest + length);
        return 0;
    }
    int nid = HashEnumToOpenSSLNid(algorithm, CERT_KEY_TYPE_RSA);
    if (nid == -1) {
        LOG_E("Unknown SSL hash algorithm: %d", static_cast<int>(algorithm));
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const EVP_MD* md = EVP_get_digestbynid(nid);
    if (md == nullptr) {
        LOG_E("EVP_get_digestbynid failed : %d", nid);
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    // A digest with no positive size cannot be wrapped. The digest's size is not compared with
    // length; the octet string takes whatever length was passed.
    if (EVP_MD_get_size(md) <= 0) {
        LOG_E("EVP_MD_size failed : %d", nid);
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    X509_SIG* sig = X509_SIG_new();
    if (sig == nullptr) {
        LOG_E("Memory allocation failure.");
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    X509_ALGOR* algor = nullptr;
    ASN1_OCTET_STRING* octets = nullptr;
    // X509_SIG_getm hands out pointers into sig itself, so both are set in place and freed with
    // sig below.
    X509_SIG_getm(sig, &algor, &octets);
    unsigned long rc = CERTIFICATE_ERROR_UNEXPECTED;
    int size = 0;
    // The algorithm identifier gets explicit NULL parameters, as PKCS#1 v1.5 DigestInfo expects.
    // The first i2d call with a null output only measures. For SHA-256 this gives 51 bytes: a
    // 19-byte prefix plus the 32-byte digest.
    if (X509_ALGOR_set0(algor, OBJ_nid2obj(nid), V_ASN1_NULL, nullptr) == 1 &&
        ASN1_OCTET_STRING_set(octets, digest, static_cast<int>(length)) == 1 &&
        (size = i2d_X509_SIG(sig, nullptr)) > 0) {
        encoded.resize(static_cast<size_t>(size));
        unsigned char* cursor = encoded.data();
        // The second call advances cursor; the byte count must match the measured size for the
        // buffer to be complete.
        if (i2d_X509_SIG(sig, &cursor) == size) {
            rc = 0;
        }
    }
    X509_SIG_free(sig);
    if (rc != 0) {
        encoded.clear();
        LOG_E("OBJ_nid2obj failed : %d", nid);
    }
    return rc;
}

unsigned long COpenSSLCertUtils::AddRSAPaddingToDigest(std::vector<unsigned char>& data, EVP_PKEY* key,
                                                       eHashAlg algorithm, eRSAPaddingType padding)
{
    if (key == nullptr) {
        LOG_E("Unexpected NULL parameter");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // Key size in bytes, which is the modulus length for RSA. A 2048-bit key gives 256.
    int keyBytes = EVP_PKEY_get_size(key);
    if (padding == RSA_PADDING_PKCS1) {
        std::vector<unsigned char> encoded;
        // data must already hold the digest. It becomes the DigestInfo that type-1 padding wraps.
        unsigned long rc = GetX509SIGFromHashInfo(data.size(), data.data(), algorithm, encoded);
        if (rc != 0) {
            LOG_RC_E("GetX509SIGFromHashInfo", rc);
            return rc;
        }
        // PKCS#1 type 1 needs at least 11 bytes of overhead: 00 01, eight or more FF bytes, and
        // 00. With a 256-byte key, a 51-byte SHA-256 DigestInfo fits, since 51 ≤ 245. Longer
        // comparisons are done in long so a non-positive keyBytes cannot wrap.
        if (static_cast<long>(encoded.size()) > static_cast<long>(keyBytes) - 11) {
            LOG_E("Encoded digest is too big to sign");
            return CERTIFICATE_ERROR_UNEXPECTED;
        }
        std::vector<unsigned char> block(static_cast<size_t>(keyBytes));
        if (RSA_padding_add_PKCS1_type_1(block.data(), keyBytes, encoded.data(), static_cast<int>(encoded.size())) !=
            1) {
            LOG_E("Failed to add PKCS1 padding");
            data.clear();
            return CERTIFICATE_ERROR_UNEXPECTED;
        }
        // Swapping hands the finished key-sized block to the caller without a copy. The DigestInfo
        // and the old digest die with the locals.
        data.swap(block);
        return 0;
    }
    if (padding == RSA_PADDING_PSS) {
        const EVP_MD* md = HashEnumToOpenSSLMD(algorithm, CERT_KEY_TYPE_RSA);
        std::vector<unsigned char> digest;
        // The digest moves out of data into a local. data becomes a zero-filled output buffer of
        // key size for the PSS encoder to write into.
        digest.swap(data);
        data.assign(keyBytes > 0 ? static_cast<size_t>(keyBytes) : 0, 0);
        // The encoder does not change the key; its signature predates const.
        RSA* rsa = const_cast<RSA*>(EVP_PKEY_get0_RSA(key));
        // A key that is not RSA has no RSA form. data already holds the zeroed buffer here, so it
        // is cleared instead.
        if (rsa == nullptr) {
            LOG_E("Failed to retrieve RSA key");
            data.clear();
            return CERTIFICATE_ERROR_UNEXPECTED;
        }
        // The encoder reads a whole digest of md's size; a shorter input is refused.
        int digestSize = md != nullptr ? EVP_MD_get_size(md) : 0;
        // Salt length is passed as the digest size, so SHA-256 uses a 32-byte salt. The encoder
        // reads exactly digestSize bytes, so a longer digest contributes only its first digestSize
        // bytes.
        if (md == nullptr || digestSize <= 0 || digest.size() < static_cast<size_t>(digestSize) ||
            RSA_padding_add_PKCS1_PSS(rsa, data.data(), digest.data(), md, digestSize) != 1) {
            LOG_E("Failed to add PSS padding");
            data.clear();
            return CERTIFICATE_ERROR_UNEXPECTED;
        }
        return 0;
    }
    LOG_E("Invalid padding type");
    return CERTIFICATE_ERROR_BAD_PARAMETER;
}

// Digest length and length of r and s for an elliptic-curve key size; false for other sizes.
static bool ecdsaSizes(unsigned long keyBits, size_t& digestLength, size_t& integerLength)
{
    // Only the three named curve sizes are known. 521 bits need 66 bytes for r and s, since
    // ceil(521 / 8) = 66, while the digest is 64 bytes.
    switch (keyBits) {
    case 256:
        digestLength = integerLength = 32;
        return true;
    case 384:
        digestLength = integerLength = 48;
        return true;
    case 521:
        digestLength = 64;
        integerLength = 66;
        return true;
    default:
        return false;
    }
}

unsigned long COpenSSLCertUtils::AdjustECDSADigest(std::vector<unsigned char>& digest, unsigned long keyBits,
                                                   eHashAlg /*algorithm*/)
{
    size_t wanted = 0;
    size_t integerLength = 0;
    // algorithm is not consulted; the length comes from the key size alone.
    if (!ecdsaSizes(keyBits, wanted, integerLength)) {
        LOG_E("Unsupported ECDSA key size %lu", keyBits);
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    // A long digest keeps its leftmost bytes: a 48-byte SHA-384 digest for a 256-bit key becomes
    // its first 32 bytes. A short one gains leading zeros, which keep its numeric value: a 20-byte
    // SHA-1 digest for a 256-bit key gets 12 zero bytes in front.
    if (digest.size() > wanted) {
        digest.resize(wanted);
    } else if (digest.size() < wanted) {
        digest.insert(digest.begin(), wanted - digest.size(), 0);
    }
    return 0;
}

unsigned long COpenSSLCertUtils::GetECDSASigFromRawSig(const std::vector<unsigned char>& raw,
                                                       std::vector<unsigned char>& der)
{
    der.clear();
    if (raw.empty()) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // raw is r followed by s, each half the length. A 64-byte input reads r from bytes 0–31 and s
    // from bytes 32–63. BN_bin2bn drops leading zeros, and DER adds one back where the top bit is
    // set.
    int half = static_cast<int>(raw.size() / 2);
    ECDSA_SIG* sig = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(raw.data(), half, nullptr);
    BIGNUM* s = BN_bin2bn(raw.data() + half, half, nullptr);
    if (sig == nullptr || r == nullptr || s == nullptr) {
        ECDSA_SIG_free(sig);
        BN_free(r);
        BN_free(s);
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    // On success sig owns r and s, so only sig is freed later. On failure ownership did not pass,
    // so all three are freed here.
    if (ECDSA_SIG_set0(sig, r, s) != 1) {
        ECDSA_SIG_free(sig);
        BN_free(r);
        BN_free(s);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    unsigned long rc = CERTIFICATE_ERROR_PROVIDER_ERROR;
    // A first call with a null output only measures. The second call writes and must produce the
    // same count.
    int size = i2d_ECDSA_SIG(sig, nullptr);
    if (size > 0) {
        der.resize(static_cast<size_t>(size));
        unsigned char* cursor = der.data();
        if (i2d_ECDSA_SIG(sig, &cursor) == size) {
            rc = 0;
        } else {
            der.clear();
        }
    }
    ECDSA_SIG_free(sig);
    return rc;
}

unsigned long COpenSSLCertUtils::GetRawSigFromECDSASig(unsigned int keyBits, const std::vector<unsigned char>& der,
                                                       std::vector<unsigned char>& raw)
{
    raw.clear();
    const unsigned char* cursor = der.data();
    // An empty input is not passed to the decoder. It is reported the same way as a decode
    // failure.
    ECDSA_SIG* sig = der.empty() ? nullptr : d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size()));
    if (sig == nullptr) {
        LOG_E("d2i_ECDSA_SIG returned NULL");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    size_t digestLength = 0;
    size_t n = 0;
    // The key size fixes n, the width of each half. For 521 bits n is 66, giving 132 bytes of
    // output.
    if (!ecdsaSizes(keyBits, digestLength, n)) {
        LOG_E("Unknown key size: %d", static_cast<int>(keyBits));
        ECDSA_SIG_free(sig);
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const BIGNUM* r = ECDSA_SIG_get0_r(sig);
    const BIGNUM* s = ECDSA_SIG_get0_s(sig);
    // r and s of a signature made with a key of this size fit n bytes.
    if (BN_num_bytes(r) > static_cast<int>(n) || BN_num_bytes(s) > static_cast<int>(n)) {
        LOG_E("ECDSA signature too long for key size: %d", static_cast<int>(keyBits));
        ECDSA_SIG_free(sig);
        return CERTIFICATE_ERROR_INVALID_SIGNATURE;
    }
    // Each integer is left-padded with zeros to n bytes. For a 256-bit key, an r of 31 bytes gets
    // one leading zero, and the result is always 64 bytes.
    raw.assign(2 * n, 0);
    BN_bn2binpad(r, raw.data(), static_cast<int>(n));
    BN_bn2binpad(s, raw.data() + n, static_cast<int>(n));
    ECDSA_SIG_free(sig);
    return 0;
}

unsigned long COpenSSLCertUtils::GetDigestNidFromSigAlgNid(int signatureNid, int& digestNid)
{
    digestNid = 0;
    // RSA and ECDSA signature algorithms with the same hash map to one digest NID. Anything else,
    // such as SHA-224, RSA-PSS or MD5, is an error, and digestNid stays 0.
    switch (signatureNid) {
    case NID_sha1WithRSAEncryption:
    case NID_ecdsa_with_SHA1:
        digestNid = NID_sha1;
        return 0;
    case NID_sha256WithRSAEncryption:
    case NID_ecdsa_with_SHA256:
        digestNid = NID_sha256;
        return 0;
    case NID_sha384WithRSAEncryption:
    case NID_ecdsa_with_SHA384:
        digestNid = NID_sha384;
        return 0;
    case NID_sha512WithRSAEncryption:
    case NID_ecdsa_with_SHA512:
        digestNid = NID_sha512;
        return 0;
    default:
        LOG_E("Unexpected signature algorithm: %d", signatureNid);
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
}

unsigned long COpenSSLCertUtils::GetDigest(const X509* certificate, const EVP_MD*& digest)
{
    digest = nullptr;
    if (certificate == nullptr) {
        LOG_E("X509 is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // NID_undef means the signature algorithm's OID is unknown to OpenSSL.
    int signatureNid = X509_get_signature_nid(certificate);
    if (signatureNid == NID_undef) {
        LOG_E("OBJ_obj2nid failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    int digestNid = 0;
    unsigned long rc = GetDigestNidFromSigAlgNid(signatureNid, digestNid);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertUtils::GetDigestNIDFromSigAlgNID", rc);
        return rc;
    }
    // Looked up by short name, as in HashEnumToOpenSSLMD; the object belongs to OpenSSL and is not
    // freed.
    digest = EVP_get_digestbyname(OBJ_nid2sn(digestNid));
    if (digest == nullptr) {
        LOG_E("EVP_get_digestbynid failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

unsigned long COpenSSLCertUtils::VerifyDigest(const X509* certificate, std::list<int> allowed)
{
    if (certificate == nullptr) {
        LOG_E("X509 is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const EVP_MD* digest = nullptr;
    unsigned long rc = GetDigest(certificate, digest);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertUtils::GetDigest", rc);
        return rc;
    }
    int nid = EVP_MD_get_type(digest);
    // A plain membership test on the digest NID. An empty allowed list rejects every certificate.
    for (int entry : allowed) {
        if (entry == nid) {
            return 0;
        }
    }
    return CERTIFICATE_ERROR_VERIFY_SIGNATURE_ALGORITHM_FAILED;
}

unsigned long COpenSSLCertUtils::GetModulusSize(const X509* certificate, unsigned int& size)
{
    size = 0;
    if (certificate == nullptr) {
        LOG_E("X509 pointer has not be initialized");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // get0 borrows the certificate's key, so nothing is freed here.
    EVP_PKEY* key = X509_get0_pubkey(certificate);
    if (key == nullptr) {
        LOG_RC_E("X509_get0_pubkey", CERTIFICATE_ERROR_PROVIDER_ERROR);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        return CERTIFICATE_ERROR_BAD_KEYTYPE;
    }
    // The result is in bytes, not bits: a 2048-bit modulus gives 256.
    int bytes = EVP_PKEY_get_size(key);
    size = bytes > 0 ? static_cast<unsigned int>(bytes) : 0;
    return 0;
}

unsigned long COpenSSLCertUtils::VerifyKeySize(const X509* certificate, unsigned int minimumBits)
{
    if (certificate == nullptr) {
        LOG_E("X509 is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    EVP_PKEY* key = X509_get0_pubkey(certificate);
    if (key == nullptr) {
        LOG_E("EVP_PKEY is NULL");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // Only RSA keys are measured. Every other key type passes the check.
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        return 0;
    }
    int bytes = EVP_PKEY_get_size(key);
    if (bytes <= 0) {
        LOG_E("Invalid modulus size");
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    // Compared in unsigned long so bytes * 8 cannot overflow int. A 256-byte key against
    // minimumBits 2048 passes, because 2048 is not greater than 2048; against 3072 it fails.
    if (static_cast<unsigned long>(minimumBits) > static_cast<unsigned long>(bytes) * 8) {
        LOG_E("The server certificate's RSA public key does not meet the minimum key size requirement.");
        return CERTIFICATE_ERROR_VERIFY_KEYSIZE_FAILED;
    }
    return 0;
}

namespace {

// An EC key on a named curve whose point is written uncompressed.
bool isPlainEcKey(const EVP_PKEY* key)
{
    // Both parameters must be readable and must match, or the key is not treated as plain. Empty
    // initial buffers cannot match by accident.
    char format[32] = "";
    char encoding[32] = "";
    return EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, format, sizeof(format),
                                          nullptr) == 1 &&
           std::strcmp(format, OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_UNCOMPRESSED) == 0 &&
           EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_EC_ENCODING, encoding, sizeof(encoding), nullptr) ==
               1 &&
           std::strcmp(encoding, OSSL_PKEY_EC_ENCODING_GROUP) == 0;
}

}  // namespace

unsigned long COpenSSLCertUtils::GetSubjectPublicKeyInfo(X509* certificate, std::vector<unsigned char>& info)
{
    info.clear();
    if (certificate == nullptr) {
        LOG_E("X509 pointer is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // Unlike the get0 calls elsewhere, X509_get_pubkey returns a new reference. Every path below
    // therefore reaches the single EVP_PKEY_free at the end, which is why rc is set rather than
    // returned early.
    EVP_PKEY* key = X509_get_pubkey(certificate);
    if (key == nullptr) {
        LOG_E("X509_get_pubkey returned NULL");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    int type = EVP_PKEY_get_base_id(key);
    unsigned long rc = 0;
    if (type != EVP_PKEY_RSA && type != EVP_PKEY_EC) {
        LOG_E("Invalid key type: %d", type);
        rc = CERTIFICATE_ERROR_BAD_KEYTYPE;
    } else {
        // The key-specific encoders write rsaEncryption with NULL parameters,
        // or id-ecPublicKey with the key's curve, from the key's legacy form
        // kept with the key: far cheaper than i2d_PUBKEY, which sets up an
        // encoder on every call. The legacy form of an EC key forgets a
        // compressed point and explicit curve parameters: such keys go
        // through i2d_PUBKEY.
        const char* kind = type == EVP_PKEY_RSA ? "RSA" : "EC";
        // For an EC key that is not plain, ec stays null, so the lambda falls through to the
        // generic i2d_PUBKEY.
        const bool plainEc = type == EVP_PKEY_EC && isPlainEcKey(key);
        const RSA* rsa = type == EVP_PKEY_RSA ? EVP_PKEY_get0_RSA(key) : nullptr;
        const EC_KEY* ec = plainEc ? EVP_PKEY_get0_EC_KEY(key) : nullptr;
        // Null legacy structures are refused only where they would be used. A non-plain EC key
        // never needs one.
        if ((type == EVP_PKEY_RSA && rsa == nullptr) || (plainEc && ec == nullptr)) {
            LOG_E("%s key structure is NULL", kind);
            rc = CERTIFICATE_ERROR_UNEXPECTED;
        } else {
            // One lambda picks the encoder, so the measuring call and the writing call always use
            // the same one.
            auto encode = [&](unsigned char** cursor) {
                return rsa != nullptr ? i2d_RSA_PUBKEY(rsa, cursor)
                                      : ec != nullptr ? i2d_EC_PUBKEY(ec, cursor) : i2d_PUBKEY(key, cursor);
            };
            // With a null cursor the encoder only reports the length needed.
            int size = encode(nullptr);
            if (size < 1) {
                LOG_E("Invalid %s key length: %d", kind, size);
                rc = CERTIFICATE_ERROR_INVALID_KEY_LENGTH;
            } else {
                info.resize(static_cast<size_t>(size));
                unsigned char* cursor = info.data();
                // This call fills info and advances cursor. Any positive count is accepted.
                int written = encode(&cursor);
                if (written < 1) {
                    LOG_E("Invalid %s key length: %d", kind, written);
                    info.clear();
                    rc = CERTIFICATE_ERROR_INVALID_KEY_LENGTH;
                }
            }
        }
    }
    EVP_PKEY_free(key);
    return rc;
}
