/*
 * Tests three certificate-name types. CCertDistName holds a distinguished name as DER bytes and
 * compares by them. CCertNameList collects such names one at a time or from an OpenSSL stack and
 * finds them again. CSubjectAltNameParser fills a CSubjectAltName's DNS, email and IP lists from a
 * certificate's subjectAltName extension. Local helpers build single-CN names and their DER, and
 * craft altName entries byte by byte, so the parser sees sizes and contents a normal builder would
 * not produce.
 */
#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include "CCertDistName.h"
#include "CCertNameList.h"
#include "CSubjectAltNameParser.h"
#include "ReturnCodes.h"
#include "ScepTestPointers.h"
#include "support/LogRecorder.h"
#include "support/TestCertificates.h"

namespace {

// Appends one ASCII CN entry. A length of -1 means strlen, and a location of -1 means the end.
NamePtr makeName(const char* commonName)
{
    NamePtr name(X509_NAME_new());
    X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1,
                               -1, 0);
    return name;
}

// Two-pass encoding: the first call with a null output only reports the length, then the second
// writes into the sized vector through a cursor it advances.
std::vector<unsigned char> derOf(X509_NAME* name)
{
    std::vector<unsigned char> der(static_cast<size_t>(i2d_X509_NAME(name, nullptr)));
    unsigned char* cursor = der.data();
    i2d_X509_NAME(name, &cursor);
    return der;
}

}  // namespace

TEST(CCertDistName, HoldsAndComparesDerBytes)
{
    NamePtr issuer = makeName("Issuing CA");
    std::vector<unsigned char> der = derOf(issuer.get());
    long rc = -1;
    CCertDistName fromName(rc, issuer.get());
    EXPECT_EQ(rc, 0);
    CCertDistName fromBytes(rc, der.data(), static_cast<unsigned int>(der.size()));
    EXPECT_EQ(rc, 0);
    CCertDistName fromVector(rc, der);
    EXPECT_EQ(rc, 0);
    // Names built from an X509_NAME, a byte pointer and a vector compare equal because equality
    // goes by the held DER bytes.
    EXPECT_TRUE(fromName == fromBytes);
    EXPECT_TRUE(fromBytes == fromVector);

    NamePtr otherName = makeName("Other CA");
    CCertDistName other(rc, otherName.get());
    EXPECT_FALSE(other == fromName);

    std::vector<unsigned char> out;
    EXPECT_EQ(fromName.GetDER(out), 0);
    EXPECT_EQ(out, der);
    X509_NAME* decoded = nullptr;
    EXPECT_EQ(fromName.GetName(decoded), 0);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(X509_NAME_cmp(decoded, issuer.get()), 0);
    X509_NAME_free(decoded);

    // setName replaces the bytes, or keeps them when refused.
    EXPECT_EQ(other.setName(der.data(), static_cast<unsigned int>(der.size())), 0);
    EXPECT_TRUE(other == fromName);
    // A null pointer with a non-zero length is refused, and the bytes set before stay in place, so
    // the name still equals fromName.
    EXPECT_EQ(other.setName(nullptr, 4), static_cast<long>(CERTSTORE_ERROR_BAD_PARAMETER));
    EXPECT_TRUE(other == fromName);
}

TEST(CCertDistName, EmptyNameEqualsNothingAndRefusesToHandOut)
{
    LogRecorder log;
    long rc = 0;
    CCertDistName emptyA(rc, nullptr, 0);
    EXPECT_EQ(rc, static_cast<long>(CERTSTORE_ERROR_BAD_PARAMETER));
    EXPECT_TRUE(log.contains("CCertDistName::setName"));
    std::vector<unsigned char> none;
    CCertDistName emptyB(rc, none);
    EXPECT_EQ(rc, static_cast<long>(CERTSTORE_ERROR_BAD_PARAMETER));
    CCertDistName nullName(rc, static_cast<X509_NAME*>(nullptr));
    EXPECT_EQ(rc, static_cast<long>(CERTSTORE_ERROR_BAD_PARAMETER));
    EXPECT_FALSE(emptyA == emptyB);
    // An empty name equals nothing, not even itself, so two unset names never count as the same.
    EXPECT_FALSE(emptyA == emptyA);

    std::vector<unsigned char> out{1, 2};
    EXPECT_EQ(emptyA.GetDER(out), static_cast<long>(CERTSTORE_ERROR_NULL_POINTER));
    // Pre-set to a non-null dummy so the expectation below proves GetName clears the output on
    // failure.
    X509_NAME* decoded = reinterpret_cast<X509_NAME*>(&out);
    EXPECT_EQ(emptyA.GetName(decoded), static_cast<long>(CERTSTORE_ERROR_NULL_POINTER));
    EXPECT_EQ(decoded, nullptr);

    unsigned char garbage[] = {0x30, 0x05, 0x01};
    CCertDistName bad(rc, garbage, sizeof(garbage));
    // The constructor keeps these bytes without decoding them, so it succeeds. The failure only
    // shows when GetName tries to decode.
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(bad.GetName(decoded), static_cast<long>(CERTSTORE_ERROR_MEMALLOC_FAILED));
    EXPECT_EQ(decoded, nullptr);
}

TEST(CCertNameList, FindsNamesAddedOneByOneOrFromAStack)
{
    long rc = -1;
    CCertNameList list(rc);
    EXPECT_EQ(rc, 0);
    NamePtr first = makeName("First CA");
    CCertDistName probe(rc, first.get());
    EXPECT_EQ(list.FindName(&probe), static_cast<long>(CERTSTORE_ERROR_CERT_NOT_FOUND));

    STACK_OF(X509_NAME)* stack = sk_X509_NAME_new_null();
    sk_X509_NAME_push(stack, X509_NAME_dup(first.get()));
    // A null entry in the stack is skipped: AddStack still returns 0 and both real names are
    // found.
    sk_X509_NAME_push(stack, nullptr);
    NamePtr second = makeName("Second CA");
    sk_X509_NAME_push(stack, X509_NAME_dup(second.get()));
    EXPECT_EQ(list.AddStack(stack), 0);
    sk_X509_NAME_pop_free(stack, X509_NAME_free);

    // The stack and its names are already freed, so the list must hold its own copies of the
    // names.
    EXPECT_EQ(list.FindName(&probe), 0);
    CCertDistName secondProbe(rc, second.get());
    EXPECT_EQ(list.FindName(&secondProbe), 0);

    NamePtr third = makeName("Third CA");
    EXPECT_EQ(list.AddName(new CCertDistName(rc, third.get())), 0);
    CCertDistName thirdProbe(rc, third.get());
    EXPECT_EQ(list.FindName(&thirdProbe), 0);

    CCertDistName empty(rc, nullptr, 0);
    // An empty probe is never found, matching the rule that an empty name equals nothing.
    EXPECT_EQ(list.FindName(&empty), static_cast<long>(CERTSTORE_ERROR_CERT_NOT_FOUND));
    EXPECT_EQ(list.AddName(nullptr), static_cast<long>(CERTSTORE_ERROR_NULL_POINTER));
    EXPECT_EQ(list.AddStack(nullptr), static_cast<long>(CERTSTORE_ERROR_BAD_PARAMETER));
}

TEST(CCertNameList, AddStackStopsAtANameThatCannotBeEncoded)
{
    LogRecorder log;
    long rc = -1;
    CCertNameList list(rc);
    NamePtr first = makeName("First CA");
    NamePtr third = makeName("Third CA");
    // An entry whose attribute type has no identifier bytes cannot be DER-encoded.
    NamePtr broken = makeName("Broken CA");
    ASN1_OBJECT* empty = ASN1_OBJECT_new();
    // X509_NAME_ENTRY_set_object stores a copy, so the empty object can be freed right after.
    ASSERT_EQ(X509_NAME_ENTRY_set_object(X509_NAME_get_entry(broken.get(), 0), empty), 1);
    ASN1_OBJECT_free(empty);
    ASSERT_LE(i2d_X509_NAME(broken.get(), nullptr), 0);

    STACK_OF(X509_NAME)* stack = sk_X509_NAME_new_null();
    sk_X509_NAME_push(stack, X509_NAME_dup(first.get()));
    // The stack now owns the broken name and frees it in pop_free.
    sk_X509_NAME_push(stack, broken.release());
    sk_X509_NAME_push(stack, X509_NAME_dup(third.get()));
    EXPECT_EQ(list.AddStack(stack), static_cast<long>(CERTSTORE_ERROR_NULL_POINTER));
    sk_X509_NAME_pop_free(stack, X509_NAME_free);
    EXPECT_TRUE(log.contains("i2d_X509_NAME"));

    CCertDistName firstProbe(rc, first.get());
    CCertDistName thirdProbe(rc, third.get());
    EXPECT_EQ(list.FindName(&firstProbe), 0);
    // AddStack stops at the first name it cannot encode: the name before it was added, the one
    // after was not.
    EXPECT_EQ(list.FindName(&thirdProbe), static_cast<long>(CERTSTORE_ERROR_CERT_NOT_FOUND));
}

namespace {

// Adds a subjectAltName with the given entries to a fresh certificate.
CertPtr certificateWithAltNames(EVP_PKEY* key, const std::vector<std::pair<int, std::vector<unsigned char>>>& entries)
{
    CertPtr certificate = CertBuilder().subject("CN", "gw").build(key);
    GENERAL_NAMES* names = GENERAL_NAMES_new();
    for (const auto& e : entries) {
        GENERAL_NAME* name = GENERAL_NAME_new();
        // IP entries take an OCTET STRING and the others an IA5String. Bytes are set unchecked, so
        // embedded NULs and odd address sizes go in exactly as given.
        ASN1_OCTET_STRING* value = e.first == GEN_IPADD ? ASN1_OCTET_STRING_new() : ASN1_IA5STRING_new();
        ASN1_STRING_set(value, e.second.data(), static_cast<int>(e.second.size()));
        GENERAL_NAME_set0_value(name, e.first, value);
        sk_GENERAL_NAME_push(names, name);
    }
    // The extension is encoded from the names, so the names can be freed afterwards.
    X509_add1_ext_i2d(certificate.get(), NID_subject_alt_name, names, 0, 0);
    GENERAL_NAMES_free(names);
    return certificate;
}

// Copies every byte, including NULs, when the string was built with an explicit length.
std::vector<unsigned char> bytes(const std::string& text)
{
    return std::vector<unsigned char>(text.begin(), text.end());
}

}  // namespace

TEST(CSubjectAltNameParser, CollectsNamesAndAddressTextsInOrder)
{
    LogRecorder log;
    KeyPtr key = MakeEcKey("P-256");
    std::vector<unsigned char> v6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
    CertPtr certificate = certificateWithAltNames(
        key.get(), {{GEN_DNS, bytes("vpn.example")},
                    {GEN_EMAIL, bytes("admin@example")},
                    {GEN_IPADD, {192, 0, 2, 10}},
                    {GEN_IPADD, {1, 2, 3, 4, 255, 255, 255, 0}},
                    {GEN_DNS, bytes(std::string("evil.example\0.good", 18))},
                    {GEN_IPADD, v6},
                    {GEN_URI, bytes("http://uri.example")},
                    {GEN_DNS, bytes("*.example")}});
    CSubjectAltName names;
    // Stale contents are cleared by ParseContext, as the expected lists show.
    names.m_dnsNames.push_back("stale");
    EXPECT_EQ(CSubjectAltNameParser<X509>::ParseContext(names, certificate.get()), 0u);
    // Entries keep their certificate order. The DNS name with an embedded NUL comes out cut at the
    // NUL, and the URI entry lands in no list.
    EXPECT_EQ(names.m_dnsNames, (std::list<std::string>{"vpn.example", "evil.example", "*.example"}));
    EXPECT_EQ(names.m_emailAddresses, std::list<std::string>{"admin@example"});
    // Four- and sixteen-byte addresses become text, IPv6 as uppercase groups without zero
    // compression. The eight-byte entry is dropped and logged.
    EXPECT_EQ(names.m_ipAddresses, (std::list<std::string>{"192.0.2.10", "2001:DB8:0:0:0:0:0:1"}));
    EXPECT_TRUE(log.contains("Unexpected size for IP address"));
}

TEST(CSubjectAltNameParser, NoExtensionOrNoCertificate)
{
    KeyPtr key = MakeEcKey("P-256");
    CertPtr plain = CertBuilder().build(key.get());
    CSubjectAltName names;
    names.m_ipAddresses.push_back("stale");
    // A certificate without the extension still succeeds and empties all three lists.
    EXPECT_EQ(CSubjectAltNameParser<X509>::ParseContext(names, plain.get()), 0u);
    EXPECT_TRUE(names.m_ipAddresses.empty() && names.m_dnsNames.empty() && names.m_emailAddresses.empty());

    names.m_dnsNames.push_back("kept");
    // A null certificate is refused before the lists are touched, so "kept" survives.
    EXPECT_EQ(CSubjectAltNameParser<X509>::ParseContext(names, nullptr), SUBJECTALTNAME_ERROR_BAD_PARAMETER);
    EXPECT_EQ(names.m_dnsNames, std::list<std::string>{"kept"});
}
