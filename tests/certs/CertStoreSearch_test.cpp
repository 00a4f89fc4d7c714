/*
 * Tests the certificate store's search logic: GetCertificates filtering and ranking, required
 * key-usage extensions, hash and name fields of the filter, distinguished-name rules, issuer lists
 * checked through chains, errors during the walk, and OpenCertificate by filter, hash and
 * thumbprint text. MemoryStore feeds DER certificates to the base class through Enumerate and
 * GetCertChain, records each enumerated type, and can be forced to fail through enumerateRc and
 * chainRc. The suite builds, once, a CA, three leaves it issued with clientAuth (two of them also
 * with digitalSignature key usage) and a self-signed "other" with keyEncipherment. Tests pick
 * certificates by name with use(), and the result list is handed back to the store in TearDown.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CCertDistName.h"
#include "CCertNameList.h"
#include "CCertStore.h"
#include "CCertificate.h"
#include "ReturnCodes.h"
#include "TestCertStore.h"
#include "support/LogRecorder.h"
#include "support/TestCertificates.h"

namespace {

// A certificate that lives only in memory; the store hands out new ones.
class MemoryCertificate : public CCertificate {
public:
    // Open decodes through the base's OpenSSL helper; the other overrides are stubs, so only
    // decoding and entry extraction carry real behaviour.
    unsigned long Open(unsigned int length, const unsigned char* der) override { return OpenOpenSSLCert(length, der); }
    unsigned long DeleteFromStore() override { return 0; }
    unsigned long SetPassword(const char*) override { return 0; }
    unsigned long Verify(eCertContextID, bool, const char*, unsigned int&) override { return 0; }
    unsigned long AddVerificationCert(unsigned int, const unsigned char*) override { return 0; }
    unsigned int GetStoreType() const override { return CERT_STORE_FILE_USER; }
    unsigned long SignHash(const unsigned char*, unsigned int, unsigned char*, unsigned int&, eHashAlg,
                           eRSAPaddingType) override
    {
        return CERTIFICATE_ERROR_NOT_IMPLEMENTED;
    }
    unsigned long GetSubjectAltName(CSubjectAltName&) const override { return 0; }
    unsigned long GetCNList(std::list<std::string>&) const override { return 0; }

    // GetEntry allocates a CERT_ENTRY that the caller deletes; a missing entry yields an empty
    // name.
    std::string commonName() const
    {
        CERT_ENTRY* entry = nullptr;
        GetEntry(entry);
        std::string name = entry ? entry->commonName : "";
        delete entry;
        return name;
    }
};

// Returns a heap object the caller owns; certificates placed in result are freed through the
// store's FreeCertList.
MemoryCertificate* openCertificate(const std::vector<unsigned char>& der)
{
    MemoryCertificate* certificate = new MemoryCertificate();
    EXPECT_EQ(0u, certificate->Open(static_cast<unsigned int>(der.size()), der.data()));
    return certificate;
}

// A store over a list of DER certificates (an empty one stands for a null
// entry); chains are the certificate followed by the issuing CA.
class MemoryStore : public TestCertStore {
public:

    unsigned long Enumerate(eCertType type, std::list<CCertificate*>& certificates) override
    {
        // The type is recorded before the failure check, so calls show up in enumerated even when
        // enumerateRc forces an error.
        enumerated.push_back(type);
        if (enumerateRc != 0)
            return enumerateRc;
        for (const auto& der : ders)
            certificates.push_back(der.empty() ? nullptr : openCertificate(der));
        return 0;
    }
    unsigned long GetCertChain(CCertificate* certificate, std::list<CCertificate*>& chain) override
    {
        if (chainRc != 0)
            return chainRc;
        // GetCertDER treats length as in/out: it is passed as the 4096-byte capacity and comes
        // back as the actual size, which the resize then applies.
        std::vector<unsigned char> der(4096);
        unsigned int length = static_cast<unsigned int>(der.size());
        EXPECT_EQ(0u, certificate->GetCertDER(length, der.data()));
        der.resize(length);
        chain.push_back(openCertificate(der));
        // The CA is appended only for certificates that are not self-issued, so "other" always
        // gets a one-element chain.
        if (!caDer.empty() && !selfIssued(*certificate))
            chain.push_back(openCertificate(caDer));
        return 0;
    }
    // Compares subject and issuer DER byte for byte; the buffers allocated by the Alloc getters
    // are freed with delete[].
    static bool selfIssued(const CCertificate& certificate)
    {
        unsigned int subjectLength = 0, issuerLength = 0;
        unsigned char* subject = nullptr;
        unsigned char* issuer = nullptr;
        certificate.GetSubjDistNameDERAlloc(subjectLength, subject);
        certificate.GetIssuerDistNameDERAlloc(issuerLength, issuer);
        bool same = subject && issuer && subjectLength == issuerLength && memcmp(subject, issuer, issuerLength) == 0;
        delete[] subject;
        delete[] issuer;
        return same;
    }

    std::vector<std::vector<unsigned char>> ders;
    std::vector<unsigned char> caDer;  // issuer of every certificate not self-issued
    unsigned long enumerateRc = 0;
    unsigned long chainRc = 0;
    std::vector<eCertType> enumerated;
};

std::vector<std::string> names(std::list<CCertificate*>& certificates)
{
    std::vector<std::string> result;
    for (CCertificate* certificate : certificates)
        result.push_back(certificate ? static_cast<MemoryCertificate*>(certificate)->commonName() : "(null)");
    return result;
}

CERT_ENTRY filterWith(const char* keyUsage = "", const char* extKeyUsage = "")
{
    CERT_ENTRY filter;
    // Zeroing the whole record leaves the hash, names and flags empty, so only the two filter
    // strings set below take part.
    memset(&filter, 0, sizeof(filter));
    strcpy(filter.keyUsageFilter, keyUsage);
    strcpy(filter.extKeyUsageFilter, extKeyUsage);
    return filter;
}

class CertStoreSearch : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The key is released from its smart pointer into a raw static that TearDownTestSuite
        // frees with EVP_PKEY_free.
        s_key = MakeEcKey("P-256").release();
        CertPtr ca = CertBuilder().subject("CN", "Search CA").extension("basicConstraints", "critical,CA:TRUE").build(s_key);
        s_ders = new std::map<std::string, std::vector<unsigned char>>();
        (*s_ders)["ca"] = ToDer(ca.get());
        // Every leaf is issued by the CA with clientAuth; only those built with keyUsage true get
        // digitalSignature, which leaves "noku" without a key-usage extension.
        auto leaf = [&](const char* name, long serial, bool keyUsage) {
            CertBuilder builder;
            builder.subject("CN", name).serial(serial).issuer(ca.get(), s_key).extension("extendedKeyUsage", "clientAuth");
            if (keyUsage)
                builder.extension("keyUsage", "digitalSignature");
            (*s_ders)[name] = ToDer(builder.build(s_key).get());
        };
        leaf("alpha", 11, true);
        leaf("beta", 12, true);
        leaf("noku", 13, false);
        CertBuilder other;
        // Without an issuer call the certificate is self-signed, and it carries keyEncipherment
        // but no clientAuth.
        other.subject("CN", "other").serial(14).extension("keyUsage", "keyEncipherment");
        (*s_ders)["other"] = ToDer(other.build(s_key).get());
    }
    static void TearDownTestSuite()
    {
        EVP_PKEY_free(s_key);
        delete s_ders;
    }

    void use(std::initializer_list<const char*> list)
    {
        for (const char* name : list)
            store.ders.push_back(*name ? (*s_ders)[name] : std::vector<unsigned char>());
    }
    // Builds a name list holding the issuer name of the given certificate: for "alpha" that is the
    // CA, for the self-issued "other" its own name.
    std::unique_ptr<CCertNameList> issuerList(const char* name)
    {
        long result = 0;
        std::unique_ptr<CCertNameList> list(new CCertNameList(result));
        std::unique_ptr<MemoryCertificate> certificate(openCertificate((*s_ders)[name]));
        CCertDistName* issuer = nullptr;
        EXPECT_EQ(0u, certificate->GetIssuerDistName(issuer));
        EXPECT_EQ(0, list->AddName(issuer));
        return list;
    }

    static EVP_PKEY* s_key;
    static std::map<std::string, std::vector<unsigned char>>* s_ders;
    MemoryStore store;
    std::list<CCertificate*> result;
    LogRecorder log;

    void TearDown() override { store.FreeCertList(result); }
};
EVP_PKEY* CertStoreSearch::s_key = nullptr;
std::map<std::string, std::vector<unsigned char>>* CertStoreSearch::s_ders = nullptr;

TEST_F(CertStoreSearch, RanksFullMatchesFirstNewestFirstAndTolerantMatchesLast)
{
    // The CA placed in result beforehand ends up between the full and tolerant matches: beta and
    // alpha carry both requested extensions and come first, noku lacks key usage and comes last,
    // and other is dropped.
    use({"noku", "alpha", "other", "beta"});
    result.push_back(openCertificate((*s_ders)["ca"]));
    CERT_ENTRY filter = filterWith("8", "clientAuth");
    EXPECT_EQ(0u, store.GetCertificates(&filter, nullptr, result));
    EXPECT_EQ((std::vector<std::string>{"beta", "alpha", "Search CA", "noku"}), names(result));
    EXPECT_EQ(std::vector<eCertType>{CERT_TYPE_CLIENT}, store.enumerated);
    EXPECT_TRUE(log.contains("does not contain the required KU extension. Certificate details:\n", 'I'));
}

TEST_F(CertStoreSearch, RequiredExtensionsDropCertificatesWithout)
{
    use({"noku", "alpha"});
    CERT_ENTRY filter = filterWith("8", "clientAuth");
    // With matchOnlyWithKeyUsage set, a certificate without the key-usage extension is dropped
    // instead of being kept as a tolerant match.
    filter.matchOnlyWithKeyUsage = true;
    EXPECT_EQ(0u, store.GetCertificates(&filter, nullptr, result));
    EXPECT_EQ(std::vector<std::string>{"alpha"}, names(result));
    EXPECT_TRUE(log.contains("Ignoring client certificate because it does not have KU extension.", 'I'));

    // Only the dropped one: its code comes back.
    store.FreeCertList(result);
    store.ders.clear();
    use({"noku"});
    // When every candidate was dropped, the missing-key-usage code comes back and the result stays
    // empty.
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND, store.GetCertificates(&filter, nullptr, result));
    EXPECT_TRUE(result.empty());
}

TEST_F(CertStoreSearch, EmptyFilterMatchesEveryClientCertificate)
{
    use({"alpha", "noku", "other"});
    CERT_ENTRY filter = filterWith();
    EXPECT_EQ(0u, store.GetCertificates(&filter, nullptr, result));
    // With an empty filter every candidate is kept in reverse enumeration order: alpha, noku,
    // other go in and come out as other, noku, alpha.
    EXPECT_EQ((std::vector<std::string>{"other", "noku", "alpha"}), names(result));
}

TEST_F(CertStoreSearch, FilterRecordHashAndNames)
{
    use({"alpha", "beta"});
    std::unique_ptr<MemoryCertificate> beta(openCertificate((*s_ders)["beta"]));
    CERT_ENTRY* betaEntry = nullptr;
    ASSERT_EQ(0u, beta->GetEntry(betaEntry));
    std::unique_ptr<CERT_ENTRY> betaOwn(betaEntry);

    CERT_ENTRY filter = filterWith();
    // A filter hash equal to beta's own entry hash keeps beta only.
    filter.hash = betaEntry->hash;
    EXPECT_EQ(0u, store.GetCertificates(&filter, nullptr, result));
    EXPECT_EQ(std::vector<std::string>{"beta"}, names(result));

    // Algorithm 0: the bytes are not looked at.
    store.FreeCertList(result);
    filter.hash.hashAlg = HASH_ALG_NONE;
    EXPECT_EQ(0u, store.GetCertificates(&filter, nullptr, result));
    EXPECT_EQ(2u, result.size());

    store.FreeCertList(result);
    filter = filterWith();
    // The common-name field selects alpha alone, and a subject name that matches nothing still
    // returns 0 with an empty result.
    strcpy(filter.commonName, "alpha");
    EXPECT_EQ(0u, store.GetCertificates(&filter, nullptr, result));
    EXPECT_EQ(std::vector<std::string>{"alpha"}, names(result));

    store.FreeCertList(result);
    filter = filterWith();
    strcpy(filter.subjectName, "CN=nobody");
    EXPECT_EQ(0u, store.GetCertificates(&filter, nullptr, result));
    EXPECT_TRUE(result.empty());
}

TEST_F(CertStoreSearch, DistinguishedNameRule)
{
    use({"alpha", "beta"});
    CERT_ENTRY filter = filterWith();
    // The rule is logged once per candidate: a mismatch line for alpha and a match line for beta.
    strcpy(filter.distNameFilter, "CN=beta");
    EXPECT_EQ(0u, store.GetCertificates(&filter, nullptr, result));
    EXPECT_EQ(std::vector<std::string>{"beta"}, names(result));
    EXPECT_TRUE(log.contains("Certificate does not match criteria: CN=beta\n\nCertificate details:\n", 'I'));
    EXPECT_TRUE(log.contains("Certificate matches criteria: CN=beta\n\nCertificate details:\n", 'I'));
}

TEST_F(CertStoreSearch, CompareCertEntryAndHash)
{
    CERT_ENTRY filter = filterWith();
    CERT_ENTRY candidate = filterWith();
    candidate.hash = {HASH_ALG_SHA1, 20, {1, 2, 3}};
    strcpy(candidate.commonName, "alpha");
    // An all-empty filter matches any candidate, including one with a hash and a name.
    EXPECT_TRUE(CCertStore::compareCertEntry(filter, candidate));

    // The same algorithm and length with a third byte differing (4 against 3) rejects the
    // candidate.
    filter.hash = {HASH_ALG_SHA1, 20, {1, 2, 4}};
    EXPECT_FALSE(CCertStore::compareCertEntry(filter, candidate));
    filter.hash.length = 19;  // another length cannot reject
    EXPECT_TRUE(CCertStore::compareCertEntry(filter, candidate));
    filter.hash = {HASH_ALG_SHA256, 20, {9}};  // another algorithm cannot reject
    EXPECT_TRUE(CCertStore::compareCertEntry(filter, candidate));

    // The common name must match exactly: the prefix "alph" does not match "alpha".
    strcpy(filter.commonName, "alph");
    EXPECT_FALSE(CCertStore::compareCertEntry(filter, candidate));
    strcpy(filter.commonName, "alpha");
    EXPECT_TRUE(CCertStore::compareCertEntry(filter, candidate));

    CERT_HASH first = {HASH_ALG_SHA1, 2, {1, 2, 3}};
    CERT_HASH second = {HASH_ALG_SHA1, 2, {1, 2, 4}};
    // Only the first length bytes count: with length 2, both hashes start 1, 2, so the differing
    // third byte is never looked at.
    EXPECT_TRUE(CCertStore::compareCertHash(first, second));
    second.length = 3;
    // Unequal lengths or unequal algorithms make the hashes differ, whatever the bytes hold.
    EXPECT_FALSE(CCertStore::compareCertHash(first, second));
    second = first;
    second.hashAlg = HASH_ALG_SHA256;
    EXPECT_FALSE(CCertStore::compareCertHash(first, second));
    first.length = second.length = 1000;  // a length beyond the field compares the field
    second.hashAlg = HASH_ALG_SHA1;
    EXPECT_TRUE(CCertStore::compareCertHash(first, second));
}

TEST_F(CertStoreSearch, IssuerListKeepsCertificatesWhoseChainReachesAListedIssuer)
{
    // With the CA name listed, alpha's chain (alpha, then the CA) passes, while the self-issued
    // other has a chain of itself only and is dropped.
    use({"alpha", "other"});
    store.caDer = (*s_ders)["ca"];
    std::unique_ptr<CCertNameList> issuers = issuerList("alpha");  // the CA's name
    EXPECT_EQ(0u, store.GetCertificates(nullptr, issuers.get(), result));
    EXPECT_EQ(std::vector<std::string>{"alpha"}, names(result));

    // A chain that cannot be built hides nothing.
    store.FreeCertList(result);
    // When the chain cannot be built the certificate is kept rather than hidden, and the failure
    // is logged with the method's name.
    store.chainRc = CERTSTORE_ERROR_NOT_IMPLEMENTED;
    EXPECT_EQ(0u, store.GetCertificates(nullptr, issuers.get(), result));
    EXPECT_EQ(2u, result.size());
    EXPECT_TRUE(log.contains("CCertStore::GetCertChain"));

    store.chainRc = 0;
    std::unique_ptr<MemoryCertificate> other(openCertificate((*s_ders)["other"]));
    std::unique_ptr<CCertNameList> nobody = issuerList("other");
    store.caDer.clear();
    std::unique_ptr<MemoryCertificate> alpha(openCertificate((*s_ders)["alpha"]));
    // With caDer cleared alpha's chain is only alpha, which does not meet the name of "other", so
    // it is not found; other meets itself and passes.
    EXPECT_EQ(CERTSTORE_ERROR_CERT_NOT_FOUND, store.certFromIssuerList(alpha.get(), nobody.get()));
    EXPECT_EQ(0u, store.certFromIssuerList(other.get(), nobody.get()));
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, store.certFromIssuerList(nullptr, nobody.get()));
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, store.certFromIssuerList(alpha.get(), nullptr));
}

TEST_F(CertStoreSearch, WalkErrors)
{
    // A search needs at least a filter or an issuer list; with neither it fails as BAD_PARAMETER.
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, store.GetCertificates(nullptr, nullptr, result));

    CERT_ENTRY filter = filterWith();
    EXPECT_EQ(0u, store.GetCertificates(&filter, nullptr, result));  // no candidate
    EXPECT_TRUE(result.empty());

    store.enumerateRc = CERTSTORE_ERROR_NOT_INITIALIZED;
    // An Enumerate failure is passed back unchanged and logged.
    EXPECT_EQ(CERTSTORE_ERROR_NOT_INITIALIZED, store.GetCertificates(&filter, nullptr, result));
    EXPECT_TRUE(log.contains("Enumerate"));

    // A null candidate stops the walk; what was kept before it stays.
    store.enumerateRc = 0;
    // The null second candidate ends the walk: alpha, seen before it, is returned with 0, and beta
    // is never reached.
    use({"alpha", "", "beta"});
    EXPECT_EQ(0u, store.GetCertificates(&filter, nullptr, result));
    EXPECT_EQ(std::vector<std::string>{"alpha"}, names(result));
    store.FreeCertList(result);
    store.ders.clear();
    use({"", "alpha"});
    // When the null comes first nothing has been kept, and the walk returns NULL_POINTER.
    EXPECT_EQ(CERTSTORE_ERROR_NULL_POINTER, store.GetCertificates(&filter, nullptr, result));
    EXPECT_TRUE(result.empty());
}

TEST_F(CertStoreSearch, OpenByFilter)
{
    CERT_ENTRY filter = filterWith("8");
    // A sentinel pointer that is never dereferenced shows that a failed lookup leaves the output
    // untouched.
    CCertificate* certificate = reinterpret_cast<CCertificate*>(0x1);
    EXPECT_EQ(CERTSTORE_ERROR_CERT_NOT_FOUND, store.OpenCertificate(&filter, certificate));
    EXPECT_EQ(reinterpret_cast<CCertificate*>(0x1), certificate);
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, store.OpenCertificate(static_cast<CERT_ENTRY*>(nullptr), certificate));

    use({"noku", "alpha", "beta"});
    certificate = nullptr;
    // With noku, alpha and beta in the store the first entry of the ranked list, beta, is opened,
    // matching the ranking test.
    EXPECT_EQ(0u, store.OpenCertificate(&filter, certificate));
    std::unique_ptr<CCertificate> owned(certificate);
    EXPECT_EQ("beta", static_cast<MemoryCertificate*>(certificate)->commonName());

    store.ders.clear();
    use({"other"});
    // When no candidate passes the key-usage filter, that failure code is returned and the log
    // names the failing call.
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED, store.OpenCertificate(&filter, certificate));
    EXPECT_TRUE(log.contains("GetCertifcates"));
}

TEST_F(CertStoreSearch, OpenByFingerprintAndThumbprint)
{
    use({"alpha", "beta", "other"});
    std::unique_ptr<MemoryCertificate> beta(openCertificate((*s_ders)["beta"]));
    std::string sha1;
    ASSERT_EQ(0u, beta->GetFingerprint(sha1, HASH_ALG_SHA1));
    // The SHA-1 fingerprint text is 40 hex digits, two per byte of the 20-byte digest.
    ASSERT_EQ(40u, sha1.size());

    CERT_HASH hash;
    ASSERT_EQ(0u, beta->GetFingerprint(hash, HASH_ALG_SHA1));
    CCertificate* certificate = nullptr;
    EXPECT_EQ(0u, store.OpenCertificate(&hash, certificate));
    ASSERT_NE(nullptr, certificate);
    EXPECT_EQ("beta", static_cast<MemoryCertificate*>(certificate)->commonName());
    delete certificate;

    std::string lower = sha1;
    for (char& c : lower)
        c = static_cast<char>(tolower(c));
    const struct {
        std::string thumbprint;
        unsigned long rc;
    } cases[] = {
        {sha1, 0},
        {lower + "F", 0},  // an odd last digit is ignored
        {sha1.substr(0, 38), CERTSTORE_ERROR_CERT_NOT_FOUND},
        {"", CERTSTORE_ERROR_BAD_PARAMETER},
        {std::string(130, '0'), CERTSTORE_ERROR_BAD_PARAMETER},
        {std::string(40, 'x'), GLOBAL_ERROR_BAD_PARAMETER},
    };
    for (const auto& c : cases) {
        certificate = nullptr;
        store.enumerated.clear();
        EXPECT_EQ(c.rc, store.OpenCertificate(c.thumbprint, certificate, HASH_ALG_SHA1)) << c.thumbprint;
        EXPECT_EQ(c.rc == 0, certificate != nullptr) << c.thumbprint;
        delete certificate;
    }
    // Because enumerated is cleared on each pass, this checks the last case, the non-hex text.
    EXPECT_TRUE(store.enumerated.empty());  // the refused texts never reached the store

    certificate = nullptr;
    // SHA-1 text looked up as SHA-256 finds nothing, since the hash algorithms differ.
    EXPECT_EQ(CERTSTORE_ERROR_CERT_NOT_FOUND, store.OpenCertificate(sha1, certificate, HASH_ALG_SHA256));
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, store.OpenCertificate(static_cast<CERT_HASH*>(nullptr), certificate));
    store.enumerateRc = CERTSTORE_ERROR_NOT_INITIALIZED;
    // An Enumerate failure is passed back unchanged from the hash lookup as well.
    EXPECT_EQ(CERTSTORE_ERROR_NOT_INITIALIZED, store.OpenCertificate(&hash, certificate));
}

}  // namespace
