/*
 * Tests the SCEP certificate helpers. They build a bundle of CA and RA certificates, either from
 * explicit arguments or from a reply's certificate list, and provide utilities for verification,
 * fingerprints, RA names, searches, list merging, PEM conversion and store building. Certificates
 * come from a per-test Pki that holds two self-signed CAs and one RA key shared by every RA
 * certificate, so RA certificates differ only in name, usage, serial and issuer. Lists are built
 * from new references, so each StackPtr and CertPtr frees its own. As the expectations show,
 * bundle kind 0 is CA only, 1 adds a general-purpose RA and 2 an encryption and signature pair.
 */
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ScepTestPointers.h"
#include "scep.h"
#include "scep_bundle.h"
#include "scep_cert.h"
#include "scep_util.h"
#include "support/LogRecorder.h"
#include "support/TestCertificates.h"

namespace {

// Frees the stack together with one reference per certificate, matching the up_ref taken when each
// certificate was pushed.
struct StackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
typedef std::unique_ptr<STACK_OF(X509), StackFree> StackPtr;

// The list holds new references to the given certificates.
StackPtr MakeList(std::initializer_list<X509*> certs)
{
    StackPtr list(sk_X509_new_null());
    for (X509* cert : certs) {
        // Without the up_ref, the stack's pop_free would free certificates that the caller's
        // CertPtr still owns.
        X509_up_ref(cert);
        sk_X509_push(list.get(), cert);
    }
    return list;
}

struct Pki {
    KeyPtr caKey = MakeEcKey("P-256");
    KeyPtr otherCaKey = MakeEcKey("P-256");
    // Every RA certificate is built on this one key, whatever its issuer.
    KeyPtr raKey = MakeEcKey("P-256");
    CertPtr ca = CertBuilder()
                     .subject("CN", "Root CA")
                     .extension("basicConstraints", "critical,CA:TRUE")
                     .extension("keyUsage", "critical,keyCertSign,cRLSign")
                     .build(caKey.get());
    CertPtr otherCa = CertBuilder()
                          .subject("CN", "Other CA")
                          .extension("basicConstraints", "critical,CA:TRUE")
                          .extension("keyUsage", "critical,keyCertSign,cRLSign")
                          .build(otherCaKey.get());

    // Builds an RA certificate marked CA:FALSE; a null usage leaves out keyUsage. The issuer
    // certificate and the signing key are chosen separately, so passing ca with otherCaKey yields
    // a certificate whose signature does not verify under ca.
    CertPtr ra(const char* cn, const char* usage, X509* issuer = nullptr, EVP_PKEY* issuerKey = nullptr,
               long serial = 2)
    {
        CertBuilder builder;
        builder.subject("CN", cn).extension("basicConstraints", "CA:FALSE").serial(serial);
        if (usage != nullptr) {
            builder.extension("keyUsage", usage);
        }
        builder.issuer(issuer != nullptr ? issuer : ca.get(), issuerKey != nullptr ? issuerKey : caKey.get());
        return builder.build(raKey.get());
    }
};

// keyUsage texts: the general-purpose value has both bits, and the pair splits them.
const char kGeneral[] = "digitalSignature,keyEncipherment";
const char kSign[] = "digitalSignature";
const char kEncrypt[] = "keyEncipherment";

}  // namespace

TEST(ScepBundle, KindsFromThreeCertificates)
{
    LogRecorder log;
    Pki pki;
    CertPtr general = pki.ra("RA", kGeneral);
    CertPtr general2 = pki.ra("RA2", kGeneral);
    CertPtr sig = pki.ra("RA sign", kSign);
    CertPtr enc = pki.ra("RA encrypt", kEncrypt);
    CertPtr none = pki.ra("RA none", nullptr);

    // With no RA certificate, the CA alone forms the bundle and serves as both the encryption and
    // the signature certificate.
    BundlePtr caOnly(scep_cert_bundle_new(pki.ca.get(), nullptr, nullptr));
    ASSERT_TRUE(caOnly);
    EXPECT_EQ(0u, caOnly->kind);
    EXPECT_EQ(1u, scep_cert_bundle_count(caOnly.get()));
    EXPECT_EQ(0, X509_cmp(pki.ca.get(), scep_cacert_get(caOnly.get())));
    EXPECT_EQ(scep_cacert_get(caOnly.get()), scep_enccert_get(caOnly.get()));
    EXPECT_EQ(scep_cacert_get(caOnly.get()), scep_sigcert_get(caOnly.get()));

    // A general-purpose certificate fills both roles, whichever slot it is passed in.
    for (bool asSignature : {false, true}) {
        BundlePtr one(asSignature ? scep_cert_bundle_new(pki.ca.get(), nullptr, general.get())
                                  : scep_cert_bundle_new(pki.ca.get(), general.get(), nullptr));
        ASSERT_TRUE(one) << asSignature;
        EXPECT_EQ(1u, one->kind);
        EXPECT_EQ(2u, scep_cert_bundle_count(one.get()));
        EXPECT_EQ(0, X509_cmp(general.get(), scep_enccert_get(one.get())));
        EXPECT_EQ(scep_enccert_get(one.get()), scep_sigcert_get(one.get()));
        // The bundle holds its own copy, so the pointer differs from the argument while X509_cmp
        // finds them equal.
        EXPECT_NE(general.get(), scep_enccert_get(one.get()));  // a copy
    }

    BundlePtr pair(scep_cert_bundle_new(pki.ca.get(), enc.get(), sig.get()));
    ASSERT_TRUE(pair);
    EXPECT_EQ(2u, pair->kind);
    EXPECT_EQ(3u, scep_cert_bundle_count(pair.get()));
    EXPECT_EQ(0, X509_cmp(enc.get(), scep_enccert_get(pair.get())));
    EXPECT_EQ(0, X509_cmp(sig.get(), scep_sigcert_get(pair.get())));
    // The bundle's stack keeps the CA first and the encryption certificate at index 1.
    EXPECT_EQ(scep_enccert_get(pair.get()), sk_X509_value(scep_cert_bundle_sk(pair.get()), 1));

    // Each entry is refused with its logged line: two general certificates, a pair in swapped
    // slots, an encryption certificate alone, and a certificate with no usage.
    struct Refused {
        X509* enc;
        X509* sig;
        const char* line;
    } refused[] = {
        {general.get(), general2.get(), "certs passed in are both general usage."},
        {sig.get(), enc.get(), "certs passed in are neither general purpose nor encryption/signature pair"},
        {enc.get(), nullptr, "certs passed in are neither general purpose nor encryption/signature pair"},
        {none.get(), sig.get(), "certs passed in are neither general purpose nor encryption/signature pair"},
    };
    for (const Refused& r : refused) {
        log.clear();
        EXPECT_EQ(nullptr, scep_cert_bundle_new(pki.ca.get(), r.enc, r.sig)) << r.line;
        EXPECT_TRUE(log.contains(r.line)) << r.line;
    }

    log.clear();
    // A first argument that is not a CA is refused, unless the policy variant is called with 1,
    // which accepts it and only warns.
    EXPECT_EQ(nullptr, scep_cert_bundle_new(general.get(), nullptr, nullptr));
    EXPECT_TRUE(log.contains("Error : Certificate is not a CA cert", 'E'));
    BundlePtr proxy(scep_cert_bundle_new_with_check_policy(general.get(), nullptr, nullptr, 1));
    ASSERT_TRUE(proxy);
    EXPECT_TRUE(log.contains("Certificate is not a CA cert, assuming SCEP proxy.", 'W'));

    // Null bundles give null from the getters, and destroy ignores them.
    EXPECT_EQ(nullptr, scep_cacert_get(nullptr));
    EXPECT_EQ(nullptr, scep_cert_bundle_sk(nullptr));
    scep_cert_bundle_destroy(nullptr);
}

TEST(ScepBundle, FromReplyList)
{
    LogRecorder log;
    Pki pki;
    CertPtr general = pki.ra("RA", kGeneral);
    CertPtr sig = pki.ra("RA sign", kSign);
    CertPtr enc = pki.ra("RA encrypt", kEncrypt);
    CertPtr encOther = pki.ra("RA encrypt", kEncrypt, pki.otherCa.get(), pki.otherCaKey.get());
    CertPtr forged = pki.ra("RA", kGeneral, pki.ca.get(), pki.otherCaKey.get());

    // verify is passed as the second argument of scep_stack_to_bundle. A kind of -1 marks a list
    // that must be refused, and line is the log text expected for the case.
    struct Case {
        const char* name;
        std::vector<X509*> certs;
        // With verify at 0, a general certificate alone is accepted with no CA in the list, while
        // two CAs are refused either way.
        int verify;
        int kind;  // -1: refused
        // When another CA is listed beside the pair, the pair's issuer picks the CA. A pair from
        // two issuers, a forged signature or an RA with no issuer in the list is refused.
        const char* line;
    } cases[] = {
        {"ca alone", {pki.ca.get()}, 1, 0, nullptr},
        {"general", {general.get(), pki.ca.get()}, 1, 1, nullptr},
        {"pair", {pki.ca.get(), sig.get(), enc.get()}, 1, 2, nullptr},
        {"pair, other CA listed", {pki.otherCa.get(), pki.ca.get(), sig.get(), enc.get()}, 1, 2, nullptr},
        {"pair from two CAs",
         {pki.ca.get(), pki.otherCa.get(), sig.get(), encOther.get()},
         1,
         -1,
         "encryption cert and signature cert have different issuers!"},
        {"two CAs, no RA", {pki.ca.get(), pki.otherCa.get()}, 1, -1, "Multiple cacerts provided. How do I choose?"},
        {"two CAs unverified", {pki.ca.get(), pki.otherCa.get()}, 0, -1, "Multiple cacerts provided. How do I choose?"},
        {"issuer missing", {pki.otherCa.get(), general.get()}, 1, -1, "No issuing cert found to verify against."},
        {"bad signature", {pki.ca.get(), forged.get()}, 1, -1, "Signature cert did not verify."},
        {"no CA at all", {sig.get(), enc.get()}, 1, -1, "No issuing cert found to verify against."},
        {"unverified without CA", {general.get()}, 0, 1, nullptr},
    };
    // Each case gets a fresh list of new references, freed by StackPtr at the end of the
    // iteration.
    for (const Case& c : cases) {
        log.clear();
        StackPtr list(sk_X509_new_null());
        for (X509* cert : c.certs) {
            X509_up_ref(cert);
            sk_X509_push(list.get(), cert);
        }
        BundlePtr bundle(scep_stack_to_bundle(list.get(), c.verify));
        if (c.kind < 0) {
            EXPECT_EQ(nullptr, bundle) << c.name;
        } else {
            ASSERT_TRUE(bundle) << c.name;
            EXPECT_EQ(static_cast<uint32_t>(c.kind), bundle->kind) << c.name;
            // An accepted bundle holds one certificate per list entry.
            EXPECT_EQ(c.certs.size(), scep_cert_bundle_count(bundle.get())) << c.name;
        }
        if (c.line != nullptr) {
            EXPECT_TRUE(log.contains(c.line)) << c.name;
        }
        // The list keeps all its entries, so scep_stack_to_bundle neither takes nor removes them.
        EXPECT_EQ(static_cast<int>(c.certs.size()), sk_X509_num(list.get())) << c.name;
    }

    log.clear();
    StackPtr twoCas = MakeList({pki.ca.get(), pki.otherCa.get()});
    // The same two-CA list, built through MakeList, also logs that only one of the signature and
    // encryption certificates is present.
    EXPECT_EQ(nullptr, scep_stack_to_bundle(twoCas.get(), 1));
    EXPECT_TRUE(log.contains("We have only have one of sig or enc, but need both."));

    // In a reply list the roles follow key usage, not position: the order CA, sig, enc still puts
    // each certificate behind its own getter.
    StackPtr pair = MakeList({pki.ca.get(), sig.get(), enc.get()});
    BundlePtr bundle(scep_stack_to_bundle(pair.get(), 1));
    ASSERT_TRUE(bundle);
    EXPECT_EQ(0, X509_cmp(pki.ca.get(), scep_cacert_get(bundle.get())));
    EXPECT_EQ(0, X509_cmp(enc.get(), scep_enccert_get(bundle.get())));
    EXPECT_EQ(0, X509_cmp(sig.get(), scep_sigcert_get(bundle.get())));

    log.clear();
    StackPtr empty(sk_X509_new_null());
    // An empty list and a null list are both refused with the same log line.
    EXPECT_EQ(nullptr, scep_stack_to_bundle(empty.get(), 1));
    EXPECT_EQ(nullptr, scep_stack_to_bundle(nullptr, 1));
    EXPECT_TRUE(log.contains("No certs passed in."));

    log.clear();
    // A certificate without keyUsage in a reply is kept with a warning instead of being refused,
    // so all three count.
    CertPtr unknown = pki.ra("Other", nullptr);
    StackPtr withUnknown = MakeList({pki.ca.get(), general.get(), unknown.get()});
    BundlePtr kept(scep_stack_to_bundle(withUnknown.get(), 1));
    ASSERT_TRUE(kept);
    EXPECT_TRUE(log.contains("Unknown cert type in reply", 'W'));
    EXPECT_EQ(3u, scep_cert_bundle_count(kept.get()));
}

TEST(ScepBundle, IntermediateCaWalk)
{
    LogRecorder log;
    Pki pki;
    KeyPtr subKey = MakeEcKey("P-256");
    // An intermediate CA issued by the root, which in turn issues the RA.
    CertPtr sub = CertBuilder()
                      .subject("CN", "Issuing CA")
                      .extension("basicConstraints", "critical,CA:TRUE")
                      .extension("keyUsage", "critical,keyCertSign,cRLSign")
                      .issuer(pki.ca.get(), pki.caKey.get())
                      .serial(7)
                      .build(subKey.get());
    CertPtr general = pki.ra("RA", kGeneral, sub.get(), subKey.get());

    // Without the root, the walk up from the issuing CA stops with a warning, and the issuing CA
    // still becomes the bundle's CA.
    StackPtr missing = MakeList({sub.get(), general.get()});
    BundlePtr bundle(scep_stack_to_bundle(missing.get(), 1));
    ASSERT_TRUE(bundle);
    EXPECT_EQ(0, X509_cmp(sub.get(), scep_cacert_get(bundle.get())));
    EXPECT_TRUE(log.contains("CA cert is not self-signed, but no higher cert given in reply."));

    // With the root present the walk ends quietly; the root is a second CA
    // candidate but the RA certificate's issuer decides.
    log.clear();
    StackPtr full = MakeList({pki.ca.get(), sub.get(), general.get()});
    BundlePtr fullBundle(scep_stack_to_bundle(full.get(), 1));
    ASSERT_TRUE(fullBundle);
    EXPECT_EQ(0, X509_cmp(sub.get(), scep_cacert_get(fullBundle.get())));
    EXPECT_FALSE(log.contains("not self-signed"));
    EXPECT_FALSE(log.contains("did not verify"));

    // A root of the same name with another key does not verify the issuing CA.
    log.clear();
    CertPtr impostor = CertBuilder()
                           .subject("CN", "Root CA")
                           .extension("basicConstraints", "critical,CA:TRUE")
                           .extension("keyUsage", "critical,keyCertSign,cRLSign")
                           .build(pki.otherCaKey.get());
    // The impostor has the root's subject, so the walk takes it as the issuer. Its different key
    // fails verification, which is only logged, and the bundle is still built.
    StackPtr wrongRoot = MakeList({impostor.get(), sub.get(), general.get()});
    BundlePtr wrongBundle(scep_stack_to_bundle(wrongRoot.get(), 1));
    ASSERT_TRUE(wrongBundle);
    EXPECT_TRUE(log.contains("current cert did not verify."));
}

TEST(ScepCertUtils, VerifyAndFingerprint)
{
    LogRecorder log;
    Pki pki;
    CertPtr general = pki.ra("RA", kGeneral);
    // scep_verify_cert checks the second certificate's signature against the first one's key.
    EXPECT_EQ(SCEP_RC_OK, scep_verify_cert(pki.ca.get(), general.get()));
    EXPECT_EQ(SCEP_RC_ERROR, scep_verify_cert(pki.otherCa.get(), general.get()));

    std::vector<unsigned char> der = ToDer(general.get());
    // Flipping one bit of the last DER byte leaves the certificate parseable, but its signature no
    // longer matches.
    der.back() ^= 0x01;
    const unsigned char* cursor = der.data();
    CertPtr corrupted(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    ASSERT_TRUE(corrupted);
    EXPECT_EQ(SCEP_RC_ERROR, scep_verify_cert(pki.ca.get(), corrupted.get()));

    // The SHA-1 fingerprint is 20 bytes shown as 40 hex characters, and it equals the fingerprint
    // taken directly over the DER bytes.
    TextPtr sha1(scep_cert_fingerprint(general.get(), SCEP_HASH_SHA1));
    ASSERT_TRUE(sha1);
    EXPECT_EQ(40u, strlen(sha1.get()));
    std::vector<unsigned char> goodDer = ToDer(general.get());
    TextPtr direct(scep_fingerprint(goodDer.data(), static_cast<int32_t>(goodDer.size()), SCEP_HASH_SHA1));
    EXPECT_STREQ(direct.get(), sha1.get());

    std::string lower(sha1.get());
    for (char& ch : lower) {
        ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    }
    // Only the full text in the same case matches; prefixes, an extra character, an empty string
    // and non-hex text fail. Lower case passes only when it equals the original, that is, when the
    // fingerprint has no letters.
    struct Case {
        std::string text;
        int32_t rc;
    } cases[] = {
        {std::string(sha1.get(), 8), SCEP_RC_ERROR},
        {std::string(sha1.get(), 39), SCEP_RC_ERROR},
        {sha1.get(), SCEP_RC_OK},
        {lower, lower == sha1.get() ? SCEP_RC_OK : SCEP_RC_ERROR},
        {std::string(sha1.get()) + "0", SCEP_RC_ERROR},
        {"", SCEP_RC_ERROR},
        {"ZZ", SCEP_RC_ERROR},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.rc, scep_cert_verify_fingerprint(general.get(), c.text.c_str(), SCEP_HASH_SHA1)) << c.text;
    }
    // A null fingerprint text is refused.
    EXPECT_EQ(SCEP_RC_ERROR, scep_cert_verify_fingerprint(general.get(), nullptr, SCEP_HASH_SHA1));

    // Hash type 0 is refused with its own log line, while 9 gets as far as the digest and fails
    // there.
    EXPECT_EQ(nullptr, scep_cert_fingerprint(general.get(), 0));
    EXPECT_TRUE(log.contains("No hash algorithm type specified in scep_key_fingerprint."));
    EXPECT_EQ(nullptr, scep_cert_fingerprint(general.get(), 9));
    EXPECT_TRUE(log.contains("X509-digest failed."));
}

TEST(ScepCertUtils, RaName)
{
    struct Case {
        const char* ou;
        int expected;
    } cases[] = {
        {"zanth RA", 1}, {"zanth RAX", 0}, {"Zanth RA", 0}, {"zanth R", 0}, {nullptr, 0},
    };
    // Each name has CN "ra", then the case's OU, then a second OU that is always "zanth RA". Only
    // the first OU decides: "zanth RAX", another case and a prefix give 0 even though the second
    // OU matches exactly.
    for (const Case& c : cases) {
        X509_NAME* name = X509_NAME_new();
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("ra"), -1, -1,
                                   0);
        if (c.ou != nullptr) {
            X509_NAME_add_entry_by_txt(name, "OU", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(c.ou), -1,
                                       -1, 0);
            X509_NAME_add_entry_by_txt(name, "OU", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("zanth RA"),
                                       -1, -1, 0);
        }
        EXPECT_EQ(c.expected, scep_name_is_ra(name)) << (c.ou ? c.ou : "(none)");
        X509_NAME_free(name);
    }
    // A null name gives 0.
    EXPECT_EQ(0, scep_name_is_ra(nullptr));
}

TEST(ScepCertUtils, Searches)
{
    Pki pki;
    KeyPtr clientKey = MakeEcKey("P-256");
    KeyPtr subKey = MakeEcKey("P-256");
    // selfSigned and issued share the subject "device" and clientKey; sub is an intermediate
    // issued by the root.
    CertPtr selfSigned = CertBuilder().subject("CN", "device").build(clientKey.get());
    CertPtr sub = CertBuilder()
                      .subject("CN", "Issuing CA")
                      .extension("basicConstraints", "critical,CA:TRUE")
                      .issuer(pki.ca.get(), pki.caKey.get())
                      .serial(5)
                      .build(subKey.get());
    CertPtr issued = CertBuilder().subject("CN", "device").issuer(sub.get(), subKey.get()).serial(9).build(
        clientKey.get());

    StackPtr first = MakeList({selfSigned.get(), issued.get(), sub.get()});
    StackPtr last = MakeList({sub.get(), selfSigned.get(), issued.get()});
    // find_cert_by_key returns issued in both orders, although in one list the self-signed
    // certificate with the same key comes first.
    EXPECT_EQ(issued.get(), find_cert_by_key(first.get(), clientKey.get()));
    EXPECT_EQ(issued.get(), find_cert_by_key(last.get(), clientKey.get()));
    EXPECT_EQ(nullptr, find_cert_by_key(first.get(), pki.otherCaKey.get()));

    EXPECT_EQ(sub.get(), find_cert_by_subject(first.get(), X509_get_subject_name(sub.get())));
    // The root is not in the list, so a search for its subject finds nothing.
    EXPECT_EQ(nullptr, find_cert_by_subject(first.get(), X509_get_subject_name(pki.ca.get())));
    EXPECT_EQ(issued.get(), find_cert_by_serial(first.get(), X509_get0_serialNumber(issued.get())));
    ASN1_INTEGER* absent = ASN1_INTEGER_new();
    ASN1_INTEGER_set(absent, 77);
    EXPECT_EQ(nullptr, find_cert_by_serial(first.get(), absent));
    ASN1_INTEGER_free(absent);
    // find_cert_by_cert finds sub at the front of last, and nothing for the absent root.
    EXPECT_EQ(sub.get(), find_cert_by_cert(last.get(), sub.get()));
    EXPECT_EQ(nullptr, find_cert_by_cert(last.get(), pki.ca.get()));

    // Certificates and a CRL carried in PKCS#7 SignedData.
    LogRecorder log;
    // A signed PKCS#7 with no certificates or CRLs yet gives null from both searches, each with
    // its log line.
    PKCS7* p7 = PKCS7_new();
    ASSERT_EQ(1, PKCS7_set_type(p7, NID_pkcs7_signed));
    EXPECT_EQ(nullptr, find_certs_p7(p7));
    EXPECT_TRUE(log.contains("cannot find certificates"));
    EXPECT_EQ(nullptr, find_crl_p7(p7));
    EXPECT_TRUE(log.contains("cannot find CRL in reply"));
    // PKCS7_add_certificate and PKCS7_add_crl take their own references, so crl is still freed
    // here and the X509s by their CertPtrs.
    PKCS7_add_certificate(p7, sub.get());
    PKCS7_add_certificate(p7, issued.get());
    X509_CRL* crl = X509_CRL_new();
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(sub.get()));
    PKCS7_add_crl(p7, crl);
    // find_certs_p7 returns the two added certificates, and the searches by key, serial and
    // subject run over them.
    EXPECT_EQ(2, sk_X509_num(find_certs_p7(p7)));
    EXPECT_EQ(0, X509_cmp(issued.get(), find_p7_cert_by_key(p7, clientKey.get())));
    EXPECT_EQ(0, X509_cmp(sub.get(), find_p7_cert_by_serial(p7, X509_get0_serialNumber(sub.get()))));
    EXPECT_EQ(0, X509_cmp(sub.get(), find_p7_cert_by_subject(p7, X509_get_subject_name(sub.get()))));
    X509_CRL* found = find_crl_p7(p7);
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(0, X509_NAME_cmp(X509_get_subject_name(sub.get()), X509_CRL_get_issuer(found)));
    X509_CRL_free(crl);
    PKCS7_free(p7);

    // A PKCS#7 of data type is refused by each search with a type error.
    PKCS7* data = PKCS7_new();
    PKCS7_set_type(data, NID_pkcs7_data);
    EXPECT_EQ(nullptr, find_certs_p7(data));
    EXPECT_TRUE(log.contains("wrong PKCS#7 type"));
    EXPECT_EQ(nullptr, find_crl_p7(data));
    EXPECT_TRUE(log.contains("unexpected pkcs7 type."));
    EXPECT_EQ(nullptr, find_p7_cert_by_key(data, clientKey.get()));
    PKCS7_free(data);
}

TEST(ScepCertUtils, ListOperations)
{
    Pki pki;
    CertPtr general = pki.ra("RA", kGeneral);
    StackPtr list(sk_X509_new_null());
    // sk_X509_dup_push pushes a copy and returns it, so the returned pointer differs from the CA.
    X509* copy = sk_X509_dup_push(list.get(), pki.ca.get());
    ASSERT_NE(nullptr, copy);
    EXPECT_NE(pki.ca.get(), copy);
    // push_uniq returns the list size: a duplicate of the CA leaves it at 1, and a new certificate
    // raises it to 2.
    EXPECT_EQ(1, sk_X509_push_uniq(list.get(), X509_dup(pki.ca.get())));
    EXPECT_EQ(1, sk_X509_num(list.get()));
    EXPECT_EQ(2, sk_X509_push_uniq(list.get(), X509_dup(general.get())));

    StackPtr other = MakeList({pki.ca.get(), pki.otherCa.get()});
    // x509_stack_union adds only those of other's certificates that are missing from list, here
    // otherCa, giving 3, and leaves other unchanged.
    EXPECT_EQ(1, x509_stack_union(other.get(), list.get()));
    EXPECT_EQ(3, sk_X509_num(list.get()));
    EXPECT_EQ(2, sk_X509_num(other.get()));

    StackPtr moved = MakeList({pki.otherCa.get(), general.get()});
    KeyPtr key = MakeEcKey("P-256");
    CertPtr extra = CertBuilder().subject("CN", "extra").build(key.get());
    X509_up_ref(extra.get());
    sk_X509_push(moved.get(), extra.get());
    // x509_stack_merge is given the stack itself through release. Of otherCa, general and extra,
    // only extra is new, giving 4.
    EXPECT_EQ(1, x509_stack_merge(moved.release(), list.get()));
    EXPECT_EQ(4, sk_X509_num(list.get()));

    // Looks up the key usage extension among general's extensions and renders it as text; an
    // extension the certificate lacks gives null.
    X509_EXTENSION* usage = scep_find_extension(X509_get0_extensions(general.get()), NID_key_usage);
    ASSERT_NE(nullptr, usage);
    TextPtr text(scep_x509_ext_to_str(usage));
    ASSERT_TRUE(text);
    EXPECT_STREQ("Digital Signature, Key Encipherment", text.get());
    EXPECT_EQ(nullptr, scep_find_extension(X509_get0_extensions(general.get()), NID_crl_distribution_points));
}

TEST(ScepCertUtils, PemStoreAndSummary)
{
    LogRecorder log;
    Pki pki;
    CertPtr general = pki.ra("RA", kGeneral);
    StackPtr list = MakeList({pki.ca.get(), general.get()});
    // stack_to_pem writes the certificates in list order, so reading the text back puts general at
    // index 1.
    TextPtr pem(stack_to_pem(list.get()));
    ASSERT_TRUE(pem);
    EXPECT_EQ(0, strncmp("-----BEGIN CERTIFICATE-----", pem.get(), 27));
    StackPtr back(pem_to_stack(pem.get()));
    ASSERT_TRUE(back);
    ASSERT_EQ(2, sk_X509_num(back.get()));
    EXPECT_EQ(0, X509_cmp(general.get(), sk_X509_value(back.get(), 1)));

    // The same PEM read as a bundle yields kind 1, CA plus general certificate, and writing the
    // bundle back gives text of the same length.
    BundlePtr bundle(scep_pem_to_bundle(pem.get(), 1));
    ASSERT_TRUE(bundle);
    EXPECT_EQ(1u, bundle->kind);
    TextPtr bundlePem(scep_bundle_to_pem(bundle.get()));
    ASSERT_TRUE(bundlePem);
    EXPECT_EQ(std::string(pem.get()).size(), std::string(bundlePem.get()).size());

    // Text without PEM certificates gives null from both readers, and an empty stack gives null
    // and is logged.
    EXPECT_EQ(nullptr, pem_to_stack("no certificates here"));
    EXPECT_EQ(nullptr, scep_pem_to_bundle("no certificates here", 0));
    StackPtr empty(sk_X509_new_null());
    EXPECT_EQ(nullptr, stack_to_pem(empty.get()));
    EXPECT_TRUE(log.contains("No Certificates in stack."));

    // One certificate per subject in the store: the second "Root CA" is left out.
    CertPtr sameName = CertBuilder()
                           .subject("CN", "Root CA")
                           .extension("basicConstraints", "critical,CA:TRUE")
                           .build(pki.otherCaKey.get());
    StackPtr withTwin = MakeList({pki.ca.get(), general.get(), sameName.get()});
    // Even with verify at 0, the two CAs of the same name are refused as two candidates.
    BundlePtr twinBundle(scep_stack_to_bundle(withTwin.get(), 0));
    ASSERT_EQ(nullptr, twinBundle);  // two CA candidates
    BundlePtr storeBundle(scep_cert_bundle_new(pki.ca.get(), general.get(), nullptr));
    // The CA of the same name is pushed into the bundle's stack as a copy, so the bundle holds
    // three certificates while the store gets only two.
    sk_X509_dup_push(scep_cert_bundle_sk(storeBundle.get()), sameName.get());
    X509_STORE* store = bundle_to_store(storeBundle.get());
    ASSERT_NE(nullptr, store);
    EXPECT_EQ(2, sk_X509_OBJECT_num(X509_STORE_get0_objects(store)));
    X509_STORE_free(store);
    EXPECT_EQ(nullptr, bundle_to_store(nullptr));

    // scep_bundle_to_stack takes the released bundle and returns its three certificates, which the
    // caller frees.
    STACK_OF(X509)* taken = scep_bundle_to_stack(storeBundle.release());
    EXPECT_EQ(3, sk_X509_num(taken));
    sk_X509_pop_free(taken, X509_free);

    BIO* bio = BIO_new(BIO_s_mem());
    ASSERT_EQ(1, scep_cert_info_bio(bio, general.get(), 0));
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    ASSERT_GT(length, 0);
    // The BIO's data ends in a NUL that counts in its length, so it can be read as a C string.
    EXPECT_EQ('\0', data[length - 1]);
    std::string summary(data);
    TextPtr sha1(scep_cert_fingerprint(general.get(), SCEP_HASH_SHA1));
    // The summary gives the subject, issuer, serial, SHA-1 fingerprint and key usage text, each on
    // its own indented line.
    EXPECT_EQ("found certificate with:\n   subject: /CN=RA\n   issuer: /CN=Root CA\n   Serial: 2\n"
              "   SHA1 fingerprint: " +
                  std::string(sha1.get()) + "\n   usage: Digital Signature, Key Encipherment\n",
              summary);
    BIO_free(bio);
}
