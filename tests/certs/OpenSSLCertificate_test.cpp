/*
 * Checks the OpenSSL-backed certificate wrapper against certificates built in memory. Each test
 * builds an X509 with CertBuilder, turns it into DER and opens it through openDer. It then reads
 * back sizes, names, properties, fingerprints, entries and key data and compares them with what
 * was built. The fixture records log output and makes one RSA and one EC key per test.
 */
#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <vector>

#include "CFipsVerifier.h"
#include "COpenSSLCertUtils.h"
#include "COpenSSLCertificate.h"
#include "CSubjectAltName.h"
#include "ReturnCodes.h"
#include "support/LogRecorder.h"
#include "support/TestCertificates.h"

namespace {

// Opens in two steps: the constructor reports its status through result, then Open parses the
// bytes. EXPECT rather than ASSERT is used so the object is still returned when a step fails, and
// the caller's own checks show the failure.
std::unique_ptr<COpenSSLCertificate> openDer(const std::vector<unsigned char>& der)
{
    long result = -1;
    std::unique_ptr<COpenSSLCertificate> certificate(new COpenSSLCertificate(result));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(certificate->Open(static_cast<unsigned int>(der.size()), der.data()), 0u);
    return certificate;
}

// Frees the record filled by GetProperties through the same certificate's FreeProperties. p stays
// null until GetProperties sets it, so a holder that was never filled frees nothing. It keeps a
// reference, so the certificate must outlive the holder, which is why each test declares it after
// the certificate.
struct PropertiesHolder {
    explicit PropertiesHolder(const COpenSSLCertificate& c) : certificate(c) {}
    ~PropertiesHolder()
    {
        if (p != nullptr) {
            certificate.FreeProperties(p);
        }
    }
    const COpenSSLCertificate& certificate;
    CERT_PROPERTIES* p = nullptr;
};

class OpenSSLCertificate : public ::testing::Test {
protected:
    // SetStrict is a static call, so a test that turns strict mode on would otherwise leave it on
    // for the tests after it.
    void TearDown() override { CFipsVerifier::SetStrict(false); }
    LogRecorder log;
    // Fresh keys for each test: a 2048-bit RSA key and a P-256 EC key.
    KeyPtr rsa = MakeRsaKey(2048);
    KeyPtr ec = MakeEcKey("P-256");
};

}  // namespace

TEST_F(OpenSSLCertificate, OpenKeepsOrEmptiesAsTheInputDeserves)
{
    CertPtr x509 = CertBuilder().subject("CN", "one").build(ec.get());
    std::vector<unsigned char> der = ToDer(x509.get());
    auto certificate = openDer(der);
    EXPECT_EQ(certificate->GetStoreType(), 16u);
    EXPECT_EQ(certificate->GetStoreTypeText(), "OpenSSL");

    // A null buffer with a nonzero length is refused before any parsing, and the certificate
    // already opened stays in place.
    EXPECT_EQ(certificate->Open(10, nullptr), CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_NE(certificate->GetX509Cert(), nullptr);

    // Dropping the last five bytes makes d2i_X509 fail. The failed Open clears the held X509 and
    // logs the call that failed.
    std::vector<unsigned char> truncated(der.begin(), der.end() - 5);
    EXPECT_EQ(certificate->Open(static_cast<unsigned int>(truncated.size()), truncated.data()),
              CERTIFICATE_ERROR_PROVIDER_ERROR);
    EXPECT_EQ(certificate->GetX509Cert(), nullptr);
    EXPECT_TRUE(log.contains("d2i_X509"));

    // From an X509: a copy, the caller keeps its own.
    long result = -1;
    // Building from an X509 copies it, so the wrapper's pointer differs from x509 and the caller
    // still frees its own.
    COpenSSLCertificate copy(x509.get(), result);
    EXPECT_EQ(result, 0);
    EXPECT_NE(copy.GetX509Cert(), x509.get());
    auto again = openDer(der);
    // CompareX509 gives 0 for equal certificates and -2 when either side has no X509. Here
    // certificate was emptied by the truncated Open, and in the next check the first argument is
    // null.
    EXPECT_EQ(COpenSSLCertUtils::CompareX509(&copy, again.get()), 0);
    EXPECT_EQ(COpenSSLCertUtils::CompareX509(&copy, certificate.get()), -2);
    EXPECT_EQ(COpenSSLCertUtils::CompareX509(nullptr, again.get()), -2);
    // Opening from a null X509 is refused with the same error as a null buffer.
    EXPECT_EQ(copy.Open(static_cast<const X509*>(nullptr)), CERTIFICATE_ERROR_BAD_PARAMETER);

    unsigned int length = 0;
    // Signing and deleting are reported as not implemented, whatever the arguments.
    EXPECT_EQ(copy.SignHash(nullptr, 0, nullptr, length, HASH_ALG_SHA256, RSA_PADDING_PKCS1),
              CERTIFICATE_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(copy.DeleteFromStore(), CERTIFICATE_ERROR_NOT_IMPLEMENTED);
}

TEST_F(OpenSSLCertificate, DerGettersFollowTheSizeQueryProtocol)
{
    CertPtr x509 = CertBuilder().subject("CN", "subject").build(rsa.get());
    auto certificate = openDer(ToDer(x509.get()));
    // Runs the same protocol over the whole certificate (0), the subject name (1) and the issuer
    // name (2).
    const int selectors[] = {0, 1, 2};
    for (int selector : selectors) {
        unsigned int length = 0;
        auto call = [&](unsigned char* buffer) {
            switch (selector) {
            case 0: return certificate->GetCertDER(length, buffer);
            case 1: return certificate->GetSubjDistNameDER(length, buffer);
            default: return certificate->GetIssuerDistNameDER(length, buffer);
            }
        };
        // A null buffer only asks for the size: the call fails with INSUFFICIENT_BUFFER and writes
        // the needed length.
        EXPECT_EQ(call(nullptr), CERTIFICATE_ERROR_INSUFFICIENT_BUFFER);
        unsigned int needed = length;
        ASSERT_GT(needed, 0u);
        std::vector<unsigned char> buffer(needed);
        // A buffer declared one byte short is also refused, and length is set back to the needed
        // size. That is why the next call, with the same buffer and no reset, succeeds.
        length = needed - 1;
        EXPECT_EQ(call(buffer.data()), CERTIFICATE_ERROR_INSUFFICIENT_BUFFER);
        EXPECT_EQ(length, needed);
        EXPECT_EQ(call(buffer.data()), 0u);
        EXPECT_EQ(length, needed);
        // Only the subject is decoded back, to show that the bytes are the DER of the
        // certificate's subject name.
        if (selector == 1) {
            const unsigned char* cursor = buffer.data();
            X509_NAME* name = d2i_X509_NAME(nullptr, &cursor, static_cast<long>(needed));
            ASSERT_NE(name, nullptr);
            EXPECT_EQ(X509_NAME_cmp(name, X509_get_subject_name(x509.get())), 0);
            X509_NAME_free(name);
        }
    }
}

TEST_F(OpenSSLCertificate, PropertiesOfAFullCertificate)
{
    KeyPtr caKey = MakeRsaKey(2048);
    CertPtr ca = CertBuilder()
                     .subject("CN", "Root")
                     .extension("basicConstraints", "critical,CA:TRUE")
                     .build(caKey.get());
    CertPtr x509 = CertBuilder()
                       .subject("CN", "gw.example.com")
                       .subject("emailAddress", "ops@example.com")
                       .subject("DC", "example")
                       .subject("OU", "Net")
                       .subject("O", "Example, Inc.")
                       .subject("ST", "Bavaria")
                       .subject("C", "DE")
                       .extension("keyUsage", "digitalSignature,keyEncipherment")
                       .extension("subjectAltName", "DNS:gw.example.com,IP:192.0.2.1,IP:2001:db8::1,email:a@b.c")
                       .extension("crlDistributionPoints",
                                  "URI:ldap:///cnCRL,URI:LDAP://DIR.EXAMPLE/cnCRL,URI:HTTP://CRL.EXAMPLE/a.crl,"
                                  "URI:file:///crl")
                       .serial(0xABCDEF)
                       .issuer(ca.get(), caKey.get())
                       .build(rsa.get());
    auto certificate = openDer(ToDer(x509.get()));
    PropertiesHolder holder(*certificate);
    ASSERT_EQ(certificate->GetProperties(holder.p), 0u);
    const CERT_PROPERTIES& p = *holder.p;
    // The subject keeps the order in which the RDNs were added. The O value, which contains a
    // comma, comes back quoted.
    EXPECT_EQ(p.subject, "CN=gw.example.com, emailAddress=ops@example.com, DC=example, OU=Net, "
                         "O=\"Example, Inc.\", ST=Bavaria, C=DE");
    EXPECT_EQ(p.issuer, "CN=Root");
    EXPECT_EQ(p.commonName, "gw.example.com");
    EXPECT_EQ(p.email, "ops@example.com");
    EXPECT_EQ(p.domain, "example");
    EXPECT_EQ(p.department, "Net");
    EXPECT_EQ(p.company, "Example, Inc.");
    EXPECT_EQ(p.stateOrProvince, "Bavaria");
    EXPECT_EQ(p.country, "DE");
    // ipAddress stays empty because the CN is a host name; the IPv4 test shows it filled from a CN
    // that is an address.
    EXPECT_EQ(p.ipAddress, "");
    // The serial is rendered as upper-case hex without leading zeros: 0xABCDEF gives "ABCDEF".
    EXPECT_EQ(p.serialNumber, "ABCDEF");
    EXPECT_EQ(p.keyType, CERT_KEY_TYPE_RSA);
    EXPECT_EQ(p.keyLength, 2048u);
    // 0xA0 is OpenSSL's digital-signature bit 0x80 plus its key-encipherment bit 0x20, as set by
    // the keyUsage extension.
    EXPECT_EQ(p.keyUsage, 0xA0u);
    EXPECT_EQ(p.certType, CERT_TYPE_CLIENT);
    // Subject alternative names are split by kind. Of the two IP entries, only the IPv4 text is
    // checked.
    EXPECT_EQ(p.dnsNames, std::list<std::string>{"gw.example.com"});
    EXPECT_EQ(p.emailAddresses, std::list<std::string>{"a@b.c"});
    ASSERT_EQ(p.ipAddresses.size(), 2u);
    EXPECT_EQ(p.ipAddresses.front(), "192.0.2.1");
    // Of the four distribution-point URIs, only the two upper-case ones with a host come back, in
    // their listed order. The ldap one with no host and the file one are left out.
    EXPECT_EQ(p.crlDistributionPoints,
              (std::list<std::string>{"LDAP://DIR.EXAMPLE/cnCRL", "HTTP://CRL.EXAMPLE/a.crl"}));
    EXPECT_LT(p.notBefore, p.notAfter);
    EXPECT_NE(p.notBeforeText.find("GMT"), std::string::npos);
    // Fingerprints are hex text, two characters per byte: 20 SHA-1 bytes give 40 and 16 MD5 bytes
    // give 32.
    EXPECT_EQ(p.sha1Fingerprint.size(), 40u);
    EXPECT_EQ(p.md5Fingerprint.size(), 32u);

    // A record already handed out is never overwritten.
    CERT_PROPERTIES* before = holder.p;
    // holder.p must be null on entry. Passing the filled pointer back is refused and leaves it
    // pointing at the first record, which the holder still frees.
    EXPECT_EQ(certificate->GetProperties(holder.p), CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(holder.p, before);

    // A self-signed CA certificate is typed SELF_SIGNED rather than as a client certificate.
    auto caCertificate = openDer(ToDer(ca.get()));
    eCertType type = CERT_TYPE_UNKNOWN;
    EXPECT_EQ(caCertificate->GetCertType(type), 0u);
    EXPECT_EQ(type, CERT_TYPE_SELF_SIGNED);
}

TEST_F(OpenSSLCertificate, IPv4CommonNameAndOddAddressLengths)
{
    // SEQUENCE { [7] 5 octets }: an address of no known length is skipped.
    const std::vector<unsigned char> fiveOctets = {0x30, 0x07, 0x87, 0x05, 1, 2, 3, 4, 5};
    // rawExtension writes the SAN bytes exactly as given, so the address of odd length reaches the
    // parser unchanged. The CN here is IPv4 address text.
    CertPtr x509 = CertBuilder().subject("CN", "192.0.2.7").rawExtension(NID_subject_alt_name, fiveOctets).build(ec.get());
    auto certificate = openDer(ToDer(x509.get()));
    PropertiesHolder holder(*certificate);
    ASSERT_EQ(certificate->GetProperties(holder.p), 0u);
    // A CN that is an IPv4 address is copied into ipAddress. The SAN address list stays empty
    // because its only entry was skipped.
    EXPECT_EQ(holder.p->ipAddress, "192.0.2.7");
    EXPECT_TRUE(holder.p->ipAddresses.empty());
    EXPECT_EQ(holder.p->keyType, CERT_KEY_TYPE_ECDSA);
    // Without a keyUsage extension the usage bits are 0.
    EXPECT_EQ(holder.p->keyUsage, 0u);
}

TEST_F(OpenSSLCertificate, StrictTrustRefusesMd5Fingerprints)
{
    CertPtr x509 = CertBuilder().subject("CN", "x").build(ec.get());
    auto certificate = openDer(ToDer(x509.get()));
    CFipsVerifier::SetStrict(true);
    CERT_HASH hash;
    // In strict mode MD5 is refused, while SHA-256 still works and yields 32 bytes.
    EXPECT_EQ(certificate->GetFingerprint(hash, HASH_ALG_MD5), CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(certificate->GetFingerprint(hash, HASH_ALG_SHA256), 0u);
    EXPECT_EQ(hash.length, 32u);
    PropertiesHolder holder(*certificate);
    ASSERT_EQ(certificate->GetProperties(holder.p), 0u);
    // Under strict mode GetProperties still succeeds. It leaves the MD5 fingerprint empty and
    // fills the SHA-1 one.
    EXPECT_TRUE(holder.p->md5Fingerprint.empty());
    EXPECT_FALSE(holder.p->sha1Fingerprint.empty());
}

TEST_F(OpenSSLCertificate, EntryHashesTheSerialNumber)
{
    // Ten OU values of 60 letters each give a subject of more than 600 characters from the values
    // alone.
    CertBuilder longName;
    for (int i = 0; i < 10; ++i) {
        longName.subject("OU", std::string(60, static_cast<char>('a' + i)));
    }
    // a and b share serial 77 but differ in subject and key; c differs from b only in its serial.
    CertPtr a = longName.serial(77).build(ec.get());
    CertPtr b = CertBuilder().subject("CN", "other").serial(77).build(rsa.get());
    CertPtr c = CertBuilder().subject("CN", "other").serial(78).build(rsa.get());
    CERT_ENTRY* entries[3] = {};
    std::vector<std::unique_ptr<COpenSSLCertificate>> certificates;
    for (X509* x : {a.get(), b.get(), c.get()}) {
        certificates.push_back(openDer(ToDer(x)));
    }
    for (int i = 0; i < 3; ++i) {
        // GetEntry allocates the entry, and the caller frees it with delete after the checks.
        ASSERT_EQ(certificates[i]->GetEntry(entries[i]), 0u);
        EXPECT_EQ(entries[i]->storeType, 16u);
        EXPECT_EQ(entries[i]->hash.hashAlg, HASH_ALG_SHA1);
        EXPECT_EQ(entries[i]->hash.length, 20u);
    }
    // The same serial gives the same SHA-1 hash despite different subjects and keys, and one step
    // in the serial changes it. So the hash follows the serial, not the subject or the key.
    EXPECT_EQ(memcmp(entries[0]->hash.hash, entries[1]->hash.hash, 20), 0);
    EXPECT_NE(memcmp(entries[1]->hash.hash, entries[2]->hash.hash, 20), 0);
    // The 600-plus characters of the long subject are cut to 519 in the entry.
    EXPECT_EQ(strlen(entries[0]->subjectName), 519u);
    EXPECT_STREQ(entries[1]->commonName, "other");
    for (CERT_ENTRY* entry : entries) {
        delete entry;
    }
}

TEST_F(OpenSSLCertificate, KeyInfoAndCertificateObjectsFromDer)
{
    CertPtr x509 = CertBuilder().subject("CN", "k").build(ec.get());
    std::vector<unsigned char> der = ToDer(x509.get());
    COpenSSLCertificate* created = nullptr;
    // GetOpenSSLCertFromDER allocates a new wrapper and hands it to the caller, who owns it and
    // deletes it.
    EXPECT_EQ(COpenSSLCertUtils::GetOpenSSLCertFromDER(static_cast<unsigned int>(der.size()), der.data(), created),
              0u);
    std::unique_ptr<COpenSSLCertificate> owner(created);
    eCertKeyType type = CERT_KEY_TYPE_UNKNOWN;
    unsigned int bits = 0;
    unsigned int size = 0;
    // For the P-256 key the reported bit count is 256; size is only checked to be above 64.
    EXPECT_EQ(created->GetKeyInfo(type, bits, size), 0u);
    EXPECT_EQ(type, CERT_KEY_TYPE_ECDSA);
    EXPECT_EQ(bits, 256u);
    EXPECT_GT(size, 64u);

    // GetX509 writes into an X509 that the caller allocated and frees, and the result equals the
    // original certificate.
    X509* target = X509_new();
    EXPECT_EQ(COpenSSLCertUtils::GetX509(created, target), 0u);
    EXPECT_EQ(X509_cmp(target, x509.get()), 0);
    X509_free(target);

    unsigned char junk[2] = {0x30, 0x00};
    COpenSSLCertificate* failed = nullptr;
    // Even when parsing fails, the factory hands back an allocated wrapper, so the caller must
    // delete it on the error path too.
    EXPECT_EQ(COpenSSLCertUtils::GetOpenSSLCertFromDER(sizeof(junk), junk, failed), CERTIFICATE_ERROR_PROVIDER_ERROR);
    EXPECT_NE(failed, nullptr);
    delete failed;
    target = nullptr;
    // A null source wrapper is refused with NULL_POINTER.
    EXPECT_EQ(COpenSSLCertUtils::GetX509(nullptr, target), CERTIFICATE_ERROR_NULL_POINTER);
}
