// The keychain store and its certificate objects on file keychains made in
// a temporary home folder and install root; trust anchors come from a
// temporary folder, never from the machine's CA store.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "support/TempFolder.h"
#include "CMacCertStore.h"
#include "CMacCertUtils.h"
#include "CMacCertificate.h"
#include "COpenSSLCertificate.h"
#include "CStoragePath.h"
#include "ReturnCodes.h"
#include "Security.h"
#include "SecStaticCode.h"
#include "support/TestCertificates.h"

namespace {

// Owns the objects a store lists and deletes each one when the test ends, including after a failed
// ASSERT.
struct MacCertList {
    std::list<CCertificate*> items;
    ~MacCertList()
    {
        for (CCertificate* c : items) {
            delete c;
        }
    }
};

// Only the pin that VerifyCertificatePinPolicy writes out is used; the {"00"} list just runs the
// check and its return code is ignored.
std::string macPinOf(X509* certificate)
{
    long result = 0;
    COpenSSLCertificate object(certificate, result);
    std::string pin, names;
    object.VerifyCertificatePinPolicy({"00"}, pin, names);
    return pin;
}

// The digest buffer is sized by the algorithm: 32 bytes for SHA-256 and 48 for SHA-384, as the
// signing tests pass.
std::vector<unsigned char> sha(const EVP_MD* md, const std::string& text)
{
    std::vector<unsigned char> digest(static_cast<size_t>(EVP_MD_get_size(md)));
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &length, md, nullptr);
    return digest;
}

// Counts entries whose names do not start with a dot, which leaves out . and .. as well as hidden
// files. A folder that cannot be opened counts as 0.
size_t filesIn(const std::string& folder)
{
    size_t count = 0;
    if (DIR* directory = opendir(folder.c_str())) {
        while (struct dirent* entry = readdir(directory)) {
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        closedir(directory);
    }
    return count;
}

// Returns the permission bits, including setuid, setgid and sticky, or 0 when stat fails, so a
// missing file fails the mode checks.
mode_t modeOf(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

}  // namespace

// Points the storage paths at a temporary root and home, and the system anchor folder at an empty
// temporary folder. Trust then comes only from certificates a test places there.
class KeychainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CStoragePath::SetTestPaths(m_root / "root", m_root / "home");
        mkdir((m_root / "anchors").c_str(), 0700);
        SecTrustSetSystemAnchorFolder((m_root / "anchors").c_str());
    }
    // Resets the test hooks the tests set (the evaluation override, the user keychain search list,
    // the anchor folder, the code-signing root and the storage paths), so one test's settings do
    // not reach the next.
    void TearDown() override
    {
        SecTrustSetEvaluationOverrideForTest(nullptr, 0, {});
        SecKeychainSetDomainSearchPathsForTest(kSecPreferencesDomainUser, nullptr);
        SecTrustSetSystemAnchorFolder(nullptr);
        SecCodeSetSigningRootPath(nullptr);
        CStoragePath::SetTestPaths("", "");
    }

    // The import test shows this keychain is a folder holding certs and keys sub-folders, not a
    // single file.
    std::string userKeychain() const { return m_root / "home/Library/Keychains/login.keychain"; }

    // Places a certificate in the system anchor folder under its hash name.
    void addAnchor(X509* certificate)
    {
        char name[32];
        // The subject hash is written as eight hex digits plus ".0" (e.g. 1a2b3c4d.0), the name
        // under which an OpenSSL hashed folder finds a certificate. The 32-byte buffer leaves
        // ample room.
        std::snprintf(name, sizeof(name), "%08lx.0", X509_subject_name_hash(certificate));
        TempFolder::write(m_root / ("anchors/" + std::string(name)), ToPem(certificate));
    }

    std::unique_ptr<CMacCertStore> store(unsigned int type = CERT_STORE_MAC)
    {
        long result = -1;
        std::unique_ptr<CMacCertStore> made(new CMacCertStore(result, "", type));
        EXPECT_EQ(0, result);
        return made;
    }

    // Imports key and certificate into the user keychain; the identity object or null.
    std::unique_ptr<CCertificate> import(EVP_PKEY* key, X509* certificate, const char* password = "pw")
    {
        // The intermediate goes into the container too. The deletion test shows it is kept as a CA
        // after the identity is removed.
        std::vector<unsigned char> p12 = MakePkcs12(key, certificate, {pki.inter.get()}, password);
        CCertificate* imported = nullptr;
        EXPECT_EQ(0u, store()->ImportPKCS12(static_cast<unsigned int>(p12.size()), p12.data(), password, "",
                                            imported));
        return std::unique_ptr<CCertificate>(imported);
    }

    const TestPki& pki = TestPki::get();
    TempFolder m_root;
};

// Handle counts are compared with the value found at entry, since the process may already hold
// some. Each StartAPI adds one and each ShutdownAPI removes one. Only when none were held is an
// extra shutdown checked to fail without moving either count. The crypto handle count is expected
// to go exactly from 0 to 1 and back.
TEST_F(KeychainTest, ModuleStartUpIsCounted)
{
    const uint32_t before = CMacCertUtils::GetCLHandleCount();
    ASSERT_EQ(0u, CMacCertUtils::StartAPI());
    ASSERT_EQ(0u, CMacCertUtils::StartAPI());
    EXPECT_EQ(before + 2, CMacCertUtils::GetCLHandleCount());
    EXPECT_EQ(0u, CMacCertUtils::ShutdownAPI());
    EXPECT_EQ(before + 1, CMacCertUtils::GetCLHandleCount());
    EXPECT_EQ(0u, CMacCertUtils::ShutdownAPI());
    EXPECT_EQ(before, CMacCertUtils::GetCLHandleCount());
    if (before == 0) {
        const uint32_t framework = CMacCertUtils::GetCSSMCount();
        EXPECT_NE(0u, CMacCertUtils::ShutdownAPI());  // nothing attached: the detach fails
        EXPECT_EQ(0u, CMacCertUtils::GetCLHandleCount());
        EXPECT_EQ(framework, CMacCertUtils::GetCSSMCount());
    }
    EXPECT_EQ(0u, CMacCertUtils::StartCrypto());
    EXPECT_EQ(1u, CMacCertUtils::GetCSPHandleCount());
    EXPECT_EQ(0u, CMacCertUtils::ShutdownCrypto());
    EXPECT_EQ(0u, CMacCertUtils::GetCSPHandleCount());
}

// The keychain folder is owner-only (0700), and each item is a 0600 file named by the lowercase
// hex SHA-1 of the certificate's DER: .der under certs and .p8 under keys.
TEST_F(KeychainTest, Pkcs12ImportWritesAPrivateFileKeychain)
{
    std::unique_ptr<CCertificate> identity = import(pki.clientKey.get(), pki.client.get());
    ASSERT_TRUE(identity);
    std::list<std::string> names;
    identity->GetCNList(names);
    EXPECT_EQ(std::list<std::string>{"Test Client RSA"}, names);
    bool smartcard = true;
    EXPECT_EQ(0u, identity->FromSmartcard(smartcard));
    EXPECT_FALSE(smartcard);

    const std::vector<unsigned char> der = ToDer(pki.client.get());
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(der.data(), der.size(), digest);
    char hex[2 * SHA_DIGEST_LENGTH + 1];
    // Each snprintf writes two hex digits and a terminating zero, which the next step overwrites.
    // The array holds 40 digits plus the final zero.
    for (int i = 0; i < SHA_DIGEST_LENGTH; ++i) {
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    }
    EXPECT_EQ(0700u, modeOf(userKeychain()));
    EXPECT_EQ(0600u, modeOf(userKeychain() + "/certs/" + hex + ".der"));
    EXPECT_EQ(0600u, modeOf(userKeychain() + "/keys/" + hex + ".p8"));
    EXPECT_EQ(0700u, modeOf(userKeychain() + "/keys"));

    // The same container again is a duplicate; a wrong password imports nothing.
    std::vector<unsigned char> p12 = MakePkcs12(pki.clientKey.get(), pki.client.get(), {}, "pw");
    CCertificate* again = nullptr;
    // The second import is refused as a duplicate, and the out-parameter stays null.
    EXPECT_EQ(CERTSTORE_ERROR_CERT_IMPORT_FAILED,
              store()->ImportPKCS12(static_cast<unsigned int>(p12.size()), p12.data(), "pw", "", again));
    EXPECT_EQ(nullptr, again);
    // A different container is used, so this failure comes from the wrong password alone and not
    // from being a duplicate.
    std::vector<unsigned char> ec = MakePkcs12(pki.ecKey.get(), pki.ecClient.get(), {}, "right");
    EXPECT_EQ(CERTSTORE_ERROR_CERT_IMPORT_FAILED,
              store()->ImportPKCS12(static_cast<unsigned int>(ec.size()), ec.data(), "wrong", "", again));
    // The smartcard store refuses imports with UNEXPECTED even with the right password.
    EXPECT_EQ(CERTSTORE_ERROR_UNEXPECTED, store(CERT_STORE_MAC_SCARD)
                                              ->ImportPKCS12(static_cast<unsigned int>(ec.size()), ec.data(),
                                                             "right", "", again));
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, store()->ImportPKCS12(0, ec.data(), "right", "", again));
    MacCertList listed;
    // After the refused imports, only the first identity is listed.
    EXPECT_EQ(0u, store()->Enumerate(CERT_TYPE_CLIENT, listed.items));
    EXPECT_EQ(1u, listed.items.size());
}

// All three store types start with no client identity. Then, with two keychains searched in either
// order, the one identity must still be found: a keychain that yields nothing may neither erase
// earlier results nor stop later ones.
TEST_F(KeychainTest, EnumerationOverSeveralKeychainsKeepsWhatWasFound)
{
    MacCertList none;
    EXPECT_EQ(CERTSTORE_ERROR_CERT_NOT_FOUND, store()->Enumerate(CERT_TYPE_CLIENT, none.items));
    EXPECT_EQ(CERTSTORE_ERROR_CERT_NOT_FOUND, store(CERT_STORE_MAC_SYSTEM)->Enumerate(CERT_TYPE_CLIENT, none.items));
    EXPECT_EQ(CERTSTORE_ERROR_CERT_NOT_FOUND, store(CERT_STORE_MAC_SCARD)->Enumerate(CERT_TYPE_CLIENT, none.items));
    EXPECT_TRUE(none.items.empty());

    import(pki.clientKey.get(), pki.client.get());
    // The keychain with the identity first, an empty one last, and the reverse.
    for (const std::vector<std::string>& order :
         {std::vector<std::string>{userKeychain(), m_root / "empty.keychain"},
          std::vector<std::string>{m_root / "empty.keychain", userKeychain()}}) {
        // The hook receives the address of the loop's vector. TearDown clears the hook.
        SecKeychainSetDomainSearchPathsForTest(kSecPreferencesDomainUser, &order);
        MacCertList found;
        EXPECT_EQ(0u, store()->Enumerate(CERT_TYPE_CLIENT, found.items));
        EXPECT_EQ(1u, found.items.size());
    }
}

// Deleting an identity removes its certificate and its key file, but not the intermediate imported
// with it. A second delete on the same object fails with PROVIDER_ERROR, and an object made
// without data gives NULL_POINTER.
TEST_F(KeychainTest, DeletingAnIdentityRemovesItsKey)
{
    std::unique_ptr<CCertificate> identity = import(pki.ecKey.get(), pki.ecClient.get());
    ASSERT_TRUE(identity);
    ASSERT_EQ(0u, identity->DeleteFromStore());
    MacCertList none;
    EXPECT_EQ(CERTSTORE_ERROR_CERT_NOT_FOUND, store()->Enumerate(CERT_TYPE_CLIENT, none.items));
    std::unique_ptr<CMacCertStore> s = store();
    EXPECT_TRUE(s->FindCertInStore(ToDer(pki.inter.get()), CERT_TYPE_CA));  // imported CA stays
    EXPECT_FALSE(s->FindCertInStore(ToDer(pki.ecClient.get()), CERT_TYPE_CLIENT));
    EXPECT_EQ(0u, filesIn(userKeychain() + "/keys"));
    // The item is gone: a second deletion fails.
    EXPECT_EQ(CERTIFICATE_ERROR_PROVIDER_ERROR, identity->DeleteFromStore());
    long result = 0;
    CMacCertificate fromDer(result, CERT_STORE_MAC);
    EXPECT_EQ(CERTIFICATE_ERROR_NULL_POINTER, fromDer.DeleteFromStore());
}

// Importing the same CA twice succeeds both times, and finding matches exact DER, so the
// intermediate is not found. Empty input is neither found nor importable. A CA certificate without
// a key is not listed as a client identity.
TEST_F(KeychainTest, ImportAndFindSingleCertificates)
{
    std::unique_ptr<CMacCertStore> s = store();
    const std::vector<unsigned char> der = ToDer(pki.root.get());
    EXPECT_FALSE(s->FindCertInStore(der, CERT_TYPE_CA));
    EXPECT_EQ(0u, s->ImportCertificate(der, "", CERT_TYPE_CA, nullptr));
    EXPECT_EQ(0u, s->ImportCertificate(der, "", CERT_TYPE_CA, nullptr));  // already there
    EXPECT_TRUE(s->FindCertInStore(der, CERT_TYPE_CA));
    EXPECT_FALSE(s->FindCertInStore(ToDer(pki.inter.get()), CERT_TYPE_CA));
    EXPECT_FALSE(s->FindCertInStore({}, CERT_TYPE_CA));
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, s->ImportCertificate({}, "", CERT_TYPE_CA, nullptr));
    // A certificate alone is no identity.
    MacCertList none;
    EXPECT_EQ(CERTSTORE_ERROR_CERT_NOT_FOUND, s->Enumerate(CERT_TYPE_CLIENT, none.items));
}

// With root and intermediate in the anchor folder, the server certificate's chain runs leaf,
// intermediate, root. A self-signed certificate with no anchor still gets a chain of one entry.
TEST_F(KeychainTest, ChainsAreBuiltFromTheAnchors)
{
    addAnchor(pki.root.get());
    addAnchor(pki.inter.get());
    std::unique_ptr<CMacCertStore> s = store();
    const std::vector<unsigned char> der = ToDer(pki.server.get());
    CCertificate* opened = nullptr;
    ASSERT_EQ(0u, s->OpenCertificate(static_cast<unsigned int>(der.size()), der.data(), opened));
    std::unique_ptr<CCertificate> holder(opened);
    MacCertList chain;
    ASSERT_EQ(0u, s->GetCertChain(opened, chain.items));
    std::vector<std::string> names;
    for (CCertificate* c : chain.items) {
        std::list<std::string> cn;
        c->GetCNList(cn);
        names.push_back(cn.front());
    }
    EXPECT_EQ((std::vector<std::string>{"localhost", "Velmora Test Intermediate CA", "Velmora Test Root CA"}), names);

    KeyPtr key = MakeRsaKey(2048);
    CertPtr self = CertBuilder().subject("CN", "alone").build(key.get());
    const std::vector<unsigned char> selfDer = ToDer(self.get());
    CCertificate* selfOpened = nullptr;
    ASSERT_EQ(0u, s->OpenCertificate(static_cast<unsigned int>(selfDer.size()), selfDer.data(), selfOpened));
    std::unique_ptr<CCertificate> selfHolder(selfOpened);
    MacCertList one;
    ASSERT_EQ(0u, s->GetCertChain(selfOpened, one.items));
    EXPECT_EQ(1u, one.items.size());
}

// The product's code-signing root anchors chains of code (signed files and
// programs), not a gateway's server certificate.
TEST_F(KeychainTest, SigningRootAnchorsTheBasicPolicyOnly)
{
    // The root is only the code-signing root here and is absent from the anchor folder. A
    // code-signing check of the server certificate passes through it, while an SSL check must
    // report either an error or reason bits.
    TempFolder::write(m_root / "signing-root.pem", ToPem(pki.root.get()));
    SecCodeSetSigningRootPath((m_root / "signing-root.pem").c_str());
    std::unique_ptr<CMacCertStore> s = store();
    const std::vector<unsigned char> inter = ToDer(pki.inter.get());
    // The intermediate is supplied so the chain can reach the signing root; the return value is
    // not checked here.
    s->AddVerificationCertificate(static_cast<unsigned int>(inter.size()), inter.data());
    const std::vector<unsigned char> der = ToDer(pki.server.get());
    unsigned int reasons = 0;
    EXPECT_EQ(0u, s->VerifyServerCertificate(static_cast<unsigned int>(der.size()), der.data(),
                                             CERT_CONTEXT_CODE_SIGN, nullptr, reasons, eCertVerifyRevocationType(2),
                                             false));
    EXPECT_EQ(0u, reasons);
    reasons = 0;
    const unsigned long ssl = s->VerifyServerCertificate(static_cast<unsigned int>(der.size()), der.data(),
                                                         CERT_CONTEXT_SSL_SERVER, "localhost", reasons,
                                                         eCertVerifyRevocationType(2), false);
    EXPECT_TRUE(ssl != 0 || reasons != 0) << "a gateway certificate must not chain to the signing root";
    SecCodeSetSigningRootPath(nullptr);
}

namespace {

// Kinds of leaf the trust table builds. SelfSigned comes from CertBuilder with its own key; the
// rest come from pki.issueServer.
enum class Leaf { Good, Expired, NotYet, ClientPurpose, SelfSigned, SmallKey, Revoked, Tampered };

// Unlike the PEM store's table, every row here expects a return of 0, so each finding shows only
// as reason bits.
struct TrustCase {
    const char* label;
    Leaf leaf;
    bool anchored;
    eCertContextID context;
    const char* host;
    unsigned long result;
    unsigned int reasons;
};

}  // namespace

class KeychainTrustTest : public KeychainTest, public ::testing::WithParamInterface<TrustCase> {};

TEST_P(KeychainTrustTest, FindingsBecomeReasonBits)
{
    const TrustCase& c = GetParam();
    if (c.anchored && c.context == CERT_CONTEXT_CODE_SIGN) {
        // Code chains to the product's code-signing root, not to the TLS anchors.
        TempFolder::write(m_root / "signing-root.pem", ToPem(pki.root.get()));
        SecCodeSetSigningRootPath((m_root / "signing-root.pem").c_str());
    } else if (c.anchored) {
        addAnchor(pki.root.get());
    }
    // The 1024-bit key is used only by the SmallKey row, where the issued certificate carries it.
    // SelfSigned signs with a 2048-bit key of its own.
    KeyPtr otherKey = MakeRsaKey(c.leaf == Leaf::SmallKey ? 1024 : 2048);
    CertPtr leaf;
    switch (c.leaf) {
    case Leaf::Expired: leaf = pki.issueServer("localhost", -7200, -3600); break;
    case Leaf::NotYet: leaf = pki.issueServer("localhost", 3600, 7200); break;
    case Leaf::ClientPurpose: leaf = pki.issueServer("localhost", -3600, 3600, "clientAuth"); break;
    case Leaf::SelfSigned:
        leaf = CertBuilder()
                   .subject("CN", "localhost")
                   .extension("subjectAltName", "DNS:localhost")
                   .build(otherKey.get());
        break;
    case Leaf::SmallKey: leaf = pki.issueServer("localhost", -3600, 3600, "serverAuth", otherKey.get()); break;
    default: leaf = pki.issueServer("localhost", -3600, 3600); break;
    }
    // A CRL from the intermediate listing the leaf's serial goes in the user ca folder, which
    // SetUp does not create, hence the mkdir -p.
    if (c.leaf == Leaf::Revoked) {
        const long serial = ASN1_INTEGER_get(X509_get_serialNumber(leaf.get()));
        std::system(("mkdir -p '" + m_root.path() + "/home/.quarn/certificates/ca'").c_str());
        TempFolder::write(m_root / "home/.quarn/certificates/ca/inter.crl.pem",
                          MakeCrlPem(pki.inter.get(), pki.interKey.get(), {serial}));
    }
    std::vector<unsigned char> der = ToDer(leaf.get());
    if (c.leaf == Leaf::Tampered) {
        // Flipping bits near the end of the DER breaks the signature; the bad_signature row
        // expects that to show as explicitly distrusted.
        der[der.size() - 10] ^= 0x55;
    }
    std::unique_ptr<CMacCertStore> s = store();
    const std::vector<unsigned char> inter = ToDer(pki.inter.get());
    // The intermediate is not an anchor, so it is supplied here for the chain to reach the root.
    s->AddVerificationCertificate(static_cast<unsigned int>(inter.size()), inter.data());
    unsigned int reasons = 0;
    EXPECT_EQ(c.result, s->VerifyServerCertificate(static_cast<unsigned int>(der.size()), der.data(), c.context,
                                                   c.host, reasons, eCertVerifyRevocationType(2), false))
        << c.label;
    EXPECT_EQ(c.reasons, reasons) << c.label;
}

// Code signing ignores expiry, and IPsec with no host accepts a client-purpose leaf. A revoked
// leaf reports two bits. A broken signature and a missing anchor differ: the first gives
// EXPLICITLY_DISTRUSTED and the second UNTRUSTED_SOURCE.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeychainTrustTest,
    ::testing::Values(
        TrustCase{"trusted", Leaf::Good, true, CERT_CONTEXT_SSL_SERVER, "localhost", 0, 0},
        TrustCase{"trusted_ip", Leaf::Good, true, CERT_CONTEXT_SSL_SERVER, "127.0.0.1", 0, 0},
        TrustCase{"no_anchor", Leaf::Good, false, CERT_CONTEXT_SSL_SERVER, "localhost", 0,
                  CERT_CONFIRM_UNTRUSTED_SOURCE},
        TrustCase{"expired", Leaf::Expired, true, CERT_CONTEXT_SSL_SERVER, "localhost", 0, CERT_CONFIRM_EXPIRED},
        TrustCase{"expired_code_signing", Leaf::Expired, true, CERT_CONTEXT_CODE_SIGN, nullptr, 0, 0},
        TrustCase{"not_yet_valid", Leaf::NotYet, true, CERT_CONTEXT_SSL_SERVER, "localhost", 0,
                  CERT_CONFIRM_NOT_YET_VALID},
        TrustCase{"wrong_name", Leaf::Good, true, CERT_CONTEXT_SSL_SERVER, "gw.example.test", 0,
                  CERT_CONFIRM_NAME_MISMATCH},
        TrustCase{"wrong_purpose", Leaf::ClientPurpose, true, CERT_CONTEXT_SSL_SERVER, "localhost", 0,
                  CERT_CONFIRM_WRONG_PURPOSE},
        TrustCase{"any_purpose_for_ipsec", Leaf::ClientPurpose, true, CERT_CONTEXT_IPSEC_SERVER, nullptr, 0, 0},
        TrustCase{"self_signed", Leaf::SelfSigned, true, CERT_CONTEXT_SSL_SERVER, "localhost", 0,
                  CERT_CONFIRM_UNTRUSTED_SOURCE},
        TrustCase{"key_too_small", Leaf::SmallKey, true, CERT_CONTEXT_SSL_SERVER, "localhost", 0,
                  CERT_CONFIRM_KEY_TOO_SHORT},
        TrustCase{"revoked", Leaf::Revoked, true, CERT_CONTEXT_SSL_SERVER, "localhost", 0,
                  CERT_CONFIRM_REVOKED | CERT_CONFIRM_EXPLICITLY_DISTRUSTED},
        TrustCase{"bad_signature", Leaf::Tampered, true, CERT_CONTEXT_SSL_SERVER, "localhost", 0,
                  CERT_CONFIRM_EXPLICITLY_DISTRUSTED}),
    [](const ::testing::TestParamInfo<TrustCase>& info) { return std::string(info.param.label); });

// Trust settings in the user keychain decide the result with no anchor present. When trusted, the
// self-signed leaf passes with no reasons. When distrusted, the call still returns 0 but sets
// EXPLICITLY_DISTRUSTED.
TEST_F(KeychainTest, TrustSettingsTrustAndDistrust)
{
    KeyPtr key = MakeRsaKey(2048);
    CertPtr self = CertBuilder()
                       .subject("CN", "localhost")
                       .extension("subjectAltName", "DNS:localhost")
                       .extension("extendedKeyUsage", "serverAuth")
                       .build(key.get());
    const std::vector<unsigned char> der = ToDer(self.get());
    auto verify = [&](const std::vector<unsigned char>& bytes, unsigned int& reasons) {
        reasons = 0;
        return store()->VerifyServerCertificate(static_cast<unsigned int>(bytes.size()), bytes.data(),
                                                CERT_CONTEXT_SSL_SERVER, "localhost", reasons,
                                                eCertVerifyRevocationType(2), false);
    };
    SecKeychainRef keychain = nullptr;
    ASSERT_EQ(0, SecKeychainOpen(userKeychain().c_str(), &keychain));
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, der.data(), static_cast<CFIndex>(der.size()));
    SecCertificateRef certificate = SecCertificateCreateWithData(kCFAllocatorDefault, data);
    unsigned int reasons = 0;
    ASSERT_EQ(0, SecKeychainSetCertificateTrust(keychain, certificate, true));
    EXPECT_EQ(0u, verify(der, reasons));
    EXPECT_EQ(0u, reasons);
    // Setting trust writes a trust-settings file in the keychain folder, readable only by its
    // owner.
    EXPECT_EQ(0600u, modeOf(userKeychain() + "/trust-settings"));

    ASSERT_EQ(0, SecKeychainSetCertificateTrust(keychain, certificate, false));
    EXPECT_EQ(0u, verify(der, reasons));
    EXPECT_EQ(static_cast<unsigned int>(CERT_CONFIRM_EXPLICITLY_DISTRUSTED), reasons);

    // An intermediate trusted by a setting anchors what it issued without
    // its root; distrusted, it refuses it even with the root anchored.
    const std::vector<unsigned char> interDer = ToDer(pki.inter.get());
    CFDataRef interData = CFDataCreate(kCFAllocatorDefault, interDer.data(), static_cast<CFIndex>(interDer.size()));
    SecCertificateRef inter = SecCertificateCreateWithData(kCFAllocatorDefault, interData);
    const std::vector<unsigned char> server = ToDer(pki.server.get());
    for (bool trusted : {true, false}) {
        ASSERT_EQ(0, SecKeychainSetCertificateTrust(keychain, inter, trusted));
        // The root is anchored only in the distrusted round, so the reason bit there comes from
        // the distrust and not from a missing anchor.
        if (!trusted) {
            addAnchor(pki.root.get());
        }
        std::unique_ptr<CMacCertStore> s = store();
        s->AddVerificationCertificate(static_cast<unsigned int>(interDer.size()), interDer.data());
        reasons = 0;
        EXPECT_EQ(0u, s->VerifyServerCertificate(static_cast<unsigned int>(server.size()), server.data(),
                                                 CERT_CONTEXT_SSL_SERVER, "localhost", reasons,
                                                 eCertVerifyRevocationType(2), false));
        EXPECT_EQ(trusted ? 0u : static_cast<unsigned int>(CERT_CONFIRM_EXPLICITLY_DISTRUSTED), reasons);
    }
    // Each release pairs with one Create or Open call above.
    CFRelease(inter);
    CFRelease(interData);
    CFRelease(certificate);
    CFRelease(data);
    CFRelease(keychain);
}

// With the root anchored, a pin of the root or of the leaf passes. An unknown pin, or the root pin
// in lowercase, fails with PIN_CHECK_FAILED, so comparison is case-sensitive. A matching pin does
// not excuse a wrong host, which still reports NAME_MISMATCH.
TEST_F(KeychainTest, Pins)
{
    addAnchor(pki.root.get());
    const std::vector<unsigned char> der = ToDer(pki.server.get());
    const std::vector<unsigned char> inter = ToDer(pki.inter.get());
    const std::string rootPin = macPinOf(pki.root.get());
    // The lowercase row can only differ if the pin holds uppercase letters; otherwise it would
    // match.
    std::string lower = rootPin;
    for (char& ch : lower) {
        ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    }
    struct {
        std::list<std::string> pins;
        const char* host;
        unsigned long result;
        unsigned int reasons;
    } cases[] = {
        {{rootPin}, "localhost", 0, 0},
        {{macPinOf(pki.server.get())}, "localhost", 0, 0},
        {{"00AA"}, "localhost", CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED, CERT_CONFIRM_PIN_FAILED},
        {{lower}, "localhost", CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED, CERT_CONFIRM_PIN_FAILED},
        {{rootPin}, "other.test", 0, CERT_CONFIRM_NAME_MISMATCH},
    };
    for (const auto& c : cases) {
        // A new store for each case keeps one case's pin list away from the next.
        std::unique_ptr<CMacCertStore> s = store();
        s->AddVerificationCertificate(static_cast<unsigned int>(inter.size()), inter.data());
        s->SetCertificatePinList(c.pins);
        unsigned int reasons = 0;
        EXPECT_EQ(c.result, s->VerifyServerCertificate(static_cast<unsigned int>(der.size()), der.data(),
                                                       CERT_CONTEXT_SSL_SERVER, c.host, reasons,
                                                       eCertVerifyRevocationType(2), false))
            << c.pins.front();
        EXPECT_EQ(c.reasons, reasons) << c.pins.front();
    }
}

// The override replaces the trust result, the overall code and the leaf status codes, so each
// outcome's mapping is checked directly. An unknown overall code fails hard. An unknown leaf code
// still fails hard but keeps EXPIRED from the overall code. The unknown result 9 and the invalid
// result give EXPLICITLY_DISTRUSTED. A failure without a code gives CERT_CONFIRM_FAILED. A missing
// CRL adds NO_REVOCATION_INFO only when Verify's flag is true.
TEST_F(KeychainTest, UnrecognisedTrustOutcomesNeverPass)
{
    addAnchor(pki.root.get());
    const std::vector<unsigned char> der = ToDer(pki.server.get());
    const std::vector<unsigned char> inter = ToDer(pki.inter.get());
    struct {
        const char* label;
        SecTrustResultType result;
        CSSM_RETURN overall;
        std::vector<CSSM_RETURN> leafCodes;
        bool flag;
        unsigned long expected;
        unsigned int reasons;
    } cases[] = {
        {"unknown overall code", kSecTrustResultRecoverableTrustFailure, static_cast<CSSM_RETURN>(0x80019999), {},
         false, CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED, 0},
        {"unknown status code", kSecTrustResultRecoverableTrustFailure, CSSMERR_TP_CERT_EXPIRED,
         {static_cast<CSSM_RETURN>(0x80019999)}, false, CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED,
         CERT_CONFIRM_EXPIRED},
        {"failure without a code", kSecTrustResultRecoverableTrustFailure, 0, {}, false, 0, CERT_CONFIRM_FAILED},
        {"unknown result", 9, 0, {}, false, 0, CERT_CONFIRM_EXPLICITLY_DISTRUSTED},
        {"invalid result", kSecTrustResultInvalid, 0, {}, false, 0, CERT_CONFIRM_EXPLICITLY_DISTRUSTED},
        {"confirm without findings", kSecTrustResultConfirm, CSSMERR_TP_CERT_EXPIRED, {}, false, 0,
         CERT_CONFIRM_EXPIRED},
        {"revocation unknown, ignored", kSecTrustResultRecoverableTrustFailure, CSSMERR_APPLETP_CRL_NOT_FOUND,
         {CSSMERR_APPLETP_CRL_NOT_FOUND}, false, 0, 0},
        {"revocation unknown, counted", kSecTrustResultRecoverableTrustFailure, CSSMERR_APPLETP_CRL_NOT_FOUND,
         {CSSMERR_APPLETP_CRL_NOT_FOUND}, true, 0, CERT_CONFIRM_NO_REVOCATION_INFO},
    };
    for (const auto& c : cases) {
        // The hook is given the address of this row's result. TearDown clears it after the loop.
        SecTrustSetEvaluationOverrideForTest(&c.result, c.overall, c.leafCodes);
        long result = 0;
        // A fresh object for each row, opened from the server DER with the intermediate added, as
        // a store would do.
        CMacCertificate certificate(result, CERT_STORE_MAC);
        ASSERT_EQ(0u, certificate.Open(static_cast<unsigned int>(der.size()), der.data()));
        certificate.AddVerificationCert(static_cast<unsigned int>(inter.size()), inter.data());
        unsigned int reasons = 0;
        EXPECT_EQ(c.expected, certificate.Verify(CERT_CONTEXT_SSL_SERVER, c.flag, "localhost", reasons)) << c.label;
        EXPECT_EQ(c.reasons, reasons) << c.label;
    }
}

class KeychainSigningTest : public KeychainTest {};

// The size query reports 256, and both PKCS#1 and PSS signatures verify, as does a SHA-384 digest
// with PSS. MD5 and SHA-1 are refused with SIGN_FAILED. Their lengths 16 and 20 only read the
// start of the SHA-256 buffer.
TEST_F(KeychainSigningTest, RsaIdentitySignsPkcs1AndPss)
{
    std::unique_ptr<CCertificate> identity = import(pki.clientKey.get(), pki.client.get());
    ASSERT_TRUE(identity);
    const std::vector<unsigned char> digest = sha(EVP_sha256(), "payload");
    unsigned int length = 0;
    EXPECT_EQ(CERTIFICATE_ERROR_INSUFFICIENT_BUFFER,
              identity->SignHash(digest.data(), 32, nullptr, length, HASH_ALG_SHA256, RSA_PADDING_PKCS1));
    EXPECT_EQ(256u, length);
    for (eRSAPaddingType padding : {RSA_PADDING_PKCS1, RSA_PADDING_PSS}) {
        std::vector<unsigned char> signature(256);
        length = 256;
        ASSERT_EQ(0u, identity->SignHash(digest.data(), 32, signature.data(), length, HASH_ALG_SHA256, padding));
        signature.resize(length);
        EXPECT_TRUE(VerifyDigestSignature(pki.client.get(), digest, signature, EVP_sha256(),
                                          padding == RSA_PADDING_PSS));
    }
    const std::vector<unsigned char> sha384 = sha(EVP_sha384(), "payload");
    std::vector<unsigned char> signature(256);
    length = 256;
    ASSERT_EQ(0u, identity->SignHash(sha384.data(), 48, signature.data(), length, HASH_ALG_SHA384, RSA_PADDING_PSS));
    EXPECT_TRUE(VerifyDigestSignature(pki.client.get(), sha384, signature, EVP_sha384(), true));
    length = 256;
    EXPECT_EQ(CERTIFICATE_ERROR_SIGN_FAILED,
              identity->SignHash(digest.data(), 16, signature.data(), length, HASH_ALG_MD5, RSA_PADDING_PKCS1));
    EXPECT_EQ(CERTIFICATE_ERROR_SIGN_FAILED,
              identity->SignHash(digest.data(), 20, signature.data(), length, HASH_ALG_SHA1, RSA_PADDING_PSS));

    std::string algorithms;
    bool tls13 = false;
    // Starts at NOT_APPLICABLE so that reading RAW afterwards proves the call wrote it.
    eRSADigestFormat format = RSA_DIGEST_FORMAT_NOT_APPLICABLE;
    EXPECT_EQ(0u, identity->GetClientSignCapabilities(algorithms, tls13, format));
    // Six algorithms: PKCS#1 and PSS, each with SHA-256, SHA-384 and SHA-512, in that order.
    EXPECT_EQ("RSA+SHA256:RSA+SHA384:RSA+SHA512:RSA-PSS+SHA256:RSA-PSS+SHA384:RSA-PSS+SHA512", algorithms);
    EXPECT_TRUE(tls13);
    EXPECT_EQ(RSA_DIGEST_FORMAT_RAW, format);
    // An identity object cannot be verified: it has no certificate reference.
    unsigned int reasons = 0;
    EXPECT_EQ(CERTIFICATE_ERROR_NULL_POINTER, identity->Verify(CERT_CONTEXT_SSL_SERVER, false, "x", reasons));
}

// The size query gives the capacity, and the signature fills 64 bytes of it. The capabilities
// offer only ECDSA with SHA-256 and report no RSA digest format.
TEST_F(KeychainSigningTest, EcIdentitySignsRawSignatures)
{
    std::unique_ptr<CCertificate> identity = import(pki.ecKey.get(), pki.ecClient.get());
    ASSERT_TRUE(identity);
    const std::vector<unsigned char> digest = sha(EVP_sha256(), "ec payload");
    unsigned int capacity = 0;
    EXPECT_EQ(CERTIFICATE_ERROR_INSUFFICIENT_BUFFER,
              identity->SignHash(digest.data(), 32, nullptr, capacity, HASH_ALG_SHA256, RSA_PADDING_PKCS1));
    std::vector<unsigned char> signature(capacity);
    unsigned int length = capacity;
    ASSERT_EQ(0u, identity->SignHash(digest.data(), 32, signature.data(), length, HASH_ALG_SHA256, RSA_PADDING_PKCS1));
    EXPECT_EQ(64u, length);
    signature.resize(length);
    EXPECT_TRUE(VerifyDigestSignature(pki.ecClient.get(), digest, signature, EVP_sha256(), false));
    // A longer digest is cut to the key size and signed with the 256-bit algorithm.
    const std::vector<unsigned char> longer = sha(EVP_sha384(), "ec payload");
    // The buffer is grown back to full capacity, since the resize above shrank it to the first
    // signature's length.
    signature.resize(capacity);
    length = capacity;
    ASSERT_EQ(0u, identity->SignHash(longer.data(), 48, signature.data(), length, HASH_ALG_SHA384, RSA_PADDING_PKCS1));
    signature.resize(length);
    const std::vector<unsigned char> cut(longer.begin(), longer.begin() + 32);
    EXPECT_TRUE(VerifyDigestSignature(pki.ecClient.get(), cut, signature, EVP_sha256(), false));
    std::string algorithms;
    bool tls13 = false;
    // Starts at RAW so that reading NOT_APPLICABLE afterwards proves the call wrote it.
    eRSADigestFormat format = RSA_DIGEST_FORMAT_RAW;
    EXPECT_EQ(0u, identity->GetClientSignCapabilities(algorithms, tls13, format));
    EXPECT_EQ("ECDSA+SHA256", algorithms);
    EXPECT_TRUE(tls13);
    EXPECT_EQ(RSA_DIGEST_FORMAT_NOT_APPLICABLE, format);
}
