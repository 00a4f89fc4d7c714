// The API's certificate object and certificate service over fake stores and
// the PEM store of a temporary home folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "ApiCert.h"
#include "CCertPKCS7.h"
#include "CCertificate.h"
#include "CCertificateInfoTlv.h"
#include "CStoragePath.h"
#include "CertObj.h"
#include "PreferenceMgr.h"
#include "ReturnCodes.h"
#include "support/FakeCertStore.h"
#include "support/LogRecorder.h"
#include "support/TempFolder.h"
#include "support/TestCertificates.h"

// The store groups built from named bits keep their values.
static_assert(CERT_STORE_MACHINE_MASK == 0x2882u, "machine stores");
static_assert(CERT_STORE_MACHINE_NO_SMARTCARD_MASK == 0x2802u, "machine stores without smart card");
static_assert(CERT_STORE_USER_MASK == 0xD74Du, "user stores");

namespace {

// The same revocation setting is passed to every VerifyServerCertificate call in this file, so
// results differ only by host name, preference state and installed stores.
const eCertVerifyRevocationType kRevocation = static_cast<eCertVerifyRevocationType>(2);

// Every test gets a fresh temporary root. SetUp points the storage paths into it, and TearDown
// undoes both the fake stores and the paths, so no test sees another test's certificates.
class ApiCertificatesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The opt and home paths are redirected into the temporary root, so PEM stores are read
        // from m_root/home and not from the real home folder.
        CStoragePath::SetTestPaths(m_root / "opt", m_root / "home");
        for (const char* folder : {"home", "opt"}) {
            // mkdir is not recursive, so only these two top-level folders are created here, with
            // owner-only 0700 permissions; its result is ignored.
            mkdir((m_root / folder).c_str(), 0700);
        }
    }
    void TearDown() override
    {
        // Each test installs its own store map with Install, so uninstalling here keeps one test's
        // fake stores from leaking into the next.
        FakeCertStore::Uninstall();
        CStoragePath::SetTestPaths("", "");
    }

    // Builds a client-auth certificate signed by the shared intermediate. from and to are the
    // tests' offsets in seconds from now, e.g. -3600 starts an hour ago. Each call pre-increments
    // m_serial, so the serials run 7001, 7002, and so on, and no two certificates share one.
    CertPtr client(EVP_PKEY* key, const std::string& name, long from, long to)
    {
        return CertBuilder()
            .subject("CN", name)
            .extension("keyUsage", "critical,digitalSignature")
            .extension("extendedKeyUsage", "clientAuth")
            .validity(from, to)
            .issuer(m_pki.inter.get(), m_pki.interKey.get())
            .serial(++m_serial)
            .build(key);
    }

    // Returns an empty string when GetProperties fails, and frees the properties only after it
    // succeeded. The caller must pass an object that holds a client certificate, because the
    // pointer is used without a null check.
    static std::string commonName(CertObj* object)
    {
        CERT_PROPERTIES* properties = nullptr;
        std::string name;
        if (object->getClientCertificate()->GetProperties(properties) == 0) {
            name = properties->commonName;
            object->getClientCertificate()->FreeProperties(properties);
        }
        return name;
    }

    // Captures log output so tests can check for count lines and for the absence of secrets; tests
    // clear it between cases.
    LogRecorder m_log;
    const TestPki& m_pki = TestPki::get();
    TempFolder m_root;
    // Starting serial; client() increments it before each use.
    long m_serial = 7000;
};

TEST_F(ApiCertificatesTest, CertObjOpensByExactThumbprintAndOwnsWhatItOpened)
{
    // The certificate ends 60 seconds short of ten days from now, so the whole days left round
    // down to 9.
    CertPtr alice = client(m_pki.clientKey.get(), "alice", -3600, 86400 * 10 - 60);
    FakeStoreConfig keychain;
    keychain.clientCerts = {ToDer(alice.get())};
    FakeCertStore::Install({{CERT_STORE_MAC, keychain}});

    // Looks up the thumbprint across the installed fake stores; here only the keychain store holds
    // the certificate, which is why the store type is CERT_STORE_MAC.
    CertObj opened(Sha1Thumbprint(alice.get()), CertTypeClient, false);
    EXPECT_EQ(0, opened.GetLastResult());
    ASSERT_NE(nullptr, opened.getClientCertificate());
    EXPECT_EQ(Sha1Thumbprint(alice.get()), opened.getCertThumbprint());
    EXPECT_EQ(CERT_STORE_MAC, opened.GetStoreType());
    EXPECT_EQ(9, opened.getDaysUntilExpired());
    EXPECT_EQ(VPNErrorNone, opened.getCertificateError());
    // A certificate opened by thumbprint carries no certificate context.
    EXPECT_EQ(nullptr, opened.getCertificateContext());
    const std::string text = opened.toString();
    EXPECT_EQ(0u, text.find("Subject Name: "));
    EXPECT_NE(std::string::npos, text.find("\nIssuer Name : "));
    EXPECT_NE(std::string::npos, text.find("\nStore : "));

    // Thumbprint matching is exact: the same hex in lower case finds nothing.
    std::string lowerCase = Sha1Thumbprint(alice.get());
    for (char& c : lowerCase) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    CertObj missing(lowerCase, CertTypeClient, false);
    // A failed lookup leaves no certificate, an empty toString and store type 0, and the object
    // reports itself as not valid.
    EXPECT_EQ(static_cast<int64_t>(CERTIFICATE_ERROR_NO_SUCH_ENTRY), missing.GetLastResult());
    EXPECT_EQ(nullptr, missing.getClientCertificate());
    EXPECT_FALSE(missing.isCertificateValid());
    EXPECT_EQ("", missing.toString());
    EXPECT_EQ(0u, missing.GetStoreType());

    // A non-client type reports success but opens no client certificate.
    CertObj otherType(Sha1Thumbprint(alice.get()), CertTypeNone, false);
    EXPECT_EQ(0, otherType.GetLastResult());
    EXPECT_EQ(nullptr, otherType.getClientCertificate());
}

TEST_F(ApiCertificatesTest, CertObjValidityAtTheEdgesOfTheValidityPeriod)
{
    FakeCertStore::Install({{CERT_STORE_MAC, FakeStoreConfig()}});
    struct Case {
        const char* name;
        long from, to;
        int64_t days;
        bool valid;
        VPNError error;
    };
    // Days are counted in whole days. 3600 s left gives 0 and the certificate is still valid.
    // Expiry 5 s ago gives -1. An end 60 s short of three days gives 2. A not-yet-valid
    // certificate still counts as valid, but it reports its own error.
    const Case cases[] = {
        {"less than a day left", -3600, 3600, 0, true, VPNErrorNone},
        {"expired", -86400 * 3, -5, -1, false, VPNErrorClientCertificateExpired},
        {"not yet valid", 3600, 86400 * 3 - 60, 2, true, VPNErrorClientCertificateNotYetValid},
    };
    for (const Case& c : cases) {
        CertPtr x = client(m_pki.clientKey.get(), c.name, c.from, c.to);
        const std::vector<unsigned char> der = ToDer(x.get());
        long result = 0;
        // The certificate is built directly from DER, and CertObj below wraps this existing object
        // instead of searching the stores.
        FakeStoreCertificate certificate(result, CERT_STORE_MAC, nullptr);
        ASSERT_EQ(0u, certificate.Open(static_cast<unsigned int>(der.size()), der.data()));
        CertObj object(&certificate, CertTypeClient, false);
        EXPECT_EQ(c.days, object.getDaysUntilExpired()) << c.name;
        EXPECT_EQ(c.valid, object.isCertificateValid()) << c.name;
        EXPECT_EQ(c.error, object.getCertificateError()) << c.name;
    }
}

TEST_F(ApiCertificatesTest, BorrowedCertificateOutlivesTheObjectAndLosesItsPinWhenChecked)
{
    CertPtr x = client(m_pki.clientKey.get(), "card", -3600, 86400);
    const std::vector<unsigned char> der = ToDer(x.get());
    long result = 0;
    // The smart-card store type is used so the PIN handling below applies.
    FakeStoreCertificate certificate(result, CERT_STORE_MAC_SCARD, nullptr);
    ASSERT_EQ(0u, certificate.Open(static_cast<unsigned int>(der.size()), der.data()));
    {
        CertObj object(&certificate, CertTypeClient, false);
        // Setting the PIN sets the password on the wrapped certificate itself.
        object.setCertPin("1234");
        EXPECT_TRUE(certificate.m_passwordSet);
        // Without any preference source ClearSmartcardPin counts as "true".
        EXPECT_TRUE(object.isCertificateValid());
        // The validity check is what clears the PIN, so the flag flips between these two
        // assertions.
        EXPECT_FALSE(certificate.m_passwordSet);
        CertObj same(&certificate, CertTypeClient, false);
        // Two objects over the same certificate compare equal.
        EXPECT_TRUE(object == same);
    }
    // The certificate is still usable after both wrappers are gone, so CertObj does not own a
    // certificate it was given.
    EXPECT_EQ(CERT_STORE_MAC_SCARD, certificate.GetStoreType());
    // The PIN must never reach the log.
    EXPECT_FALSE(m_log.contains("1234"));
}

// A PEM client certificate with its key signs and fills the agent's record.
TEST_F(ApiCertificatesTest, CertObjSignsAndFillsTheCertificateInformation)
{
    const std::string folder = m_root / "home/.quarn/certificates";
    // The parent is created first, and the loop order ("" before "/client" before
    // "/client/private") matters for the same reason: mkdir creates one level at a time.
    mkdir((m_root / "home/.quarn").c_str(), 0700);
    for (const char* sub : {"", "/ca", "/client", "/client/private"}) {
        mkdir((folder + sub).c_str(), 0700);
    }
    // The CA file holds the root followed by the intermediate, which is what lets the full chain
    // be built later.
    TempFolder::write(folder + "/ca/root.pem", ToPem(m_pki.root.get()) + ToPem(m_pki.inter.get()));
    TempFolder::write(folder + "/client/alice.pem", ToPem(m_pki.client.get()));
    TempFolder::write(folder + "/client/private/alice.key", KeyToPem(m_pki.clientKey.get()));

    // No fake store is installed in this test, so the lookup goes through the PEM store under the
    // temporary home.
    CertObj object(Sha1Thumbprint(m_pki.client.get()), CertTypeClient, false);
    ASSERT_EQ(0, object.GetLastResult());
    ASSERT_NE(nullptr, object.getClientCertificate());
    const std::vector<unsigned char> data = {'h', 'e', 'l', 'l', 'o'};
    // The vector is pre-filled with three bytes; after signing it holds exactly the 256-byte
    // signature, so the old contents are replaced rather than appended to.
    std::vector<unsigned char> signature(3, 0xAA);
    ASSERT_EQ(0u, object.HashAndSignData(data, signature, HASH_ALG_SHA256));
    EXPECT_EQ(256u, signature.size());
    // Verifying with the certificate's own public key proves the private key that was used matches
    // it.
    EXPECT_EQ(0u, object.getClientCertificate()->VerifySignature(data.data(), static_cast<unsigned int>(data.size()),
                                                                 signature.data(),
                                                                 static_cast<unsigned int>(signature.size())));

    CCertificateInfoTlv plain;
    // Without the chain the record still names the format "pkcs7", but it carries no base64 text;
    // the thumbprint is the SHA-1 one.
    ASSERT_EQ(0u, object.GetCertificateInfo(plain, "user", "sha256", "c2ln", false));
    std::string text;
    EXPECT_EQ(0, plain.GetCertFormat(text));
    EXPECT_EQ("pkcs7", text);
    EXPECT_EQ(0, plain.GetCertBase64(text));
    EXPECT_EQ("", text);
    EXPECT_EQ(0, plain.GetThumbprint(text));
    EXPECT_EQ(Sha1Thumbprint(m_pki.client.get()), text);

    CCertificateInfoTlv withChain;
    // With the chain requested, the PKCS7 holds three DER certificates: the client and the root
    // and intermediate from ca/root.pem.
    ASSERT_EQ(0u, object.GetCertificateInfo(withChain, "user", "sha256", "c2ln", true));
    std::vector<unsigned char> pkcs7;
    EXPECT_EQ(0, withChain.GetCertPKCS7(pkcs7));
    long built = 0;
    CCertPKCS7 bundle(built, pkcs7);
    std::list<std::vector<unsigned char>> ders;
    ASSERT_EQ(0u, bundle.GetDERCertList(ders));
    EXPECT_EQ(3u, ders.size());
    EXPECT_EQ(0, withChain.GetCertBase64(text));
    // The base64 text is wrapped, and its first line break falls after 64 characters.
    EXPECT_EQ(64u, text.find('\n'));

    // Without a certificate the two calls fail differently: signing reports a null pointer and the
    // info call reports that nothing is initialized.
    CertObj none(static_cast<CCertificate*>(nullptr), CertTypeClient, false);
    std::vector<unsigned char> unused;
    EXPECT_EQ(CERTIFICATE_ERROR_NULL_POINTER, none.HashAndSignData(data, unused, HASH_ALG_SHA256));
    EXPECT_EQ(CERTIFICATE_ERROR_NOT_INITIALIZED, none.GetCertificateInfo(plain, false));
}

TEST_F(ApiCertificatesTest, ListingFiltersKeyTypesDropsExpiredAndRanks)
{
    KeyPtr ec = MakeEcKey("P-256");
    FakeStoreConfig keychain;
    // The third certificate ended ten days ago plus 60 seconds, so every listing below must drop
    // it.
    keychain.clientCerts = {ToDer(client(m_pki.clientKey.get(), "rsa", -3600, 86400 * 10).get()),
                            ToDer(client(ec.get(), "ec", -3600, 86400 * 10).get()),
                            ToDer(client(ec.get(), "expired", -86400 * 10, -60).get())};
    FakeStoreConfig system;
    // A day less than "ec": made a moment later, an equal validity could
    // end a second later and rank first.
    system.clientCerts = {ToDer(client(ec.get(), "machine", -3600, 86400 * 9).get())};
    FakeCertStore::Install({{CERT_STORE_MAC, keychain}, {CERT_STORE_MAC_SYSTEM, system}});
    ApiCert service;

    struct Case {
        const char* group;
        USER_AUTH_METHOD method;
        std::list<std::string> names;
        const char* countLine;
    };
    // Group names are case-sensitive. "system" is unknown, so it falls back to listing all three
    // and logs the unknown store type. A method filter keeps only the matching key type, and those
    // cases check no count line.
    const Case cases[] = {
        {"All", static_cast<USER_AUTH_METHOD>(0), {"ec", "machine", "rsa"}, "Number of certificates found: 3"},
        {"Login", static_cast<USER_AUTH_METHOD>(0), {"ec", "rsa"}, "Number of certificates found in user stores: 2"},
        {"System", static_cast<USER_AUTH_METHOD>(0), {"machine"}, "Number of certificates found in system stores: 1"},
        {"Login", USER_AUTH_METHOD_IKE_RSA, {"rsa"}, nullptr},
        {"Login", USER_AUTH_METHOD_IKE_ECDSA, {"ec"}, nullptr},
        {"system", static_cast<USER_AUTH_METHOD>(0), {"ec", "machine", "rsa"}, "Number of certificates found: 3"},
    };
    for (const Case& c : cases) {
        // Cleared per case so the count line must come from this call.
        m_log.clear();
        std::list<CertObj*> listed =
            service.getCertList(nullptr, c.group, PROTOCOL_TYPE_SSL, c.method, false);
        std::list<std::string> names;
        for (CertObj* object : listed) {
            names.push_back(commonName(object));
        }
        // Listing order is a ranking, so the names are sorted before comparing.
        names.sort();
        EXPECT_EQ(c.names, names) << c.group << " " << c.method;
        if (c.countLine != nullptr) {
            EXPECT_TRUE(m_log.contains(c.countLine)) << c.group;
        }
    }
    EXPECT_TRUE(m_log.contains("Unknown certificate store type"));

    std::list<CertObj*> all = service.getCertList("All");
    ASSERT_EQ(3u, all.size());
    EXPECT_EQ("ec", commonName(all.front()));  // EC ranks before RSA; equal EC keys by expiry
    const std::string thumbprint = all.back()->getCertThumbprint();
    // Validity by thumbprint needs the exact case, like the CertObj lookup.
    EXPECT_TRUE(service.isClientThumbprintValid(thumbprint));
    std::string lowerCase = thumbprint;
    for (char& ch : lowerCase) {
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    EXPECT_FALSE(service.isClientThumbprintValid(lowerCase));

    // Copies of the same list are filtered. Removing "User" leaves only the system-store
    // certificate, removing "Machine" leaves the two keychain ones, and "All" empties the list.
    std::list<CertObj*> users = all;
    EXPECT_EQ(0u, service.RemoveCertOfType("User", users));
    ASSERT_EQ(1u, users.size());
    EXPECT_EQ("machine", commonName(users.front()));
    std::list<CertObj*> machines = all;
    EXPECT_EQ(0u, service.RemoveCertOfType("Machine", machines));
    EXPECT_EQ(2u, machines.size());
    // A lower-case group is refused and leaves the list untouched.
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, service.RemoveCertOfType("user", machines));
    EXPECT_EQ(2u, machines.size());
    EXPECT_EQ(0u, service.RemoveCertOfType("All", machines));
    EXPECT_TRUE(machines.empty());
}

TEST_F(ApiCertificatesTest, ServerCertificatesAreVerifiedImportedAndFound)
{
    FakeStoreConfig keychain;
    // Only the root is trusted; the intermediate travels in the bundle with the server
    // certificate.
    keychain.roots = {ToDer(m_pki.root.get())};
    FakeCertStore::Install({{CERT_STORE_MAC, keychain}});
    ApiCert service;
    long built = 0;
    CCertPKCS7 bundle(built);
    ASSERT_EQ(0u, bundle.AddCertToPKCS7(m_pki.server.get()));
    ASSERT_EQ(0u, bundle.AddCertToPKCS7(m_pki.inter.get()));
    std::vector<unsigned char> pkcs7;
    ASSERT_EQ(0u, bundle.GetPKCS7(pkcs7));

    unsigned int reasons = 0;
    // Verification needs the preference singleton, so it fails before one exists.
    EXPECT_EQ(PREFERENCEMGR_ERROR_NO_INSTANCE,
              service.VerifyServerCertificate(pkcs7, CERT_CONTEXT_SSL_SERVER, "localhost", reasons, kRevocation, true));
    PreferenceMgr* preferences = nullptr;
    ASSERT_EQ(0u, PreferenceMgr::createSingletonInstance(preferences, false, nullptr, VPN_TUNNEL_SCOPE_USER, true,
                                                         std::weak_ptr<IProfilesCB>()));
    EXPECT_EQ(0u,
              service.VerifyServerCertificate(pkcs7, CERT_CONTEXT_SSL_SERVER, "localhost", reasons, kRevocation, true));
    EXPECT_EQ(0u, reasons);
    // A host name that does not match asks the user, and sets the name-mismatch reason.
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER,
              service.VerifyServerCertificate(pkcs7, CERT_CONTEXT_SSL_SERVER, "other.test", reasons, kRevocation,
                                              true));
    EXPECT_EQ(CERT_CONFIRM_NAME_MISMATCH, reasons);
    // Releasing the singleton matters: the next test expecting NO_INSTANCE depends on no instance
    // being left over.
    preferences->releaseInstance();

    std::string thumbprint;
    // The bundle's fingerprint equals the server certificate's, the first one added.
    EXPECT_EQ(0u, service.GetFingerprintPKCS7(pkcs7, thumbprint, HASH_ALG_SHA1));
    EXPECT_EQ(Sha1Thumbprint(m_pki.server.get()), thumbprint);
    const std::vector<unsigned char> der = ToDer(m_pki.server.get());
    EXPECT_EQ(0u, service.GetFingerprint(der, thumbprint, HASH_ALG_SHA1));
    EXPECT_EQ(Sha1Thumbprint(m_pki.server.get()), thumbprint);

    EXPECT_FALSE(service.FindServerCert(der));
    // An empty DER is rejected as a bad parameter here, but in the test below with no stores it is
    // reported as not initialized, so the store check comes first.
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, service.ImportServerCert({}));
    EXPECT_EQ(0u, service.ImportServerCert(der));
    EXPECT_TRUE(service.FindServerCert(der));
    CertObj* chosen = nullptr;
    // Certificate selection by prompt is reported as not implemented.
    EXPECT_EQ(GLOBAL_ERROR_NOT_IMPLEMENTED, service.PromptUserToSelectCert(chosen));
}

TEST_F(ApiCertificatesTest, ServiceWithoutStoresRefusesEverything)
{
    // An empty store map leaves the service uninitialized; every call must fail or return nothing,
    // and the log must say why.
    FakeCertStore::Install({});
    ApiCert service;
    EXPECT_EQ(CERTIFICATE_ERROR_NOT_INITIALIZED, service.ImportServerCert({}));
    EXPECT_FALSE(service.FindServerCert({1}));
    EXPECT_TRUE(service.getCertList("All").empty());
    EXPECT_FALSE(service.isClientThumbprintValid("AB"));
    unsigned int reasons = 0;
    EXPECT_EQ(CERTIFICATE_ERROR_NOT_INITIALIZED,
              service.VerifyServerCertificate({1}, CERT_CONTEXT_SSL_SERVER, "localhost", reasons, kRevocation, true));
    EXPECT_EQ(CERTIFICATE_ERROR_NOT_INITIALIZED, service.DeleteCertificate("AB"));
    EXPECT_TRUE(m_log.contains("ApiCert not Initialized"));
}

TEST_F(ApiCertificatesTest, NoImportStoreWhenThePolicyLeavesNoKeychain)
{
    FakeCertStore::Install({{CERT_STORE_FILE_USER, FakeStoreConfig()}});
    ApiCert service;  // the keychain cannot be opened: only the PEM store
    const std::vector<unsigned char> der = ToDer(m_pki.server.get());
    // With only the PEM user store the import fails, and nothing is stored that a later lookup
    // could find.
    EXPECT_EQ(CERTSTORE_ERROR_CERT_IMPORT_FAILED, service.ImportServerCert(der));
    EXPECT_FALSE(service.FindServerCert(der));
}

}  // namespace
