/*
 * Tests the certificate wrapper's checks against certificates and keys built at run time: RSA and
 * raw-form ECDSA signature verification, SHA-256-only buffer signatures, inclusive validity dates,
 * FIPS reason bits, client sign capabilities, usage policy per context, public-key pins, hidden
 * NUL characters and the delegated rule checks. Each test builds an X509 with CertBuilder, wraps
 * it through holding(), which also asserts that construction reported zero, and compares return
 * codes with the ReturnCodes constants. The fixture gives every test fresh RSA-2048 and P-256
 * keys, a fixed payload and a LogRecorder that later checks can query.
 */
#include <gtest/gtest.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <vector>

#include "COpenSSLCertUtils.h"
#include "COpenSSLCertificate.h"
#include "COpenSSLHash.h"
#include "ReturnCodes.h"
#include "support/LogRecorder.h"
#include "support/TestCertificates.h"

namespace {

typedef std::vector<unsigned char> Bytes;

// Wraps an X509 in a COpenSSLCertificate; the constructor reports through the out-parameter, and a
// nonzero value fails the test without stopping it.
std::unique_ptr<COpenSSLCertificate> holding(X509* x509)
{
    long result = -1;
    std::unique_ptr<COpenSSLCertificate> certificate(new COpenSSLCertificate(x509, result));
    EXPECT_EQ(result, 0);
    return certificate;
}

// DER signature made with EVP_DigestSign (PKCS#1 v1.5 for RSA).
Bytes sign(EVP_PKEY* key, const EVP_MD* md, const Bytes& data)
{
    // Two-call pattern: the first EVP_DigestSign with a null buffer yields an upper bound, the
    // second writes the signature and sets the true length.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t length = 0;
    EXPECT_EQ(EVP_DigestSignInit(ctx, nullptr, md, nullptr, key), 1);
    EXPECT_EQ(EVP_DigestSign(ctx, nullptr, &length, data.data(), data.size()), 1);
    Bytes signature(length);
    EXPECT_EQ(EVP_DigestSign(ctx, signature.data(), &length, data.data(), data.size()), 1);
    // Needed because ECDSA DER signatures can come out shorter than the bound from the sizing
    // call.
    signature.resize(length);
    EVP_MD_CTX_free(ctx);
    return signature;
}

// PKCS#1 v1.5 type-1 block over an arbitrary DigestInfo.
Bytes signRaw(EVP_PKEY* key, const Bytes& block)
{
    // EVP_PKEY_sign with PKCS#1 padding signs the block as given without hashing it, so callers
    // can craft DigestInfo encodings that EVP_DigestSign would never produce.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    EXPECT_EQ(EVP_PKEY_sign_init(ctx), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING), 1);
    size_t length = 0;
    EXPECT_EQ(EVP_PKEY_sign(ctx, nullptr, &length, block.data(), block.size()), 1);
    Bytes signature(length);
    EXPECT_EQ(EVP_PKEY_sign(ctx, signature.data(), &length, block.data(), block.size()), 1);
    EVP_PKEY_CTX_free(ctx);
    return signature;
}

class CertificateChecks : public ::testing::Test {
protected:
    // Collects log output so a test can look for a logged message.
    LogRecorder log;
    KeyPtr rsa = MakeRsaKey(2048);
    KeyPtr ec = MakeEcKey("P-256");
    // The 11-byte payload signed and verified in every test; a per-test fixture means the
    // signature tests can flip its bits on a copy without affecting others.
    Bytes data = Bytes{'s', 'i', 'g', 'n', 'e', 'd', ' ', 'd', 'a', 't', 'a'};
};

}  // namespace

TEST_F(CertificateChecks, RsaSignatures)
{
    CertPtr x509 = CertBuilder().subject("CN", "rsa").build(rsa.get());
    auto certificate = holding(x509.get());
    // VerifySignature is given no digest, yet all three digests must pass.
    for (const EVP_MD* md : {EVP_sha1(), EVP_sha256(), EVP_sha512()}) {
        Bytes signature = sign(rsa.get(), md, data);
        EXPECT_EQ(certificate->VerifySignature(data.data(), static_cast<unsigned int>(data.size()), signature.data(),
                                               static_cast<unsigned int>(signature.size())),
                  0u);
    }
    Bytes signature = sign(rsa.get(), EVP_sha256(), data);
    Bytes other = data;
    // One flipped bit in the payload must be a verification failure, not a format error.
    other[0] ^= 1;
    EXPECT_EQ(certificate->VerifySignature(other.data(), static_cast<unsigned int>(other.size()), signature.data(),
                                           static_cast<unsigned int>(signature.size())),
              CERTIFICATE_ERROR_SIGN_VERIFY_FAILED);
    // A signature one byte short is reported as malformed, INVALID_SIGNATURE, rather than as a
    // mismatch.
    EXPECT_EQ(certificate->VerifySignature(data.data(), static_cast<unsigned int>(data.size()), signature.data(),
                                           static_cast<unsigned int>(signature.size() - 1)),
              CERTIFICATE_ERROR_INVALID_SIGNATURE);

    // A DigestInfo whose algorithm has no NULL parameters.
    unsigned char digest[32];
    // The 32-byte buffer fits the SHA-256 digest computed next.
    unsigned int digestLength = 0;
    EVP_Digest(data.data(), data.size(), digest, &digestLength, EVP_sha256(), nullptr);
    Bytes noNull = {0x30, 0x2F, 0x30, 0x0B, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x04, 0x20};
    // Appending the digest completes the DigestInfo that signRaw signs.
    noNull.insert(noNull.end(), digest, digest + digestLength);
    Bytes unusual = signRaw(rsa.get(), noNull);
    EXPECT_EQ(certificate->VerifySignature(data.data(), static_cast<unsigned int>(data.size()), unusual.data(),
                                           static_cast<unsigned int>(unusual.size())),
              CERTIFICATE_ERROR_INVALID_SIGNATURE);
    // The same with the NULL is accepted: the check above is on the parameters alone.
    Bytes withNull = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                      0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    withNull.insert(withNull.end(), digest, digest + digestLength);
    Bytes usual = signRaw(rsa.get(), withNull);
    EXPECT_EQ(certificate->VerifySignature(data.data(), static_cast<unsigned int>(data.size()), usual.data(),
                                           static_cast<unsigned int>(usual.size())),
              0u);

    // Constructed without an X509, the wrapper reports NOT_INITIALIZED even though the lengths
    // passed are only 1.
    long result = 0;
    COpenSSLCertificate empty(result);
    EXPECT_EQ(empty.VerifySignature(data.data(), 1, usual.data(), 1), CERTIFICATE_ERROR_NOT_INITIALIZED);
}

TEST_F(CertificateChecks, EcdsaSignaturesInRawForm)
{
    const struct {
        const char* curve;
        const EVP_MD* md;
        unsigned int bits;
    } cases[] = {{"P-256", EVP_sha256(), 256}, {"P-384", EVP_sha384(), 384}, {"P-521", EVP_sha512(), 521}};
    for (const auto& c : cases) {
        KeyPtr key = MakeEcKey(c.curve);
        CertPtr x509 = CertBuilder().subject("CN", "ec").build(key.get());
        auto certificate = holding(x509.get());
        Bytes raw;
        // The DER signature from sign() is converted with the curve size before verification,
        // because VerifySignature is fed the raw form.
        ASSERT_EQ(COpenSSLCertUtils::GetRawSigFromECDSASig(c.bits, sign(key.get(), c.md, data), raw), 0u);
        EXPECT_EQ(certificate->VerifySignature(data.data(), static_cast<unsigned int>(data.size()), raw.data(),
                                               static_cast<unsigned int>(raw.size())),
                  0u)
            << c.curve;
        // Flips the last byte of the first half of the raw signature; with P-256's 64 bytes that
        // is index 31.
        raw[raw.size() / 2 - 1] ^= 1;
        EXPECT_EQ(certificate->VerifySignature(data.data(), static_cast<unsigned int>(data.size()), raw.data(),
                                               static_cast<unsigned int>(raw.size())),
                  CERTIFICATE_ERROR_SIGN_VERIFY_FAILED)
            << c.curve;
    }
    KeyPtr p224 = MakeEcKey("P-224");
    ASSERT_TRUE(p224);
    CertPtr x509 = CertBuilder().subject("CN", "ec").build(p224.get());
    // 56 bytes is twice 28, the byte size of a 224-bit value, so the rejection comes from the
    // P-224 key, not the signature length.
    Bytes raw(56, 1);
    EXPECT_EQ(holding(x509.get())->VerifySignature(data.data(), static_cast<unsigned int>(data.size()), raw.data(),
                                                   static_cast<unsigned int>(raw.size())),
              CERTIFICATE_ERROR_INVALID_KEY_LENGTH);
}

TEST_F(CertificateChecks, BufferSignaturesAreSha256)
{
    CertPtr x509 = CertBuilder().subject("CN", "signer").build(rsa.get());
    auto certificate = holding(x509.get());
    Bytes signature = sign(rsa.get(), EVP_sha256(), data);
    EXPECT_EQ(certificate->VerifyBufferSignature(data.data(), static_cast<unsigned int>(data.size()),
                                                 signature.data(), static_cast<unsigned int>(signature.size())),
              0u);
    // A SHA-1 signature over the same data fails, so VerifyBufferSignature always verifies with
    // SHA-256, unlike VerifySignature.
    Bytes sha1 = sign(rsa.get(), EVP_sha1(), data);
    EXPECT_EQ(certificate->VerifyBufferSignature(data.data(), static_cast<unsigned int>(data.size()), sha1.data(),
                                                 static_cast<unsigned int>(sha1.size())),
              CERTIFICATE_ERROR_SIGN_VERIFY_FAILED);
    // A zero data length or a null signature is rejected before any verification.
    EXPECT_EQ(certificate->VerifyBufferSignature(data.data(), 0, signature.data(), 1), CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(certificate->VerifyBufferSignature(data.data(), 1, nullptr, 1), CERTIFICATE_ERROR_BAD_PARAMETER);
}

TEST_F(CertificateChecks, SignDateIncludesBothLimits)
{
    CertPtr x509 = CertBuilder().subject("CN", "d").build(ec.get());
    auto certificate = holding(x509.get());
    unsigned long long notBefore = static_cast<unsigned long long>(COpenSSLCertUtils::ASN1_UTCTIME_get(X509_get0_notBefore(x509.get())));
    unsigned long long notAfter = static_cast<unsigned long long>(COpenSSLCertUtils::ASN1_UTCTIME_get(X509_get0_notAfter(x509.get())));
    // Both validity limits are accepted, so the range is closed at each end.
    EXPECT_EQ(certificate->VerifySignDate(notBefore), 0u);
    EXPECT_EQ(certificate->VerifySignDate(notAfter), 0u);
    // One past either limit is out of range.
    EXPECT_EQ(certificate->VerifySignDate(notAfter + 1), CERTIFICATE_ERROR_INVALID_TIMESTAMP);
    EXPECT_EQ(certificate->VerifySignDate(notBefore - 1), CERTIFICATE_ERROR_INVALID_TIMESTAMP);
}

TEST_F(CertificateChecks, FipsReasons)
{
    KeyPtr small = MakeRsaKey(1024);
    CertPtr weak = CertBuilder().subject("CN", "weak").digest(EVP_md5()).build(small.get());
    ASSERT_TRUE(weak);
    // The preset 0x4 survives in the result, so IsFIPSCompliant adds reason bits to the caller's
    // value instead of clearing it.
    unsigned int reasons = 0x4;
    // The call still returns zero for the MD5, 1024-bit certificate; non-compliance is reported
    // only through the reason bits.
    EXPECT_EQ(holding(weak.get())->IsFIPSCompliant(reasons), 0u);
    EXPECT_EQ(reasons, 0x4u | 0x100u | 0x1000u | 0x2000u);

    CertPtr strong = CertBuilder().subject("CN", "strong").build(rsa.get());
    reasons = 0;
    EXPECT_EQ(holding(strong.get())->IsFIPSCompliant(reasons), 0u);
    EXPECT_EQ(reasons, 0u);

    // A null X509 returns NULL_POINTER and also sets bit 0x100 in reasons.
    EXPECT_EQ(COpenSSLCertificate::IsFIPSCompliant(static_cast<X509*>(nullptr), reasons),
              CERTIFICATE_ERROR_NULL_POINTER);
    EXPECT_EQ(reasons, 0x100u);
}

TEST_F(CertificateChecks, SignCapabilitiesByKeyType)
{
    CertPtr rsaCert = CertBuilder().subject("CN", "r").build(rsa.get());
    CertPtr ecCert = CertBuilder().subject("CN", "e").build(ec.get());
    std::string list;
    bool tls13 = false;
    eRSADigestFormat format = RSA_DIGEST_FORMAT_RAW;
    EXPECT_EQ(holding(rsaCert.get())->GetClientSignCapabilities(list, tls13, format), 0u);
    // For RSA, PSS schemes come before PKCS#1 ones, each with SHA-256, SHA-384 and SHA-512, joined
    // with colons.
    EXPECT_EQ(list, "RSA-PSS+SHA256:RSA-PSS+SHA384:RSA-PSS+SHA512:RSA+SHA256:RSA+SHA384:RSA+SHA512");
    EXPECT_TRUE(tls13);
    EXPECT_EQ(format, RSA_DIGEST_FORMAT_PADDED);
    EXPECT_EQ(holding(ecCert.get())->GetClientSignCapabilities(list, tls13, format), 0u);
    // An EC certificate gets only ECDSA schemes, and the digest format is not applicable.
    EXPECT_EQ(list, "ECDSA+SHA256:ECDSA+SHA384:ECDSA+SHA512");
    EXPECT_EQ(format, RSA_DIGEST_FORMAT_NOT_APPLICABLE);
}

TEST_F(CertificateChecks, ServerUsagePolicy)
{
    const struct {
        bool rsaKey;
        const char* keyUsage;
        const char* extKeyUsage;
        eCertContextID context;
        unsigned long expected;
    } cases[] = {
        {true, "digitalSignature", nullptr, CERT_CONTEXT_SSL_SERVER, CERTIFICATE_ERROR_VERIFY_POLICY_FAILED},
        {true, "digitalSignature,keyEncipherment", "serverAuth", CERT_CONTEXT_SSL_SERVER, 0},
        {true, "digitalSignature,keyAgreement", nullptr, CERT_CONTEXT_SSL_SERVER, 0},
        {true, nullptr, nullptr, CERT_CONTEXT_SSL_SERVER, 0},
        {false, "digitalSignature", "serverAuth", CERT_CONTEXT_SSL_SERVER, 0},
        {false, "keyAgreement", nullptr, CERT_CONTEXT_SSL_SERVER, CERTIFICATE_ERROR_VERIFY_POLICY_FAILED},
        {false, nullptr, "clientAuth", CERT_CONTEXT_SSL_SERVER, CERTIFICATE_ERROR_VERIFY_POLICY_FAILED},
        {false, nullptr, "1.3.6.1.5.5.8.2.2", CERT_CONTEXT_IPSEC_SERVER, 0},
        {false, nullptr, "1.3.6.1.5.5.8.2.2", CERT_CONTEXT_SSL_SERVER, CERTIFICATE_ERROR_VERIFY_POLICY_FAILED},
        {false, "keyAgreement", "clientAuth", CERT_CONTEXT_ANY, 0},
        {false, "keyAgreement", "clientAuth", CERT_CONTEXT_CODE_SIGN, 0},
    };
    for (const auto& c : cases) {
        CertBuilder builder;
        builder.subject("CN", "server");
        if (c.keyUsage != nullptr) {
            builder.extension("keyUsage", c.keyUsage);
        }
        if (c.extKeyUsage != nullptr) {
            builder.extension("extendedKeyUsage", c.extKeyUsage);
        }
        // The key type decides which certificate rows apply.
        CertPtr x509 = builder.build(c.rsaKey ? rsa.get() : ec.get());
        EXPECT_EQ(holding(x509.get())->VerifyUsagePolicy(c.context), c.expected)
            << (c.keyUsage ? c.keyUsage : "-") << " / " << (c.extKeyUsage ? c.extKeyUsage : "-") << " / "
            << c.context;
    }
}

TEST_F(CertificateChecks, PinPolicy)
{
    // Two CN entries check how subject names are joined in the names output.
    CertPtr x509 = CertBuilder().subject("CN", "a.example").subject("CN", "b.example").build(ec.get());
    auto certificate = holding(x509.get());
    Bytes info;
    ASSERT_EQ(COpenSSLCertUtils::GetSubjectPublicKeyInfo(x509.get(), info), 0u);
    long result = 0;
    COpenSSLHash hash(result, "sha512");
    std::string expected;
    hash.Update(info.data(), static_cast<unsigned int>(info.size()));
    hash.GetHash(expected);
    // 128 characters is the hex form of a 64-byte SHA-512 digest of the subject public key info,
    // the value pins are compared with.
    ASSERT_EQ(expected.size(), 128u);

    std::string pin;
    std::string names;
    // A non-matching entry such as "00" is skipped and a later match still succeeds.
    EXPECT_EQ(certificate->VerifyCertificatePinPolicy({"00", expected}, pin, names), 0u);
    EXPECT_EQ(pin, expected);
    EXPECT_EQ(names, "a.example, b.example");

    std::string lower;
    for (char ch : expected) {
        lower += static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    }
    // A lowercased copy of the pin fails, so matching is case-sensitive; pin still returns the
    // computed value.
    EXPECT_EQ(certificate->VerifyCertificatePinPolicy({lower}, pin, names),
              CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED);
    EXPECT_EQ(pin, expected);
    // An empty pin list is a bad parameter, and pin is left empty.
    EXPECT_EQ(certificate->VerifyCertificatePinPolicy({}, pin, names), CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_TRUE(pin.empty());
}

TEST_F(CertificateChecks, HiddenNulCharacters)
{
    // SEQUENCE { dNSName } with the given bytes.
    auto altName = [](const std::string& dns) {
        // Short-form DER lengths only, so dns must be at most 125 bytes to keep the outer length
        // below 128.
        Bytes der = {0x30, static_cast<unsigned char>(dns.size() + 2), 0x82, static_cast<unsigned char>(dns.size())};
        der.insert(der.end(), dns.begin(), dns.end());
        return der;
    };
    const struct {
        std::string dns;
        unsigned long expected;
    } cases[] = {
        {std::string("vpn.example.com"), 0},
        {std::string("vpn.example.com\0", 16), 0},
        {std::string("vpn.example.com\0.evil.org", 25), CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED},
    };
    for (const auto& c : cases) {
        CertPtr x509 = CertBuilder().subject("CN", "vpn").rawExtension(NID_subject_alt_name, altName(c.dns)).build(ec.get());
        EXPECT_EQ(holding(x509.get())->AnalyzeForSecurityThreat(), c.expected) << c.dns.size();
    }

    // Built by hand so the subject CN can carry an embedded NUL, using length 9 instead of a
    // terminated string.
    X509* x509 = X509_new();
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x509), "CN", V_ASN1_UTF8STRING,
                               reinterpret_cast<const unsigned char*>("vpn\0.evil"), 9, -1, 0);
    X509_set_issuer_name(x509, X509_get_subject_name(x509));
    X509_gmtime_adj(X509_getm_notBefore(x509), 0);
    X509_gmtime_adj(X509_getm_notAfter(x509), 3600);
    X509_set_pubkey(x509, ec.get());
    X509_sign(x509, ec.get(), EVP_sha256());
    // A NUL inside the subject CN is detected as well as one inside a DNS alternative name, and
    // the detection is logged.
    EXPECT_EQ(holding(x509)->AnalyzeForSecurityThreat(), CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED);
    EXPECT_TRUE(log.contains("Null character prefix attack detected"));
    X509_free(x509);

    long result = 0;
    COpenSSLCertificate empty(result);
    // With no X509 the analysis returns BAD_PARAMETER.
    EXPECT_EQ(empty.AnalyzeForSecurityThreat(), CERTIFICATE_ERROR_BAD_PARAMETER);

    ASN1_STRING* bmp = ASN1_STRING_type_new(V_ASN1_BMPSTRING);
    // BMPString units are two bytes, so this is 'a' followed by a NUL unit; a NUL at the end is
    // not treated as a prefix.
    const unsigned char trailing[] = {0, 'a', 0, 0};
    ASN1_STRING_set(bmp, trailing, 4);
    EXPECT_FALSE(empty.nullPrefixExists(bmp));
    // A NUL unit followed by 'a' is flagged.
    const unsigned char inner[] = {0, 0, 0, 'a'};
    ASN1_STRING_set(bmp, inner, 4);
    EXPECT_TRUE(empty.nullPrefixExists(bmp));
    // Cut to three bytes, the 'a' is gone and the result is false.
    ASN1_STRING_set(bmp, inner, 3);
    EXPECT_FALSE(empty.nullPrefixExists(bmp));
    ASN1_STRING_free(bmp);
}

TEST_F(CertificateChecks, RuleChecksDelegate)
{
    CertPtr x509 = CertBuilder()
                       .subject("CN", "c")
                       .extension("keyUsage", "digitalSignature")
                       .extension("extendedKeyUsage", "clientAuth")
                       .build(ec.get());
    auto certificate = holding(x509.get());
    // A null key-usage string is rejected before any rule check.
    EXPECT_EQ(certificate->VerifyKeyUsage(nullptr), CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(certificate->VerifyExtKeyUsage("clientAuth"), 0u);
    EXPECT_EQ(certificate->VerifyExtKeyUsage("serverAuth"), CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED);
    // The distinguished name is given as "CN=c" text and matched against the subject.
    EXPECT_EQ(certificate->VerifyDistName("CN=c"), 0u);
    EXPECT_EQ(certificate->VerifyDistName("CN=d"), CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED);
    // The template reader's failed match is reported in the certificate module.
    EXPECT_EQ(certificate->VerifyTemplateIdentifier("User="), CERTIFICATE_ERROR_VERIFY_TEMPLATE_IDENTIFIER_FAILED);
    // A null template identifier is a bad parameter, unlike a non-matching one.
    EXPECT_EQ(certificate->VerifyTemplateIdentifier(nullptr), CERTIFICATE_ERROR_BAD_PARAMETER);
}
