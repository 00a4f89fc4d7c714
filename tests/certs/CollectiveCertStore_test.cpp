/*
 * Exercises CCollectiveCertStore against scripted fake stores that FakeCertStore installs per
 * store type; each fake answers with a fixed verdict and records what it was asked. The fixture
 * installs the fakes and acquires the shared collective instance through AcquireStore. Every
 * verification goes through VerifyServerCertificate with one fixed revocation type. TearDown
 * uninstalls the fakes after each test, so no test sees another test's stores or counters. The
 * tests cover the instance's shared lifetime and growing mask, the order in which the collective's
 * own checks and each store's verdict decide a result, pins, verification certificates, chains,
 * enumeration, import and the collective lock.
 */
#include <gtest/gtest.h>

#include <list>
#include <map>
#include <string>
#include <vector>

#include "CCollectiveCertStore.h"
#include "CCertificate.h"
#include "support/FakeCertStore.h"
#include "ReturnCodes.h"
#include "support/TestCertificates.h"
#include "support/LogRecorder.h"

namespace {

const char* const kHost = "localhost";
// Passed unchanged as the revocation type of every verification in this file.
const eCertVerifyRevocationType kCollectiveRevocation = static_cast<eCertVerifyRevocationType>(2);

// Builds a fake config whose verification answers with result and reports the bits in reasons;
// every other field keeps FakeStoreConfig's default.
FakeStoreConfig scripted(unsigned long result, unsigned int reasons)
{
    FakeStoreConfig config;
    config.result = result;
    config.reasons = reasons;
    return config;
}

class CollectiveCertStoreTest : public ::testing::Test {
protected:
    void TearDown() override { FakeCertStore::Uninstall(); }

    // Acquires with the configured fake stores for context 0.
    CInstanceSmartPtr<CCollectiveCertStore> acquire(const std::map<unsigned int, FakeStoreConfig>& stores,
                                                    unsigned int mask, eCertContextID context = CERT_CONTEXT_ANY)
    {
        // Installing replaces the whole set of fakes before AcquireStore opens them. EXPECT_EQ is
        // used because a fatal gtest assertion cannot sit in a function that returns a value; on
        // failure the empty holder comes back and the caller's own checks fail.
        FakeCertStore::Install(stores);
        CInstanceSmartPtr<CCollectiveCertStore> holder;
        EXPECT_EQ(0u, CCollectiveCertStore::AcquireStore(holder, mask, "tester", context));
        return holder;
    }

    // The DER length is narrowed to unsigned int. host defaults to localhost, which the standard
    // leaf is issued for, and context defaults to an SSL server verification.
    unsigned long verify(CCollectiveCertStore& store, const std::vector<unsigned char>& der, unsigned int& reasons,
                         bool allowConfirm, unsigned int allowed, unsigned int verification,
                         const std::list<std::string>& pins = {}, const char* host = kHost,
                         eCertContextID context = CERT_CONTEXT_SSL_SERVER)
    {
        return store.VerifyServerCertificate(static_cast<unsigned int>(der.size()), der.data(), context, host, reasons,
                                             kCollectiveRevocation, allowConfirm, allowed, verification, pins);
    }

    LogRecorder m_log;
    std::vector<unsigned char> serverDer() const { return ToDer(m_pki.server.get()); }
    std::vector<unsigned char> intermediateDer() const { return ToDer(m_pki.inter.get()); }
    std::vector<unsigned char> rootDer() const { return ToDer(m_pki.root.get()); }

    // Shared test PKI with a root, an intermediate and a server leaf that chains through both;
    // each DER helper above serialises a fresh copy on every call.
    const TestPki& m_pki = TestPki::get();
};

TEST_F(CollectiveCertStoreTest, AcquisitionsShareOneInstanceThatGrowsAndGoesWithTheLastHolder)
{
    // Only the keychain opens: the PEM fake is installed but lies outside the mask, so haveStore
    // reports it missing.
    auto first = acquire({{CERT_STORE_MAC, {}}, {CERT_STORE_FILE_USER, {}}}, CERT_STORE_MAC);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->haveStore(CERT_STORE_FILE_USER));
    CInstanceSmartPtr<CCollectiveCertStore> second;
    // A second acquisition for the same context returns the same instance and widens its mask to
    // 0x404, which brings the PEM store in, as haveStore and the log line confirm.
    ASSERT_EQ(0u, CCollectiveCertStore::AcquireStore(second, 0x404, "tester", CERT_CONTEXT_ANY));
    EXPECT_EQ(first.get(), second.get());
    EXPECT_TRUE(first->haveStore(CERT_STORE_FILE_USER));
    EXPECT_TRUE(m_log.contains("Changing cert stores for context ID 0 from 0x4 to 0x404"));
    // The stores live as long as any holder: dropping the first leaves the keychain open, and
    // dropping the last closes both fakes, so Get finds neither.
    first.reset();
    EXPECT_NE(nullptr, FakeCertStore::Get(CERT_STORE_MAC));
    second.reset();
    EXPECT_EQ(nullptr, FakeCertStore::Get(CERT_STORE_MAC));
    EXPECT_EQ(nullptr, FakeCertStore::Get(CERT_STORE_FILE_USER));
}

TEST_F(CollectiveCertStoreTest, AcquisitionWithoutAnyOpenableStoreLeavesNoInstance)
{
    // Two acquisitions both end in CERTSTORE_ERROR_NO_STORE with an empty holder: one with a mask
    // that opens no installed fake, and one where the keychain's own open fails.
    FakeCertStore::Install({{CERT_STORE_MAC, {}}});
    CInstanceSmartPtr<CCollectiveCertStore> holder;
    EXPECT_EQ(CERTSTORE_ERROR_NO_STORE, CCollectiveCertStore::AcquireStore(holder, 0x1, "", CERT_CONTEXT_ANY));
    EXPECT_FALSE(holder);
    FakeStoreConfig broken;
    // The provider's open failure is folded into the no-store result rather than returned as is,
    // and nothing keeps the failed fake alive afterwards.
    broken.openResult = static_cast<long>(CERTSTORE_ERROR_PROVIDER_ERROR);
    FakeCertStore::Install({{CERT_STORE_MAC, broken}});
    EXPECT_EQ(CERTSTORE_ERROR_NO_STORE, CCollectiveCertStore::AcquireStore(holder, 0x4, "", CERT_CONTEXT_ANY));
    EXPECT_FALSE(holder);
    EXPECT_EQ(nullptr, FakeCertStore::Get(CERT_STORE_MAC));
}

TEST_F(CollectiveCertStoreTest, ReacquiringThroughAFullHolderKeepsTheInstance)
{
    auto holder = acquire({{CERT_STORE_MAC, {}}}, CERT_STORE_MAC);
    CCollectiveCertStore* before = holder.get();
    // Acquiring again through a holder that already points at the instance keeps the same pointer
    // and leaves the keychain open.
    ASSERT_EQ(0u, CCollectiveCertStore::AcquireStore(holder, CERT_STORE_MAC, "", CERT_CONTEXT_ANY));
    EXPECT_EQ(before, holder.get());
    EXPECT_NE(nullptr, FakeCertStore::Get(CERT_STORE_MAC));
}

TEST_F(CollectiveCertStoreTest, OwnChecksComeBeforeTheStores)
{
    auto store = acquire({{CERT_STORE_MAC, scripted(0, 0)}}, CERT_STORE_MAC);
    // Seeded with a nonzero value to show that the first rejection clears it.
    unsigned int reasons = 77;
    const std::vector<unsigned char> der = serverDer();
    // CERT_CONTEXT_ANY is refused for verification with CERTIFICATE_ERROR_BAD_PARAMETER.
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER,
              verify(*store, der, reasons, true, CERT_STORE_MAC, CERT_STORE_MAC, {}, kHost, CERT_CONTEXT_ANY));
    EXPECT_EQ(0u, reasons);

    // A short byte run that the collective does not accept as a certificate fails on its own, with
    // CERT_CONFIRM_NOT_FIPS_COMPLIANT as the reason.
    const std::vector<unsigned char> garbage = {0x30, 0x03, 0x01, 0x02, 0x03};
    EXPECT_NE(0u, verify(*store, garbage, reasons, true, CERT_STORE_MAC, CERT_STORE_MAC));
    EXPECT_EQ(CERT_CONFIRM_NOT_FIPS_COMPLIANT, reasons);

    // A null host for an SSL server verification gets the store-family bad-parameter code, not the
    // certificate-family one. None of the three rejections reached the keychain, whose scripted
    // verdict would have passed.
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, verify(*store, der, reasons, true, CERT_STORE_MAC, CERT_STORE_MAC, {}, nullptr));
    EXPECT_EQ(0, FakeCertStore::Get(CERT_STORE_MAC)->verifyCalls);
}

// One row: a certificate fault, whether the user may confirm, the store's
// verdict, and the expected outcome.
TEST_F(CollectiveCertStoreTest, CertificateFaultsReachTheirReasonsAndCodes)
{
    // from and to are the leaf's validity bounds given to issueServer, in seconds relative to now
    // as the case names show. host is checked against a leaf always issued for localhost.
    // storeCalls is how often the keychain's verification must be reached.
    struct Case {
        const char* name;
        long from, to;
        const char* host;
        const char* eku;
        bool allowConfirm;
        unsigned int storeReasons;
        unsigned long expected;
        unsigned int expectedReasons;
        int storeCalls;
    };
    const Case cases[] = {
        {"trusted", -60, 86400, "localhost", "serverAuth", true, 0, 0, 0, 1},
        {"name+confirm", -60, 86400, "other.example", "serverAuth", true, 0,
         CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER, CERT_CONFIRM_NAME_MISMATCH, 1},
        {"name", -60, 86400, "other.example", "serverAuth", false, 0, CERTIFICATE_ERROR_VERIFY_NAME_FAILED,
         CERT_CONFIRM_NAME_MISMATCH, 0},
        {"expired+invalid date", -86400 * 10, -86400, "localhost", "serverAuth", true, CERT_CONFIRM_INVALID_DATE,
         CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER, CERT_CONFIRM_EXPIRED, 1},
        {"expired", -86400 * 10, -86400, "localhost", "serverAuth", false, 0, CERTIFICATE_ERROR_EXPIRED,
         CERT_CONFIRM_EXPIRED, 0},
        {"not yet valid", 86400, 86400 * 10, "localhost", "serverAuth", true, 0,
         CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER, CERT_CONFIRM_NOT_YET_VALID, 1},
        {"wrong purpose", -60, 86400, "localhost", "clientAuth", false, 0, CERTIFICATE_ERROR_VERIFY_POLICY_FAILED,
         CERT_CONFIRM_WRONG_PURPOSE, 0},
        {"wrong purpose+confirm", -60, 86400, "localhost", "clientAuth", true, 0,
         CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER, CERT_CONFIRM_WRONG_PURPOSE, 1},
        {"revoked", -60, 86400, "localhost", "serverAuth", true, CERT_CONFIRM_REVOKED,
         CERTIFICATE_ERROR_VERIFY_REVOKED, CERT_CONFIRM_REVOKED, 1},
    };
    // Reading the rows: a name mismatch or wrong purpose without confirmation fails in the
    // collective's own checks with no store call, while allowing confirmation lets the store run
    // and yields the ask-user code. The expired row ends with only CERT_CONFIRM_EXPIRED, not the
    // store's invalid-date bit. A revocation reported by the store stays
    // CERTIFICATE_ERROR_VERIFY_REVOKED even when confirmation is allowed.
    for (const Case& c : cases) {
        // The keychain reports an invalid date as a finding the user may confirm.
        const unsigned long storeResult =
            c.storeReasons == CERT_CONFIRM_INVALID_DATE ? CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER
            : c.storeReasons                             ? CCertStore::GetStatusCodeFromConfirmReasons(c.storeReasons)
                                                         : 0;
        // The previous row's holder is released when its iteration ends, so each row gets a fresh
        // instance and verifyCalls counts only that row's call.
        FakeStoreConfig keychain = scripted(storeResult, c.storeReasons);
        auto store = acquire({{CERT_STORE_MAC, keychain}}, CERT_STORE_MAC);
        CertPtr leaf = m_pki.issueServer("localhost", c.from, c.to, c.eku);
        unsigned int reasons = 0;
        EXPECT_EQ(c.expected,
                  verify(*store, ToDer(leaf.get()), reasons, c.allowConfirm, CERT_STORE_MAC, CERT_STORE_MAC, {}, c.host))
            << c.name;
        EXPECT_EQ(c.expectedReasons, reasons) << c.name;
        EXPECT_EQ(c.storeCalls, FakeCertStore::Get(CERT_STORE_MAC)->verifyCalls) << c.name;
    }
}

TEST_F(CollectiveCertStoreTest, PinFailureOfOneStoreLetsTheNextDecide)
{
    const std::list<std::string> pins = {"ABC"};
    // The keychain fails its pin check and the PEM store passes. With both stores in the
    // verification mask the walk moves on, the PEM verdict decides and the reasons are cleared.
    // Each store receives the caller's pins unchanged.
    auto store = acquire({{CERT_STORE_MAC, scripted(CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED, CERT_CONFIRM_PIN_FAILED)},
                          {CERT_STORE_FILE_USER, scripted(0, 0)}},
                         0x404);
    unsigned int reasons = 0;
    EXPECT_EQ(0u, verify(*store, serverDer(), reasons, true, 0x404, 0x404, pins));
    EXPECT_EQ(0u, reasons);
    EXPECT_EQ(pins, FakeCertStore::Get(CERT_STORE_MAC)->pinsAtVerify);
    EXPECT_EQ(pins, FakeCertStore::Get(CERT_STORE_FILE_USER)->pinsAtVerify);

    // With no later store to ask the pin failure stands.
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED,
              verify(*store, serverDer(), reasons, true, 0x404, CERT_STORE_MAC, pins));
    EXPECT_EQ(CERT_CONFIRM_PIN_FAILED, reasons);
}

TEST_F(CollectiveCertStoreTest, PinsReachGatewayVerificationsOnly)
{
    auto store = acquire({{CERT_STORE_MAC_SYSTEM, scripted(0, 0)}}, CERT_STORE_MAC_SYSTEM, CERT_CONTEXT_CODE_SIGN);
    unsigned int reasons = 0;
    // Only the system store is allowed, though every store is asked for. The code-sign call with a
    // null host passes, and the system fake records no pins, because the pins reach only the SSL
    // server verifications seen above.
    EXPECT_EQ(0u, verify(*store, serverDer(), reasons, false, CERT_STORE_MAC_SYSTEM, CERT_STORE_ALL, {"ABC"},
                         nullptr, CERT_CONTEXT_CODE_SIGN));
    EXPECT_TRUE(FakeCertStore::Get(CERT_STORE_MAC_SYSTEM)->pinsAtVerify.empty());
}

// Fail closed: a pass needs a store that vouched for the certificate.
TEST_F(CollectiveCertStoreTest, VerificationWithoutAVouchingStoreIsNoPass)
{
    // allowed and verification are the two store masks handed to the call. Both fakes give the
    // same scripted verdict, so only the masks and that verdict decide the outcome.
    struct Case {
        const char* name;
        unsigned int allowed, verification;
        unsigned long storeResult;
        unsigned int storeReasons;
        unsigned long expected;
        unsigned int expectedReasons;
    };
    // Reading the rows: masks with no store in common, or no allowed store, give an ask-user
    // result for an untrusted source. An ask-user code with no bits reports CERT_CONFIRM_FAILED. A
    // name-failure code with no bits becomes an untrusted-source ask-user result. A pin code with
    // no bits gains CERT_CONFIRM_PIN_FAILED. A code outside these cases is returned unchanged with
    // no reasons.
    const Case cases[] = {
        {"no store in common", CERT_STORE_MAC_SYSTEM, CERT_STORE_MAC, 0, 0,
         CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER, CERT_CONFIRM_UNTRUSTED_SOURCE},
        {"no store allowed", 0, CERT_STORE_ALL, 0, 0, CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER,
         CERT_CONFIRM_UNTRUSTED_SOURCE},
        {"confirm code without bits", CERT_STORE_MAC, CERT_STORE_MAC,
         CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER, 0, CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER,
         CERT_CONFIRM_FAILED},
        {"name code without bits", CERT_STORE_MAC, CERT_STORE_MAC, CERTIFICATE_ERROR_VERIFY_NAME_FAILED, 0,
         CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER, CERT_CONFIRM_UNTRUSTED_SOURCE},
        {"pin code without bits", CERT_STORE_MAC, CERT_STORE_MAC, CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED, 0,
         CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED, CERT_CONFIRM_PIN_FAILED},
        {"unrecognised code", CERT_STORE_MAC, CERT_STORE_MAC, 0xFE21FFF0u, 0, 0xFE21FFF0u, 0},
    };
    for (const Case& c : cases) {
        auto store = acquire({{CERT_STORE_MAC, scripted(c.storeResult, c.storeReasons)},
                              {CERT_STORE_MAC_SYSTEM, scripted(c.storeResult, c.storeReasons)}},
                             CERT_STORE_MAC | CERT_STORE_MAC_SYSTEM);
        unsigned int reasons = 0;
        EXPECT_EQ(c.expected, verify(*store, serverDer(), reasons, true, c.allowed, c.verification)) << c.name;
        EXPECT_EQ(c.expectedReasons, reasons) << c.name;
    }
}

TEST_F(CollectiveCertStoreTest, UntrustedInOneStoreTrustedInTheNextPasses)
{
    // An untrusted-source finding in the keychain is not final: the PEM store vouches next, and
    // the call passes with the reasons cleared.
    auto store = acquire({{CERT_STORE_MAC, scripted(CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER,
                                                    CERT_CONFIRM_UNTRUSTED_SOURCE)},
                          {CERT_STORE_FILE_USER, scripted(0, 0)}},
                         0x404);
    unsigned int reasons = 0;
    EXPECT_EQ(0u, verify(*store, serverDer(), reasons, true, 0x404, 0x404));
    EXPECT_EQ(0u, reasons);
    // Releasing the only holder lets the next acquisition build a new instance over the newly
    // installed fakes, whose PEM store is never asked.
    store.reset();
    // A refusal ends the walk before the PEM store.
    auto refusing = acquire({{CERT_STORE_MAC, scripted(CERTIFICATE_ERROR_EXPLICITLY_DISTRUSTED,
                                                       CERT_CONFIRM_EXPLICITLY_DISTRUSTED)},
                             {CERT_STORE_FILE_USER, scripted(0, 0)}},
                            0x404);
    EXPECT_EQ(CERTIFICATE_ERROR_EXPLICITLY_DISTRUSTED, verify(*refusing, serverDer(), reasons, true, 0x404, 0x404));
    EXPECT_EQ(0, FakeCertStore::Get(CERT_STORE_FILE_USER)->verifyCalls);
}

TEST_F(CollectiveCertStoreTest, SlotVerificationUsesTheStoresAcquiredForTheContext)
{
    // The system fake trusts only the root; the intermediate linking the leaf to it is supplied
    // later as a verification certificate.
    FakeStoreConfig system;
    system.roots = {rootDer()};
    FakeCertStore::Install({{CERT_STORE_MAC_SYSTEM, system}, {CERT_STORE_MAC, scripted(0, 0)}});
    CInstanceSmartPtr<CCollectiveCertStore> helper;
    // The keychain is acquired for the any-context and the system store for code signing; the
    // keychain's untouched counter at the end shows that code-sign verification never reaches it.
    ASSERT_EQ(0u, CCollectiveCertStore::AcquireStore(helper, CERT_STORE_MAC, "", CERT_CONTEXT_ANY));
    CInstanceSmartPtr<CCollectiveCertStore> codeSign;
    ASSERT_EQ(0u, CCollectiveCertStore::AcquireStore(codeSign, CERT_STORE_MAC_SYSTEM, "", CERT_CONTEXT_CODE_SIGN));
    const std::vector<unsigned char> leaf = serverDer();
    const std::vector<unsigned char> intermediate = intermediateDer();
    unsigned int reasons = 0;
    // Without the intermediate the chain does not reach the root.
    EXPECT_NE(0u, codeSign->VerifyServerCertificate(static_cast<unsigned int>(leaf.size()), leaf.data(),
                                                    CERT_CONTEXT_CODE_SIGN, nullptr, reasons, kCollectiveRevocation, false));
    EXPECT_EQ(CERT_CONFIRM_UNTRUSTED_SOURCE, reasons);
    // With the intermediate added, the system store can build the full chain, so the same call now
    // passes and clears the reasons.
    ASSERT_EQ(0u, codeSign->AddVerificationCertificate(static_cast<unsigned int>(intermediate.size()),
                                                       intermediate.data()));
    EXPECT_EQ(0u, codeSign->VerifyServerCertificate(static_cast<unsigned int>(leaf.size()), leaf.data(),
                                                    CERT_CONTEXT_CODE_SIGN, nullptr, reasons, kCollectiveRevocation, false));
    EXPECT_EQ(0u, reasons);
    EXPECT_EQ(0, FakeCertStore::Get(CERT_STORE_MAC)->verifyCalls);
    // A self-signed certificate is not kept as a verification certificate.
    const std::vector<unsigned char> root = rootDer();
    // The call reports success even though nothing is kept; the fake still holds just the
    // intermediate until the list is cleared.
    EXPECT_EQ(0u, codeSign->AddVerificationCertificate(static_cast<unsigned int>(root.size()), root.data()));
    EXPECT_EQ(1u, FakeCertStore::Get(CERT_STORE_MAC_SYSTEM)->verificationCerts.size());
    EXPECT_EQ(0u, codeSign->ClearVerificationCertificates());
    EXPECT_TRUE(FakeCertStore::Get(CERT_STORE_MAC_SYSTEM)->verificationCerts.empty());
}

TEST_F(CollectiveCertStoreTest, OpeningPrefersTheKeychainAndChainsPreferTheLongest)
{
    FakeStoreConfig pem;
    // The keychain fake holds nothing; the PEM fake holds the root and intermediate that the leaf
    // needs for a full chain.
    pem.roots = {rootDer(), intermediateDer()};
    auto store = acquire({{CERT_STORE_MAC, {}}, {CERT_STORE_FILE_USER, pem}}, 0x404);
    const std::vector<unsigned char> der = serverDer();
    CCertificate* certificate = nullptr;
    // Opening lands in the keychain even though only the PEM store can chain the leaf.
    ASSERT_EQ(0u, store->OpenCertificate(static_cast<unsigned int>(der.size()), der.data(), certificate));
    EXPECT_EQ(CERT_STORE_MAC, certificate->GetStoreType());
    std::list<CCertificate*> chain;
    // The longest chain wins: leaf, intermediate and root. The caller frees the list through
    // FreeCertList and deletes the opened certificate itself.
    EXPECT_EQ(0u, store->GetCertChain(certificate, chain));
    EXPECT_EQ(3u, chain.size());
    store->FreeCertList(chain);
    delete certificate;
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, store->OpenCertificate(0, nullptr, certificate));
}

TEST_F(CollectiveCertStoreTest, ClientListingHonoursTheCallersStoreMaskAndType)
{
    FakeStoreConfig keychain;
    // Each store offers one client certificate; the PEM store also offers the intermediate, which
    // the type filter drops.
    keychain.clientCerts = {ToDer(m_pki.issueServer("user-keychain", -60, 86400, "clientAuth").get())};
    FakeStoreConfig pem;
    pem.clientCerts = {ToDer(m_pki.issueServer("user-pem", -60, 86400, "clientAuth").get()),
                       intermediateDer()};  // a CA: filtered out by type
    auto store = acquire({{CERT_STORE_MAC, keychain}, {CERT_STORE_FILE_USER, pem}}, 0x404);
    std::list<CCertificate*> certificates;
    // The trailing store mask limits the listing to the keychain, and the skipped PEM store is
    // logged. Without a mask, both client certificates are returned.
    EXPECT_EQ(0u, store->Enumerate(CERT_TYPE_CLIENT, certificates, CERT_STORE_MAC));
    ASSERT_EQ(1u, certificates.size());
    EXPECT_EQ(CERT_STORE_MAC, certificates.front()->GetStoreType());
    EXPECT_TRUE(m_log.contains("Ignoring the store (1024) for client certificates."));
    store->FreeCertList(certificates);
    EXPECT_EQ(0u, store->Enumerate(CERT_TYPE_CLIENT, certificates));
    EXPECT_EQ(2u, certificates.size());
    store->FreeCertList(certificates);
}

TEST_F(CollectiveCertStoreTest, ImportsGoToImportableStoresAndPreferTheKeychainCertificate)
{
    auto store = acquire({{CERT_STORE_MAC, {}}, {CERT_STORE_FILE_USER, {}}, {CERT_STORE_MAC_SYSTEM, {}}}, 0x2404);
    const std::vector<unsigned char> der = serverDer();
    CCertificate* certificate = nullptr;
    // An import to every store hands back the keychain's copy, which the caller must delete; the
    // system fake receives nothing.
    EXPECT_EQ(0u, store->ImportCertificate(der, "", CERT_STORE_ALL, CERT_TYPE_SERVER, &certificate));
    ASSERT_NE(nullptr, certificate);
    EXPECT_EQ(CERT_STORE_MAC, certificate->GetStoreType());
    delete certificate;
    EXPECT_TRUE(FakeCertStore::Get(CERT_STORE_MAC_SYSTEM)->imported.empty());  // not importable
    // FindCertInStore shows the PEM store took the certificate and the system store did not.
    EXPECT_TRUE(store->FindCertInStore(der, CERT_STORE_FILE_USER, CERT_TYPE_SERVER));
    EXPECT_FALSE(store->FindCertInStore(der, CERT_STORE_MAC_SYSTEM, CERT_TYPE_SERVER));
    // Naming only the system store fails the import outright; a null output pointer is accepted.
    EXPECT_EQ(CERTSTORE_ERROR_CERT_IMPORT_FAILED,
              store->ImportCertificate(der, "", CERT_STORE_MAC_SYSTEM, CERT_TYPE_SERVER, nullptr));
}

TEST_F(CollectiveCertStoreTest, CollectiveLockIsHandedOutOnceAtATime)
{
    auto store = acquire({{CERT_STORE_MAC, {}}}, CERT_STORE_MAC);
    CCertStore* keychain = nullptr;
    // A store that the instance never opened cannot be locked.
    EXPECT_EQ(CERTSTORE_ERROR_CERT_NOT_FOUND, store->GetCertStoreWithCollectiveLock(CERT_STORE_FILE_USER, keychain));
    ASSERT_EQ(0u, store->GetCertStoreWithCollectiveLock(CERT_STORE_MAC, keychain));
    CCertStore* again = nullptr;
    // While the keychain is handed out under the lock, a second request for it is refused.
    // Releasing needs the pointer that was handed out, and null is a bad parameter.
    EXPECT_EQ(CERTSTORE_ERROR_COLLECTIVE_ALREADY_LOCKED_FOR_STORE,
              store->GetCertStoreWithCollectiveLock(CERT_STORE_MAC, again));
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, store->ReleaseCollectiveLock(nullptr));
    EXPECT_EQ(0u, store->ReleaseCollectiveLock(keychain));
}

}  // namespace
