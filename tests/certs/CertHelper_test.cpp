// The certificate helper over the collective store: server verification
// against the PEM store's CA folder (a test root, an intermediate and server
// certificates for localhost), pins, thumbprints, and client-certificate
// listing by a profile's matching rules.
#include <gtest/gtest.h>
#include <openssl/pkcs7.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "CCertHelper.h"
#include "CCertPKCS7.h"
#include "CCertificate.h"
#include "CertFoldersFixture.h"
#include "CertificateMatch.h"
#include "HostInitSettings.h"
#include "ReturnCodes.h"
#include "config/ProfileEventFeeder.h"
#include "support/FakeCertStore.h"
#include "support/LogRecorder.h"
#include "support/TempFolder.h"
#include "support/TestCertificates.h"

namespace {

// Revocation setting passed to every verification call in this file, so all cases run under the
// same one.
const eCertVerifyRevocationType kHelperRevocation = static_cast<eCertVerifyRevocationType>(2);

// Returns a copy with each byte lowered. The cast through unsigned char keeps bytes above 0x7F
// from reaching tolower as negative values. The pin, thumbprint and lookup tests use this to show
// that comparisons are case-sensitive.
std::string lower(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// A handshake-like verification context over copies of a chain.
class HandshakeContext {
public:
    // Allocates a fresh X509_STORE_CTX and lets CCertHelper::initStoreCtx load the chain into it,
    // leaf first as every caller passes it.
    explicit HandshakeContext(const std::list<const X509*>& chain) : m_context(X509_STORE_CTX_new())
    {
        CCertHelper::initStoreCtx(chain, m_context);
    }
    ~HandshakeContext()
    {
        // clearStoreCtx must run while the context is still allocated, so it comes before the
        // free.
        CCertHelper::clearStoreCtx(m_context);
        X509_STORE_CTX_free(m_context);
    }
    // The pointer stays owned by this object and is only valid while the object lives.
    X509_STORE_CTX* get() const { return m_context; }

private:
    // Owned by this object and released once, in the destructor.
    X509_STORE_CTX* m_context;
};

// The user's PEM store holds the test root in its CA folder.
class CertHelperTest : public CertFoldersTest {
protected:
    void SetUp() override
    {
        // The base SetUp must run first: it points CStoragePath at the temporary root and creates
        // the CA folder that the root PEM is written into.
        CertFoldersTest::SetUp();
        TempFolder::write(caFolder() + "/root.pem", ToPem(m_pki.root.get()));
    }
    void TearDown() override
    {
        // Removes any fake stores a test installed so they cannot reach the next test, and only
        // then lets the base fixture reset the storage paths.
        FakeCertStore::Uninstall();
        CertFoldersTest::TearDown();
    }

    // Verifies the way a handshake would. It builds a context from the leaf plus the test
    // intermediate, relying on the root being found in the CA folder, and asks only the user PEM
    // store. The helper's returned text is copied to thumbprint when one is given. The caller
    // seeds reasons.
    unsigned long verify(CCertHelper& helper, X509* leaf, const char* host, unsigned int& reasons,
                         bool allowConfirm = true, std::string* thumbprint = nullptr)
    {
        HandshakeContext context({leaf, m_pki.inter.get()});
        std::string text;
        unsigned long rc = helper.VerifyServerCertificate(context.get(), CERT_CONTEXT_SSL_SERVER, host, text, reasons,
                                                          kHelperRevocation, allowConfirm, CERT_STORE_FILE_USER);
        if (thumbprint != nullptr) {
            *thumbprint = text;
        }
        return rc;
    }

    LogRecorder m_log;
    // Shared root, intermediate, server and client certificates with keys, held by reference so
    // every test sees the same objects.
    const TestPki& m_pki = TestPki::get();
};

TEST_F(CertHelperTest, ServerCertificateFaultsReachTheirReasonsAndCodes)
{
    long result = -1;
    // result starts at -1, so the assertion proves the constructor wrote 0 for the user PEM store.
    CCertHelper helper(result, CERT_STORE_FILE_USER, "");
    ASSERT_EQ(0, result);

    KeyPtr selfKey = MakeEcKey("P-256");
    // Signed with its own key and no issuer, so no chain leads to the root in the CA folder.
    CertPtr selfSigned = CertBuilder()
                             .subject("CN", "localhost")
                             .extension("subjectAltName", "DNS:localhost")
                             .extension("keyUsage", "critical,digitalSignature")
                             .extension("extendedKeyUsage", "serverAuth")
                             .build(selfKey.get());
    struct Case {
        const char* name;
        CertPtr leaf;
        const char* host;
        bool allowConfirm;
        unsigned long expected;
        unsigned int reasons;
    };
    // The two issueServer numbers are the validity start and end in seconds from now, as the named
    // rows show. -86400*9 to -86400 ended a day ago; 86400 to 86400*9 starts in a day. With
    // allowConfirm true, every fault becomes ASKUSER plus its reason bit. With it false, name and
    // purpose faults return their own codes but still set the reason. The loopback row passes
    // against a certificate named localhost.
    Case cases[] = {
        {"good", m_pki.issueServer("localhost", -3600, 86400), "localhost", true, 0, 0},
        {"loopback address", m_pki.issueServer("localhost", -3600, 86400), "127.0.0.1", true, 0, 0},
        {"expired", m_pki.issueServer("localhost", -86400 * 9, -86400), "localhost", true,
         CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER, CERT_CONFIRM_EXPIRED},
        {"not yet valid", m_pki.issueServer("localhost", 86400, 86400 * 9), "localhost", true,
         CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER, CERT_CONFIRM_NOT_YET_VALID},
        {"self-signed", CertPtr(X509_dup(selfSigned.get())), "localhost", true,
         CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER, CERT_CONFIRM_UNTRUSTED_SOURCE},
        {"wrong name", m_pki.issueServer("localhost", -3600, 86400), "vpn.other.test", true,
         CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER, CERT_CONFIRM_NAME_MISMATCH},
        {"wrong name, no confirm", m_pki.issueServer("localhost", -3600, 86400), "vpn.other.test", false,
         CERTIFICATE_ERROR_VERIFY_NAME_FAILED, CERT_CONFIRM_NAME_MISMATCH},
        {"wrong purpose", m_pki.issueServer("localhost", -3600, 86400, "clientAuth"), "localhost", true,
         CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER, CERT_CONFIRM_WRONG_PURPOSE},
        {"wrong purpose, no confirm", m_pki.issueServer("localhost", -3600, 86400, "clientAuth"), "localhost", false,
         CERTIFICATE_ERROR_VERIFY_POLICY_FAILED, CERT_CONFIRM_WRONG_PURPOSE},
    };
    for (Case& c : cases) {
        unsigned int reasons = 0;
        std::string thumbprint;
        EXPECT_EQ(c.expected, verify(helper, c.leaf.get(), c.host, reasons, c.allowConfirm, &thumbprint)) << c.name;
        EXPECT_EQ(c.reasons, reasons) << c.name;
        // Every row, failing ones included, must hand back the leaf's SHA-1 thumbprint as the
        // verification text.
        EXPECT_EQ(Sha1Thumbprint(c.leaf.get()), thumbprint) << c.name;
    }
}

TEST_F(CertHelperTest, PinsMustMatchExactly)
{
    long result = -1;
    CCertHelper helper(result, CERT_STORE_FILE_USER, "");
    ASSERT_EQ(0, result);
    // Pins come from PinOf. The rows show a list passes when any entry matches: the bogus "00"
    // beside the right pin does not matter. The root's pin also passes, so pins are compared
    // across the chain, not only the leaf.
    const std::string rightPin = PinOf(m_pki.server.get());
    struct Case {
        const char* name;
        std::list<std::string> pins;
        unsigned long expected;
        unsigned int reasons;
    };
    // The lowered right pin fails, so comparison is exact. The empty list passes, so an empty list
    // checks nothing.
    const Case cases[] = {
        {"right", {"00", rightPin}, 0, 0},
        {"root's", {PinOf(m_pki.root.get())}, 0, 0},
        {"wrong", {PinOf(m_pki.client.get())}, CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED, CERT_CONFIRM_PIN_FAILED},
        {"wrong case", {lower(rightPin)}, CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED, CERT_CONFIRM_PIN_FAILED},
        {"none", {}, 0, 0},
    };
    for (const Case& c : cases) {
        // Each row replaces the helper's list before verifying, so rows do not depend on one
        // another.
        ASSERT_EQ(0u, helper.SetCertificatePinList(c.pins));
        unsigned int reasons = 0;
        EXPECT_EQ(c.expected, verify(helper, m_pki.server.get(), "localhost", reasons)) << c.name;
        EXPECT_EQ(c.reasons, reasons) << c.name;
    }
}

TEST_F(CertHelperTest, ChainFormsVerifyAlike)
{
    long result = -1;
    CCertHelper helper(result, CERT_STORE_FILE_USER, "");
    ASSERT_EQ(0, result);
    // Seeded non-zero and never reset between calls, so each later expected value must have been
    // written by the helper.
    unsigned int reasons = 99;
    // An empty PKCS#7 buffer is refused as a bad parameter before any store is asked.
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER,
              helper.VerifyServerCertificate(std::vector<unsigned char>(), CERT_CONTEXT_SSL_SERVER, "localhost",
                                             reasons, kHelperRevocation, true, CERT_STORE_FILE_USER));
    long built = 0;
    // The bundle holds the leaf first, then the intermediate, the same order a handshake chain
    // uses.
    CCertPKCS7 bundle(built);
    ASSERT_EQ(0, built);
    ASSERT_EQ(0u, bundle.AddCertToPKCS7(m_pki.server.get()));
    ASSERT_EQ(0u, bundle.AddCertToPKCS7(m_pki.inter.get()));
    std::vector<unsigned char> pkcs7;
    ASSERT_EQ(0u, bundle.GetPKCS7(pkcs7));
    EXPECT_EQ(0u, helper.VerifyServerCertificate(pkcs7, CERT_CONTEXT_SSL_SERVER, "localhost", reasons, kHelperRevocation,
                                                 true, CERT_STORE_FILE_USER));
    EXPECT_EQ(0u, reasons);
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER,
              helper.VerifyServerCertificate(pkcs7, CERT_CONTEXT_SSL_SERVER, "elsewhere.test", reasons, kHelperRevocation,
                                             true, CERT_STORE_FILE_USER));
    EXPECT_EQ(CERT_CONFIRM_NAME_MISMATCH, reasons);
    // The leaf alone does not reach the root.
    const std::list<const X509*> leafOnly = {m_pki.server.get()};
    // Without the intermediate nothing links the leaf to the CA folder's root, so the source is
    // untrusted.
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER,
              helper.VerifyServerCertificate(leafOnly, CERT_CONTEXT_SSL_SERVER, "localhost", reasons, kHelperRevocation, true,
                                             CERT_STORE_FILE_USER));
    EXPECT_EQ(CERT_CONFIRM_UNTRUSTED_SOURCE, reasons);
    // A mask that names no store of the helper asks none and does not pass.
    EXPECT_NE(0u, helper.VerifyServerCertificate(pkcs7, CERT_CONTEXT_SSL_SERVER, "localhost", reasons, kHelperRevocation,
                                                 true, CERT_STORE_MAC));
    // The helper holds only the user PEM store. Asking for the other store therefore finds no
    // trust and reports an untrusted source.
    EXPECT_EQ(CERT_CONFIRM_UNTRUSTED_SOURCE, reasons);

    std::vector<unsigned char> der;
    // GetServerCertificate returns the bundle's first certificate, the leaf, as DER.
    EXPECT_EQ(0u, helper.GetServerCertificate(pkcs7, der));
    EXPECT_EQ(ToDer(m_pki.server.get()), der);
    std::string thumbprint;
    // The thumbprint of a bundle is the leaf's, in the same text form the verification returns.
    EXPECT_EQ(0u, helper.GetCertThumbprintPKCS7(pkcs7, thumbprint, HASH_ALG_SHA1));
    EXPECT_EQ(Sha1Thumbprint(m_pki.server.get()), thumbprint);
}

TEST_F(CertHelperTest, IntermediatesAreHandedInAndClearedAfterwards)
{
    // A default FakeStoreConfig makes the fake keychain accept the chain, as the expected 0 shows.
    FakeCertStore::Install({{CERT_STORE_MAC, FakeStoreConfig()}});
    long result = -1;
    CCertHelper helper(result, CERT_STORE_MAC, "tester");
    ASSERT_EQ(0, result);
    // The leaf appears twice, so the test can check that repeats are not handed to the store as
    // intermediates.
    HandshakeContext context({m_pki.server.get(), m_pki.server.get(), m_pki.inter.get()});
    std::string thumbprint;
    unsigned int reasons = 0;
    EXPECT_EQ(0u, helper.VerifyServerCertificate(context.get(), CERT_CONTEXT_SSL_SERVER, "localhost", thumbprint,
                                                 reasons, kHelperRevocation, true, CERT_STORE_MAC));
    FakeCertStore* keychain = FakeCertStore::Get(CERT_STORE_MAC);
    EXPECT_EQ(1u, keychain->verificationCertsAtVerify);  // the intermediate, not the repeated leaf
    // After verifying, the store's verification list is empty again, so nothing from one handshake
    // carries into the next.
    EXPECT_TRUE(keychain->verificationCerts.empty());

    EXPECT_EQ(0u, helper.CheckServerCertThumbprint(context.get(), Sha1Thumbprint(m_pki.server.get()), HASH_ALG_SHA1));
    // A lowered thumbprint is a mismatch: comparison is exact, as with pins.
    EXPECT_EQ(CERTSTORE_ERROR_HASH_MISMATCH,
              helper.CheckServerCertThumbprint(context.get(), lower(Sha1Thumbprint(m_pki.server.get())), HASH_ALG_SHA1));
    std::vector<unsigned char> pkcs7;
    EXPECT_EQ(0u, helper.GetCertPKCS7(context.get(), pkcs7));
    std::list<std::vector<unsigned char>> ders;
    EXPECT_EQ(0u, helper.GetCertificateChain(pkcs7, ders));
    // The context held three entries, but the bundle built from it yields two certificates: the
    // repeated leaf is kept once.
    EXPECT_EQ(2u, ders.size());
}

// Two helpers with different store masks verify at the same time: each
// keeps seeing only its own stores.
TEST_F(CertHelperTest, SimultaneousHelpersKeepTheirOwnMasks)
{
    FakeStoreConfig trusting;
    FakeStoreConfig untrusting;
    // The PEM store's fake answers every verification with ASKUSER and an untrusted-source reason,
    // while the keychain fake passes. A result of 0 can therefore only come from the keychain.
    untrusting.result = CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER;
    untrusting.reasons = CERT_CONFIRM_UNTRUSTED_SOURCE;
    FakeCertStore::Install({{CERT_STORE_MAC, trusting}, {CERT_STORE_FILE_USER, untrusting}});
    long result = -1;
    CCertHelper keychainHelper(result, CERT_STORE_MAC, "tester");
    ASSERT_EQ(0, result);
    CCertHelper pemHelper(result, CERT_STORE_FILE_USER, "tester");
    ASSERT_EQ(0, result);
    const std::list<const X509*> chain = {m_pki.server.get(), m_pki.inter.get()};
    std::atomic<int> wrong(0);
    // Each run verifies 60 times with every store allowed, so the answer depends only on the
    // helper's own mask. Any answer taken from the other helper's store counts as wrong.
    auto run = [&](CCertHelper& helper, unsigned long expected) {
        for (int i = 0; i < 60; ++i) {
            unsigned int reasons = 0;
            const unsigned long rc = helper.VerifyServerCertificate(chain, CERT_CONTEXT_SSL_SERVER, "localhost",
                                                                    reasons, kHelperRevocation, true, CERT_STORE_ALL);
            if (rc != expected) {
                ++wrong;
            }
        }
    };
    // std::ref makes the threads use these helpers; std::thread would otherwise copy its
    // arguments.
    std::thread first(run, std::ref(keychainHelper), 0ul);
    std::thread second(run, std::ref(pemHelper), static_cast<unsigned long>(CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER));
    first.join();
    second.join();
    EXPECT_EQ(0, wrong.load());
}

TEST_F(CertHelperTest, HelperWithoutStoreRefusesEverything)
{
    // Seeded with 0 so the expectation proves the constructor wrote NO_STORE for this mask.
    long result = 0;
    CCertHelper helper(result, 0x1, "tester");
    EXPECT_EQ(static_cast<long>(CERTSTORE_ERROR_NO_STORE), result);
    unsigned int reasons = 0;
    std::string thumbprint;
    HandshakeContext context({m_pki.server.get()});
    // Once construction fails, verification, client listing and pin setting report
    // NOT_INITIALIZED. Enumerate and DeleteCertificate answer BAD_PARAMETER, and the boolean
    // queries answer false.
    EXPECT_EQ(CERTSTORE_ERROR_NOT_INITIALIZED,
              helper.VerifyServerCertificate(context.get(), CERT_CONTEXT_SSL_SERVER, "localhost", thumbprint, reasons,
                                             kHelperRevocation, true, CERT_STORE_MAC));
    std::list<CCertificate*> certificates;
    EXPECT_EQ(CERTSTORE_ERROR_NOT_INITIALIZED, helper.GetClientCertificates(nullptr, nullptr, certificates, CERT_STORE_ALL));
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, helper.Enumerate(CERT_TYPE_CLIENT, certificates, CERT_STORE_ALL));
    EXPECT_EQ(CERTSTORE_ERROR_NOT_INITIALIZED, helper.SetCertificatePinList({"AA"}));
    EXPECT_FALSE(helper.FindCertInStore({1, 2, 3}, CERT_STORE_ALL, CERT_TYPE_SERVER));
    EXPECT_FALSE(helper.ExternalVerificationNeeded());
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, helper.DeleteCertificate("AB", 0, ""));
}

// Client certificates listed by a profile's matching rules and ranked.
class ClientCertificateListingTest : public CertHelperTest {
protected:
    // Issues a client certificate under the test intermediate with O=Velmora. It is valid from an
    // hour ago to lifetime seconds from now. Each gets the next serial, so no two share issuer and
    // serial.
    CertPtr client(EVP_PKEY* key, const std::string& name, const std::string& eku, long lifetime)
    {
        return CertBuilder()
            .subject("CN", name)
            .subject("O", "Velmora")
            .extension("keyUsage", "critical,digitalSignature")
            .extension("extendedKeyUsage", eku)
            .validity(-3600, lifetime)
            .issuer(m_pki.inter.get(), m_pki.interKey.get())
            .serial(++m_serial)
            .build(key);
    }

    // Feeds a profile snippet through ProfileEventFeeder and copies the parsed CertificateMatch's
    // formatted keys into a zeroed CERT_ENTRY. Copying at most size-1 bytes into the zeroed struct
    // keeps every field NUL-terminated even when truncated. This relies on the feeder having set
    // m_pCertificateMatch.
    static CERT_ENTRY filterFromProfile(const std::string& section)
    {
        HostInitSettings settings;
        ProfileEventFeeder feeder(settings);
        EXPECT_TRUE(feeder.feed("<ClientProfile><ClientInitialization><CertificateMatch>" + section +
                                "</CertificateMatch></ClientInitialization></ClientProfile>"));
        CERT_ENTRY filter;
        std::memset(&filter, 0, sizeof(filter));
        const CertificateMatch& match = *settings.m_pCertificateMatch;
        std::strncpy(filter.keyUsageFilter, match.getFormattedMatchKey().c_str(), sizeof(filter.keyUsageFilter) - 1);
        std::strncpy(filter.extKeyUsageFilter, match.getFormattedExtendedMatchKey().c_str(),
                     sizeof(filter.extKeyUsageFilter) - 1);
        std::strncpy(filter.distNameFilter, match.getFormattedDistinguishedName().c_str(),
                     sizeof(filter.distNameFilter) - 1);
        filter.matchOnlyWithExtKeyUsage = match.isMatchOnlyCertsWithEKU();
        filter.matchOnlyWithKeyUsage = match.isMatchOnlyCertsWithKU();
        return filter;
    }

    // Collects common names in list order. It skips any certificate whose properties cannot be
    // read and frees each properties block it gets.
    static std::list<std::string> names(const std::list<CCertificate*>& certificates)
    {
        std::list<std::string> result;
        for (CCertificate* certificate : certificates) {
            CERT_PROPERTIES* properties = nullptr;
            if (certificate->GetProperties(properties) == 0) {
                result.push_back(properties->commonName);
                certificate->FreeProperties(properties);
            }
        }
        return result;
    }

    // Pre-incremented in client(), so the first certificate gets serial 5001.
    long m_serial = 5000;
};

TEST_F(ClientCertificateListingTest, ProfileRulesFilterAndTheRankingOrders)
{
    KeyPtr ec256 = MakeEcKey("P-256");
    KeyPtr ec384 = MakeEcKey("P-384");
    FakeStoreConfig keychain;
    // Of these six keychain certificates, "alice server" fails the ClientAuth rule and "bob" fails
    // the CN rule, which leaves four. The PEM store's "alice pem" is outside the MAC mask of the
    // first listing.
    keychain.clientCerts = {
        ToDer(client(m_pki.clientKey.get(), "alice rsa short", "clientAuth", 86400 * 10).get()),
        ToDer(client(ec256.get(), "alice ec256", "clientAuth", 86400 * 10).get()),
        ToDer(client(m_pki.clientKey.get(), "alice rsa long", "clientAuth", 86400 * 40).get()),
        ToDer(client(ec384.get(), "alice ec384", "clientAuth", 86400 * 5).get()),
        ToDer(client(ec256.get(), "alice server", "serverAuth", 86400 * 10).get()),
        ToDer(client(ec256.get(), "bob", "clientAuth", 86400 * 10).get()),
    };
    FakeStoreConfig pem;
    pem.clientCerts = {ToDer(client(ec256.get(), "alice pem", "clientAuth", 86400 * 10).get())};
    FakeCertStore::Install({{CERT_STORE_MAC, keychain}, {CERT_STORE_FILE_USER, pem}});
    long result = -1;
    CCertHelper helper(result, CERT_STORE_MAC | CERT_STORE_FILE_USER, "tester");
    ASSERT_EQ(0, result);

    CERT_ENTRY filter = filterFromProfile(
        "<KeyUsage><MatchKey>Digital_Signature</MatchKey></KeyUsage>"
        "<ExtendedKeyUsage><ExtendedMatchKey>ClientAuth</ExtendedMatchKey></ExtendedKeyUsage>"
        "<DistinguishedName><DistinguishedNameDefinition Operator=\"NotEqual\"><Name>CN</Name><Pattern>bob</Pattern>"
        "</DistinguishedNameDefinition><DistinguishedNameDefinition><Name>O</Name><Pattern>Velmora</Pattern>"
        "</DistinguishedNameDefinition></DistinguishedName>");
    EXPECT_STREQ("8", filter.keyUsageFilter);
    EXPECT_STREQ("1.3.6.1.5.5.7.3.2", filter.extKeyUsageFilter);
    // The NotEqual operator is formatted as "!" and the two name rules are joined by a comma.
    // ClientAuth becomes its OID.
    EXPECT_STREQ("CN!bob,O=Velmora", filter.distNameFilter);

    std::list<CCertificate*> certificates;
    ASSERT_EQ(0u, helper.GetClientCertificates(&filter, nullptr, certificates, CERT_STORE_MAC));
    helper.SortCertList(certificates);
    // The ranking puts EC before RSA and the larger curve first. Among equal RSA keys, the later
    // expiry comes first: the 40-day certificate precedes the 10-day one.
    EXPECT_EQ((std::list<std::string>{"alice ec384", "alice ec256", "alice rsa long", "alice rsa short"}),
              names(certificates));
    helper.FreeCertificates(certificates);

    // Without a filter every client certificate of the masked stores, PEM store included.
    ASSERT_EQ(0u, helper.GetClientCertificates(nullptr, nullptr, certificates, CERT_STORE_FILE_USER));
    EXPECT_EQ((std::list<std::string>{"alice pem"}), names(certificates));
    helper.FreeCertificates(certificates);
}

TEST_F(ClientCertificateListingTest, ClientCertificatesOpenByExactThumbprintWithTheirChain)
{
    CertPtr alice = client(m_pki.clientKey.get(), "alice", "clientAuth", 86400);
    FakeStoreConfig keychain;
    keychain.clientCerts = {ToDer(alice.get())};
    keychain.roots = {ToDer(m_pki.root.get()), ToDer(m_pki.inter.get())};
    FakeCertStore::Install({{CERT_STORE_MAC, keychain}});
    long result = -1;
    CCertHelper helper(result, CERT_STORE_MAC, "tester");
    ASSERT_EQ(0, result);
    const std::string thumbprint = Sha1Thumbprint(alice.get());
    CCertificate* certificate = nullptr;
    // A lowered thumbprint finds nothing and leaves the output pointer null.
    EXPECT_EQ(CERTIFICATE_ERROR_NO_SUCH_ENTRY, helper.OpenClientCertificate(lower(thumbprint), certificate, CERT_STORE_ALL));
    EXPECT_EQ(nullptr, certificate);
    ASSERT_EQ(0u, helper.OpenClientCertificate(thumbprint, certificate, CERT_STORE_ALL));
    // The opened certificate belongs to the caller.
    delete certificate;

    std::list<std::vector<unsigned char>> chain;
    ASSERT_EQ(0u, helper.GetCertDERChain(thumbprint, chain, CERT_STORE_ALL));
    // The chain is built from the store's roots: leaf, intermediate, root, with the leaf first and
    // the root last.
    ASSERT_EQ(3u, chain.size());
    EXPECT_EQ(ToDer(alice.get()), chain.front());
    EXPECT_EQ(ToDer(m_pki.root.get()), chain.back());
    std::vector<unsigned char> pkcs7;
    ASSERT_EQ(0u, helper.GetCertPKCS7(thumbprint, pkcs7));
    std::list<std::vector<unsigned char>> fromPkcs7;
    ASSERT_EQ(0u, helper.GetCertificateChain(pkcs7, fromPkcs7));
    EXPECT_EQ(3u, fromPkcs7.size());

    EXPECT_EQ(0u, helper.DeleteCertificate(thumbprint, CERT_STORE_MAC, ""));
    EXPECT_EQ(1, FakeCertStore::Get(CERT_STORE_MAC)->deletions);
    // Deleting through a store outside the helper's mask fails, and the fake counts only the one
    // deletion made through the keychain.
    EXPECT_EQ(CERTSTORE_ERROR_CERT_DELETE_FAILED, helper.DeleteCertificate(thumbprint, CERT_STORE_FILE_USER, ""));
}

TEST_F(ClientCertificateListingTest, SortRanksByKeyTypeLengthAndExpiry)
{
    FakeCertStore::Install({{CERT_STORE_MAC, FakeStoreConfig()}});
    long result = -1;
    CCertHelper helper(result, CERT_STORE_MAC, "tester");
    ASSERT_EQ(0, result);
    KeyPtr ec = MakeEcKey("P-256");
    KeyPtr rsa3072 = MakeRsaKey(3072);
    const std::vector<CertPtr> made = [&] {
        std::vector<CertPtr> list;
        list.push_back(client(m_pki.clientKey.get(), "rsa2048 to 30d", "clientAuth", 86400 * 30));
        list.push_back(client(ec.get(), "ec256", "clientAuth", 86400));
        list.push_back(client(rsa3072.get(), "rsa3072 to 2d", "clientAuth", 86400 * 2));
        list.push_back(client(m_pki.clientKey.get(), "rsa2048 to 31d", "clientAuth", 86400 * 31));
        return list;
    }();
    std::list<CCertificate*> certificates;
    for (const CertPtr& x : made) {
        const std::vector<unsigned char> der = ToDer(x.get());
        CCertificate* certificate = nullptr;
        // Each certificate is opened straight from its DER and appended in the order made, so the
        // sort alone decides the final order.
        ASSERT_EQ(0u, helper.OpenCertificate(static_cast<unsigned int>(der.size()), der.data(), certificate));
        certificates.push_back(certificate);
    }
    helper.SortCertList(certificates);
    // The EC key ranks first despite its one-day lifetime, and the RSA 3072 key beats both 2048
    // keys despite expiring in two days. Between the two 2048 keys, 31 days ranks ahead of 30.
    EXPECT_EQ((std::list<std::string>{"ec256", "rsa3072 to 2d", "rsa2048 to 31d", "rsa2048 to 30d"}),
              names(certificates));
    helper.FreeCertificates(certificates);
}

}  // namespace
