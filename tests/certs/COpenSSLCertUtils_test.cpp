/*
 * Exercises the static helpers of COpenSSLCertUtils on certificates built at run time with
 * CertBuilder and P-256 keys. The tests cover distinguished-name entries and one-line name text,
 * DER conversion, issuer chains built from a stack of candidates, key-usage and extended-key-usage
 * checks, validity and ASN.1 time arithmetic, OCSP responder lookup, and setting the CSP name in a
 * PKCS#12 container. LogRecorder captures log output so that failure paths can be checked by their
 * messages. Stacks come from CreateX509Stack and go back through FreeX509Stack, which leaves the
 * pointer null.
 */
#include <gtest/gtest.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include <cstring>

#include "COpenSSLCertUtils.h"
#include "ReturnCodes.h"
#include "support/LogRecorder.h"
#include "support/TestCertificates.h"

namespace {

// Fixture giving each name test one P-256 key to sign its certificate.
class CertUtilsNames : public ::testing::Test {
protected:
    KeyPtr key = MakeEcKey("P-256");
};

}  // namespace

TEST_F(CertUtilsNames, WalksEntriesOfOneTypeInNameOrder)
{
    // OU appears three times with CN and O mixed in; the third value holds non-ASCII UTF-8 bytes,
    // which must come back unchanged.
    CertPtr certificate = CertBuilder()
                              .subject("CN", "host.example")
                              .subject("OU", "one")
                              .subject("O", "Org")
                              .subject("OU", "two")
                              .subject("OU", "drei \xC3\xBC")
                              .build(key.get());
    std::list<std::string> values;
    // OU values come back in the order they appear in the name, skipping the CN and O entries
    // between them.
    EXPECT_EQ(COpenSSLCertUtils::GetDistNameListByNID(certificate.get(), NID_organizationalUnitName, values), 0u);
    EXPECT_EQ(values, (std::list<std::string>{"one", "two", "drei \xC3\xBC"}));

    // When no entry of the type exists, the result is CERTIFICATE_ERROR_NO_SUCH_ENTRY, and the
    // list is cleared rather than left holding the OU values.
    EXPECT_EQ(COpenSSLCertUtils::GetDistNameListByNID(certificate.get(), NID_countryName, values),
              CERTIFICATE_ERROR_NO_SUCH_ENTRY);
    EXPECT_TRUE(values.empty());

    EXPECT_EQ(COpenSSLCertUtils::GetCNList(certificate.get(), values), 0u);
    EXPECT_EQ(values, std::list<std::string>{"host.example"});
    EXPECT_EQ(COpenSSLCertUtils::GetCNList(nullptr, values), CERTIFICATE_ERROR_NULL_POINTER);

    std::string value;
    int position = -1;
    EXPECT_EQ(COpenSSLCertUtils::GetDistNameStringByNID(nullptr, NID_commonName, value, position),
              CERTIFICATE_ERROR_BAD_PARAMETER);
    const X509_NAME* name = X509_get_subject_name(certificate.get());
    // Starting from position -1, the first OU is found at index 1, since CN is index 0. Passing
    // that position back continues after it, so the second call skips the O at index 2 and lands
    // on index 3.
    EXPECT_EQ(COpenSSLCertUtils::GetDistNameStringByNID(name, NID_organizationalUnitName, value, position), 0u);
    EXPECT_EQ(position, 1);
    EXPECT_EQ(COpenSSLCertUtils::GetDistNameStringByNID(name, NID_organizationalUnitName, value, position), 0u);
    EXPECT_EQ(value, "two");
    EXPECT_EQ(position, 3);
}

TEST_F(CertUtilsNames, PrintsNamesInOneLineInNameOrder)
{
    CertPtr certificate =
        CertBuilder().subject("C", "DE").subject("O", "A, B").subject("CN", "gw").build(key.get());
    const X509_NAME* name = X509_get_subject_name(certificate.get());
    std::string text;
    // The one-line form separates entries with a comma and a space, and quotes a value that itself
    // contains a comma.
    EXPECT_EQ(COpenSSLCertUtils::GetX509NameString(name, COpenSSLCertUtils::NAME_PRINT_FLAGS, text), 0u);
    EXPECT_EQ(text, "C=DE, O=\"A, B\", CN=gw");

    // i2d_X509_NAME is called first with a null output to get the size, then to write. It advances
    // the pointer it is given, so a separate cursor keeps der.data() at the start.
    std::vector<unsigned char> der(static_cast<size_t>(i2d_X509_NAME(name, nullptr)));
    unsigned char* cursor = der.data();
    i2d_X509_NAME(name, &cursor);
    // The preset "stale" shows that this overload replaces the output.
    std::string fromDer = "stale";
    EXPECT_EQ(COpenSSLCertUtils::GetX509NameString(static_cast<unsigned int>(der.size()), der.data(), fromDer), 0u);
    EXPECT_EQ(fromDer, text);

    LogRecorder log;
    // Three bytes do not decode as a name, so the call logs the d2i failure, returns
    // CERTIFICATE_ERROR_NULL_POINTER and empties the output.
    EXPECT_EQ(COpenSSLCertUtils::GetX509NameString(3, der.data(), fromDer), CERTIFICATE_ERROR_NULL_POINTER);
    EXPECT_EQ(fromDer, "");
    EXPECT_TRUE(log.contains("d2i_X509_NAME failed"));
    // A zero length or a null buffer is rejected before any decoding.
    EXPECT_EQ(COpenSSLCertUtils::GetX509NameString(0, der.data(), fromDer), CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(COpenSSLCertUtils::GetX509NameString(nullptr, 0, text), CERTIFICATE_ERROR_BAD_PARAMETER);
}

TEST(CertUtilsDer, DecodesIntoTheCallersObjectAndKeepsItOnFailure)
{
    KeyPtr key = MakeEcKey("P-256");
    CertPtr original = CertBuilder().subject("CN", "round trip").build(key.get());
    unsigned int length = 0;
    unsigned char* der = nullptr;
    // The returned buffer is taken over by unique_ptr<unsigned char[]>, so the test releases it
    // with delete[].
    ASSERT_EQ(COpenSSLCertUtils::GetDERFromX509(original.get(), length, der), 0u);
    std::unique_ptr<unsigned char[]> owned(der);
    EXPECT_EQ(std::vector<unsigned char>(der, der + length), ToDer(original.get()));

    CertPtr target(X509_new());
    // The bytes are decoded into the X509 the caller already created; X509_cmp returning 0 means
    // it equals the original.
    ASSERT_EQ(COpenSSLCertUtils::GetX509FromDER(length, der, target.get()), 0u);
    EXPECT_EQ(X509_cmp(target.get(), original.get()), 0);

    // Truncated bytes: refused, and the caller's object is still alive (freed by its holder).
    LogRecorder log;
    CertPtr fresh(X509_new());
    // One byte short is enough to make d2i_X509 fail, and the code returned is
    // CERTIFICATE_ERROR_PROVIDER_ERROR.
    EXPECT_EQ(COpenSSLCertUtils::GetX509FromDER(length - 1, der, fresh.get()), CERTIFICATE_ERROR_PROVIDER_ERROR);
    EXPECT_TRUE(log.contains("d2i_X509 return NULL"));
    // A null target or a null certificate gives CERTIFICATE_ERROR_BAD_PARAMETER.
    EXPECT_EQ(COpenSSLCertUtils::GetX509FromDER(length, der, nullptr), CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(COpenSSLCertUtils::GetDERFromX509(nullptr, length, der), CERTIFICATE_ERROR_BAD_PARAMETER);
}

namespace {

// A root, an intermediate and a leaf, plus an unrelated root.
class CertUtilsChain : public ::testing::Test {
protected:
    // The root signs itself, the root key signs the intermediate, and the intermediate key signs
    // the leaf; both stacks start empty for every test.
    void SetUp() override
    {
        root = CertBuilder()
                   .subject("CN", "Root")
                   .extension("basicConstraints", "critical,CA:TRUE")
                   .extension("keyUsage", "keyCertSign,cRLSign")
                   .build(rootKey.get());
        intermediate = CertBuilder()
                           .subject("CN", "Intermediate")
                           .extension("basicConstraints", "critical,CA:TRUE")
                           .issuer(root.get(), rootKey.get())
                           .build(intermediateKey.get());
        leaf = CertBuilder().subject("CN", "Leaf").issuer(intermediate.get(), intermediateKey.get()).build(leafKey.get());
        ASSERT_EQ(COpenSSLCertUtils::CreateX509Stack(candidates), 0u);
        ASSERT_EQ(COpenSSLCertUtils::CreateX509Stack(chain), 0u);
    }
    // Checking candidates afterwards confirms that FreeX509Stack sets the pointer to null. chain
    // is freed the same way, including in tests that recreate it.
    void TearDown() override
    {
        COpenSSLCertUtils::FreeX509Stack(candidates);
        COpenSSLCertUtils::FreeX509Stack(chain);
        EXPECT_EQ(candidates, nullptr);
    }
    // Collects the first CN of each chain entry in stack order, using "" for an entry without a
    // CN, so chains compare as lists of names.
    std::vector<std::string> chainNames()
    {
        std::vector<std::string> names;
        for (int i = 0; i < sk_X509_num(chain); ++i) {
            std::list<std::string> cn;
            COpenSSLCertUtils::GetCNList(sk_X509_value(chain, i), cn);
            names.push_back(cn.empty() ? "" : cn.front());
        }
        return names;
    }

    KeyPtr rootKey = MakeEcKey("P-256");
    KeyPtr intermediateKey = MakeEcKey("P-256");
    KeyPtr leafKey = MakeEcKey("P-256");
    CertPtr root, intermediate, leaf;
    STACK_OF(X509)* candidates = nullptr;
    STACK_OF(X509)* chain = nullptr;
};

}  // namespace

TEST_F(CertUtilsChain, FollowsIssuersFromTheLeafToTheRoot)
{
    // Of the four DER inputs (the root, an empty buffer, an empty SEQUENCE and the intermediate),
    // the two that do not decode are skipped without failing the call, leaving two entries.
    ASSERT_EQ(COpenSSLCertUtils::AddToX509Stack({ToDer(root.get()), {}, {0x30, 0x00}, ToDer(intermediate.get())},
                                                candidates),
              0u);
    EXPECT_EQ(sk_X509_num(candidates), 2);
    // FindIssuer returns the stack's own entry at index 1, the intermediate.
    EXPECT_EQ(COpenSSLCertUtils::FindIssuer(candidates, leaf.get()), sk_X509_value(candidates, 1));

    // The walk runs from the leaf through each issuer found among the candidates, leaf first, and
    // here ends at the self-signed root.
    EXPECT_EQ(COpenSSLCertUtils::GetCertChain(leaf.get(), candidates, chain), 0u);
    EXPECT_EQ(chainNames(), (std::vector<std::string>{"Leaf", "Intermediate", "Root"}));

    bool selfSigned = true;
    EXPECT_EQ(COpenSSLCertUtils::IsSelfSigned(leaf.get(), selfSigned), 0u);
    EXPECT_FALSE(selfSigned);
    EXPECT_EQ(COpenSSLCertUtils::IsSelfSigned(root.get(), selfSigned), 0u);
    EXPECT_TRUE(selfSigned);
    // A null certificate returns CERTIFICATE_ERROR_NULL_POINTER and also resets selfSigned to
    // false.
    EXPECT_EQ(COpenSSLCertUtils::IsSelfSigned(nullptr, selfSigned), CERTIFICATE_ERROR_NULL_POINTER);
    EXPECT_FALSE(selfSigned);
}

TEST_F(CertUtilsChain, StopsAtAMissingIssuerOrASelfSignedLeaf)
{
    // With no candidates, only the leaf itself is placed in the chain, and the call still
    // succeeds.
    EXPECT_EQ(COpenSSLCertUtils::GetCertChain(leaf.get(), candidates, chain), 0u);
    EXPECT_EQ(chainNames(), std::vector<std::string>{"Leaf"});
    // chain is freed and recreated so the next walk starts from an empty stack.
    COpenSSLCertUtils::FreeX509Stack(chain);
    ASSERT_EQ(COpenSSLCertUtils::CreateX509Stack(chain), 0u);
    // A self-signed start yields a one-entry chain.
    EXPECT_EQ(COpenSSLCertUtils::GetCertChain(root.get(), candidates, chain), 0u);
    EXPECT_EQ(chainNames(), std::vector<std::string>{"Root"});

    STACK_OF(X509)* none = nullptr;
    // A null output stack gives CERTIFICATE_ERROR_NULL_POINTER, while a null stack passed to
    // AddToX509Stack gives CERTIFICATE_ERROR_BAD_PARAMETER.
    EXPECT_EQ(COpenSSLCertUtils::GetCertChain(leaf.get(), candidates, none), CERTIFICATE_ERROR_NULL_POINTER);
    EXPECT_EQ(COpenSSLCertUtils::AddToX509Stack({}, nullptr), CERTIFICATE_ERROR_BAD_PARAMETER);
}

TEST_F(CertUtilsChain, EndsAWalkThroughIssuersThatIssueEachOther)
{
    // A and B carry each other's names and keys: each one issued the other.
    KeyPtr keyA = MakeEcKey("P-256");
    KeyPtr keyB = MakeEcKey("P-256");
    // a0 exists only so that keyA can sign b under the name A; a then reuses that name and key, so
    // b's issuer matches a and a's issuer matches b.
    CertPtr a0 = CertBuilder().subject("CN", "A").build(keyA.get());
    CertPtr b = CertBuilder().subject("CN", "B").issuer(a0.get(), keyA.get()).build(keyB.get());
    CertPtr a = CertBuilder().subject("CN", "A").issuer(b.get(), keyB.get()).build(keyA.get());
    // Copies are pushed, so the stack's entries are objects separate from those held by a and b.
    sk_X509_push(candidates, X509_dup(a.get()));
    sk_X509_push(candidates, X509_dup(b.get()));
    // Neither A nor B issued the leaf, so the chain holds only the leaf.
    EXPECT_EQ(COpenSSLCertUtils::GetCertChain(leaf.get(), candidates, chain), 0u);
    EXPECT_EQ(chainNames(), std::vector<std::string>{"Leaf"});
    COpenSSLCertUtils::FreeX509Stack(chain);
    ASSERT_EQ(COpenSSLCertUtils::CreateX509Stack(chain), 0u);
    // From a, the walk adds b, whose issuer is a again; the expected two names show the walk stops
    // there instead of cycling.
    EXPECT_EQ(COpenSSLCertUtils::GetCertChain(a.get(), candidates, chain), 0u);
    EXPECT_EQ(chainNames(), (std::vector<std::string>{"A", "B"}));
}

TEST(CertUtilsUsage, ReadsKeyUsageBitsAndExtendedUsageIdentifiers)
{
    KeyPtr key = MakeEcKey("P-256");
    // The masks use OpenSSL's key-usage values: digitalSignature 0x80, keyEncipherment 0x20,
    // keyAgreement 0x08, encipherOnly 0x01 and decipherOnly 0x8000. The first case is therefore
    // 0x80 + 0x20 = 0xA0, and the second adds 0x08 and 0x8000 to give 0x80A8.
    struct Case {
        const char* keyUsage;
        unsigned long bits;
    } cases[] = {
        {"digitalSignature,keyEncipherment", 0xA0},
        {"digitalSignature,keyEncipherment,keyAgreement,decipherOnly", 0x80A8},
        {"encipherOnly,keyAgreement", 0x09},
    };
    for (const Case& c : cases) {
        CertPtr certificate = CertBuilder().extension("keyUsage", c.keyUsage).build(key.get());
        unsigned long bits = 0;
        EXPECT_EQ(COpenSSLCertUtils::GetKUFromCert(certificate.get(), bits), 0u);
        EXPECT_EQ(bits, c.bits) << c.keyUsage;
    }

    CertPtr plain = CertBuilder().subject("CN", "plain").build(key.get());
    // The preset 7 shows that a certificate without key usage returns NO_SUCH_ENTRY and leaves
    // bits unchanged.
    unsigned long bits = 7;
    EXPECT_EQ(COpenSSLCertUtils::GetKUFromCert(plain.get(), bits), CERTIFICATE_ERROR_NO_SUCH_ENTRY);
    EXPECT_EQ(bits, 7u);
    // Unlike bits, the usage list is cleared even when the certificate has no extended-key-usage
    // extension.
    std::list<std::string> usages{"stale"};
    EXPECT_EQ(COpenSSLCertUtils::GetEKUFromCert(plain.get(), usages), CERTIFICATE_ERROR_NO_SUCH_ENTRY);
    EXPECT_TRUE(usages.empty());

    CertPtr eku = CertBuilder().extension("extendedKeyUsage", "clientAuth,anyExtendedKeyUsage,1.2.3.4").build(key.get());
    EXPECT_EQ(COpenSSLCertUtils::GetEKUFromCert(eku.get(), usages), 0u);
    // Each usage comes back as dotted OID text in extension order, so the named clientAuth and
    // anyExtendedKeyUsage appear as their numbers.
    EXPECT_EQ(usages, (std::list<std::string>{"1.3.6.1.5.5.7.3.2", "2.5.29.37.0", "1.2.3.4"}));

    // An extended-key-usage extension holding an empty SEQUENCE.
    CertPtr empty = CertBuilder().rawExtension(NID_ext_key_usage, {0x30, 0x00}).build(key.get());
    // An empty extension reads successfully as an empty list, yet VerifyExtKeyUsage treats it like
    // a missing one and reports ENHKEYUSAGE_NOT_FOUND.
    EXPECT_EQ(COpenSSLCertUtils::GetEKUFromCert(empty.get(), usages), 0u);
    EXPECT_TRUE(usages.empty());
    EXPECT_EQ(COpenSSLCertUtils::VerifyExtKeyUsage(empty.get(), "clientAuth", true),
              CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND);

    // A key-usage bit string of length 0.
    CertPtr noBits = CertBuilder().rawExtension(NID_key_usage, {0x03, 0x01, 0x00}).build(key.get());
    // A key-usage extension with no bits set is reported like an absent one.
    EXPECT_EQ(COpenSSLCertUtils::GetKUFromCert(noBits.get(), bits), CERTIFICATE_ERROR_NO_SUCH_ENTRY);
}

TEST(CertUtilsUsage, VerifiesCertificatesAgainstFilters)
{
    KeyPtr key = MakeEcKey("P-256");
    CertPtr certificate = CertBuilder()
                              .extension("keyUsage", "digitalSignature,keyEncipherment")
                              .extension("extendedKeyUsage", "clientAuth,1.3.6.1.4.1.311.20.2.2")
                              .build(key.get());
    CertPtr plain = CertBuilder().build(key.get());
    struct Case {
        const X509* certificate;
        const char* filter;
        bool matchAll;
        uint32_t keyUsage;
        uint32_t extKeyUsage;
    } cases[] = {
        // Digits are unknown usage names to the extended filter: skipped there.
        {certificate.get(), "8", true, 0, 0},
        {certificate.get(), "8,6,7", true, CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED, 0},
        {certificate.get(), "clientAuth,serverAuth", true, CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED,
         CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED},
        {certificate.get(), "clientAuth,serverAuth", false, CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED, 0},
        {plain.get(), "8", true, CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND,
         CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND},
        {certificate.get(), "", true, CERTIFICATE_ERROR_BAD_PARAMETER, CERTIFICATE_ERROR_BAD_PARAMETER},
        {nullptr, "8", true, CERTIFICATE_ERROR_BAD_PARAMETER, CERTIFICATE_ERROR_BAD_PARAMETER},
    };
    for (const Case& c : cases) {
        // Each filter goes to both checks. With matchAll true every named extended usage must be
        // present, so serverAuth makes the pair fail; with false one match is enough. Usage names
        // fail the key-usage check, a certificate without both extensions gets the NOT_FOUND
        // codes, and an empty filter or null certificate gets BAD_PARAMETER.
        EXPECT_EQ(COpenSSLCertUtils::VerifyKeyUsage(c.certificate, c.filter), c.keyUsage) << c.filter;
        EXPECT_EQ(COpenSSLCertUtils::VerifyExtKeyUsage(c.certificate, c.filter, c.matchAll), c.extKeyUsage)
            << c.filter;
    }
}

TEST(CertUtilsTime, ComparesValidityWithNow)
{
    KeyPtr key = MakeEcKey("P-256");
    // from and to are offsets in seconds from the current time.
    struct Case {
        long from;
        long to;
        uint32_t expected;
    } cases[] = {
        {-3600, 3600, 0},
        {-3600, -1, CERTIFICATE_ERROR_EXPIRED},
        {86400, 2 * 86400, CERTIFICATE_ERROR_NOT_VALID_YET},
    };
    for (const Case& c : cases) {
        CertPtr certificate = CertBuilder().validity(c.from, c.to).build(key.get());
        EXPECT_EQ(COpenSSLCertUtils::VerifyCertDate(certificate.get()), c.expected) << c.from << " " << c.to;
    }
    EXPECT_EQ(COpenSSLCertUtils::VerifyCertDate(nullptr), CERTIFICATE_ERROR_BAD_PARAMETER);

    CertPtr certificate = CertBuilder().validity(-3600, 3600).build(key.get());
    // reference is 7200 seconds ahead, later than notAfter at 3600 seconds ahead, so the result is
    // -1. A null reference is expected to give 1, and two nulls give 0.
    long reference = static_cast<long>(time(nullptr)) + 7200;
    EXPECT_EQ(COpenSSLCertUtils::CompareTime(X509_get0_notAfter(certificate.get()), &reference), -1);
    EXPECT_EQ(COpenSSLCertUtils::CompareTime(X509_get0_notAfter(certificate.get()), nullptr), 1);
    EXPECT_EQ(COpenSSLCertUtils::CompareTime(nullptr, nullptr), 0);
}

TEST(CertUtilsTime, ReadsAsn1TimeTexts)
{
    struct Case {
        int type;
        const char* text;
        long long seconds;
    } cases[] = {
        {V_ASN1_UTCTIME, "491231235959Z", 2524607999LL},
        {V_ASN1_UTCTIME, "500101000000Z", 0},
        {V_ASN1_UTCTIME, "700101000000Z", 0},
        {V_ASN1_UTCTIME, "000229120000Z", 951825600LL},
        {V_ASN1_GENERALIZEDTIME, "20240229120000+0130", 1709208000LL - 5400},
        {V_ASN1_GENERALIZEDTIME, "20240229120000-0030", 1709208000LL + 1800},
        {V_ASN1_GENERALIZEDTIME, "20240229120000Z", 1709208000LL},
        {V_ASN1_UTCTIME, "2402291200Z", 0},
        {V_ASN1_GENERALIZEDTIME, "20241399120000Z", 0},
        {V_ASN1_OCTET_STRING, "20240229120000Z", 0},
    };
    // A length of -1 makes ASN1_STRING_set take strlen of the text. Two-digit years 49 and 00 land
    // in the later century (2524607999 exceeds the signed 32-bit range), while 50 and 70 give 0.
    // GeneralizedTime offsets are subtracted: +0130 is 5400 seconds before the Z value and -0030
    // is 1800 after. Missing seconds, month 13 and a non-time type give 0.
    for (const Case& c : cases) {
        ASN1_STRING* time = ASN1_STRING_type_new(c.type);
        ASN1_STRING_set(time, c.text, -1);
        EXPECT_EQ(COpenSSLCertUtils::ASN1_UTCTIME_get(time), c.seconds) << c.text;
        ASN1_STRING_free(time);
    }
    EXPECT_EQ(COpenSSLCertUtils::ASN1_UTCTIME_get(nullptr), 0);
}

TEST(CertUtilsTime, CalendarRoundTrips)
{
    // The instants include a day's first and last second and values past the signed 32-bit limit;
    // each must match gmtime_r, and TimeGM must map the fields back exactly.
    const long long instants[] = {0, 59, 86399, 951782400LL, 951868800LL, 1709208000LL, 2524607999LL, 4102444800LL};
    for (long long seconds : instants) {
        long long copy = seconds;
        tm* fields = COpenSSLCertUtils::GMTime(&copy);
        time_t asTime = static_cast<time_t>(seconds);
        tm expected;
        gmtime_r(&asTime, &expected);
        EXPECT_EQ(fields->tm_year, expected.tm_year) << seconds;
        EXPECT_EQ(fields->tm_mon, expected.tm_mon) << seconds;
        EXPECT_EQ(fields->tm_mday, expected.tm_mday) << seconds;
        // Hours, minutes and seconds are compared as one seconds-of-day total.
        EXPECT_EQ(fields->tm_hour * 3600 + fields->tm_min * 60 + fields->tm_sec,
                  expected.tm_hour * 3600 + expected.tm_min * 60 + expected.tm_sec)
            << seconds;
        EXPECT_EQ(COpenSSLCertUtils::TimeGM(fields), seconds);
    }
    long long negative = -5;
    // Negative seconds are expected to give tm_year 70 (tm_year counts from 1900), and a null
    // input a day of month of 1. TimeGM of null gives -1, and a year before 70 gives 0.
    EXPECT_EQ(COpenSSLCertUtils::GMTime(&negative)->tm_year, 70);
    EXPECT_EQ(COpenSSLCertUtils::GMTime(nullptr)->tm_mday, 1);
    EXPECT_EQ(COpenSSLCertUtils::TimeGM(nullptr), -1);
    tm before1970{};
    before1970.tm_year = 69;
    EXPECT_EQ(COpenSSLCertUtils::TimeGM(&before1970), 0);
}

TEST(CertUtilsOcsp, AppendsResponderAddresses)
{
    KeyPtr key = MakeEcKey("P-256");
    CertPtr certificate =
        CertBuilder()
            .extension("authorityInfoAccess", "OCSP;URI:http://ocsp.test/a,OCSP;URI:http://ocsp.test/b")
            .build(key.get());
    std::list<std::string> urls;
    EXPECT_EQ(COpenSSLCertUtils::GetOCSPExtensions(certificate.get(), urls), 0u);
    // The second call appends both responder addresses again rather than clearing the list, giving
    // four entries.
    EXPECT_EQ(COpenSSLCertUtils::GetOCSPExtensions(certificate.get(), urls), 0u);
    EXPECT_EQ(urls, (std::list<std::string>{"http://ocsp.test/a", "http://ocsp.test/b", "http://ocsp.test/a",
                                            "http://ocsp.test/b"}));
    CertPtr plain = CertBuilder().build(key.get());
    // Without authorityInfoAccess, the result is OCSP_RESPONDER_NOT_FOUND, and the four earlier
    // entries stay in place.
    EXPECT_EQ(COpenSSLCertUtils::GetOCSPExtensions(plain.get(), urls), CERTIFICATE_ERROR_OCSP_RESPONDER_NOT_FOUND);
    EXPECT_EQ(urls.size(), 4u);
}

namespace {

// The CSP-name attribute of the container's key bag, or "" when there is none.
std::string keyBagCspName(const std::vector<unsigned char>& der, const char* password)
{
    // Decodes the container, then unpacks each authenticated safe, directly for plain data and
    // with the password for encrypted ones, and looks only at shrouded key bags.
    const unsigned char* cursor = der.data();
    PKCS12* container = d2i_PKCS12(nullptr, &cursor, static_cast<long>(der.size()));
    std::string name;
    STACK_OF(PKCS7)* safes = container ? PKCS12_unpack_authsafes(container) : nullptr;
    for (int i = 0; safes && i < sk_PKCS7_num(safes); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes, i);
        int nid = OBJ_obj2nid(safe->type);
        STACK_OF(PKCS12_SAFEBAG)* bags = nid == NID_pkcs7_data ? PKCS12_unpack_p7data(safe)
                                                               : PKCS12_unpack_p7encdata(safe, password, -1);
        for (int j = 0; bags && j < sk_PKCS12_SAFEBAG_num(bags); ++j) {
            PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, j);
            if (PKCS12_SAFEBAG_get_nid(bag) != NID_pkcs8ShroudedKeyBag) {
                continue;
            }
            // Only a BMPString value is converted, through OPENSSL_uni2asc, to narrow text; any
            // other value type leaves name as it was.
            const ASN1_TYPE* value = PKCS12_get_attr_gen(PKCS12_SAFEBAG_get0_attrs(bag), NID_ms_csp_name);
            if (value && value->type == V_ASN1_BMPSTRING) {
                char* text = OPENSSL_uni2asc(value->value.bmpstring->data, value->value.bmpstring->length);
                // If several key bags carry the attribute, the last one read wins.
                name = text ? text : "";
                OPENSSL_free(text);
            }
        }
        // Each stack of bags, then the safes list and the container, are freed together with their
        // elements.
        sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    }
    sk_PKCS7_pop_free(safes, PKCS7_free);
    PKCS12_free(container);
    return name;
}

}  // namespace

TEST(CertUtilsPkcs12, AddsTheCspNameToTheKey)
{
    KeyPtr key = MakeEcKey("P-256");
    CertPtr certificate = CertBuilder().subject("CN", "client").build(key.get());
    // No CSP name is given when the container is built, which the next check confirms before
    // ChangeCSPName adds one.
    PKCS12* container = PKCS12_create("secret", nullptr, key.get(), certificate.get(), nullptr, 0, 0, 0, 0, 0);
    ASSERT_NE(container, nullptr);
    std::vector<unsigned char> der(static_cast<size_t>(i2d_PKCS12(container, nullptr)));
    unsigned char* cursor = der.data();
    i2d_PKCS12(container, &cursor);
    PKCS12_free(container);
    ASSERT_EQ(keyBagCspName(der, "secret"), "");

    std::vector<unsigned char> result;
    // The password opens the container, and a rebuilt container is written to result; der itself
    // stays available for the failure cases.
    ASSERT_EQ(COpenSSLCertUtils::ChangeCSPName(static_cast<unsigned int>(der.size()), der.data(), "secret",
                                               "Test Provider", result),
              0u);
    EXPECT_EQ(keyBagCspName(result, "secret"), "Test Provider");

    LogRecorder log;
    // A wrong password fails at PKCS12_parse and clears result, and the log must not contain the
    // password text.
    EXPECT_EQ(COpenSSLCertUtils::ChangeCSPName(static_cast<unsigned int>(der.size()), der.data(), "wrong", "x",
                                               result),
              CERTIFICATE_ERROR_PROVIDER_ERROR);
    EXPECT_TRUE(result.empty());
    EXPECT_TRUE(log.contains("PKCS12_parse failed"));
    EXPECT_FALSE(log.contains("secret"));
    // Three bytes do not parse as a container and give PROVIDER_ERROR; a zero length with a null
    // buffer gives BAD_PARAMETER.
    EXPECT_EQ(COpenSSLCertUtils::ChangeCSPName(3, der.data(), "secret", "x", result), CERTIFICATE_ERROR_PROVIDER_ERROR);
    EXPECT_EQ(COpenSSLCertUtils::ChangeCSPName(0, nullptr, "secret", "x", result), CERTIFICATE_ERROR_BAD_PARAMETER);
}
