/*
 * Tests the certificate-bundle class built on a PKCS#7 signed-data structure: empty bundles, a
 * parsed bundle with an empty certificates field, order kept through adding, encoding and parsing,
 * construction from certificate-object lists, bad inputs, and content types other than
 * signed-data. The fixture makes three self-signed certificates, A, B and C, under one RSA key,
 * keeping each DER encoding at the same index as its certificate. An absent certificates field is
 * reported as CERTPKCS7_ERROR_NULL_POINTER, while a present but empty one succeeds with empty
 * output, so callers can tell "no field" apart from "no certificates".
 */
#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/pkcs7.h>

#include <list>
#include <vector>

#include "CCertPKCS7.h"
#include "COpenSSLCertificate.h"
#include "ReturnCodes.h"
#include "support/LogRecorder.h"
#include "support/TestCertificates.h"

namespace {

typedef std::vector<unsigned char> Bytes;

// Deleter letting unique_ptr release PKCS7 objects with PKCS7_free.
struct Pkcs7Free {
    void operator()(PKCS7* p) const { PKCS7_free(p); }
};
typedef std::unique_ptr<PKCS7, Pkcs7Free> Pkcs7Ptr;

// Two-call DER encoding: the first i2d_PKCS7 call returns the length, the second writes through an
// advancing cursor; EXPECT is used because ASSERT cannot be used in a function that returns a
// value.
Bytes Encode(PKCS7* p7)
{
    int length = i2d_PKCS7(p7, nullptr);
    EXPECT_GT(length, 0);
    Bytes der(static_cast<size_t>(length));
    unsigned char* cursor = der.data();
    i2d_PKCS7(p7, &cursor);
    return der;
}

class CertPKCS7 : public ::testing::Test {
protected:
    void SetUp() override
    {
        key = MakeRsaKey(2048);
        for (const char* name : {"A", "B", "C"}) {
            certs.push_back(CertBuilder().subject("CN", name).build(key.get()));
            ders.push_back(ToDer(certs.back().get()));
        }
    }
    KeyPtr key;
    std::vector<CertPtr> certs;
    std::vector<Bytes> ders;
};

TEST_F(CertPKCS7, EmptyBundleEncodesAsSignedDataWithoutCertificatesField)
{
    long result = -1;
    CCertPKCS7 bundle(result);
    ASSERT_EQ(0, result);
    Bytes der;
    ASSERT_EQ(0u, bundle.GetPKCS7(der));
    const unsigned char* cursor = der.data();
    Pkcs7Ptr parsed(d2i_PKCS7(nullptr, &cursor, static_cast<long>(der.size())));
    ASSERT_NE(nullptr, parsed);
    // The empty bundle encodes as signed-data with data content and zero signer infos.
    EXPECT_TRUE(PKCS7_type_is_signed(parsed.get()));
    EXPECT_EQ(NID_pkcs7_data, OBJ_obj2nid(parsed->d.sign->contents->type));
    EXPECT_EQ(0, sk_PKCS7_SIGNER_INFO_num(parsed->d.sign->signer_info));

    // Preset with one element so the check shows the list is cleared even when the call fails.
    std::list<Bytes> list{Bytes{1}};
    EXPECT_EQ(CERTPKCS7_ERROR_NULL_POINTER, bundle.GetDERCertList(list));
    EXPECT_TRUE(list.empty());
    STACK_OF(X509)* copies = nullptr;
    EXPECT_EQ(CERTPKCS7_ERROR_NULL_POINTER, bundle.GetX509StackAlloc(copies));
    EXPECT_EQ(nullptr, copies);

    // Parsed again: still no field.
    long parsedResult = -1;
    // Re-parsing the encoded empty bundle keeps the certificates field absent, so the NULL_POINTER
    // result survives a round trip.
    CCertPKCS7 again(parsedResult, der);
    ASSERT_EQ(0, parsedResult);
    EXPECT_EQ(CERTPKCS7_ERROR_NULL_POINTER, again.GetDERCertList(list));
}

TEST_F(CertPKCS7, PresentButEmptyCertificatesFieldGivesEmptyResults)
{
    Pkcs7Ptr p7(PKCS7_new());
    ASSERT_EQ(1, PKCS7_set_type(p7.get(), NID_pkcs7_signed));
    ASSERT_EQ(1, PKCS7_content_new(p7.get(), NID_pkcs7_data));
    // Assigning a fresh empty stack makes the encoder write an empty certificates set; the PKCS7
    // object now owns the stack and PKCS7_free releases it.
    p7->d.sign->cert = sk_X509_new_null();
    Bytes der = Encode(p7.get());

    long result = -1;
    CCertPKCS7 bundle(result, der);
    ASSERT_EQ(0, result);
    std::list<Bytes> list{Bytes{1}};
    EXPECT_EQ(0u, bundle.GetDERCertList(list));
    EXPECT_TRUE(list.empty());
    STACK_OF(X509)* copies = nullptr;
    ASSERT_EQ(0u, bundle.GetX509StackAlloc(copies));
    ASSERT_NE(nullptr, copies);
    EXPECT_EQ(0, sk_X509_num(copies));
    // GetX509StackAlloc hands out a stack the caller owns, so it is freed together with its
    // certificates.
    sk_X509_pop_free(copies, X509_free);
}

TEST_F(CertPKCS7, KeepsAdditionOrderThroughEncodingAndParsing)
{
    long result = -1;
    CCertPKCS7 bundle(result);
    ASSERT_EQ(0, result);
    // Each add form once, then a duplicate.
    ASSERT_EQ(0u, bundle.AddCertToPKCS7(certs[0].get()));
    ASSERT_EQ(0u, bundle.AddCertToPKCS7(static_cast<unsigned int>(ders[1].size()), ders[1].data()));
    COpenSSLCertificate third(result);
    ASSERT_EQ(0u, third.Open(static_cast<unsigned int>(ders[2].size()), ders[2].data()));
    ASSERT_EQ(0u, bundle.AddCertToPKCS7(&third));
    ASSERT_EQ(0u, bundle.AddCertToPKCS7(certs[0].get()));
    std::list<Bytes> expected{ders[0], ders[1], ders[2], ders[0]};

    std::list<Bytes> list;
    ASSERT_EQ(0u, bundle.GetDERCertList(list));
    EXPECT_EQ(expected, list);

    Bytes der;
    ASSERT_EQ(0u, bundle.GetPKCS7(der));
    CCertPKCS7 parsed(result, der);
    ASSERT_EQ(0, result);
    ASSERT_EQ(0u, parsed.GetDERCertList(list));
    EXPECT_EQ(expected, list);

    STACK_OF(X509)* own = nullptr;
    // GetX509Stack exposes the bundle's own stack, which is not freed here, while the Alloc form
    // returns separate copies: different pointers that X509_cmp reports equal.
    ASSERT_EQ(0u, parsed.GetX509Stack(own));
    STACK_OF(X509)* copies = nullptr;
    ASSERT_EQ(0u, parsed.GetX509StackAlloc(copies));
    ASSERT_EQ(4, sk_X509_num(copies));
    for (int i = 0; i < 4; ++i) {
        EXPECT_NE(sk_X509_value(own, i), sk_X509_value(copies, i));
        EXPECT_EQ(0, X509_cmp(sk_X509_value(own, i), sk_X509_value(copies, i)));
    }
    sk_X509_pop_free(copies, X509_free);

    // Reset starts an empty bundle again.
    ASSERT_EQ(0u, parsed.Reset());
    // After Reset the certificates field is absent again, as in a newly constructed bundle.
    EXPECT_EQ(CERTPKCS7_ERROR_NULL_POINTER, parsed.GetDERCertList(list));
}

TEST_F(CertPKCS7, ListConstructorPassesOverNullElements)
{
    LogRecorder log;
    long result = -1;
    COpenSSLCertificate a(result), c(result);
    ASSERT_EQ(0u, a.Open(static_cast<unsigned int>(ders[0].size()), ders[0].data()));
    ASSERT_EQ(0u, c.Open(static_cast<unsigned int>(ders[2].size()), ders[2].data()));
    // The null element is skipped with a warning-level log entry, and the remaining certificates
    // keep their order: A, then C.
    CCertPKCS7 bundle(result, std::list<CCertificate*>{&a, nullptr, &c});
    ASSERT_EQ(0, result);
    std::list<Bytes> list;
    ASSERT_EQ(0u, bundle.GetDERCertList(list));
    EXPECT_EQ((std::list<Bytes>{ders[0], ders[2]}), list);
    EXPECT_TRUE(log.contains("Unexpected NULL element in certificate list", 'W'));

    // An empty list fails with BAD_PARAMETER and leaves no PKCS7 structure, so GetPKCS7 reports
    // NULL_POINTER.
    CCertPKCS7 empty(result, std::list<CCertificate*>{});
    EXPECT_EQ(static_cast<long>(CERTPKCS7_ERROR_BAD_PARAMETER), result);
    Bytes der;
    EXPECT_EQ(CERTPKCS7_ERROR_NULL_POINTER, empty.GetPKCS7(der));

    // An empty certificate object stops the list with its failure.
    COpenSSLCertificate unopened(result);
    // The unopened certificate makes the constructor report its nonzero code, but A, added before
    // it, stays in the bundle.
    CCertPKCS7 failing(result, std::list<CCertificate*>{&a, &unopened});
    EXPECT_NE(0, result);
    ASSERT_EQ(0u, failing.GetDERCertList(list));
    EXPECT_EQ(std::list<Bytes>{ders[0]}, list);
}

TEST_F(CertPKCS7, RejectsBadInputs)
{
    long result = -1;
    // An empty DER buffer leaves the bundle without a structure, so every getter and even adding a
    // certificate report NULL_POINTER.
    CCertPKCS7 none(result, Bytes{});
    EXPECT_EQ(static_cast<long>(CERTPKCS7_ERROR_BAD_PARAMETER), result);
    Bytes der;
    std::list<Bytes> list;
    STACK_OF(X509)* stack = nullptr;
    EXPECT_EQ(CERTPKCS7_ERROR_NULL_POINTER, none.GetPKCS7(der));
    EXPECT_EQ(CERTPKCS7_ERROR_NULL_POINTER, none.GetDERCertList(list));
    EXPECT_EQ(CERTPKCS7_ERROR_NULL_POINTER, none.GetX509Stack(stack));
    EXPECT_EQ(CERTPKCS7_ERROR_NULL_POINTER, none.GetX509StackAlloc(stack));
    EXPECT_EQ(CERTPKCS7_ERROR_NULL_POINTER, none.AddCertToPKCS7(certs[0].get()));

    // Bytes that start like a DER sequence but do not decode fail inside OpenSSL.
    CCertPKCS7 garbage(result, Bytes{0x30, 0x82, 0xFF, 0xFF, 0x01});
    EXPECT_EQ(static_cast<long>(CERTPKCS7_ERROR_OPENSSL_LIB), result);

    CCertPKCS7 bundle(result);
    ASSERT_EQ(0, result);
    const unsigned char byte = 0x30;
    // A zero length or null data fails as BAD_PARAMETER before decoding; one byte that does not
    // decode as a certificate gives the certificate provider's code.
    EXPECT_EQ(CERTPKCS7_ERROR_BAD_PARAMETER, bundle.AddCertToPKCS7(0, &byte));
    EXPECT_EQ(CERTPKCS7_ERROR_BAD_PARAMETER, bundle.AddCertToPKCS7(1, nullptr));
    EXPECT_EQ(CERTIFICATE_ERROR_PROVIDER_ERROR, bundle.AddCertToPKCS7(1, &byte));
    EXPECT_EQ(CERTPKCS7_ERROR_BAD_PARAMETER, bundle.AddCertToPKCS7(static_cast<CCertificate*>(nullptr)));
    EXPECT_EQ(CERTPKCS7_ERROR_BAD_PARAMETER, bundle.AddCertListToPKCS7({}));

    ASSERT_EQ(0u, bundle.AddCertToPKCS7(certs[0].get()));
    // GetX509Stack refuses an output pointer that is not null and leaves it unchanged, so the
    // caller still owns and frees the preset stack.
    STACK_OF(X509)* preset = sk_X509_new_null();
    STACK_OF(X509)* out = preset;
    EXPECT_EQ(CERTPKCS7_ERROR_BAD_PARAMETER, bundle.GetX509Stack(out));
    EXPECT_EQ(preset, out);
    sk_X509_free(preset);
}

TEST_F(CertPKCS7, OtherContentTypesAreUnsupported)
{
    Pkcs7Ptr data(PKCS7_new());
    ASSERT_EQ(1, PKCS7_set_type(data.get(), NID_pkcs7_data));

    // The stack only borrows certs[0], so sk_X509_free below frees the stack and not the
    // certificate.
    STACK_OF(X509)* recipients = sk_X509_new_null();
    sk_X509_push(recipients, certs[0].get());
    BIO* in = BIO_new_mem_buf("hello", 5);
    Pkcs7Ptr enveloped(PKCS7_encrypt(recipients, in, EVP_aes_128_cbc(), PKCS7_BINARY));
    BIO_free(in);
    sk_X509_free(recipients);
    ASSERT_NE(nullptr, enveloped);

    // Both the plain data type and an enveloped message parse without error, but every certificate
    // getter reports UNSUPPORTED_PKCS7_TYPE, because only signed-data carries a certificates field
    // here.
    for (PKCS7* p7 : {data.get(), enveloped.get()}) {
        long result = -1;
        CCertPKCS7 bundle(result, Encode(p7));
        ASSERT_EQ(0, result);
        STACK_OF(X509)* stack = nullptr;
        EXPECT_EQ(CERTPKCS7_ERROR_UNSUPPORTED_PKCS7_TYPE, bundle.GetX509Stack(stack));
        EXPECT_EQ(CERTPKCS7_ERROR_UNSUPPORTED_PKCS7_TYPE, bundle.GetX509StackAlloc(stack));
        std::list<Bytes> list;
        EXPECT_EQ(CERTPKCS7_ERROR_UNSUPPORTED_PKCS7_TYPE, bundle.GetDERCertList(list));
    }
}

}  // namespace
