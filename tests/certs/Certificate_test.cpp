/*
 * Tests the CCertificate base class through StubCertificate, which opens DER with OpenOpenSSLCert
 * and records each signing request. The fixture uses CertBuilder to build an RSA leaf with
 * subject, subject-alt-name and serial, signed by a P-256 issuer, and keeps the leaf's DER. The
 * tests cover getters called before Open, size-query-then-fill calls, fingerprints, hashing ahead
 * of SignHash, detail strings selected by flag bits, store-type names, the entry, info and
 * issuer-name outputs, reopening, and a static list helper. FIPS strict mode is process-wide
 * state, so TearDown always switches it off.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "CCertDistName.h"
#include "CCertificate.h"
#include "CCertificateInfoTlv.h"
#include "CFipsVerifier.h"
#include "COpenSSLCertificate.h"
#include "ReturnCodes.h"
#include "support/LogRecorder.h"
#include "support/TestCertificates.h"

namespace {

// A concrete certificate the way the keychain and PEM certificates are made:
// it opens through OpenOpenSSLCert and signs with a key it holds.
class StubCertificate : public CCertificate {
public:
    explicit StubCertificate(unsigned int storeType = CERT_STORE_FILE_USER) : m_storeType(storeType) {}

    unsigned long Open(unsigned int length, const unsigned char* der) override { return OpenOpenSSLCert(length, der); }
    unsigned long DeleteFromStore() override { return 0; }
    unsigned long SetPassword(const char*) override { return 0; }
    unsigned long Verify(eCertContextID, bool, const char*, unsigned int&) override { return 0; }
    unsigned long AddVerificationCert(unsigned int, const unsigned char*) override { return 0; }
    unsigned int GetStoreType() const override { return m_storeType; }
    // Records the digest, algorithm and padding before checking the buffer, so a size query still
    // shows what the base class passed in. A null buffer, or one shorter than 4 bytes, gets the
    // needed length 4 and the insufficient-buffer code.
    unsigned long SignHash(const unsigned char* digest, unsigned int digestLength, unsigned char* signature,
                           unsigned int& signatureLength, eHashAlg algorithm, eRSAPaddingType padding) override
    {
        lastDigest.assign(digest, digest + digestLength);
        lastAlgorithm = algorithm;
        lastPadding = padding;
        if (signature == nullptr || signatureLength < 4) {
            signatureLength = 4;
            return CERTIFICATE_ERROR_INSUFFICIENT_BUFFER;
        }
        memcpy(signature, "SIGN", 4);
        signatureLength = 4;
        return 0;
    }
    unsigned long GetSubjectAltName(CSubjectAltName&) const override { return 0; }
    unsigned long GetCNList(std::list<std::string>&) const override { return 0; }

    // Left empty when the base class rejects a request before calling SignHash.
    std::vector<unsigned char> lastDigest;
    eHashAlg lastAlgorithm = HASH_ALG_NONE;
    // Starts as PSS, so finding PKCS1 afterwards proves that the base class chose the padding
    // itself.
    eRSAPaddingType lastPadding = RSA_PADDING_PSS;

private:
    unsigned int m_storeType;
};

// Returns true for an empty string. Each char is cast to unsigned char because the ctype functions
// are undefined for negative values.
bool isUpperHex(const std::string& text)
{
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)) || std::islower(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

class CertificateBase : public ::testing::Test {
protected:
    void SetUp() override
    {
        key = MakeRsaKey(2048);
        issuerKey = MakeEcKey("P-256");
        issuer = CertBuilder().subject("CN", "Issuing CA").subject("O", "Example").build(issuerKey.get());
        leaf = CertBuilder()
                   .subject("CN", "client.example.com")
                   .subject("O", "Example")
                   .subject("C", "DE")
                   .extension("subjectAltName", "DNS:a.example.com,DNS:b.example.com,email:u@example.com")
                   .serial(4660)
                   .issuer(issuer.get(), issuerKey.get())
                   .build(key.get());
        // Every test opens the stub from these bytes, and the expected values are checked against
        // them.
        der = ToDer(leaf.get());
    }
    // Resetting here means a test that fails while strict mode is on cannot leave other tests
    // running in strict mode.
    void TearDown() override { CFipsVerifier::SetStrict(false); }

    LogRecorder log;
    KeyPtr key;
    KeyPtr issuerKey;
    CertPtr issuer;
    CertPtr leaf;
    std::vector<unsigned char> der;
};

}  // namespace

// Before Open, each getter returns the null-pointer code and also resets its outputs: the type to
// unknown, the algorithm text to empty, the TLS 1.3 flag to false, the digest format to
// not-applicable and the usage list to empty.
TEST_F(CertificateBase, UnopenedObjectAnswersNullPointerWithClearedOutputs)
{
    StubCertificate certificate;
    unsigned int length = 0;
    EXPECT_EQ(certificate.GetCertDER(length, nullptr), CERTIFICATE_ERROR_NULL_POINTER);

    eCertType type = CERT_TYPE_CLIENT;
    EXPECT_EQ(certificate.GetCertType(type), CERTIFICATE_ERROR_NULL_POINTER);
    EXPECT_EQ(type, CERT_TYPE_UNKNOWN);

    std::string algorithms = "x";
    bool tls13 = true;
    eRSADigestFormat format = RSA_DIGEST_FORMAT_PADDED;
    EXPECT_EQ(certificate.GetClientSignCapabilities(algorithms, tls13, format), CERTIFICATE_ERROR_NULL_POINTER);
    EXPECT_TRUE(algorithms.empty());
    EXPECT_FALSE(tls13);
    EXPECT_EQ(format, RSA_DIGEST_FORMAT_NOT_APPLICABLE);
    EXPECT_TRUE(log.contains("Unexpected NULL m_pOSSLCert"));

    std::list<std::string> usages{"stale"};
    EXPECT_EQ(certificate.GetEKUFromCert(usages), CERTIFICATE_ERROR_NULL_POINTER);
    EXPECT_TRUE(usages.empty());

    // Only the store line when the properties cannot be read.
    EXPECT_EQ(certificate.GetDetailStrings(2048 | 1 | 64), std::list<std::string>{"Store: PEM File User"});
}

TEST_F(CertificateBase, ArgumentChecksAndExpectedOutcomesAreNotLogged)
{
    StubCertificate certificate;
    ASSERT_EQ(certificate.Open(static_cast<unsigned int>(der.size()), der.data()), 0u);
    // Clears the log lines from Open, so the checks below see only the lines written by these
    // calls.
    log.clear();

    EXPECT_EQ(certificate.VerifyKeyUsage(nullptr), CERTIFICATE_ERROR_NULL_POINTER);
    EXPECT_EQ(certificate.VerifyExtKeyUsage(nullptr), CERTIFICATE_ERROR_NULL_POINTER);
    unsigned char data[1] = {1};
    EXPECT_EQ(certificate.VerifySignature(data, 1, nullptr, 0), CERTIFICATE_ERROR_BAD_PARAMETER);

    unsigned int length = 0;
    // A null buffer asks for the size. The length is set to the DER size and the
    // insufficient-buffer code is returned without logging. A second call with that length copies
    // the DER bytes exactly.
    EXPECT_EQ(certificate.GetCertDER(length, nullptr), CERTIFICATE_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, der.size());
    std::vector<unsigned char> buffer(length);
    EXPECT_EQ(certificate.GetCertDER(length, buffer.data()), 0u);
    EXPECT_EQ(buffer, der);
    EXPECT_FALSE(log.contains("GetCertDER"));
    EXPECT_FALSE(log.contains("callDERFunction"));
}

TEST_F(CertificateBase, FingerprintTextsAreUpperCaseHex)
{
    StubCertificate certificate;
    ASSERT_EQ(certificate.Open(static_cast<unsigned int>(der.size()), der.data()), 0u);
    const struct {
        eHashAlg algorithm;
        size_t length;
    } cases[] = {{HASH_ALG_MD5, 32}, {HASH_ALG_SHA1, 40}, {HASH_ALG_SHA256, 64}};
    for (const auto& c : cases) {
        std::string text;
        EXPECT_EQ(certificate.GetFingerprint(text, c.algorithm), 0u);
        EXPECT_EQ(text.size(), c.length);
        EXPECT_TRUE(isUpperHex(text)) << text;
    }
    unsigned char sha1[20];
    unsigned int sha1Length = 0;
    // An independent SHA-1 of the leaf from OpenSSL. Its first byte, printed as upper-case hex,
    // must start the fingerprint text.
    X509_digest(leaf.get(), EVP_sha1(), sha1, &sha1Length);
    std::string text;
    certificate.GetFingerprint(text, HASH_ALG_SHA1);
    char first[3];
    snprintf(first, sizeof(first), "%02X", sha1[0]);
    EXPECT_EQ(text.substr(0, 2), first);
}

TEST_F(CertificateBase, HashAndSignDataHashesAndAlwaysUsesPkcs1Padding)
{
    StubCertificate certificate;
    ASSERT_EQ(certificate.Open(static_cast<unsigned int>(der.size()), der.data()), 0u);
    unsigned char data[] = "payload";
    unsigned int length = 0;
    // MD5SHA1 and an undefined value 7 are both rejected before anything is hashed, and the empty
    // lastDigest shows SignHash was never reached.
    for (eHashAlg bad : {HASH_ALG_MD5SHA1, static_cast<eHashAlg>(7)}) {
        EXPECT_EQ(certificate.HashAndSignData(data, 7, nullptr, length, bad, RSA_PADDING_PSS),
                  CERTIFICATE_ERROR_BAD_PARAMETER);
        EXPECT_TRUE(certificate.lastDigest.empty());
    }
    // Size query, then the signature.
    EXPECT_EQ(certificate.HashAndSignData(data, 7, nullptr, length, HASH_ALG_SHA256, RSA_PADDING_PSS),
              CERTIFICATE_ERROR_INSUFFICIENT_BUFFER);
    // The size query passes the stub's length of 4 straight back to the caller.
    EXPECT_EQ(length, 4u);
    unsigned char signature[4];
    EXPECT_EQ(certificate.HashAndSignData(data, 7, signature, length, HASH_ALG_SHA256, RSA_PADDING_PSS), 0u);
    unsigned char expected[32];
    unsigned int expectedLength = 0;
    // The stub must have received the SHA-256 of the data, not the data itself, and with PKCS1
    // padding even though PSS was requested.
    EVP_Digest(data, 7, expected, &expectedLength, EVP_sha256(), nullptr);
    EXPECT_EQ(certificate.lastDigest, std::vector<unsigned char>(expected, expected + expectedLength));
    EXPECT_EQ(certificate.lastPadding, RSA_PADDING_PKCS1);
    EXPECT_EQ(certificate.lastAlgorithm, HASH_ALG_SHA256);
}

TEST_F(CertificateBase, DetailLinesInOrderAndJoined)
{
    StubCertificate certificate(CERT_STORE_FILE_MACHINE);
    ASSERT_EQ(certificate.Open(static_cast<unsigned int>(der.size()), der.data()), 0u);

    // Lines come in a fixed order: store, subject parts, issuer, serial, then one line per
    // subject-alt-name entry. The serial 4660 is printed in hex as "1234".
    std::list<std::string> lines = certificate.GetDetailStrings(2048 | 2 | 4 | 16 | 128 | 512);
    std::list<std::string> expected{"Store: PEM File Machine", "Common Name: client.example.com",
                                    "Company: Example",        "Country: DE",
                                    "Issuer: CN=Issuing CA, O=Example", "Serial: 1234",
                                    "DNS Name: a.example.com", "DNS Name: b.example.com",
                                    "Email: u@example.com"};
    EXPECT_EQ(lines, expected);

    // 96 is 32|64 and selects the two fingerprint lines, with SHA-1 first.
    lines = certificate.GetDetailStrings(96);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines.front().rfind("SHA1 Fingerprint: ", 0), 0u);
    EXPECT_EQ(lines.back().rfind("MD5 Fingerprint: ", 0), 0u);

    // Strict trust leaves the MD5 fingerprint out.
    CFipsVerifier::SetStrict(true);
    lines = certificate.GetDetailStrings(96);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.front().rfind("SHA1 Fingerprint: ", 0), 0u);
    CFipsVerifier::SetStrict(false);

    // No flags give an empty string. With flags, the selected lines are joined with ", ", and flag
    // 1 adds the full subject name.
    EXPECT_EQ(certificate.ToString(0), "");
    EXPECT_EQ(certificate.ToString(2048 | 1), "Store: PEM File Machine, Subject: CN=client.example.com, O=Example, C=DE");
}

TEST_F(CertificateBase, StoreTypeNames)
{
    const struct {
        unsigned int store;
        const char* text;
    } cases[] = {{1, "Microsoft User"},    {4, "Mac Keychain User"},      {16, "OpenSSL"},
                 {256, "Mac Keychain Smartcard"}, {1024, "PEM File User"}, {8192, "Mac Keychain System"},
                 {16384, "Windows Phone"}, {3, "Unknown"},                {0x8000, "Unknown"}};
    for (const auto& c : cases) {
        StubCertificate certificate(c.store);
        EXPECT_EQ(certificate.GetStoreTypeText(), c.text) << c.store;
    }
}

TEST_F(CertificateBase, EntryCertificateInfoAndIssuerName)
{
    StubCertificate certificate(CERT_STORE_MAC);
    ASSERT_EQ(certificate.Open(static_cast<unsigned int>(der.size()), der.data()), 0u);

    CERT_ENTRY* entry = nullptr;
    // The entry is allocated by GetEntry, and the caller must delete it.
    ASSERT_EQ(certificate.GetEntry(entry), 0u);
    EXPECT_EQ(entry->storeType, CERT_STORE_MAC);
    EXPECT_STREQ(entry->commonName, "client.example.com");
    delete entry;

    CCertificateInfoTlv info;
    ASSERT_EQ(certificate.GetCertificateInfo(info), 0u);
    std::string thumbprint;
    std::string expected;
    ASSERT_EQ(info.GetThumbprint(thumbprint), 0);
    // The info block's thumbprint is the same text as the SHA-1 fingerprint.
    certificate.GetFingerprint(expected, HASH_ALG_SHA1);
    EXPECT_EQ(thumbprint, expected);

    CCertDistName* name = nullptr;
    ASSERT_EQ(certificate.GetIssuerDistName(name), 0u);
    ASSERT_NE(name, nullptr);
    long result = 0;
    // The issuer name is built separately from the leaf's OpenSSL issuer and compared with the one
    // returned. The returned object is also owned and deleted by the caller.
    CCertDistName expectedName(result, X509_get_issuer_name(leaf.get()));
    EXPECT_TRUE(*name == expectedName);
    delete name;
}

TEST_F(CertificateBase, ReopeningReplacesAndFailedOpenEmpties)
{
    StubCertificate certificate;
    StubCertificate other;
    std::vector<unsigned char> issuerDer = ToDer(issuer.get());
    ASSERT_EQ(certificate.Open(static_cast<unsigned int>(der.size()), der.data()), 0u);
    ASSERT_EQ(other.Open(static_cast<unsigned int>(der.size()), der.data()), 0u);
    EXPECT_TRUE(certificate.IsX509Same(&other));
    // Opening again replaces the held certificate, so the two objects stop matching.
    ASSERT_EQ(other.Open(static_cast<unsigned int>(issuerDer.size()), issuerDer.data()), 0u);
    EXPECT_FALSE(certificate.IsX509Same(&other));

    log.clear();
    // A null argument returns false and is logged as an invalid parameter.
    EXPECT_FALSE(certificate.IsX509Same(nullptr));
    EXPECT_TRUE(log.contains("Invalid parameter"));

    unsigned char junk[3] = {0x30, 0x01, 0x00};
    // Bytes that do not parse give the provider-error code and leave the object as if it had never
    // been opened, so GetCertDER returns the null-pointer code again.
    EXPECT_EQ(certificate.Open(sizeof(junk), junk), CERTIFICATE_ERROR_PROVIDER_ERROR);
    unsigned int length = 0;
    EXPECT_EQ(certificate.GetCertDER(length, nullptr), CERTIFICATE_ERROR_NULL_POINTER);
}

TEST(CertificateHelpers, SignatureAlgorithmList)
{
    std::string list;
    // Entries are joined with ':', and the first one, added to an empty list, gets no leading
    // separator.
    CCertificate::AddSigalgToList("RSA+SHA256", list);
    CCertificate::AddSigalgToList("RSA+SHA384", list);
    EXPECT_EQ(list, "RSA+SHA256:RSA+SHA384");
}
