/*
 * Small OpenSSL helpers for tests: key generation, DER, PEM and hex encodings, PKCS#12 containers,
 * verification of a signature over a precomputed digest, and signed revocation lists. Functions
 * taking raw X509* or EVP_PKEY* only borrow them; those producing text or bytes return their own
 * copies. Each memory BIO is freed by bioText after its content is copied.
 */
#include "support/TestCertificates.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/ecdsa.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>

KeyPtr MakeRsaKey(unsigned int bits)
{
    // EVP_PKEY_Q_keygen returns null on failure, so the KeyPtr then holds null.
    return KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
}

KeyPtr MakeEcKey(const char* curve)
{
    return KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve));
}

std::vector<unsigned char> ToDer(X509* certificate)
{
    // The first call, with a null output pointer, only reports the size; a negative size gives an
    // empty vector.
    int size = i2d_X509(certificate, nullptr);
    std::vector<unsigned char> der(size > 0 ? static_cast<size_t>(size) : 0);
    unsigned char* cursor = der.data();
    // i2d_X509 advances the pointer it is given, so a copy of der.data() is passed.
    i2d_X509(certificate, &cursor);
    return der;
}

std::string UpperHex(const unsigned char* data, size_t length)
{
    std::string text;
    char hex[3];
    for (size_t i = 0; i < length; ++i) {
        // Each byte becomes two digits plus the terminator, hence 3 chars; {0x0A, 0xFF} gives
        // "0AFF".
        std::snprintf(hex, sizeof(hex), "%02X", data[i]);
        text += hex;
    }
    return text;
}

std::string Sha1Thumbprint(X509* certificate)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // SHA-1 gives 20 bytes, so 40 hex digits; when the digest fails, length stays 0 and the result
    // is "".
    X509_digest(certificate, EVP_sha1(), digest, &length);
    return UpperHex(digest, length);
}

namespace {

std::string bioText(BIO* bio)
{
    char* data = nullptr;
    // Memory BIO data has no terminating null, so the reported length bounds the copy.
    long length = BIO_get_mem_data(bio, &data);
    std::string text(data != nullptr && length > 0 ? std::string(data, static_cast<size_t>(length)) : "");
    // Frees the BIO, so callers hand it over here.
    BIO_free(bio);
    return text;
}

}  // namespace

std::string ToPem(X509* certificate)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate);
    return bioText(bio);
}

std::string KeyToPem(EVP_PKEY* key, const char* password)
{
    BIO* bio = BIO_new(BIO_s_mem());
    if (password != nullptr) {
        // With a password the PKCS#8 key is encrypted with AES-256-CBC; without one it is written
        // in the clear.
        PEM_write_bio_PKCS8PrivateKey(bio, key, EVP_aes_256_cbc(), password, static_cast<int>(strlen(password)),
                                      nullptr, nullptr);
    } else {
        PEM_write_bio_PKCS8PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    }
    return bioText(bio);
}

std::vector<unsigned char> MakePkcs12(EVP_PKEY* key, X509* certificate, const std::vector<X509*>& cas,
                                      const char* password)
{
    // The stack only borrows the certificates; sk_X509_free after PKCS12_create frees the stack,
    // not them.
    STACK_OF(X509)* extra = sk_X509_new_null();
    for (X509* ca : cas) {
        sk_X509_push(extra, ca);
    }
    // "test identity" is the friendly name; the zeros select OpenSSL's defaults for algorithms,
    // iteration counts and key type.
    PKCS12* container = PKCS12_create(password, "test identity", key, certificate, extra, 0, 0, 0, 0, 0);
    sk_X509_free(extra);
    std::vector<unsigned char> der;
    if (container != nullptr) {
        unsigned char* out = nullptr;
        // With *out null, i2d_PKCS12 allocates the buffer, released by OPENSSL_free. A failed
        // create or encoding gives an empty vector.
        int length = i2d_PKCS12(container, &out);
        if (length > 0) {
            der.assign(out, out + length);
        }
        OPENSSL_free(out);
        PKCS12_free(container);
    }
    return der;
}

bool VerifyDigestSignature(X509* certificate, const std::vector<unsigned char>& digest,
                           const std::vector<unsigned char>& signature, const EVP_MD* md, bool pss)
{
    // get0 borrows the key; it is not freed here.
    EVP_PKEY* key = X509_get0_pubkey(certificate);
    std::vector<unsigned char> encoded = signature;
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_EC) {
        // raw r || s to DER
        const size_t half = signature.size() / 2;
        ECDSA_SIG* sig = ECDSA_SIG_new();
        // ECDSA_SIG_set0 takes ownership of both BIGNUMs; they are freed with sig.
        ECDSA_SIG_set0(sig, BN_bin2bn(signature.data(), static_cast<int>(half), nullptr),
                       BN_bin2bn(signature.data() + half, static_cast<int>(half), nullptr));
        unsigned char* out = nullptr;
        int length = i2d_ECDSA_SIG(sig, &out);
        encoded.assign(out, out + length);
        OPENSSL_free(out);
        ECDSA_SIG_free(sig);
    }
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    bool ok = EVP_PKEY_verify_init(ctx) == 1;
    // Only RSA keys get padding and digest set; for EC the DER signature is checked against the
    // digest as given.
    if (ok && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
        ok = EVP_PKEY_CTX_set_rsa_padding(ctx, pss ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING) == 1 &&
             EVP_PKEY_CTX_set_signature_md(ctx, md) == 1;
        if (ok && pss) {
            // The salt length equals the digest length, e.g. 32 bytes with SHA-256.
            ok = EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, RSA_PSS_SALTLEN_DIGEST) == 1;
        }
    }
    // The digest is verified as is, with no further hashing.
    ok = ok && EVP_PKEY_verify(ctx, encoded.data(), encoded.size(), digest.data(), digest.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

std::string MakeCrlPem(X509* issuer, EVP_PKEY* issuerKey, const std::vector<long>& revokedSerials)
{
    X509_CRL* crl = X509_CRL_new();
    // The value 1 is version 2 of the CRL format, as versions count from zero.
    X509_CRL_set_version(crl, 1);
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(issuer));
    // lastUpdate lies one hour before now and nextUpdate one day after. Each revoked entry reuses
    // lastUpdate as its revocation date.
    ASN1_TIME* last = X509_gmtime_adj(nullptr, -3600);
    ASN1_TIME* next = X509_gmtime_adj(nullptr, 86400);
    X509_CRL_set1_lastUpdate(crl, last);
    X509_CRL_set1_nextUpdate(crl, next);
    for (long serial : revokedSerials) {
        X509_REVOKED* entry = X509_REVOKED_new();
        ASN1_INTEGER* number = ASN1_INTEGER_new();
        // X509_REVOKED_set_serialNumber copies the integer, so it is freed below.
        // X509_CRL_add0_revoked hands the entry to the CRL.
        ASN1_INTEGER_set(number, serial);
        X509_REVOKED_set_serialNumber(entry, number);
        X509_REVOKED_set_revocationDate(entry, last);
        X509_CRL_add0_revoked(crl, entry);
        ASN1_INTEGER_free(number);
    }
    ASN1_TIME_free(last);
    ASN1_TIME_free(next);
    // Orders the revoked entries by serial before the list is signed.
    X509_CRL_sort(crl);
    // Signed with SHA-256 by the issuer's key; the issuer certificate gives only the issuer name.
    X509_CRL_sign(crl, issuerKey, EVP_sha256());
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509_CRL(bio, crl);
    X509_CRL_free(crl);
    return bioText(bio);
}
