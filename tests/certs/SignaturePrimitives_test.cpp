/*
 * Exercises the signing helpers of COpenSSLCertUtils against OpenSSL itself: mapping hash enums to
 * NIDs and EVP_MDs, RSA PKCS#1 and PSS padding of a precomputed digest, digest encoding,
 * converting ECDSA signatures between raw and DER form, fitting digests to EC keys, and
 * certificate digest, key-size and SubjectPublicKeyInfo checks. Each padded block is signed with a
 * raw, unpadded RSA operation and then handed to OpenSSL's normal verifier, so a wrong layout
 * fails verification. The RsaPadding fixture makes one 2048-bit key per suite, so every padded
 * block is 256 bytes. LogRecorder captures what the code under test logs, so tests can assert on
 * error paths.
 */
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/rsa.h>

#include "COpenSSLCertUtils.h"
#include "ReturnCodes.h"
#include "support/LogRecorder.h"
#include "support/TestCertificates.h"

namespace {

// Hashes text in one call into a buffer sized from the digest's output length (32 bytes for
// SHA-256), which is why the reported length goes unused.
std::vector<unsigned char> digestOf(const EVP_MD* md, const std::string& text)
{
    std::vector<unsigned char> digest(static_cast<size_t>(EVP_MD_get_size(md)));
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &length, md, nullptr);
    return digest;
}

// Signs a prepared block with the raw RSA private-key operation.
std::vector<unsigned char> rawSign(EVP_PKEY* key, const std::vector<unsigned char>& block)
{
    // With RSA_NO_PADDING the private-key operation is applied to the block as it is, so the block
    // must already be exactly the modulus size (256 bytes here) and carry all of its padding.
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
    std::vector<unsigned char> signature(static_cast<size_t>(EVP_PKEY_get_size(key)));
    size_t length = signature.size();
    // The steps short-circuit, and any failure returns an empty vector that the following
    // verification cannot accept, so a signing failure shows up as a failed expectation.
    bool ok = EVP_PKEY_sign_init(context) == 1 && EVP_PKEY_CTX_set_rsa_padding(context, RSA_NO_PADDING) == 1 &&
              EVP_PKEY_sign(context, signature.data(), &length, block.data(), block.size()) == 1;
    EVP_PKEY_CTX_free(context);
    return ok ? signature : std::vector<unsigned char>();
}

// Verifies a signature over a digest with OpenSSL's own padding checks.
bool verifyDigest(EVP_PKEY* key, const EVP_MD* md, int padding, const std::vector<unsigned char>& digest,
                  const std::vector<unsigned char>& signature)
{
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
    // Setting the digest makes the PKCS#1 verifier require the matching encoding around the
    // digest; for PSS the salt length is pinned to the digest length, so a block padded with any
    // other salt size is rejected.
    bool ok = EVP_PKEY_verify_init(context) == 1 && EVP_PKEY_CTX_set_rsa_padding(context, padding) == 1 &&
              EVP_PKEY_CTX_set_signature_md(context, md) == 1 &&
              (padding != RSA_PKCS1_PSS_PADDING ||
               EVP_PKEY_CTX_set_rsa_pss_saltlen(context, RSA_PSS_SALTLEN_DIGEST) == 1) &&
              EVP_PKEY_verify(context, signature.data(), signature.size(), digest.data(), digest.size()) == 1;
    EVP_PKEY_CTX_free(context);
    return ok;
}

// One key serves the whole suite: it is released from its KeyPtr in SetUpTestSuite and freed in
// TearDownTestSuite, so no test may free or replace s_key.
class RsaPadding : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_key = MakeRsaKey(2048).release(); }
    static void TearDownTestSuite() { EVP_PKEY_free(s_key); }
    static EVP_PKEY* s_key;
};
EVP_PKEY* RsaPadding::s_key = nullptr;

}  // namespace

// Each row pairs an algorithm and a key type with the expected NID, where -1 means no mapping: MD5
// and MD5SHA1 have no mapping for ECDSA keys, HASH_ALG_NONE has none, and an unknown key type maps
// to nothing.
TEST(HashEnumMapping, MapsAlgorithmsPerKeyType)
{
    LogRecorder log;
    struct Case {
        eHashAlg algorithm;
        eCertKeyType key;
        int nid;
    } cases[] = {
        {HASH_ALG_MD5SHA1, CERT_KEY_TYPE_RSA, NID_md5_sha1}, {HASH_ALG_MD5, CERT_KEY_TYPE_RSA, NID_md5},
        {HASH_ALG_SHA1, CERT_KEY_TYPE_RSA, NID_sha1},        {HASH_ALG_SHA256, CERT_KEY_TYPE_ECDSA, NID_sha256},
        {HASH_ALG_SHA384, CERT_KEY_TYPE_ECDSA, NID_sha384},  {HASH_ALG_SHA512, CERT_KEY_TYPE_RSA, NID_sha512},
        {HASH_ALG_MD5, CERT_KEY_TYPE_ECDSA, -1},             {HASH_ALG_MD5SHA1, CERT_KEY_TYPE_ECDSA, -1},
        {HASH_ALG_NONE, CERT_KEY_TYPE_RSA, -1},              {HASH_ALG_SHA256, CERT_KEY_TYPE_UNKNOWN, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(COpenSSLCertUtils::HashEnumToOpenSSLNid(c.algorithm, c.key), c.nid) << c.algorithm << "/" << c.key;
        const EVP_MD* md = COpenSSLCertUtils::HashEnumToOpenSSLMD(c.algorithm, c.key);
        // A null EVP_MD is turned into -1, so one expected column checks that both mapping
        // functions agree row by row.
        EXPECT_EQ(md == nullptr ? -1 : EVP_MD_get_type(md), c.nid);
    }
    EXPECT_TRUE(log.contains("Unknown SSL hash algorithm: 2"));
    EXPECT_TRUE(log.contains("Unknown key type: 2"));
}

// The 256-byte block is laid out as 0x00 0x01, then 0xFF from index 2 to 203 (202 bytes), a 0x00
// separator at 204, 19 fixed prefix bytes at 205..223, and the 32-byte digest at 224..255.
TEST_F(RsaPadding, Pkcs1BlockCarriesTheDigestInfoAndVerifies)
{
    std::vector<unsigned char> digest = digestOf(EVP_sha256(), "message");
    std::vector<unsigned char> data = digest;
    // Padding happens in place: data goes in as the bare digest and comes out as the whole block.
    ASSERT_EQ(COpenSSLCertUtils::AddRSAPaddingToDigest(data, s_key, HASH_ALG_SHA256, RSA_PADDING_PKCS1), 0u);
    ASSERT_EQ(data.size(), 256u);
    EXPECT_EQ(data[0], 0x00);
    EXPECT_EQ(data[1], 0x01);
    for (size_t i = 2; i < 204; ++i) {
        ASSERT_EQ(data[i], 0xFF) << i;
    }
    EXPECT_EQ(data[204], 0x00);
    const unsigned char prefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                    0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    EXPECT_TRUE(std::equal(prefix, prefix + sizeof(prefix), data.begin() + 205));
    EXPECT_TRUE(std::equal(digest.begin(), digest.end(), data.begin() + 224));
    // A raw signature over the hand-built block passing OpenSSL's own PKCS#1 SHA-256 check shows
    // that the layout is the standard one.
    EXPECT_TRUE(verifyDigest(s_key, EVP_sha256(), RSA_PKCS1_PADDING, digest, rawSign(s_key, data)));
}

// PSS salts are random, so only the length and the fixed final byte are compared directly; whether
// the block is correct is left to verification with a digest-length salt.
TEST_F(RsaPadding, PssBlockVerifiesWithDigestSizedSalt)
{
    for (eHashAlg algorithm : {HASH_ALG_SHA256, HASH_ALG_SHA384, HASH_ALG_SHA512}) {
        const EVP_MD* md = COpenSSLCertUtils::HashEnumToOpenSSLMD(algorithm, CERT_KEY_TYPE_RSA);
        std::vector<unsigned char> digest = digestOf(md, "message");
        std::vector<unsigned char> data = digest;
        ASSERT_EQ(COpenSSLCertUtils::AddRSAPaddingToDigest(data, s_key, algorithm, RSA_PADDING_PSS), 0u);
        ASSERT_EQ(data.size(), 256u);
        EXPECT_EQ(data.back(), 0xBC);
        EXPECT_TRUE(verifyDigest(s_key, md, RSA_PKCS1_PSS_PADDING, digest, rawSign(s_key, data))) << algorithm;
    }
}

// Each failure path leaves data in a different state: a bad padding type or a null key is rejected
// before data is touched, a failed PSS encoding empties it, and an oversize PKCS#1 encoding leaves
// it as it was.
TEST_F(RsaPadding, RefusesWhatCannotBePadded)
{
    LogRecorder log;
    std::vector<unsigned char> digest = digestOf(EVP_sha256(), "message");
    std::vector<unsigned char> data = digest;
    EXPECT_EQ(COpenSSLCertUtils::AddRSAPaddingToDigest(data, s_key, HASH_ALG_SHA256, static_cast<eRSAPaddingType>(0)),
              CERTIFICATE_ERROR_BAD_PARAMETER);
    // data still equals the digest, so the null-key call below fails only because of the key.
    EXPECT_EQ(data, digest);
    EXPECT_EQ(COpenSSLCertUtils::AddRSAPaddingToDigest(data, nullptr, HASH_ALG_SHA256, RSA_PADDING_PKCS1),
              CERTIFICATE_ERROR_BAD_PARAMETER);

    // A PSS digest shorter than the digest function's output is not read past its end.
    data.resize(20);
    // Here 20 bytes are given where SHA-256 expects 32; the call fails and empties data rather
    // than returning a partial block.
    EXPECT_EQ(COpenSSLCertUtils::AddRSAPaddingToDigest(data, s_key, HASH_ALG_SHA256, RSA_PADDING_PSS),
              CERTIFICATE_ERROR_UNEXPECTED);
    EXPECT_TRUE(data.empty());
    EXPECT_TRUE(log.contains("Failed to add PSS padding"));

    // A 512-bit key has a 64-byte modulus; the 64-byte SHA-512 digest fills it on its own, leaving
    // no room for the prefix and padding, so encoding fails.
    KeyPtr small = MakeRsaKey(512);
    data = digestOf(EVP_sha512(), "message");
    std::vector<unsigned char> before = data;
    EXPECT_EQ(COpenSSLCertUtils::AddRSAPaddingToDigest(data, small.get(), HASH_ALG_SHA512, RSA_PADDING_PKCS1),
              CERTIFICATE_ERROR_UNEXPECTED);
    EXPECT_EQ(data, before);
    EXPECT_TRUE(log.contains("Encoded digest is too big to sign"));

    // An EC key passes the null check but is not RSA, so PSS padding fails when the RSA key is
    // fetched.
    KeyPtr ec = MakeEcKey("P-256");
    data = digest;
    EXPECT_EQ(COpenSSLCertUtils::AddRSAPaddingToDigest(data, ec.get(), HASH_ALG_SHA256, RSA_PADDING_PSS),
              CERTIFICATE_ERROR_UNEXPECTED);
    EXPECT_TRUE(log.contains("Failed to retrieve RSA key"));
}

// MD5SHA1 is the 36-byte concatenated form (16 + 20 bytes), and it is encoded with no wrapper
// around the digest.
TEST_F(RsaPadding, Md5Sha1IsSignedWithoutDigestInfo)
{
    std::vector<unsigned char> digest(36, 0x5A);
    std::vector<unsigned char> encoded;
    EXPECT_EQ(COpenSSLCertUtils::GetX509SIGFromHashInfo(36, digest.data(), HASH_ALG_MD5SHA1, encoded), 0u);
    EXPECT_EQ(encoded, digest);
    std::vector<unsigned char> data = digest;
    ASSERT_EQ(COpenSSLCertUtils::AddRSAPaddingToDigest(data, s_key, HASH_ALG_MD5SHA1, RSA_PADDING_PKCS1), 0u);
    // The separator sits right before the last 36 bytes, at 256 - 36 - 1 = 219, so no prefix lies
    // between the padding and the digest.
    EXPECT_EQ(data[256 - 37], 0x00);
    EXPECT_TRUE(std::equal(digest.begin(), digest.end(), data.end() - 36));

    // A zero length and HASH_ALG_NONE are both refused; the second refusal also leaves encoded
    // empty instead of holding the earlier result.
    EXPECT_EQ(COpenSSLCertUtils::GetX509SIGFromHashInfo(0, digest.data(), HASH_ALG_SHA1, encoded),
              CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(COpenSSLCertUtils::GetX509SIGFromHashInfo(20, digest.data(), HASH_ALG_NONE, encoded),
              CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_TRUE(encoded.empty());
}

// raw is r followed by s, each half being the key size rounded up to whole bytes: 32 + 32 for a
// 256-bit key, and 66 + 66 = 132 for P-521, since (521 + 7) / 8 = 66.
TEST(EcdsaSignatureForms, ConvertsBetweenRawAndDer)
{
    // r with 31 significant bytes keeps a leading zero in the raw form.
    std::vector<unsigned char> raw(64, 0x11);
    raw[0] = 0x00;
    std::vector<unsigned char> der;
    // DER drops r's leading zero, and converting back at 256 bits pads r to 32 bytes again, so the
    // round trip is exact.
    ASSERT_EQ(COpenSSLCertUtils::GetECDSASigFromRawSig(raw, der), 0u);
    std::vector<unsigned char> back;
    ASSERT_EQ(COpenSSLCertUtils::GetRawSigFromECDSASig(256, der, back), 0u);
    EXPECT_EQ(back, raw);

    // A first half starting with 0x80 needs a leading 0x00 in its INTEGER.
    raw.assign(64, 0x22);
    raw[0] = 0x80;
    ASSERT_EQ(COpenSSLCertUtils::GetECDSASigFromRawSig(raw, der), 0u);
    // der[0] and der[1] are the SEQUENCE header, so der[2..4] are r's INTEGER tag, its 33-byte
    // length and the 0x00 added before 0x80.
    ASSERT_GE(der.size(), 5u);
    EXPECT_EQ(der[2], 0x02);
    EXPECT_EQ(der[3], 33);
    EXPECT_EQ(der[4], 0x00);

    // A real P-521 signature: 132 raw bytes that convert back to the same DER.
    KeyPtr key = MakeEcKey("P-521");
    std::vector<unsigned char> digest(64, 0x33);
    // EVP_PKEY_get_size gives the largest possible DER signature, and a real one can be shorter,
    // hence the resize before the signature is used.
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key.get(), nullptr);
    std::vector<unsigned char> signature(static_cast<size_t>(EVP_PKEY_get_size(key.get())));
    size_t length = signature.size();
    ASSERT_EQ(EVP_PKEY_sign_init(context), 1);
    ASSERT_EQ(EVP_PKEY_sign(context, signature.data(), &length, digest.data(), digest.size()), 1);
    EVP_PKEY_CTX_free(context);
    signature.resize(length);
    ASSERT_EQ(COpenSSLCertUtils::GetRawSigFromECDSASig(521, signature, back), 0u);
    EXPECT_EQ(back.size(), 132u);
    ASSERT_EQ(COpenSSLCertUtils::GetECDSASigFromRawSig(back, der), 0u);
    // Both conversions must yield the same DER bytes as OpenSSL's signature, so re-encoding the
    // raw form reproduces them exactly.
    EXPECT_EQ(der, signature);

    LogRecorder log;
    // A 224-bit size is refused as a parameter, and the output is emptied.
    EXPECT_EQ(COpenSSLCertUtils::GetRawSigFromECDSASig(224, signature, back), CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_TRUE(back.empty());
    // A SEQUENCE header with no content cannot be parsed, and the failure is reported as a
    // provider error.
    EXPECT_EQ(COpenSSLCertUtils::GetRawSigFromECDSASig(256, {0x30, 0x01}, back), CERTIFICATE_ERROR_PROVIDER_ERROR);
    EXPECT_TRUE(log.contains("d2i_ECDSA_SIG returned NULL"));
    // A P-521 signature does not fit the 32-byte halves of a 256-bit key.
    EXPECT_EQ(COpenSSLCertUtils::GetRawSigFromECDSASig(256, signature, back), CERTIFICATE_ERROR_INVALID_SIGNATURE);
    EXPECT_TRUE(back.empty());
    // An empty raw signature has no halves to split.
    EXPECT_EQ(COpenSSLCertUtils::GetECDSASigFromRawSig({}, der), CERTIFICATE_ERROR_BAD_PARAMETER);
}

// The bytes 1..64 show which end is kept: with a 256-bit key the first 32 bytes survive.
TEST(EcdsaSignatureForms, FitsDigestsToTheKeySize)
{
    std::vector<unsigned char> sha512(64);
    for (size_t i = 0; i < sha512.size(); ++i) {
        sha512[i] = static_cast<unsigned char>(i + 1);
    }
    std::vector<unsigned char> digest = sha512;
    EXPECT_EQ(COpenSSLCertUtils::AdjustECDSADigest(digest, 256, HASH_ALG_SHA512), 0u);
    EXPECT_EQ(digest, std::vector<unsigned char>(sha512.begin(), sha512.begin() + 32));

    std::vector<unsigned char> sha256(sha512.begin(), sha512.begin() + 32);
    digest = sha256;
    // A 32-byte digest used with a 521-bit key is padded on the left with 32 zero bytes up to 64,
    // with the digest last.
    EXPECT_EQ(COpenSSLCertUtils::AdjustECDSADigest(digest, 521, HASH_ALG_SHA256), 0u);
    ASSERT_EQ(digest.size(), 64u);
    EXPECT_EQ(std::vector<unsigned char>(digest.begin(), digest.begin() + 32), std::vector<unsigned char>(32, 0));
    EXPECT_EQ(std::vector<unsigned char>(digest.begin() + 32, digest.end()), sha256);

    digest = sha256;
    // With 384 bits the result is 48 bytes, one byte for every 8 bits of key.
    EXPECT_EQ(COpenSSLCertUtils::AdjustECDSADigest(digest, 384, HASH_ALG_SHA256), 0u);
    EXPECT_EQ(digest.size(), 48u);
    digest = sha256;
    // A 224-bit key is refused, and the digest is left untouched.
    EXPECT_EQ(COpenSSLCertUtils::AdjustECDSADigest(digest, 224, HASH_ALG_SHA256), CERTIFICATE_ERROR_UNEXPECTED);
    EXPECT_EQ(digest, sha256);
}

// sha2 is an allow list of digest NIDs: a certificate passes only if its signature digest is
// listed, so the SHA-384 certificate fails against {NID_sha256} and against an empty list, while a
// SHA-224 certificate returns CERTIFICATE_ERROR_UNEXPECTED and logs its NID.
TEST(CertificateKeyChecks, DigestAndKeySizeRules)
{
    LogRecorder log;
    KeyPtr rsa2048 = MakeRsaKey(2048);
    KeyPtr rsa1024 = MakeRsaKey(1024);
    KeyPtr ec = MakeEcKey("P-384");
    CertPtr strong = CertBuilder().digest(EVP_sha384()).build(rsa2048.get());
    CertPtr weak = CertBuilder().build(rsa1024.get());
    CertPtr ecCert = CertBuilder().digest(EVP_sha512()).build(ec.get());
    CertPtr sha224 = CertBuilder().digest(EVP_sha224()).build(rsa1024.get());

    const std::list<int> sha2 = {NID_sha256, NID_sha384, NID_sha512};
    EXPECT_EQ(COpenSSLCertUtils::VerifyDigest(strong.get(), sha2), 0u);
    EXPECT_EQ(COpenSSLCertUtils::VerifyDigest(ecCert.get(), sha2), 0u);
    EXPECT_EQ(COpenSSLCertUtils::VerifyDigest(strong.get(), {NID_sha256}),
              CERTIFICATE_ERROR_VERIFY_SIGNATURE_ALGORITHM_FAILED);
    EXPECT_EQ(COpenSSLCertUtils::VerifyDigest(strong.get(), {}), CERTIFICATE_ERROR_VERIFY_SIGNATURE_ALGORITHM_FAILED);
    EXPECT_EQ(COpenSSLCertUtils::VerifyDigest(sha224.get(), sha2), CERTIFICATE_ERROR_UNEXPECTED);
    EXPECT_TRUE(log.contains("Unexpected signature algorithm: 671"));

    EXPECT_EQ(COpenSSLCertUtils::VerifyKeySize(strong.get(), 2048), 0u);
    EXPECT_EQ(COpenSSLCertUtils::VerifyKeySize(weak.get(), 2048), CERTIFICATE_ERROR_VERIFY_KEYSIZE_FAILED);
    // The size minimum is applied only to RSA here, so an EC certificate passes a 2048 threshold.
    EXPECT_EQ(COpenSSLCertUtils::VerifyKeySize(ecCert.get(), 2048), 0u);
    EXPECT_EQ(COpenSSLCertUtils::VerifyKeySize(nullptr, 2048), CERTIFICATE_ERROR_BAD_PARAMETER);

    // size starts at 9 to show that GetModulusSize writes it on both paths: 256 bytes for the
    // 2048-bit modulus and 0 for an EC key.
    unsigned int size = 9;
    EXPECT_EQ(COpenSSLCertUtils::GetModulusSize(strong.get(), size), 0u);
    EXPECT_EQ(size, 256u);
    EXPECT_EQ(COpenSSLCertUtils::GetModulusSize(ecCert.get(), size), CERTIFICATE_ERROR_BAD_KEYTYPE);
    EXPECT_EQ(size, 0u);
}

// GetSubjectPublicKeyInfo must return exactly OpenSSL's generic DER for the certificate's key,
// even for a compressed EC point or explicit curve parameters, and those bytes must decode back to
// the same key; the RSA key and the three EC keys each expect their family's algorithm OID.
TEST(CertificateKeyChecks, SubjectPublicKeyInfoDecodesToTheCertificateKey)
{
    KeyPtr keys[] = {MakeRsaKey(1024), MakeEcKey("P-256"), MakeEcKey("P-384"), MakeEcKey("P-256")};
    // A compressed point and explicit curve parameters stay as they are.
    EVP_PKEY_set_utf8_string_param(keys[2].get(), "point-format", "compressed");
    EVP_PKEY_set_utf8_string_param(keys[3].get(), "encoding", "explicit");
    const char* expectedOids[] = {"1.2.840.113549.1.1.1", "1.2.840.10045.2.1", "1.2.840.10045.2.1",
                                  "1.2.840.10045.2.1"};
    for (size_t i = 0; i < 4; ++i) {
        CertPtr built = CertBuilder().build(keys[i].get());
        // Decoded from DER, as every certificate under verification is.
        const std::vector<unsigned char> der = ToDer(built.get());
        const unsigned char* input = der.data();
        CertPtr certificate(d2i_X509(nullptr, &input, static_cast<long>(der.size())));
        ASSERT_NE(certificate, nullptr);
        std::vector<unsigned char> info;
        ASSERT_EQ(COpenSSLCertUtils::GetSubjectPublicKeyInfo(certificate.get(), info), 0u);
        // The same bytes as OpenSSL's generic encoder of the key.
        unsigned char* generic = nullptr;
        const int genericLength = i2d_PUBKEY(X509_get0_pubkey(certificate.get()), &generic);
        ASSERT_GT(genericLength, 0);
        EXPECT_EQ(std::vector<unsigned char>(generic, generic + genericLength), info) << i;
        OPENSSL_free(generic);
        const unsigned char* cursor = info.data();
        X509_PUBKEY* decoded = d2i_X509_PUBKEY(nullptr, &cursor, static_cast<long>(info.size()));
        ASSERT_NE(decoded, nullptr);
        // The decoder must use up every byte, so trailing data in info fails here.
        EXPECT_EQ(cursor, info.data() + info.size());
        ASN1_OBJECT* algorithm = nullptr;
        X509_PUBKEY_get0_param(&algorithm, nullptr, nullptr, nullptr, decoded);
        char oid[64];
        OBJ_obj2txt(oid, sizeof(oid), algorithm, 1);
        EXPECT_STREQ(oid, expectedOids[i]);
        EXPECT_EQ(EVP_PKEY_eq(X509_PUBKEY_get0(decoded), keys[i].get()), 1);
        X509_PUBKEY_free(decoded);
    }
    // Ed25519 is neither RSA nor EC; info starts with one byte to show that the failure clears it.
    KeyPtr ed = KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    CertPtr edCert(X509_new());
    X509_set_pubkey(edCert.get(), ed.get());
    std::vector<unsigned char> info{1};
    LogRecorder log;
    EXPECT_EQ(COpenSSLCertUtils::GetSubjectPublicKeyInfo(edCert.get(), info), CERTIFICATE_ERROR_BAD_KEYTYPE);
    EXPECT_TRUE(info.empty());
    EXPECT_TRUE(log.contains("Invalid key type: 1087"));
}
