#include <gtest/gtest.h>

#include <openssl/pkcs12.h>

#include <list>
#include <string>
#include <vector>

#include "CCertPKCS12OpenSSL.h"
#include "COpenSSLCertificate.h"
#include "CSingletonObfuscationMgr.h"
#include "ReturnCodes.h"
#include "support/TestCertificates.h"

namespace {

typedef std::vector<unsigned char> Bytes;
typedef std::list<Bytes> DerList;

// Produces the expected DER for key comparisons; the first i2d_PrivateKey call only sizes the
// buffer and the second fills it, moving the cursor past the written bytes.
Bytes KeyDer(EVP_PKEY* key)
{
    int length = i2d_PrivateKey(key, nullptr);
    Bytes der(static_cast<size_t>(length));
    unsigned char* cursor = der.data();
    i2d_PrivateKey(key, &cursor);
    return der;
}

// Builds the reference container with PKCS12_create, where the zeros select the library defaults
// for algorithms, iteration counts and key usage, then encodes it with the same two-call pattern
// as KeyDer.
Bytes ContainerDer(const char* password, EVP_PKEY* key, X509* leaf, const std::vector<X509*>& authorities)
{
    STACK_OF(X509)* stack = sk_X509_new_null();
    for (X509* a : authorities) {
        sk_X509_push(stack, a);
    }
    PKCS12* p12 = PKCS12_create(password, nullptr, key, leaf, stack, 0, 0, 0, 0, 0);
    // Only the stack is freed; the certificates stay owned by the fixture's CertPtr holders and
    // are already encoded into the container.
    sk_X509_free(stack);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_NE(nullptr, p12);
    int length = i2d_PKCS12(p12, nullptr);
    Bytes der(static_cast<size_t>(length));
    unsigned char* cursor = der.data();
    i2d_PKCS12(p12, &cursor);
    PKCS12_free(p12);
    return der;
}

// A base without a data cipher, to reach the plain password path.
class PlainContainer : public CCertPKCS12Base {
public:
    explicit PlainContainer(long& result) : CCertPKCS12Base(result, nullptr) {}
    // Release deletes the object, so instances must come from new, as the tests do.
    void Release() override { delete this; }
    unsigned long GetPKCS12Der(Bytes&) override { return 0; }
    unsigned long GetPKCS12Cracked(Bytes&, Bytes&, DerList&, DerList&) override { return 0; }
    unsigned long OpenPKCS12(const std::string&, const Bytes&, const Bytes&, const DerList&, const DerList&) override
    {
        return 0;
    }
    unsigned long OpenPKCS12(const std::string&, const Bytes&) override { return 0; }
    // The container operations above are stubs returning 0; tests use this class for the
    // base-class password and root-check methods, with certificate objects created and released
    // here.
    unsigned long CreateCertificate(CCertificate*& certificate) const override
    {
        long result = 0;
        certificate = new COpenSSLCertificate(result);
        return 0;
    }
    unsigned long ReleaseCertificate(CCertificate*& certificate) const override
    {
        delete certificate;
        certificate = nullptr;
        return 0;
    }
};

// Root -> intermediate -> leaf, plus a second root; the obfuscation manager
// with a session key for the enciphered password.
class CertPKCS12 : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The singleton and its session key must exist before any CCertPKCS12OpenSSL is
        // constructed in a test.
        ASSERT_EQ(0u, CSingletonObfuscationMgr::createSingletonInstance(mgr, nullptr, 0, false));
        unsigned int keyRef = 0;
        ASSERT_EQ(0u, mgr->GenerateSymmetricKey(keyRef));

        rootKey = MakeRsaKey(2048);
        root = CertBuilder().subject("CN", "Root").extension("basicConstraints", "critical,CA:TRUE").build(rootKey.get());
        // A second self-signed CA under the same key but with another subject, so the container
        // carries two roots and the split must find both.
        otherRoot = CertBuilder()
                        .subject("CN", "Other Root")
                        .extension("basicConstraints", "critical,CA:TRUE")
                        .build(rootKey.get());
        interKey = MakeRsaKey(2048);
        inter = CertBuilder()
                    .subject("CN", "Intermediate")
                    .extension("basicConstraints", "critical,CA:TRUE")
                    .issuer(root.get(), rootKey.get())
                    .build(interKey.get());
        leafKey = MakeEcKey("P-256");
        leaf = CertBuilder().subject("CN", "Leaf").issuer(inter.get(), interKey.get()).build(leafKey.get());
        // Authorities go in as root, intermediate, other root; the cracking code has to sort them
        // into one intermediate and two roots itself.
        container = ContainerDer("secret", leafKey.get(), leaf.get(), {root.get(), inter.get(), otherRoot.get()});
    }
    void TearDown() override { CSingletonObfuscationMgr::releaseInstance(mgr); }

    CSingletonObfuscationMgr* mgr = nullptr;
    KeyPtr rootKey, interKey, leafKey;
    CertPtr root, otherRoot, inter, leaf;
    Bytes container;
};

TEST_F(CertPKCS12, CrackSplitsRootsFromIntermediates)
{
    long result = -1;
    CCertPKCS12OpenSSL p12(result, container, "secret");
    ASSERT_EQ(0, result);
    Bytes leafDer, keyDer;
    DerList intermediates, roots;
    ASSERT_EQ(0u, p12.GetPKCS12Cracked(leafDer, keyDer, intermediates, roots));
    EXPECT_EQ(ToDer(leaf.get()), leafDer);
    EXPECT_EQ(KeyDer(leafKey.get()), keyDer);
    EXPECT_EQ(DerList{ToDer(inter.get())}, intermediates);
    DerList expectedRoots{ToDer(root.get()), ToDer(otherRoot.get())};
    // Both lists are sorted so the check does not depend on the order in which roots come back.
    roots.sort();
    expectedRoots.sort();
    EXPECT_EQ(expectedRoots, roots);
}

// After StripRoot the re-encoded container must parse with stock OpenSSL and the same password,
// holding the leaf, its key and only the intermediate.
TEST_F(CertPKCS12, StripRootKeepsLeafKeyAndIntermediates)
{
    CCertPKCS12Base* p12 = nullptr;
    ASSERT_EQ(0u, CCertPKCS12OpenSSL::Create(p12, container, "secret"));
    ASSERT_NE(nullptr, p12);
    ASSERT_EQ(0u, p12->StripRoot());
    Bytes der;
    ASSERT_EQ(0u, p12->GetPKCS12Der(der));
    p12->Release();

    // The rebuilt container opens with the same password elsewhere.
    const unsigned char* cursor = der.data();
    PKCS12* parsed = d2i_PKCS12(nullptr, &cursor, static_cast<long>(der.size()));
    ASSERT_NE(nullptr, parsed);
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* authorities = nullptr;
    // PKCS12_parse returns 1 on success and allocates the key, certificate and stack freed below.
    ASSERT_EQ(1, PKCS12_parse(parsed, "secret", &key, &certificate, &authorities));
    EXPECT_EQ(1, EVP_PKEY_eq(key, leafKey.get()));
    EXPECT_EQ(0, X509_cmp(certificate, leaf.get()));
    ASSERT_EQ(1, sk_X509_num(authorities));
    EXPECT_EQ(0, X509_cmp(sk_X509_value(authorities, 0), inter.get()));
    EVP_PKEY_free(key);
    X509_free(certificate);
    sk_X509_pop_free(authorities, X509_free);
    PKCS12_free(parsed);

    // A container without roots is rebuilt the same way.
    long result = -1;
    // A second pass shows StripRoot succeeds on a container that has no roots left and changes
    // nothing: the intermediate stays and the root list is empty.
    CCertPKCS12OpenSSL again(result, der, "secret");
    ASSERT_EQ(0, result);
    ASSERT_EQ(0u, again.StripRoot());
    Bytes leafDer, keyDer;
    DerList intermediates, roots;
    ASSERT_EQ(0u, again.GetPKCS12Cracked(leafDer, keyDer, intermediates, roots));
    EXPECT_EQ(DerList{ToDer(inter.get())}, intermediates);
    EXPECT_TRUE(roots.empty());
}

TEST_F(CertPKCS12, WrongPasswordShowsWhenTakenApart)
{
    long result = -1;
    // Construction succeeds with a wrong password (result 0); the error appears only when the
    // content is decoded by the calls below.
    CCertPKCS12OpenSSL p12(result, container, "wrong");
    ASSERT_EQ(0, result);
    Bytes leafDer, keyDer;
    DerList intermediates, roots;
    EXPECT_EQ(CERTPKCS12_ERROR_BAD_PASSWORD, p12.GetPKCS12Cracked(leafDer, keyDer, intermediates, roots));
    // The key output stays empty on the password failure, so no partial key is handed out.
    EXPECT_TRUE(keyDer.empty());
    EXPECT_EQ(CERTPKCS12_ERROR_BAD_PASSWORD, p12.StripRoot());
    // The received container is still held.
    Bytes der;
    ASSERT_EQ(0u, p12.GetPKCS12Der(der));
    EXPECT_EQ(container, der);
}

// An empty buffer fails with BAD_PARAMETER before OpenSSL is called, while a short byte string
// that does not decode fails inside OpenSSL.
TEST_F(CertPKCS12, UnreadableContainers)
{
    struct Case {
        const char* name;
        Bytes der;
        unsigned long code;
    } cases[] = {
        {"empty", {}, CERTPKCS12_ERROR_BAD_PARAMETER},
        {"garbage", {0x30, 0x03, 0x02, 0x01}, CERTPKCS12_ERROR_OPENSSL_LIB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCertPKCS12Base* p12 = nullptr;
        long result = -1;
        // The pointer first holds a working object, so the failing Create below must release it
        // and leave it null.
        ASSERT_EQ(0u, CCertPKCS12OpenSSL::Create(p12, container, "secret"));
        // Create releases what the pointer held, also when it then fails.
        EXPECT_EQ(c.code, CCertPKCS12OpenSSL::Create(p12, c.der, "secret"));
        EXPECT_EQ(nullptr, p12);
        CCertPKCS12OpenSSL direct(result, c.der, "secret");
        EXPECT_EQ(static_cast<long>(c.code), result);
        // Preset to one byte so the check shows GetPKCS12Der clears its output when no container
        // is held.
        Bytes der{1};
        EXPECT_EQ(CERTPKCS12_ERROR_NOT_INITIALIZED, direct.GetPKCS12Der(der));
        EXPECT_TRUE(der.empty());
    }
}

// Empty leaf or key input fails as BAD_PARAMETER; a two-byte sequence that does not decode as a
// leaf or key fails as NULL_POINTER.
TEST_F(CertPKCS12, BuildFailuresLeaveNoContainer)
{
    Bytes leafDer = ToDer(leaf.get());
    Bytes keyDer = KeyDer(leafKey.get());
    struct Case {
        const char* name;
        Bytes leaf;
        Bytes key;
        unsigned long code;
    } cases[] = {
        {"empty leaf", {}, keyDer, CERTPKCS12_ERROR_BAD_PARAMETER},
        {"empty key", leafDer, {}, CERTPKCS12_ERROR_BAD_PARAMETER},
        {"bad key", leafDer, {0x30, 0x00}, CERTPKCS12_ERROR_NULL_POINTER},
        {"bad leaf", {0x30, 0x00}, keyDer, CERTPKCS12_ERROR_NULL_POINTER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        long result = -1;
        CCertPKCS12OpenSSL p12(result, container, "secret");
        ASSERT_EQ(0, result);
        EXPECT_EQ(c.code, p12.OpenPKCS12("secret", c.leaf, c.key, {}, {}));
        Bytes der;
        // Each object started from a valid container, yet after the failed OpenPKCS12 it reports
        // NOT_INITIALIZED, so a failed build leaves no container behind.
        EXPECT_EQ(CERTPKCS12_ERROR_NOT_INITIALIZED, p12.GetPKCS12Der(der));
    }

    // A good build with an RSA key and a root among the parts.
    long result = -1;
    CCertPKCS12OpenSSL p12(result, container, "secret");
    ASSERT_EQ(0, result);
    // The leaf is issued by the intermediate and carries the intermediate's RSA key as its own,
    // giving an RSA key in place of the fixture's EC one.
    CertPtr rsaLeaf = CertBuilder().subject("CN", "RSA Leaf").issuer(inter.get(), interKey.get()).build(interKey.get());
    ASSERT_EQ(0u, p12.OpenPKCS12("new", ToDer(rsaLeaf.get()), KeyDer(interKey.get()), {ToDer(inter.get())},
                                 {ToDer(root.get())}));
    Bytes gotLeaf, gotKey;
    DerList intermediates, roots;
    // Cracking succeeds without a password argument after the build with "new", so the object now
    // works with the password passed to OpenPKCS12.
    ASSERT_EQ(0u, p12.GetPKCS12Cracked(gotLeaf, gotKey, intermediates, roots));
    EXPECT_EQ(ToDer(rsaLeaf.get()), gotLeaf);
    EXPECT_EQ(KeyDer(interKey.get()), gotKey);
    EXPECT_EQ(DerList{ToDer(inter.get())}, intermediates);
    EXPECT_EQ(DerList{ToDer(root.get())}, roots);
}

TEST_F(CertPKCS12, PasswordIsHeldAndWiped)
{
    long result = -1;
    CCertPKCS12OpenSSL enciphered(result, container, "secret");
    ASSERT_EQ(0, result);
    PlainContainer* plain = new PlainContainer(result);
    ASSERT_EQ(0, result);
    // The same sequence runs on the enciphered object and on the plain one, so both password paths
    // must round-trip the same text.
    for (CCertPKCS12Base* p12 : {static_cast<CCertPKCS12Base*>(&enciphered), static_cast<CCertPKCS12Base*>(plain)}) {
        // Preset so each GetPassword call must overwrite the string.
        std::string text = "stale";
        // A UTF-8 multibyte character and a space must come back byte for byte.
        ASSERT_EQ(0u, p12->SetPassword("p\xC3\xA4ss word"));
        ASSERT_EQ(0u, p12->GetPassword(text));
        EXPECT_EQ("p\xC3\xA4ss word", text);
        ASSERT_EQ(0u, p12->SetPassword(""));
        ASSERT_EQ(0u, p12->GetPassword(text));
        EXPECT_EQ("", text);
        // After ClearPassword, GetPassword still succeeds and yields an empty string.
        p12->ClearPassword();
        text = "stale";
        ASSERT_EQ(0u, p12->GetPassword(text));
        EXPECT_EQ("", text);
    }
    plain->Release();
}

TEST_F(CertPKCS12, RootTest)
{
    long result = -1;
    PlainContainer* p12 = new PlainContainer(result);
    struct Case {
        const char* name;
        X509* certificate;
        bool isRoot;
    } cases[] = {
        {"root", root.get(), true},
        {"intermediate", inter.get(), false},
        {"leaf", leaf.get(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Preset to the opposite of the expected answer so the check proves IsRootCert writes the
        // flag.
        bool isRoot = !c.isRoot;
        ASSERT_EQ(0u, p12->IsRootCert(ToDer(c.certificate), isRoot));
        EXPECT_EQ(c.isRoot, isRoot);
    }
    bool isRoot = false;
    // With a null second argument the call fails with BAD_PARAMETER, and the flag still reads true
    // afterwards.
    EXPECT_EQ(CERTPKCS12_ERROR_BAD_PARAMETER, p12->isRootCert(ToDer(root.get()), nullptr, isRoot));
    EXPECT_TRUE(isRoot);
    isRoot = false;
    EXPECT_EQ(CERTPKCS12_ERROR_BAD_PARAMETER, p12->IsRootCert(Bytes{}, isRoot));
    EXPECT_TRUE(isRoot);
    // Bytes that do not decode as a certificate give the certificate provider's error code, not a
    // PKCS#12 one.
    EXPECT_EQ(CERTIFICATE_ERROR_PROVIDER_ERROR, p12->IsRootCert(Bytes{0x30, 0x00}, isRoot));
    p12->Release();
}

}  // namespace
