// The PEM-folder store and its certificate objects, on folders made in a
// temporary install root and home folder.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "CFileCertStore.h"
#include "CFileCertificate.h"
#include "COpenSSLCertificate.h"
#include "CStoragePath.h"
#include "ReturnCodes.h"
#include "support/LogRecorder.h"
#include "support/TempFolder.h"
#include "support/TestCertificates.h"

namespace {

class PemStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CStoragePath::SetTestPaths(m_root / "opt", m_root / "home");
        for (const char* folder : {"home", "home/.quarn", "home/.quarn/certificates", "opt", "opt/.quarn",
                                   "opt/.quarn/certificates"}) {
            mkdir((m_root / folder).c_str(), 0700);
        }
    }
    void TearDown() override { CStoragePath::SetTestPaths("", ""); }

    std::string userFolder(const std::string& sub) const { return m_root / ("home/.quarn/certificates/" + sub); }
    std::string machineFolder(const std::string& sub) const { return m_root / ("opt/.quarn/certificates/" + sub); }
    static void put(const std::string& path, const std::string& content)
    {
        const std::string folder = path.substr(0, path.rfind('/'));
        std::system(("mkdir -p '" + folder + "'").c_str());
        TempFolder::write(path, content);
    }

    std::unique_ptr<CFileCertStore> store(unsigned int type = CERT_STORE_FILE_USER, const std::string& user = "")
    {
        long result = -1;
        std::unique_ptr<CFileCertStore> made(new CFileCertStore(result, user, type));
        EXPECT_EQ(0, result);
        return made;
    }

    const TestPki& pki = TestPki::get();
    TempFolder m_root;
};

struct CertList {
    std::list<CCertificate*> items;
    ~CertList()
    {
        for (CCertificate* c : items) {
            delete c;
        }
    }
};

std::string pinOf(X509* certificate)
{
    long result = 0;
    COpenSSLCertificate object(certificate, result);
    std::string pin, names;
    object.VerifyCertificatePinPolicy({"00"}, pin, names);
    return pin;
}

}  // namespace

// User and machine stores resolve to the certificates folder under the temporary home and root.
// For an account name the system does not know, the expected folder sits directly under /. A
// keychain store type is refused.
TEST_F(PemStoreTest, StoreFolders)
{
    // Each store() call builds a new store. The temporary returned by it is destroyed at the end
    // of the statement, so nothing outlives the comparison.
    EXPECT_EQ(m_root / "home/.quarn/certificates/", store()->GetStoreFolder());
    EXPECT_EQ(m_root / "opt/.quarn/certificates/", store(CERT_STORE_FILE_MACHINE)->GetStoreFolder());
    EXPECT_EQ("/vlm-no-such-account-x/.quarn/certificates/",
              store(CERT_STORE_FILE_USER, "vlm-no-such-account-x")->GetStoreFolder());
    long result = 0;
    // CERT_STORE_MAC is not a file store type, so the constructor reports
    // CERTIFICATE_ERROR_PROVIDER_ERROR through result instead of 0.
    CFileCertStore other(result, "", CERT_STORE_MAC);
    EXPECT_EQ(CERTIFICATE_ERROR_PROVIDER_ERROR, static_cast<unsigned long>(result));
}

// A client certificate is listed only when a key with the same file stem sits in client/private.
// alice.PEM shows that an uppercase extension is read. carol.crt, whose key lies beside it, is
// left out. notes.txt is skipped. broken.pem is dropped even though its key exists.
TEST_F(PemStoreTest, ClientListingNeedsTheKeyInPrivate)
{
    put(userFolder("client/alice.PEM"), ToPem(pki.client.get()));
    put(userFolder("client/private/alice.key"), KeyToPem(pki.clientKey.get()));
    put(userFolder("client/bob.pem"), ToPem(pki.ecClient.get()));  // no key at all
    put(userFolder("client/carol.crt"), ToPem(pki.ecClient.get()));
    put(userFolder("client/carol.key"), KeyToPem(pki.ecKey.get()));  // beside, not in private/
    put(userFolder("client/notes.txt"), "not a certificate");
    put(userFolder("client/broken.pem"), "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
    put(userFolder("client/private/broken.key"), KeyToPem(pki.clientKey.get()));
    // Records log output while it is alive, so the skipped files can be checked by name after
    // Enumerate.
    LogRecorder log;
    CertList found;
    // Returns 0 because one certificate qualified. The other files only produce log lines.
    EXPECT_EQ(0u, store()->Enumerate(CERT_TYPE_CLIENT, found.items));
    ASSERT_EQ(1u, found.items.size());
    std::list<std::string> names;
    found.items.front()->GetCNList(names);
    EXPECT_EQ(std::list<std::string>{"Test Client RSA"}, names);
    eCertType type = CERT_TYPE_UNKNOWN;
    EXPECT_EQ(0u, found.items.front()->GetCertType(type));
    EXPECT_EQ(CERT_TYPE_CLIENT, type);
    // Each object keeps the type of the store that listed it.
    EXPECT_EQ(static_cast<unsigned int>(CERT_STORE_FILE_USER), found.items.front()->GetStoreType());
    EXPECT_TRUE(log.contains("_tstat"));
    // Both certificates that lack a usable private/ key are named in the log.
    EXPECT_TRUE(log.contains("bob.pem"));
    EXPECT_TRUE(log.contains("carol.crt"));
}

// An empty client folder gives CERT_NOT_FOUND. The two rejected types return different code
// families: self-signed gets the certificate-level BAD_PARAMETER and unknown gets the store-level
// one. Neither rejection adds to the list.
TEST_F(PemStoreTest, ServerFolderTypesAndEmptyStores)
{
    CertList none;
    EXPECT_EQ(CERTSTORE_ERROR_CERT_NOT_FOUND, store()->Enumerate(CERT_TYPE_CLIENT, none.items));
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, store()->Enumerate(CERT_TYPE_SELF_SIGNED, none.items));
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, store()->Enumerate(CERT_TYPE_UNKNOWN, none.items));
    EXPECT_TRUE(none.items.empty());

    // Server certificates need no key, and both .crt and .pem are read there. The root CA placed
    // in the server folder is still listed with type CERT_TYPE_SERVER.
    put(machineFolder("server/gw.crt"), ToPem(pki.server.get()));
    put(machineFolder("server/root.pem"), ToPem(pki.root.get()));
    CertList servers;
    EXPECT_EQ(0u, store(CERT_STORE_FILE_MACHINE)->Enumerate(CERT_TYPE_SERVER, servers.items));
    ASSERT_EQ(2u, servers.items.size());
    for (CCertificate* c : servers.items) {
        eCertType type = CERT_TYPE_UNKNOWN;
        EXPECT_EQ(0u, c->GetCertType(type));
        EXPECT_EQ(CERT_TYPE_SERVER, type);
        // GetProperties allocates the structure, and it must be handed back to the same object's
        // FreeProperties.
        CERT_PROPERTIES* properties = nullptr;
        EXPECT_EQ(0u, c->GetProperties(properties));
        EXPECT_EQ(CERT_TYPE_SERVER, properties->certType);
        c->FreeProperties(properties);
    }
    // A CA listing reads the files as collections and lists no objects.
    put(userFolder("ca/cas.pem"), ToPem(pki.root.get()));
    CertList cas;
    // Returns 0 although nothing is listed, unlike the empty client listing above, which returns
    // CERT_NOT_FOUND.
    EXPECT_EQ(0u, store()->Enumerate(CERT_TYPE_CA, cas.items));
    EXPECT_TRUE(cas.items.empty());

    std::unique_ptr<CFileCertStore> s = store();
    std::vector<unsigned char> der = ToDer(pki.server.get());
    CCertificate* imported = nullptr;
    // This store does not import or search, and it asks for verification outside itself. The
    // argument values are not meaningful: only the return codes are checked.
    EXPECT_EQ(CERTSTORE_ERROR_NOT_IMPLEMENTED, s->ImportPKCS12(3, der.data(), "", "", imported));
    EXPECT_EQ(CERTSTORE_ERROR_NOT_IMPLEMENTED, s->ImportCertificate(der, "", CERT_TYPE_SERVER, nullptr));
    EXPECT_FALSE(s->FindCertInStore(der, CERT_TYPE_SERVER));
    EXPECT_TRUE(s->ExternalVerificationNeeded());
}

// The CA file holds root and intermediate in one PEM, and chain building reads every certificate
// in it. The server certificate comes only from DER bytes, yet its chain reaches three entries
// ordered leaf, intermediate, root.
TEST_F(PemStoreTest, ChainFromAMultiCertificateCaFile)
{
    put(userFolder("ca/bundle.pem"), ToPem(pki.root.get()) + ToPem(pki.inter.get()));
    std::unique_ptr<CFileCertStore> s = store();
    std::vector<unsigned char> der = ToDer(pki.server.get());
    CCertificate* opened = nullptr;
    // OpenCertificate hands back a new object that the caller owns, hence the unique_ptr on the
    // next line.
    ASSERT_EQ(0u, s->OpenCertificate(static_cast<unsigned int>(der.size()), der.data(), opened));
    std::unique_ptr<CCertificate> holder(opened);
    CertList chain;
    // The chain objects are separate allocations owned by the list, so CertList deletes them apart
    // from the opened leaf.
    ASSERT_EQ(0u, s->GetCertChain(opened, chain.items));
    ASSERT_EQ(3u, chain.items.size());
    std::vector<std::string> names;
    for (CCertificate* c : chain.items) {
        std::list<std::string> cn;
        c->GetCNList(cn);
        names.push_back(cn.front());
    }
    EXPECT_EQ((std::vector<std::string>{"localhost", "Velmora Test Intermediate CA", "Velmora Test Root CA"}), names);

    CertList notEmpty;
    // A non-empty output list is refused and left untouched. The null placeholder is harmless,
    // because CertList deletes null without effect.
    notEmpty.items.push_back(nullptr);
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, s->GetCertChain(opened, notEmpty.items));
    EXPECT_EQ(1u, notEmpty.items.size());
    CCertificate* bad = nullptr;
    // A length of zero is rejected before the bytes are looked at.
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, s->OpenCertificate(0, der.data(), bad));
    // Bytes that are no certificate: the failure comes with an empty object to delete.
    const unsigned char garbage[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    EXPECT_NE(0u, s->OpenCertificate(sizeof(garbage), garbage, bad));
    ASSERT_NE(nullptr, bad);
    std::list<std::string> none;
    // The object exists but holds no certificate, so its queries fail with NULL_POINTER instead of
    // crashing.
    EXPECT_EQ(CERTIFICATE_ERROR_NULL_POINTER, bad->GetCNList(none));
    delete bad;
}

namespace {

// One row of the verification table: the kind of leaf to issue, whether the root is placed as an
// anchor, the context and host passed to VerifyServerCertificate, the pin setup, and the expected
// return code and reason bits.
struct VerifyCase {
    const char* label;
    int cert;              // 0 server, 1 expired, 2 not yet valid, 3 wrong purpose, 4 self-signed, 5 tampered
    bool anchors;          // root in the user CA folder
    eCertContextID context;
    const char* host;
    int pins;              // 0 none, 1 matching the root, 2 not matching
    // Expected return value of VerifyServerCertificate.
    unsigned long result;
    // Expected CERT_CONFIRM_* bits written to the reasons out-parameter. 0 means no finding.
    unsigned int reasons;
};

}  // namespace

class PemStoreVerifyTest : public PemStoreTest, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(PemStoreVerifyTest, FindingsBecomeCodesAndReasons)
{
    const VerifyCase& c = GetParam();
    // The root is written to the machine store's ca folder while the store under test is a user
    // store. The trusted rows passing shows that verification also takes anchors from there.
    if (c.anchors) {
        put(machineFolder("ca/root.pem"), ToPem(pki.root.get()));
    }
    KeyPtr selfKey = MakeRsaKey(2048);
    CertPtr made;
    // The two numbers given to issueServer are the start and end of validity relative to now. For
    // example, -7200 to -3600 has already ended (expired) and 3600 to 7200 has not begun. The
    // optional fourth argument sets the purpose.
    switch (c.cert) {
    case 1: made = pki.issueServer("localhost", -7200, -3600); break;
    case 2: made = pki.issueServer("localhost", 3600, 7200); break;
    case 3: made = pki.issueServer("localhost", -3600, 3600, "clientAuth"); break;
    // Signed with its own fresh key, so no chain leads from it to the test root.
    case 4:
        made = CertBuilder()
                   .subject("CN", "localhost")
                   .extension("subjectAltName", "DNS:localhost")
                   .build(selfKey.get());
        break;
    default: made = pki.issueServer("localhost", -3600, 3600); break;
    }
    std::vector<unsigned char> der = ToDer(made.get());
    if (c.cert == 5) {
        der[der.size() - 10] ^= 0x55;  // inside the signature
    }
    std::unique_ptr<CFileCertStore> s = store();
    std::vector<unsigned char> inter = ToDer(pki.inter.get());
    // The intermediate is not on disk, so it must be supplied for the leaf to chain to the root.
    // Adding it twice must also succeed, which shows a duplicate is accepted.
    ASSERT_EQ(0u, s->AddVerificationCertificate(static_cast<unsigned int>(inter.size()), inter.data()));
    ASSERT_EQ(0u, s->AddVerificationCertificate(static_cast<unsigned int>(inter.size()), inter.data()));
    if (c.pins == 1) {
        // The list mixes a non-matching entry with the root's pin, and the "pin matches" row
        // passing shows that one matching entry is enough.
        s->SetCertificatePinList({"00", pinOf(pki.root.get())});
    } else if (c.pins == 2) {
        s->SetCertificatePinList({"00AA"});
    }
    unsigned int reasons = 0;
    EXPECT_EQ(c.result, s->VerifyServerCertificate(static_cast<unsigned int>(der.size()), der.data(), c.context,
                                                   c.host, reasons, eCertVerifyRevocationType(2), false))
        << c.label;
    EXPECT_EQ(c.reasons, reasons) << c.label;
}

// Code signing ignores expiry, and IPsec ignores the client-only purpose. A wrong name alone fails
// hard with NAME_FAILED. With a matching pin it becomes an ask-user failure. With a non-matching
// pin it becomes a pin failure carrying both reason bits. A broken signature fails outright with
// no reason bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, PemStoreVerifyTest,
    ::testing::Values(
        VerifyCase{"trusted", 0, true, CERT_CONTEXT_SSL_SERVER, "localhost", 0, 0, 0},
        VerifyCase{"trusted ip", 0, true, CERT_CONTEXT_SSL_SERVER, "127.0.0.1", 0, 0, 0},
        VerifyCase{"no anchors", 0, false, CERT_CONTEXT_SSL_SERVER, "localhost", 0,
                   CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER, CERT_CONFIRM_UNTRUSTED_SOURCE},
        VerifyCase{"expired", 1, true, CERT_CONTEXT_SSL_SERVER, "localhost", 0,
                   CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER, CERT_CONFIRM_EXPIRED},
        VerifyCase{"expired code signing", 1, true, CERT_CONTEXT_CODE_SIGN, nullptr, 0, 0, 0},
        VerifyCase{"not yet valid", 2, true, CERT_CONTEXT_SSL_SERVER, "localhost", 0,
                   CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER, CERT_CONFIRM_NOT_YET_VALID},
        VerifyCase{"wrong purpose tls", 3, true, CERT_CONTEXT_SSL_SERVER, "localhost", 0,
                   CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER, CERT_CONFIRM_WRONG_PURPOSE},
        VerifyCase{"wrong purpose ipsec", 3, true, CERT_CONTEXT_IPSEC_SERVER, "localhost", 0, 0, 0},
        VerifyCase{"self-signed", 4, true, CERT_CONTEXT_SSL_SERVER, "localhost", 0,
                   CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER, CERT_CONFIRM_UNTRUSTED_SOURCE},
        VerifyCase{"wrong name", 0, true, CERT_CONTEXT_SSL_SERVER, "gw.example.test", 0,
                   CERTIFICATE_ERROR_VERIFY_NAME_FAILED, CERT_CONFIRM_NAME_MISMATCH},
        VerifyCase{"wrong name, pin matches", 0, true, CERT_CONTEXT_SSL_SERVER, "gw.example.test", 1,
                   CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER, CERT_CONFIRM_NAME_MISMATCH},
        VerifyCase{"wrong name, pin differs", 0, true, CERT_CONTEXT_SSL_SERVER, "gw.example.test", 2,
                   CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED,
                   CERT_CONFIRM_NAME_MISMATCH | CERT_CONFIRM_PIN_FAILED},
        VerifyCase{"pin matches", 0, true, CERT_CONTEXT_SSL_SERVER, "localhost", 1, 0, 0},
        VerifyCase{"bad signature", 5, true, CERT_CONTEXT_SSL_SERVER, "localhost", 0,
                   CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED, 0}),
    [](const ::testing::TestParamInfo<VerifyCase>& info) {
        // Test parameter names may hold only letters, digits and underscores, so every other
        // character becomes '_'. For example, "wrong name, pin matches" becomes
        // wrong_name__pin_matches.
        std::string name = info.param.label;
        for (char& ch : name) {
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

// A self-signed server certificate kept in the user ca folder serves as its own anchor. It
// therefore verifies with no reasons, unlike the self-signed row of the table, whose certificate
// is not on disk.
TEST_F(PemStoreTest, SelfSignedServerInTheCaFolderIsAccepted)
{
    KeyPtr key = MakeRsaKey(2048);
    CertPtr self =
        CertBuilder().subject("CN", "localhost").extension("subjectAltName", "DNS:localhost").build(key.get());
    put(userFolder("ca/self.pem"), ToPem(self.get()));
    std::vector<unsigned char> der = ToDer(self.get());
    unsigned int reasons = 0;
    EXPECT_EQ(0u, store()->VerifyServerCertificate(static_cast<unsigned int>(der.size()), der.data(),
                                                   CERT_CONTEXT_SSL_SERVER, "localhost", reasons,
                                                   eCertVerifyRevocationType(2), false));
    EXPECT_EQ(0u, reasons);
}

// SetTrusted lends the certificate an anchor set for one verification. The first Verify uses it
// and passes; the second finds none and reports an untrusted source.
TEST_F(PemStoreTest, TrustedSetIsConsumedByAVerification)
{
    long result = 0;
    CFileCertificate certificate(result, CERT_STORE_FILE_USER, pki.inter.get());
    STACK_OF(X509)* anchors = sk_X509_new_null();
    sk_X509_push(anchors, pki.root.get());
    ASSERT_EQ(0u, certificate.SetTrusted(anchors));
    // sk_X509_free releases only the stack, not the root it points to. Verify passing afterwards
    // shows the object no longer needs the caller's stack.
    sk_X509_free(anchors);
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, certificate.SetTrusted(nullptr));
    unsigned int reasons = 0;
    // The IPsec context is checked with no host, so no name comparison takes place.
    EXPECT_EQ(0u, certificate.Verify(CERT_CONTEXT_IPSEC_SERVER, false, nullptr, reasons));
    EXPECT_EQ(0u, reasons);
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER,
              certificate.Verify(CERT_CONTEXT_IPSEC_SERVER, false, nullptr, reasons));
    EXPECT_EQ(static_cast<unsigned int>(CERT_CONFIRM_UNTRUSTED_SOURCE), reasons);
    // Built without a certificate, this object answers Verify with NOT_INITIALIZED. Deleting from
    // a file store is not implemented at all.
    CFileCertificate empty(result, CERT_STORE_FILE_USER);
    EXPECT_EQ(CERTIFICATE_ERROR_NOT_INITIALIZED, empty.Verify(CERT_CONTEXT_SSL_SERVER, false, "x", reasons));
    EXPECT_EQ(CERTIFICATE_ERROR_NOT_IMPLEMENTED, empty.DeleteFromStore());
}

// Adds helpers that produce a single signing-capable client object from a user store, plus a
// SHA-256 helper for the digests that get signed.
class PemSigningTest : public PemStoreTest {
protected:
    // Writes the certificate (the RSA client by default) as client/me.pem and the key as
    // client/private/me.key, so the matching file stems pair them. It then lists the client folder
    // and returns the only object, or null if none was listed.
    std::unique_ptr<CCertificate> clientWithKey(const std::string& keyPem, X509* certificate = nullptr)
    {
        put(userFolder("client/me.pem"), ToPem(certificate != nullptr ? certificate : pki.client.get()));
        put(userFolder("client/private/me.key"), keyPem);
        CertList found;
        EXPECT_EQ(0u, store()->Enumerate(CERT_TYPE_CLIENT, found.items));
        EXPECT_EQ(1u, found.items.size());
        if (found.items.empty()) {
            return nullptr;
        }
        // Ownership moves to the unique_ptr. Clearing the list stops CertList from deleting the
        // same object a second time.
        std::unique_ptr<CCertificate> one(found.items.front());
        found.items.clear();
        return one;
    }
    static std::vector<unsigned char> sha256(const std::string& text)
    {
        // A SHA-256 digest is always 32 bytes, matching the length passed to SignHash in the
        // tests.
        std::vector<unsigned char> digest(32);
        SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
        return digest;
    }
};

TEST_F(PemSigningTest, EncryptedKeyNeedsTheRightPassword)
{
    // With a password, KeyToPem writes an encrypted key. SignHash reports BAD_PASSWORD until
    // SetPassword supplies the right password, and a wrong password changes nothing.
    std::unique_ptr<CCertificate> c = clientWithKey(KeyToPem(pki.clientKey.get(), "s3cret"));
    ASSERT_TRUE(c);
    std::vector<unsigned char> digest = sha256("data");
    std::vector<unsigned char> signature(256);
    unsigned int length = 256;
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PASSWORD,
              c->SignHash(digest.data(), 32, signature.data(), length, HASH_ALG_SHA256, RSA_PADDING_PKCS1));
    c->SetPassword("wrong");
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PASSWORD,
              c->SignHash(digest.data(), 32, signature.data(), length, HASH_ALG_SHA256, RSA_PADDING_PKCS1));
    c->SetPassword("s3cret");
    ASSERT_EQ(0u, c->SignHash(digest.data(), 32, signature.data(), length, HASH_ALG_SHA256, RSA_PADDING_PKCS1));
    // The last argument selects PSS verification; false checks PKCS#1 v1.5, matching the padding
    // requested above.
    EXPECT_TRUE(VerifyDigestSignature(pki.client.get(), digest, signature, EVP_sha256(), false));
}

// A null output buffer is a size query: SignHash fails with INSUFFICIENT_BUFFER and writes 256
// into length, the signature size of this RSA key. That length then sizes the real buffer.
TEST_F(PemSigningTest, RsaPkcs1PssAndSizeQueries)
{
    std::unique_ptr<CCertificate> c = clientWithKey(KeyToPem(pki.clientKey.get()));
    ASSERT_TRUE(c);
    std::vector<unsigned char> digest = sha256("to be signed");
    unsigned int length = 0;
    EXPECT_EQ(CERTIFICATE_ERROR_INSUFFICIENT_BUFFER,
              c->SignHash(digest.data(), 32, nullptr, length, HASH_ALG_SHA256, RSA_PADDING_PKCS1));
    EXPECT_EQ(256u, length);
    std::vector<unsigned char> signature(length);
    ASSERT_EQ(0u, c->SignHash(digest.data(), 32, signature.data(), length, HASH_ALG_SHA256, RSA_PADDING_PSS));
    EXPECT_TRUE(VerifyDigestSignature(pki.client.get(), digest, signature, EVP_sha256(), true));
    // Padding value 0 is not one of the named paddings used here, and signing with it fails with
    // SIGN_FAILED.
    EXPECT_EQ(CERTIFICATE_ERROR_SIGN_FAILED,
              c->SignHash(digest.data(), 32, signature.data(), length, HASH_ALG_SHA256, eRSAPaddingType(0)));

    const std::string data = "whole message";
    // length is in/out and now holds the last signature's size, so it is reset to the buffer
    // capacity before the next call.
    length = 256;
    // HashAndSignData hashes the data itself, so the result verifies against the SHA-256 of the
    // same text.
    ASSERT_EQ(0u, c->HashAndSignData(reinterpret_cast<const unsigned char*>(data.data()),
                                     static_cast<unsigned int>(data.size()), signature.data(), length,
                                     HASH_ALG_SHA256, RSA_PADDING_PKCS1));
    EXPECT_TRUE(VerifyDigestSignature(pki.client.get(), sha256(data), signature, EVP_sha256(), false));
}

// The EC key signs even though the RSA padding argument is passed. The signature comes back as 64
// bytes, which the test name calls raw, and it verifies against the EC client certificate.
TEST_F(PemSigningTest, EcSignaturesAreRawAndVerify)
{
    std::unique_ptr<CCertificate> c = clientWithKey(KeyToPem(pki.ecKey.get()), pki.ecClient.get());
    ASSERT_TRUE(c);
    std::vector<unsigned char> digest = sha256("ec data");
    std::vector<unsigned char> signature(128);
    unsigned int length = 128;
    ASSERT_EQ(0u, c->SignHash(digest.data(), 32, signature.data(), length, HASH_ALG_SHA256, RSA_PADDING_PKCS1));
    EXPECT_EQ(64u, length);
    signature.resize(length);
    EXPECT_TRUE(VerifyDigestSignature(pki.ecClient.get(), digest, signature, EVP_sha256(), false));
}

// The key in private/me.key belongs to the server certificate. The client object is still listed,
// because pairing goes by file stem, but SignHash refuses with PRIVKEY_VERIFY_FAILED.
TEST_F(PemSigningTest, KeyOfAnotherCertificateIsRefused)
{
    std::unique_ptr<CCertificate> c = clientWithKey(KeyToPem(pki.serverKey.get()));
    ASSERT_TRUE(c);
    std::vector<unsigned char> digest = sha256("x");
    std::vector<unsigned char> signature(256);
    unsigned int length = 256;
    EXPECT_EQ(CERTIFICATE_ERROR_PRIVKEY_VERIFY_FAILED,
              c->SignHash(digest.data(), 32, signature.data(), length, HASH_ALG_SHA256, RSA_PADDING_PKCS1));
}
