// Private-key signatures through OpenSSL's EVP_PKEY_sign.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <vector>

#include "SecObjects.h"

CFTypeID _SecKeyTypeID()
{
    // The type is registered once, on the first call. Static initialisation of the local runs once
    // even if first calls happen at the same time.
    static const CFTypeID id = _CFRuntimeRegisterType("SecKey");
    return id;
}

const SecKeyAlgorithm kSecKeyAlgorithmRSASignatureRaw = CFSTR("algid:sign:RSA:raw");
const SecKeyAlgorithm kSecKeyAlgorithmRSASignatureDigestPKCS1v15Raw = CFSTR("algid:sign:RSA:digest-PKCS1v15");
const SecKeyAlgorithm kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA1 = CFSTR("algid:sign:RSA:digest-PKCS1v15:SHA1");
const SecKeyAlgorithm kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA256 =
    CFSTR("algid:sign:RSA:digest-PKCS1v15:SHA256");
const SecKeyAlgorithm kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA384 =
    CFSTR("algid:sign:RSA:digest-PKCS1v15:SHA384");
const SecKeyAlgorithm kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA512 =
    CFSTR("algid:sign:RSA:digest-PKCS1v15:SHA512");
const SecKeyAlgorithm kSecKeyAlgorithmRSASignatureDigestPSSSHA256 = CFSTR("algid:sign:RSA:digest-PSS:SHA256:SHA256");
const SecKeyAlgorithm kSecKeyAlgorithmRSASignatureDigestPSSSHA384 = CFSTR("algid:sign:RSA:digest-PSS:SHA384:SHA384");
const SecKeyAlgorithm kSecKeyAlgorithmRSASignatureDigestPSSSHA512 = CFSTR("algid:sign:RSA:digest-PSS:SHA512:SHA512");
const SecKeyAlgorithm kSecKeyAlgorithmECDSASignatureDigestX962SHA256 = CFSTR("algid:sign:ECDSA:digest-X962:SHA256");
const SecKeyAlgorithm kSecKeyAlgorithmECDSASignatureDigestX962SHA384 = CFSTR("algid:sign:ECDSA:digest-X962:SHA384");
const SecKeyAlgorithm kSecKeyAlgorithmECDSASignatureDigestX962SHA512 = CFSTR("algid:sign:ECDSA:digest-X962:SHA512");

namespace {

enum class Scheme { RsaRaw, Pkcs1, Pss, Ecdsa };

// This is the result of lookUp. scheme selects the padding and key type, and md, when set, fixes
// the required input length.
struct AlgorithmInfo {
    Scheme scheme;
    const EVP_MD* md;  // null: no DigestInfo (raw) / any digest length
};

bool lookUp(SecKeyAlgorithm algorithm, AlgorithmInfo& info)
{
    if (algorithm == nullptr) {
        return false;
    }
    // PKCS1v15Raw carries no digest. It signs its input with PKCS#1 padding and no DigestInfo, so
    // no input length is checked for it.
    const struct {
        SecKeyAlgorithm name;
        Scheme scheme;
        const EVP_MD* (*md)();
    } table[] = {
        {kSecKeyAlgorithmRSASignatureRaw, Scheme::RsaRaw, nullptr},
        {kSecKeyAlgorithmRSASignatureDigestPKCS1v15Raw, Scheme::Pkcs1, nullptr},
        {kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA1, Scheme::Pkcs1, EVP_sha1},
        {kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA256, Scheme::Pkcs1, EVP_sha256},
        {kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA384, Scheme::Pkcs1, EVP_sha384},
        {kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA512, Scheme::Pkcs1, EVP_sha512},
        {kSecKeyAlgorithmRSASignatureDigestPSSSHA256, Scheme::Pss, EVP_sha256},
        {kSecKeyAlgorithmRSASignatureDigestPSSSHA384, Scheme::Pss, EVP_sha384},
        {kSecKeyAlgorithmRSASignatureDigestPSSSHA512, Scheme::Pss, EVP_sha512},
        {kSecKeyAlgorithmECDSASignatureDigestX962SHA256, Scheme::Ecdsa, EVP_sha256},
        {kSecKeyAlgorithmECDSASignatureDigestX962SHA384, Scheme::Ecdsa, EVP_sha384},
        {kSecKeyAlgorithmECDSASignatureDigestX962SHA512, Scheme::Ecdsa, EVP_sha512},
    };
    for (const auto& entry : table) {
        // The match uses CFEqual, so an equal string held at a different address still matches. A
        // digest getter runs only for the entry that matches.
        if (CFEqual(entry.name, algorithm)) {
            info.scheme = entry.scheme;
            info.md = entry.md != nullptr ? entry.md() : nullptr;
            return true;
        }
    }
    return false;
}

bool fits(EVP_PKEY* key, Scheme scheme)
{
    const int id = EVP_PKEY_get_base_id(key);
    // ECDSA needs an EC key. Every RSA scheme needs an RSA key, so a mismatch fails before OpenSSL
    // is called.
    return scheme == Scheme::Ecdsa ? id == EVP_PKEY_EC : id == EVP_PKEY_RSA;
}

CFDataRef fail(CFErrorRef* error, OSStatus status)
{
    // The OpenSSL error queue is emptied so that stale entries do not show up in later calls. The
    // CFError created here belongs to the caller. The return value is always null, so callers can
    // write "return fail(...)".
    ERR_clear_error();
    if (error != nullptr) {
        *error = CFErrorCreate(kCFAllocatorDefault, kCFErrorDomainOSStatus, status, nullptr);
    }
    return nullptr;
}

}  // namespace

Boolean SecKeyIsAlgorithmSupported(SecKeyRef key, SecKeyOperationType operation, SecKeyAlgorithm algorithm)
{
    AlgorithmInfo info;
    // Only signing is reported as supported, and only for a known algorithm paired with a key of
    // the matching type.
    return key != nullptr && operation == kSecKeyOperationTypeSign && lookUp(algorithm, info) &&
           fits(key->key, info.scheme);
}

CFDataRef SecKeyCreateSignature(SecKeyRef key, SecKeyAlgorithm algorithm, CFDataRef dataToSign, CFErrorRef* error)
{
    // Cleared first so that a successful call leaves *error null.
    if (error != nullptr) {
        *error = nullptr;
    }
    AlgorithmInfo info;
    if (key == nullptr || dataToSign == nullptr || !lookUp(algorithm, info) || !fits(key->key, info.scheme)) {
        return fail(error, errSecParam);
    }
    const size_t length = static_cast<size_t>(CFDataGetLength(dataToSign));
    // Example: a SHA-384 algorithm accepts exactly 48 bytes, and SHA-256 accepts exactly 32.
    if (info.md != nullptr && length != static_cast<size_t>(EVP_MD_get_size(info.md))) {
        return fail(error, errSecParam);  // a digest algorithm signs a digest of its own length
    }
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key->key, nullptr);
    // Each step is chained with &&, so nothing after a failure runs. That includes a null ctx,
    // which is never passed on.
    bool ok = ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1;
    switch (info.scheme) {
    // With RSA_NO_PADDING, OpenSSL requires the input to be exactly the modulus length, for
    // example 256 bytes for a 2048-bit key. Any other length fails here with errSecParam.
    case Scheme::RsaRaw: ok = ok && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1; break;
    case Scheme::Pkcs1:
        ok = ok && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
             (info.md == nullptr || EVP_PKEY_CTX_set_signature_md(ctx, info.md) == 1);
        break;
    case Scheme::Pss:
        // The salt length equals the digest length, for example 32 bytes for SHA-256.
        ok = ok && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) == 1 &&
             EVP_PKEY_CTX_set_signature_md(ctx, info.md) == 1 &&
             EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, RSA_PSS_SALTLEN_DIGEST) == 1;
        break;
    case Scheme::Ecdsa: break;  // signs the digest as given; OpenSSL writes DER
    }
    size_t size = 0;
    // The first pass, with no output buffer, reports the largest signature size. The second pass
    // writes the signature and sets size to its real length, which for an ECDSA DER signature can
    // be shorter than that maximum.
    ok = ok && EVP_PKEY_sign(ctx, nullptr, &size, CFDataGetBytePtr(dataToSign), length) == 1;
    std::vector<unsigned char> signature(size);
    ok = ok && EVP_PKEY_sign(ctx, signature.data(), &size, CFDataGetBytePtr(dataToSign), length) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok) {
        return fail(error, errSecParam);
    }
    // The data is built from size, not from the vector's length, so no unused trailing bytes are
    // included.
    return CFDataCreate(kCFAllocatorDefault, signature.data(), static_cast<CFIndex>(size));
}
