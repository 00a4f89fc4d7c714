/*
 * Generates keys and X.509 certificates with OpenSSL for tests and converts them to DER, PEM and
 * PKCS#12. CertBuilder collects settings through chained setters and applies them only in build().
 * build() signs with the issuer key, or with the subject key when no issuer is set, which makes
 * the result self-signed. TestPki::get() builds one shared hierarchy on first use: a root, an
 * intermediate under it, and server and client certificates under the intermediate. issueServer()
 * can mint further server certificates from that intermediate. VerifyDigestSignature checks a
 * signature over an already computed digest rather than over a message.
 */
#include "TestCertificates.h"

#include <openssl/asn1.h>
#include <openssl/ecdsa.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <cstring>

KeyPtr MakeRsaKey(unsigned int bits)
{
    // On failure EVP_PKEY_Q_keygen returns null, which gives an empty KeyPtr. The bit count is
    // cast to size_t because the RSA form reads its variadic argument as that type.
    return KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
}

KeyPtr MakeEcKey(const char* curve)
{
    // curve is a group name such as "P-256". An unknown name gives an empty KeyPtr.
    return KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve));
}

CertBuilder& CertBuilder::subject(const std::string& field, const std::string& value)
{
    // Entries are kept in call order and added to the name in that order by build(). Repeating a
    // field adds a second entry instead of replacing the first.
    m_subject.emplace_back(field, value);
    return *this;
}

CertBuilder& CertBuilder::extension(const std::string& name, const std::string& value)
{
    m_extensions.emplace_back(name, value);
    return *this;
}

CertBuilder& CertBuilder::rawExtension(int nid, const std::vector<unsigned char>& der)
{
    m_raw.emplace_back(nid, der);
    return *this;
}

// Both offsets are seconds relative to the moment build() runs, not to this call. Without this
// call the defaults are one hour back and one day ahead.
CertBuilder& CertBuilder::validity(long fromSeconds, long toSeconds)
{
    m_from = fromSeconds;
    m_to = toSeconds;
    return *this;
}

// Both pointers are borrowed and must stay alive until build() has run.
CertBuilder& CertBuilder::issuer(X509* certificate, EVP_PKEY* key)
{
    m_issuer = certificate;
    m_issuerKey = key;
    return *this;
}

CertBuilder& CertBuilder::digest(const EVP_MD* md)
{
    m_digest = md;
    return *this;
}

CertBuilder& CertBuilder::serial(long value)
{
    m_serial = value;
    return *this;
}

CertPtr CertBuilder::build(EVP_PKEY* subjectKey) const
{
    CertPtr certificate(X509_new());
    // The value 2 encodes X.509 version 3, which is needed for extensions.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), m_serial);
    // X509_gmtime_adj sets the time to now plus the offset, so a negative m_from backdates
    // notBefore.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), m_from);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), m_to);
    X509_set_pubkey(certificate.get(), subjectKey);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    for (const auto& field : m_subject) {
        X509_NAME_add_entry_by_txt(name, field.first.c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(field.second.c_str()), -1, -1, 0);
    }
    // Without an issuer, the issuer name is the subject name filled in just above. The subject
    // entries must therefore be added before this line.
    X509_set_issuer_name(certificate.get(), m_issuer ? X509_get_subject_name(m_issuer) : name);
    X509V3_CTX context;
    // The issuer certificate in the context is where authorityKeyIdentifier "keyid" reads its key
    // identifier. For a self-signed certificate, the new certificate itself serves as issuer.
    // subjectKeyIdentifier "hash" needs the public key, which was set above.
    X509V3_set_ctx(&context, m_issuer ? m_issuer : certificate.get(), certificate.get(), nullptr, nullptr, 0);
    for (const auto& extension : m_extensions) {
        X509_EXTENSION* made = X509V3_EXT_nconf(nullptr, &context, extension.first.c_str(), extension.second.c_str());
        // A string OpenSSL cannot parse yields null and is skipped without any error. A misspelt
        // extension therefore just goes missing from the certificate.
        if (made != nullptr) {
            X509_add_ext(certificate.get(), made, -1);
            // X509_add_ext stores its own copy, so the local extension is freed right away.
            X509_EXTENSION_free(made);
        }
    }
    for (const auto& raw : m_raw) {
        ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
        ASN1_OCTET_STRING_set(value, raw.second.data(), static_cast<int>(raw.second.size()));
        // Raw extensions are always added as non-critical, with the given bytes used unchanged as
        // the extension value.
        X509_EXTENSION* made = X509_EXTENSION_create_by_NID(nullptr, raw.first, 0, value);
        X509_add_ext(certificate.get(), made, -1);
        X509_EXTENSION_free(made);
        ASN1_OCTET_STRING_free(value);
    }
    const EVP_MD* md = m_digest ? m_digest : EVP_sha256();
    // Signing must come last because the signature covers every field set above.
    X509_sign(certificate.get(), m_issuerKey ? m_issuerKey : subjectKey, md);
    return certificate;
}

std::vector<unsigned char> ToDer(X509* certificate)
{
    // The first call only measures the size. A negative result leaves the vector empty.
    int size = i2d_X509(certificate, nullptr);
    std::vector<unsigned char> der(size > 0 ? static_cast<size_t>(size) : 0);
    unsigned char* cursor = der.data();
    // i2d_X509 advances the pointer it is given, so it gets a copy rather than der.data() itself.
    i2d_X509(certificate, &cursor);
    return der;
}

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

namespace {

// Copies the memory BIO's contents and then frees the BIO, so callers hand ownership over. A BIO
// that received nothing yields an empty string.
std::string bioText(BIO* bio)
{
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    std::string text(data != nullptr && length > 0 ? std::string(data, static_cast<size_t>(length)) : "");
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
        // The length is given explicitly, so no password callback is involved.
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
    // The stack only borrows the caller's certificates: sk_X509_free releases the stack, not the
    // X509 objects.
    STACK_OF(X509)* extra = sk_X509_new_null();
    for (X509* ca : cas) {
        sk_X509_push(extra, ca);
    }
    // The zero arguments select OpenSSL's default algorithms, iteration counts and key type. "test
    // identity" becomes the friendly name.
    PKCS12* container = PKCS12_create(password, "test identity", key, certificate, extra, 0, 0, 0, 0, 0);
    sk_X509_free(extra);
    std::vector<unsigned char> der;
    // If creation fails, the returned vector is empty.
    if (container != nullptr) {
        unsigned char* out = nullptr;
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
    // The key belongs to the certificate and is not freed here.
    EVP_PKEY* key = X509_get0_pubkey(certificate);
    std::vector<unsigned char> encoded = signature;
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_EC) {
        // raw r || s to DER
        const size_t half = signature.size() / 2;
        ECDSA_SIG* sig = ECDSA_SIG_new();
        // ECDSA_SIG_set0 takes ownership of both BIGNUMs, and ECDSA_SIG_free releases them.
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
    // Only RSA gets a padding mode and a digest type set; EC keys verify the digest bytes as
    // given.
    if (ok && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
        ok = EVP_PKEY_CTX_set_rsa_padding(ctx, pss ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING) == 1 &&
             EVP_PKEY_CTX_set_signature_md(ctx, md) == 1;
        if (ok && pss) {
            // The salt is as long as the digest, for example 32 bytes with SHA-256.
            ok = EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, RSA_PSS_SALTLEN_DIGEST) == 1;
        }
    }
    // The digest bytes are verified directly, so digest must already be the hash made with md.
    ok = ok && EVP_PKEY_verify(ctx, encoded.data(), encoded.size(), digest.data(), digest.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

const TestPki& TestPki::get()
{
    // A function-local static, built once in a thread-safe way on the first call and shared by
    // every test in the process.
    static const TestPki pki;
    return pki;
}

TestPki::TestPki()
{
    rootKey = MakeRsaKey(2048);
    // Self-signed because no issuer is set, valid from one day back for about ten years.
    root = CertBuilder()
               .subject("CN", "Velmora Test Root CA")
               .extension("basicConstraints", "critical,CA:TRUE")
               .extension("keyUsage", "critical,keyCertSign,cRLSign")
               .extension("subjectKeyIdentifier", "hash")
               .validity(-86400, 10 * 365 * 86400L)
               .serial(100)
               .build(rootKey.get());
    interKey = MakeRsaKey(2048);
    // authorityKeyIdentifier "keyid" reads the root's subjectKeyIdentifier through the issuer
    // given below, so the root needs that extension.
    inter = CertBuilder()
                .subject("CN", "Velmora Test Intermediate CA")
                .extension("basicConstraints", "critical,CA:TRUE")
                .extension("keyUsage", "critical,keyCertSign,cRLSign")
                .extension("subjectKeyIdentifier", "hash")
                .extension("authorityKeyIdentifier", "keyid")
                .validity(-86400, 5 * 365 * 86400L)
                .issuer(root.get(), rootKey.get())
                .serial(101)
                .build(interKey.get());
    serverKey = MakeRsaKey(2048);
    // Valid from one hour back to one day ahead, with serverAuth.
    server = issueServer("localhost", -3600, 86400, "serverAuth", serverKey.get());
    clientKey = MakeRsaKey(2048);
    // With no validity() call, the builder defaults of one hour back to one day ahead apply.
    client = CertBuilder()
                 .subject("CN", "Test Client RSA")
                 .extension("keyUsage", "critical,digitalSignature")
                 .extension("extendedKeyUsage", "clientAuth")
                 .issuer(inter.get(), interKey.get())
                 .serial(300)
                 .build(clientKey.get());
    ecKey = MakeEcKey("P-256");
    ecClient = CertBuilder()
                   .subject("CN", "Test Client EC")
                   .extension("keyUsage", "critical,digitalSignature")
                   .extension("extendedKeyUsage", "clientAuth")
                   .issuer(inter.get(), interKey.get())
                   .serial(301)
                   .build(ecKey.get());
}

CertPtr TestPki::issueServer(const std::string& name, long from, long to, const std::string& eku, EVP_PKEY* key) const
{
    // This static is shared by every call and every TestPki instance. Serials count up from 1001
    // across the whole process and are never reset.
    static long serial = 1000;
    CertBuilder builder;
    builder.subject("CN", name)
        .extension("keyUsage", "critical,digitalSignature,keyEncipherment")
        .extension("subjectAltName", "DNS:" + name + ",IP:127.0.0.1")
        .validity(from, to)
        .issuer(inter.get(), interKey.get())
        .serial(++serial);
    // An empty eku leaves out extendedKeyUsage entirely.
    if (!eku.empty()) {
        builder.extension("extendedKeyUsage", eku);
    }
    // A null key reuses the shared server key.
    return builder.build(key != nullptr ? key : serverKey.get());
}
