// SCEP client library: keys and requests, envelopes, transport and messages,
// and whole exchanges against the simulated CA.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ScepTestPointers.h"
#include "scep.h"
#include "scep_authz.h"
#include "scep_bundle.h"
#include "scep_cert.h"
#include "scep_exchange.h"
#include "scep_msg.h"
#include "scep_pkcs7.h"
#include "scep_request.h"
#include "scep_transport.h"
#include "scep_util.h"
#include "scep_x509.h"
#include "support/LogRecorder.h"
#include "support/ScepCaPeer.h"
#include "support/TestCertificates.h"

namespace {

// Deleters that let unique_ptr release peers and request records through the library's own destroy
// functions.
struct PeerFree {
    void operator()(scep_peer_t* p) const { scep_peer_destroy(p); }
};
typedef std::unique_ptr<scep_peer_t, PeerFree> PeerPtr;
struct RequestFree {
    void operator()(scep_request_t* r) const { scep_request_destroy(r); }
};
typedef std::unique_ptr<scep_request_t, RequestFree> RequestPtr;

std::string NameText(X509_NAME* name)
{
    // X509_NAME_oneline writes at most 512 bytes, so a longer name comes back truncated.
    char buffer[512];
    X509_NAME_oneline(name, buffer, sizeof(buffer));
    return buffer;
}

std::string ExtensionText(X509_EXTENSION* extension)
{
    // An extension the library cannot render yields an empty string, not a null std::string
    // construction.
    TextPtr text(scep_x509_ext_to_str(extension));
    return text ? text.get() : "";
}

class ScepLibrary : public ::testing::Test {
protected:
    // Every test starts with scep_init succeeding; the LogRecorder member collects library log
    // lines, which tests query with contains and reset with clear.
    void SetUp() override { ASSERT_EQ(SCEP_RC_OK, scep_init()); }
    LogRecorder log;
};

// One RSA key shared by the tests that only need some key (generation is slow).
EVP_PKEY* SharedKey()
{
    // A function-local static: the key is generated on first use and shared until the process
    // exits.
    static KeyPtr key(rsa_keypair_new(2048));
    return key.get();
}

// ---------------------------------------------------------------- names, keys

TEST_F(ScepLibrary, SubjectTextsParseIntoNames)
{
    struct Case {
        const char* text;
        const char* expected;  // null: no name
        int rdns;
    } cases[] = {
        {"/CN=a\\/b/O=x", "/CN=a\\/b/O=x", 2},
        {"/CN=a+OU=b", "/CN=a+OU=b", 1},
        {"/XX=1/CN=y", "/CN=y", 1},
        {"/", "", 0},
        {"CN=a", nullptr, 0},
        {"/CN=", nullptr, 0},
        {"/CN=a\\", nullptr, 0},
    };
    for (const Case& c : cases) {
        NamePtr name(scep_x509_name_create(c.text));
        if (c.expected == nullptr) {
            EXPECT_FALSE(name) << c.text;
            continue;
        }
        ASSERT_TRUE(name) << c.text;
        EXPECT_EQ(c.expected, NameText(name.get())) << c.text;
        int count = X509_NAME_entry_count(name.get());
        // The RDN count is the set index of the last entry plus one, so "/CN=a+OU=b" gives two
        // entries in set 0, counting as 1, and "/" with no entries gives 0.
        int rdns = count == 0 ? 0 : X509_NAME_ENTRY_set(X509_NAME_get_entry(name.get(), count - 1)) + 1;
        EXPECT_EQ(c.rdns, rdns) << c.text;
    }
    // The unknown XX attribute is dropped rather than failing the name, which is why "/XX=1/CN=y"
    // leaves one RDN.
    EXPECT_TRUE(log.contains("Subject Attribute XX has no known NID, skipped"));
    EXPECT_TRUE(log.contains("end of string encountered while processing type of subject name element #0"));
}

TEST_F(ScepLibrary, WeakKeysDigestsAndCiphersAreRefused)
{
    EXPECT_EQ(nullptr, rsa_keypair_new(1024));
    EXPECT_TRUE(log.contains("RSA keys of fewer than 2048 bits are refused"));
    NamePtr name(scep_x509_cn_name_create("client"));
    // MD5 is refused by the PKCS#10 builder itself, not only by scep_digest_check.
    EXPECT_EQ(nullptr, p10_enrollment_request_new(SharedKey(), SCEP_HASH_MD5, name.get(), "pw", nullptr, nullptr,
                                                  nullptr, nullptr, 0, 0, nullptr));
    EXPECT_EQ(SCEP_RC_WEAK_ALGORITHM, scep_digest_check(SCEP_HASH_MD5));
    EXPECT_EQ(SCEP_RC_WEAK_ALGORITHM, scep_cipher_check(SCEP_ENC_DES));
    EXPECT_EQ(SCEP_RC_OK, scep_digest_check(SCEP_HASH_SHA256));
    EXPECT_EQ(SCEP_RC_OK, scep_cipher_check(SCEP_ENC_DES3));
}

TEST_F(ScepLibrary, Pkcs10CarriesDefaultsChallengeValidityAndBlob)
{
    NamePtr name(scep_x509_cn_name_create("client"));
    const unsigned char blob[] = {1, 2, 3};
    scep_authz_t* authz = scep_authz_create(blob, 3, 1);
    ASSERT_NE(nullptr, authz);
    ReqPtr p10(p10_enrollment_request_new(SharedKey(), SCEP_HASH_SHA256, name.get(), "secret", authz, nullptr,
                                          nullptr, nullptr, 365, 0, nullptr));
    // The authorization blob is destroyed before the request is examined, yet it is still found in
    // the request below.
    scep_authz_destroy(authz);
    ASSERT_TRUE(p10);
    EXPECT_EQ(1, X509_REQ_verify(p10.get(), SharedKey()));

    STACK_OF(X509_EXTENSION)* extensions = X509_REQ_get_extensions(p10.get());
    ASSERT_NE(nullptr, extensions);
    X509_EXTENSION* ku = scep_find_extension(extensions, NID_key_usage);
    X509_EXTENSION* eku = scep_find_extension(extensions, NID_ext_key_usage);
    ASSERT_NE(nullptr, ku);
    ASSERT_NE(nullptr, eku);
    EXPECT_EQ(1, X509_EXTENSION_get_critical(ku));
    EXPECT_EQ("Digital Signature, Non Repudiation, Key Encipherment, Data Encipherment", ExtensionText(ku));
    EXPECT_EQ("TLS Web Server Authentication, TLS Web Client Authentication", ExtensionText(eku));
    X509_EXTENSION* validity = scep_find_extension(extensions, scep_oids[SCEP_OID_VALIDITY]);
    ASSERT_NE(nullptr, validity);
    ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(validity);
    // The validity value 365 given above is stored as the two big-endian bytes 0x01 0x6D, since
    // 0x016D is 365.
    EXPECT_EQ(std::vector<unsigned char>({0x01, 0x6D}),
              std::vector<unsigned char>(ASN1_STRING_get0_data(value),
                                         ASN1_STRING_get0_data(value) + ASN1_STRING_length(value)));
    X509_EXTENSION* authzExt = scep_find_extension(extensions, scep_oids[SCEP_OID_AUTHZ_BLOB]);
    ASSERT_NE(nullptr, authzExt);
    value = X509_EXTENSION_get_data(authzExt);
    // The blob extension holds a DER OCTET STRING: tag 0x04, length 3, then the three blob bytes.
    EXPECT_EQ(std::vector<unsigned char>({0x04, 0x03, 1, 2, 3}),
              std::vector<unsigned char>(ASN1_STRING_get0_data(value),
                                         ASN1_STRING_get0_data(value) + ASN1_STRING_length(value)));
    // X509_REQ_get_extensions returns a freshly built stack, so the test frees it along with its
    // extensions.
    sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);

    scep_authz_t* back = scep_X509_REQ_get_authz(p10.get());
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(3, scep_authz_length_get(back));
    EXPECT_EQ(0, memcmp(blob, scep_authz_data_get(back), 3));
    // The critical flag of 1 passed to scep_authz_create survives the round trip through the
    // request.
    EXPECT_EQ(1, back->critical);
    scep_authz_destroy(back);

    int index = X509_REQ_get_attr_by_NID(p10.get(), NID_pkcs9_challengePassword, -1);
    ASSERT_GE(index, 0);
    ASN1_TYPE* challenge = X509_ATTRIBUTE_get0_type(X509_REQ_get_attr(p10.get(), index), 0);
    EXPECT_EQ("secret", std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(challenge->value.asn1_string)),
                                    ASN1_STRING_length(challenge->value.asn1_string)));
}

TEST_F(ScepLibrary, SelfSignedCertificateAndExtensionConfiguration)
{
    ASN1_INTEGER* serial = scep_x509_int_create(7);
    NamePtr name(scep_x509_cn_name_create("signer"));
    X509* cert = scep_x509_selfsigned_create(serial, name.get(), SharedKey(), 0, SCEP_HASH_SHA256, nullptr, nullptr);
    ASSERT_NE(nullptr, cert);
    EXPECT_EQ(SCEP_RC_OK, scep_verify_cert(cert, cert));
    EXPECT_NE(nullptr, X509_get0_subject_key_id(cert));
    EXPECT_NE(nullptr, X509_get0_authority_key_id(cert));
    time_t hence = time(nullptr) + 3600;
    // With 0 passed for the validity, notAfter must not lie more than an hour ahead.
    EXPECT_EQ(0, X509_cmp_time(X509_get0_notAfter(cert), &hence) > 0 ? 1 : 0);
    // Signing the certificate again with itself as issuer is refused with -1.
    EXPECT_EQ(-1, scep_x509_sign_cert(cert, cert, SharedKey(), 0));
    X509_free(cert);

    // A key usage given without "critical" is logged, and the certificate built from this
    // configuration still marks it critical.
    CONF* conf = create_ext_nconf(nullptr, "digitalSignature", nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, conf);
    EXPECT_TRUE(log.contains("key usage requested is not marked critical."));
    cert = scep_x509_create(serial, name.get(), SharedKey(), 60, nullptr, conf, nullptr);
    ASSERT_NE(nullptr, cert);
    int index = X509_get_ext_by_NID(cert, NID_key_usage, -1);
    ASSERT_GE(index, 0);
    EXPECT_EQ(1, X509_EXTENSION_get_critical(X509_get_ext(cert, index)));
    X509_free(cert);
    NCONF_free(conf);
    ASN1_INTEGER_free(serial);
}

// ------------------------------------------------------------- request record

TEST_F(ScepLibrary, RequestRecordSettersAndBlobReferences)
{
    KeyPtr caKey(MakeEcKey("P-256"));
    CertPtr ca = CertBuilder()
                     .subject("CN", "CA")
                     .extension("basicConstraints", "critical,CA:TRUE")
                     .extension("keyUsage", "critical,keyCertSign")
                     .build(caKey.get());
    BundlePtr bundle(scep_cert_bundle_new(ca.get(), nullptr, nullptr));
    ASSERT_TRUE(bundle);
    // A zero hash or a zero cipher makes record creation fail.
    EXPECT_EQ(nullptr, scep_request_new(0, SCEP_ENC_DES3, bundle.get()));
    EXPECT_EQ(nullptr, scep_request_new(SCEP_HASH_SHA256, 0, bundle.get()));
    RequestPtr request(scep_request_new(SCEP_HASH_SHA256, SCEP_ENC_DES3, bundle.get()));
    ASSERT_TRUE(request);
    // pkiStatus is -1 until a reply has been analysed.
    EXPECT_EQ(-1, request->pkiStatus);
    EXPECT_EQ(SCEP_REPLY_PKI_ENROLL, request->replyKind);

    EXPECT_EQ(SCEP_RC_OK, scep_request_p10_challenge_password_set(request.get(), "pw"));
    EXPECT_EQ(SCEP_RC_OK, scep_request_p10_basic_constraints_set(request.get(), "CA:FALSE"));
    EXPECT_STREQ("pw", request->challenge);
    // The length 4 covers "ABC" and its terminator; a length of 0 is refused.
    EXPECT_EQ(SCEP_RC_OK, scep_request_p7_transid_set(request.get(), "ABC", 4));
    EXPECT_STREQ("ABC", request->transId);
    EXPECT_EQ(SCEP_RC_ERROR, scep_request_p7_transid_set(request.get(), "ABC", 0));
    unsigned char* out = nullptr;
    int32_t length = 0;
    // Nothing has been wrapped yet, so there is no PKCS#7 to fetch.
    EXPECT_EQ(SCEP_RC_ERROR, scep_request_p7_get(request.get(), &out, &length));

    const unsigned char one[] = {1};
    const unsigned char two[] = {2};
    scep_authz_t* first = scep_authz_create(one, 1, 0);
    scep_authz_t* second = scep_authz_create(two, 1, 0);
    EXPECT_EQ(SCEP_RC_OK, scep_request_p7_authz_set(request.get(), first));
    // Only one authorization blob may be attached, so the second is refused and the first stays;
    // attaching it raised its count to 2, and destroying the caller's copy leaves the record's
    // single reference.
    EXPECT_EQ(SCEP_RC_ERROR, scep_request_p7_authz_set(request.get(), second));
    EXPECT_EQ(first, request->p7authz);
    EXPECT_EQ(2, first->references);
    scep_authz_destroy(first);  // the record's reference keeps it
    scep_authz_destroy(second);
    EXPECT_EQ(1, request->p7authz->references);

    KeyPtr other(MakeEcKey("P-256"));
    // A signer certificate whose public key does not match the given key is refused and logged.
    EXPECT_EQ(SCEP_RC_ERROR, scep_request_p7_siginfo_set(request.get(), other.get(), ca.get()));
    EXPECT_TRUE(log.contains("Cert does not match key"));
    // There is no PKCS#10 yet, so no fingerprint can be computed.
    EXPECT_EQ(nullptr, scep_p10_fingerprint(request.get()));
}

// ----------------------------------------------------------------- envelopes

// A bundle and a wrapped PKCSReq made for the CA of `pki`.
struct Wrapped {
    // The members are initialized in declaration order, and each uses the one before it: key, CA
    // certificate, bundle, then request record.
    KeyPtr caRsaKey{rsa_keypair_new(2048)};
    CertPtr ca = CertBuilder()
                     .subject("CN", "RSA CA")
                     .extension("basicConstraints", "critical,CA:TRUE")
                     .extension("keyUsage", "critical,keyCertSign,digitalSignature,keyEncipherment")
                     .extension("subjectKeyIdentifier", "hash")
                     .build(caRsaKey.get());
    BundlePtr bundle{scep_cert_bundle_new(ca.get(), nullptr, nullptr)};
    RequestPtr request{scep_request_new(SCEP_HASH_SHA256, SCEP_ENC_DES3, bundle.get())};

    int32_t wrap(uint32_t type = SCEP_MSG_PKCSREQ)
    {
        scep_request_p10_common_name_set(request.get(), "client");
        scep_request_p10_challenge_password_set(request.get(), "pw");
        scep_request_p10_keypair_set(request.get(), SharedKey());
        // A null certificate leaves the library to make a self-signed signer, which the attribute
        // test below inspects as sigcert.
        scep_request_p7_siginfo_set(request.get(), SharedKey(), nullptr);
        return scep_request_p7_wrap(request.get(), type);
    }

    // A CertRep for the request signed by `signer`, answering `nonce`.
    std::vector<unsigned char> reply(int status, int failInfo, const scep_nonce_t* nonce, X509* signer,
                                     EVP_PKEY* key, const char* transId = nullptr)
    {
        // The reply's own sender nonce is fresh, while `nonce` becomes the recipient nonce the
        // client checks against.
        scep_nonce_t* mine = scep_nonce_create(16, nullptr);
        const unsigned char content[] = {0x30, 0x00};
        unsigned char* der = nullptr;
        int32_t length = 0;
        pkcs7_wrap_data(content, sizeof(content), mine, nonce, status, failInfo, EVP_sha256(), signer, key,
                        transId != nullptr ? transId : request->transId, nullptr, SCEP_MSG_CERTREP, &der, &length);
        // scep_nonce_destroy and free are both called, as the test does for every nonce it
        // creates.
        scep_nonce_destroy(mine);
        free(mine);
        std::vector<unsigned char> bytes(der, der + length);
        free(der);
        return bytes;
    }
};

TEST_F(ScepLibrary, WrappedRequestCarriesTheScepAttributes)
{
    Wrapped w;
    ASSERT_EQ(SCEP_RC_OK, w.wrap());
    ASSERT_NE(nullptr, w.request->p7);
    // d2i_PKCS7 advances the cursor it is given, so a copy is passed to keep the record's pointer
    // intact.
    const unsigned char* cursor = w.request->p7;
    PKCS7* p7 = d2i_PKCS7(nullptr, &cursor, w.request->p7len);
    ASSERT_NE(nullptr, p7);
    PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0);
    STACK_OF(X509_ATTRIBUTE)* attributes = PKCS7_get_signed_attributes(signer);
    unsigned char* value = nullptr;
    EXPECT_EQ(3, scep_attribute_get(attributes, scep_oids[SCEP_OID_MESSAGE_TYPE], V_ASN1_PRINTABLESTRING, &value));
    // "19" is the SCEP message type for PKCSReq; the returned 3 is the two characters plus one.
    EXPECT_STREQ("19", reinterpret_cast<char*>(value));
    free(value);
    value = nullptr;
    EXPECT_EQ(16, scep_attribute_get(attributes, scep_oids[SCEP_OID_SENDER_NONCE], V_ASN1_OCTET_STRING, &value));
    free(value);
    value = nullptr;
    EXPECT_EQ(41, scep_attribute_get(attributes, scep_oids[SCEP_OID_TRANS_ID], V_ASN1_PRINTABLESTRING, &value));
    free(value);
    // A first request carries neither a recipient nonce nor a pkiStatus; only replies do.
    EXPECT_LT(X509at_get_attr_by_NID(attributes, scep_oids[SCEP_OID_RECIPIENT_NONCE], -1), 0);
    EXPECT_LT(X509at_get_attr_by_NID(attributes, scep_oids[SCEP_OID_PKI_STATUS], -1), 0);
    PKCS7_free(p7);

    // The self-signed signer: serial from the transaction id's first 32 characters.
    X509* signerCert = w.request->sigcert;
    ASSERT_NE(nullptr, signerCert);
    BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(signerCert), nullptr);
    // The expected serial reads the first 32 characters of the transaction id as a big-endian
    // unsigned number.
    BIGNUM* expected = BN_bin2bn(reinterpret_cast<unsigned char*>(w.request->transId), 32, nullptr);
    EXPECT_EQ(0, BN_cmp(serial, expected));
    BN_free(serial);
    BN_free(expected);

    // Polling again keeps the transaction id and the nonce.
    std::string transId = w.request->transId;
    std::vector<unsigned char> nonce(w.request->senderNonce->data, w.request->senderNonce->data + 16);
    ASSERT_EQ(SCEP_RC_OK, scep_request_p7_wrap(w.request.get(), SCEP_MSG_GETCERTINITIAL));
    EXPECT_EQ(transId, w.request->transId);
    EXPECT_EQ(nonce, std::vector<unsigned char>(w.request->senderNonce->data, w.request->senderNonce->data + 16));
    // GetCert is not a type this record may be wrapped as, so it is refused and logged.
    EXPECT_EQ(SCEP_RC_ERROR, scep_request_p7_wrap(w.request.get(), SCEP_MSG_GETCERT));
    EXPECT_TRUE(log.contains("Bad request-type."));
}

TEST_F(ScepLibrary, WeakAlgorithmsAreRefusedWhenWrapping)
{
    struct Case {
        uint32_t hash;
        uint32_t cipher;
    } cases[] = {{SCEP_HASH_MD5, SCEP_ENC_DES3}, {SCEP_HASH_SHA256, SCEP_ENC_DES}};
    for (const Case& c : cases) {
        Wrapped w;
        // Setting the fields after creation gets past scep_request_new's checks, so the refusal
        // must come from wrap itself, which then leaves p7 null.
        w.request->hashalg = c.hash;
        w.request->encalg = c.cipher;
        EXPECT_EQ(SCEP_RC_WEAK_ALGORITHM, w.wrap()) << c.hash << "/" << c.cipher;
        EXPECT_EQ(nullptr, w.request->p7);
    }
}

TEST_F(ScepLibrary, RepliesAreCheckedForSignerTransactionAndNonce)
{
    Wrapped w;
    ASSERT_EQ(SCEP_RC_OK, w.wrap());
    KeyPtr rogueKey(rsa_keypair_new(2048));
    CertPtr rogue = CertBuilder().subject("CN", "RSA CA").build(rogueKey.get());
    scep_nonce_t* wrongNonce = scep_nonce_create(16, nullptr);
    // The transaction id cut to its first 39 characters no longer matches the request's, which the
    // "short id" case relies on.
    std::string shortId = std::string(w.request->transId).substr(0, 39);
    struct Case {
        const char* what;
        std::vector<unsigned char> reply;
        int32_t rc;
        const char* line;
    } cases[] = {
        {"pending", w.reply(3, 0, w.request->senderNonce, w.ca.get(), w.caRsaKey.get()), SCEP_RC_OK, nullptr},
        {"failure", w.reply(2, 4, w.request->senderNonce, w.ca.get(), w.caRsaKey.get()), SCEP_RC_OK,
         "reason: No certificate could be identified matching"},
        {"bad failInfo", w.reply(2, 7, w.request->senderNonce, w.ca.get(), w.caRsaKey.get()), SCEP_RC_PKCS7_ERROR,
         "wrong failInfo(7) in reply"},
        {"rogue signer", w.reply(3, 0, w.request->senderNonce, rogue.get(), rogueKey.get()), SCEP_RC_PKCS7_ERROR,
         "error verifying signature"},
        {"wrong nonce", w.reply(3, 0, wrongNonce, w.ca.get(), w.caRsaKey.get()), SCEP_RC_PKCS7_ERROR,
         "corrupted nonce received"},
        {"short id", w.reply(3, 0, w.request->senderNonce, w.ca.get(), w.caRsaKey.get(), shortId.c_str()),
         SCEP_RC_PKCS7_ERROR, "transaction id mismatch"},
    };
    for (const Case& c : cases) {
        // The log is cleared for each case so that contains only sees lines from this reply.
        log.clear();
        ASSERT_FALSE(c.reply.empty()) << c.what;
        // A failure reply with failInfo 4 still unwraps successfully with the reason logged,
        // whereas failInfo 7 lies outside the defined values and fails the unwrap.
        EXPECT_EQ(c.rc, pkcs7_unwrap_and_verify(c.reply.data(), static_cast<int32_t>(c.reply.size()),
                                                w.request.get()))
            << c.what;
        if (c.line != nullptr) {
            EXPECT_TRUE(log.contains(c.line)) << c.what;
        }
    }
    scep_nonce_destroy(wrongNonce);
    free(wrongNonce);
}

// ------------------------------------------------------- transport, messages

TEST_F(ScepLibrary, UrlsBecomePeersAndHttpsIsRefused)
{
    struct Case {
        const char* url;
        bool ok;
        const char* host;
        uint16_t port;
        const char* path;
    } cases[] = {
        {"HTTP://ca.example:8080/scep/pkiclient.exe", true, "ca.example", 8080, "/scep/pkiclient.exe"},
        {"http://ca.example/certsrv/mscep/mscep.dll", true, "ca.example", 80, "/certsrv/mscep/mscep.dll"},
        {"http://ca.example/", true, "ca.example", 80, nullptr},
        {"https://ca.example/scep", false, nullptr, 0, nullptr},
        {"HTTPS://ca.example:443/scep", false, nullptr, 0, nullptr},
        {"ftp://ca.example/", false, nullptr, 0, nullptr},
        {"http://user:pw@ca.example/", false, nullptr, 0, nullptr},
        {"http://", false, nullptr, 0, nullptr},
    };
    for (const Case& c : cases) {
        PeerPtr peer(scep_url_to_peer(c.url));
        // The scheme is matched without regard to case, the port defaults to 80, and user
        // information in the address is refused.
        ASSERT_EQ(c.ok, peer != nullptr) << c.url;
        if (!c.ok) {
            continue;
        }
        uint16_t port = 0;
        EXPECT_STREQ(c.host, scep_peer_host_get(peer.get(), &port)) << c.url;
        EXPECT_EQ(c.port, port) << c.url;
        // A bare "/" path leaves the CGI path null.
        EXPECT_STREQ(c.path, scep_peer_cgi_get(peer.get())) << c.url;
        EXPECT_EQ(SCEP_TRANSPORT_HTTP, scep_peer_transport_get(peer.get()));
    }
    EXPECT_TRUE(log.contains("https SCEP address refused"));
    PeerPtr peer(scep_url_to_peer("http://ca.example:8080/x"));
    // The transport cannot be switched to HTTPS after the peer exists.
    EXPECT_EQ(SCEP_RC_ERROR, scep_peer_transport_set(peer.get(), SCEP_TRANSPORT_HTTPS));
    EXPECT_EQ(25, scep_peer_url_get(peer.get(), nullptr, 0));
}

TEST_F(ScepLibrary, RequestTexts)
{
    PeerPtr peer(scep_url_to_peer("http://ca.example:8080/scep"));
    TextPtr caps(scep_GetCaps_create_msg(peer.get(), nullptr));
    // With no CA identifier given, "CAIdentifier" is sent as the message.
    EXPECT_STREQ("GET /scep?operation=GetCACaps&message=CAIdentifier HTTP/1.0\r\nContent-Length: 0\r\n\r\n",
                 caps.get());
    TextPtr ca(scep_GetCaCert_create_msg(peer.get(), "my ca\r\nX: y"));
    // Space, CR, LF and colon are percent-encoded, so header text cannot be injected into the
    // request line.
    EXPECT_STREQ("GET /scep?operation=GetCACert&message=my%20ca%0D%0AX%3A%20y HTTP/1.0\r\nContent-Length: 0\r\n\r\n",
                 ca.get());
    TextPtr encoded(url_encode("+=\n-/", 5));
    // '/' passes through unchanged, while '+', '=', LF and '-' are encoded.
    EXPECT_STREQ("%2B%3D%0A%2D/", encoded.get());

    // Only after the POSTPKIOperation capability is added is the message a POST with the raw DER
    // body after the header; the returned length is the header size plus 5.
    scep_peer_caps_add(peer.get(), SCEP_CAPS_POSTPKIOperation);
    const unsigned char der[] = {0x30, 0x03, 0x02, 0x01, 0x00};
    int32_t length = 0;
    TextPtr post(scep_pkcs_create_msg(peer.get(), der, sizeof(der), &length));
    std::string head = "POST /scep?operation=PKIOperation HTTP/1.0\r\nContent-Length: 5\r\n\r\n";
    ASSERT_EQ(static_cast<int32_t>(head.size() + 5), length);
    EXPECT_EQ(0, memcmp(head.data(), post.get(), head.size()));
    EXPECT_EQ(0, memcmp(der, post.get() + head.size(), 5));

    ASSERT_EQ(SCEP_RC_OK, scep_peer_proxy_set(peer.get(), "proxy", 3128, nullptr, nullptr));
    TextPtr proxied(scep_GetCaCert_create_msg(peer.get(), nullptr));
    // 51 is the exact length of the expected prefix: through a proxy the request line carries the
    // absolute address of the CA.
    EXPECT_EQ(0, strncmp("GET http://ca.example:8080/scep?operation=GetCACert", proxied.get(), 51));
    const char* host = nullptr;
    uint16_t port = 0;
    uint32_t seconds = 0;
    // Through a proxy, the destination becomes the proxy's host and port.
    ASSERT_EQ(SCEP_RC_OK, scep_get_dest_info(peer.get(), &host, &port, &seconds));
    EXPECT_STREQ("proxy", host);
    EXPECT_EQ(3128, port);
}

TEST_F(ScepLibrary, HttpRepliesAreParsed)
{
    struct Case {
        const char* raw;
        int32_t kind;
        int32_t result;
        int32_t content;
        int32_t status;
    } cases[] = {
        {"HTTP/1.0 200 OK\nContent-Type: application/x-pki-message\n\nabc", SCEP_REPLY_PKI_ENROLL, 3,
         SCEP_CONTENT_PKI_MESSAGE, 200},
        {"HTTP/1.0 200 OK\r\nContent-Type: application/x-x509-ca-ra-cert; x=y\r\n\r\nab", SCEP_REPLY_CACERT, 2,
         SCEP_CONTENT_CA_RA_CERTS, 200},
        {"HTTP/1.0 OK 200\r\n\r\nab", SCEP_REPLY_CACAPS, -1, 0, -1},
        {"FTP/1.0 200 OK\r\n\r\nab", SCEP_REPLY_CACAPS, -1, 0, -1},
        {"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nab", SCEP_REPLY_PKI_ENROLL, -1, 0, 200},
        {"HTTP/1.0 200 OK\r\n\r\nab", SCEP_REPLY_CRL, -1, 0, 200},
        {"HTTP/1.0 200 OK\r\nno end of header", SCEP_REPLY_CACAPS, -1, 0, 200},
        {"HTTP/1.0 404 Not Found\r\n\r\n", SCEP_REPLY_CACAPS, 0, 0, 404},
        {"HTTP/1.0 200 OK\r\nContent-Type: APPLICATION/X-PKI-MESSAGE\r\n\r\nab", SCEP_REPLY_PKI_ENROLL, -1, 0, 200},
    };
    for (const Case& c : cases) {
        scep_http_reply_t reply;
        // The reply is zeroed so the fields the parser leaves unset read as 0.
        memset(&reply, 0, sizeof(reply));
        reply.raw = strdup(c.raw);
        reply.rawLength = static_cast<int32_t>(strlen(c.raw));
        // The result is the body length for an accepted reply, 3 for "abc" and 2 for "ab". It is
        // -1 for a malformed status line, a missing header end, or a content type that does not
        // suit the expected reply kind. The match is case-sensitive, parameters after ';' are
        // ignored, and a 404 gives 0.
        EXPECT_EQ(c.result, scep_analyze_http_response(&reply, c.kind)) << c.raw;
        EXPECT_EQ(c.content, reply.contentKind) << c.raw;
        EXPECT_EQ(c.status, reply.status) << c.raw;
        http_reply_cleanup(&reply);
    }
    // Unknown keywords such as AES are logged and ignored; an empty list still yields the QUERIED
    // flag.
    EXPECT_EQ(SCEP_CAPS_POSTPKIOperation | SCEP_CAPS_SHA256, scep_GetCaps_parse_caps_str("POSTPKIOperation\nSHA-256\nAES\n"));
    EXPECT_TRUE(log.contains("Unknown capability <AES>"));
    EXPECT_EQ(SCEP_CAPS_QUERIED, scep_GetCaps_parse_caps_str(""));
    TextPtr keywords(scep_capsstr_new(6));
    EXPECT_STREQ("GetNextCACert\nPOSTPKIOperation\n", keywords.get());
}

// ------------------------------------------------ against the simulated CA

class ScepExchange : public ScepLibrary {
protected:
    PeerPtr peerFor(const ScepCaPeer& ca, uint32_t seconds = 10)
    {
        PeerPtr peer(scep_url_to_peer(ca.url().c_str()));
        if (peer) {
            // Every exchange gets a short timeout so a stuck CA fails the test instead of hanging
            // it.
            scep_peer_timeout_set(peer.get(), seconds);
        }
        return peer;
    }

    // Enrols over the library's own transport; the record stays for inspection.
    int32_t enrol(ScepCaPeer& ca, RequestPtr& request, BundlePtr& bundle, uint32_t attempts = 1,
                  uint32_t wait = 10)
    {
        PeerPtr peer = peerFor(ca);
        bundle.reset(scep_exchange_GetCaCert(peer.get(), nullptr));
        if (!bundle) {
            // The negative values -100 and -101 let a failed assertion show whether the CA
            // certificate fetch or the request creation went wrong.
            return -100;
        }
        request.reset(scep_enroll_quick("/CN=client/O=Test", 2048, "challenge", SCEP_HASH_SHA256, SCEP_ENC_DES3,
                                        bundle.get()));
        if (!request) {
            return -101;
        }
        return scep_request_send_and_poll(request.get(), peer.get(), 0, attempts, wait);
    }

    static void freeKey(scep_request_t* request)
    {
        if (request != nullptr) {
            // Releases the key pair that scep_enroll_quick generated; the exchange tests call this
            // on each record they enrolled.
            keypair_destroy(scep_request_p10_keypair_get(request));
        }
    }
};

TEST_F(ScepExchange, CapabilitiesAreAskedOnce)
{
    ScepCaPeer ca;
    // Port 0 means the CA did not start; see ScepCaPeer.
    ASSERT_NE(0, ca.port());
    PeerPtr peer = peerFor(ca);
    uint32_t caps = SCEP_CAPS_POSTPKIOperation | SCEP_CAPS_SHA256 | SCEP_CAPS_DES3;
    EXPECT_EQ(caps, scep_exchange_GetCaps(peer.get(), nullptr));
    EXPECT_EQ(caps, scep_exchange_GetCaps(peer.get(), nullptr));
    // The second query is answered from the peer's cached capabilities, so the CA logged only one
    // request.
    EXPECT_EQ(1u, ca.log().size());
}

TEST_F(ScepExchange, CaCertificateSingleAndChain)
{
    {
        ScepCaPeer ca;
        PeerPtr peer = peerFor(ca);
        BundlePtr bundle(scep_exchange_GetCaCert(peer.get(), nullptr));
        ASSERT_TRUE(bundle);
        // A lone CA certificate gives a CA_ONLY bundle, while --chain yields a GENERAL bundle
        // whose encryption certificate differs from the CA.
        EXPECT_EQ(static_cast<uint32_t>(SCEP_BUNDLE_CA_ONLY), bundle->kind);
        TextPtr fp(scep_cert_fingerprint(scep_cacert_get(bundle.get()), SCEP_HASH_SHA1));
        EXPECT_EQ(ca.fingerprint(), fp.get());
    }
    {
        ScepCaPeer ca({"--chain"});
        PeerPtr peer = peerFor(ca);
        BundlePtr bundle(scep_exchange_GetCaCert(peer.get(), nullptr));
        ASSERT_TRUE(bundle);
        EXPECT_EQ(static_cast<uint32_t>(SCEP_BUNDLE_GENERAL), bundle->kind);
        EXPECT_NE(scep_cacert_get(bundle.get()), scep_enccert_get(bundle.get()));
        TextPtr fp(scep_cert_fingerprint(scep_cacert_get(bundle.get()), SCEP_HASH_SHA1));
        EXPECT_EQ(ca.fingerprint(), fp.get());
    }
}

TEST_F(ScepExchange, EnrolmentIssuedAtOnceDirectAndThroughAnRa)
{
    for (bool chain : {false, true}) {
        ScepCaPeer ca(chain ? std::vector<std::string>{"--chain"} : std::vector<std::string>{});
        RequestPtr request;
        BundlePtr bundle;
        ASSERT_EQ(SCEP_RC_OK, enrol(ca, request, bundle)) << chain;
        X509* issued = scep_enrollment_analyze_response(request.get());
        ASSERT_NE(nullptr, issued);
        // The issued certificate must match the key pair generated for the request.
        EXPECT_EQ(1, X509_check_private_key(issued, scep_request_p10_keypair_get(request.get())));
        EXPECT_EQ("/CN=client/O=Test", NameText(X509_get_subject_name(issued)));
        EXPECT_EQ(SCEP_RC_OK, scep_verify_cert(scep_cacert_get(bundle.get()), issued));
        freeKey(request.get());
    }
}

TEST_F(ScepExchange, PendingThenIssuedAfterPolling)
{
    ScepCaPeer ca({"--mode", "pending", "--pending", "2"});
    RequestPtr request;
    BundlePtr bundle;
    // Five attempts are enough for a CA that stays pending twice, which leaves four logged
    // requests.
    ASSERT_EQ(SCEP_RC_OK, enrol(ca, request, bundle, 5));
    EXPECT_NE(nullptr, scep_enrollment_analyze_response(request.get()));
    std::vector<std::string> lines = ca.log();
    ASSERT_EQ(4u, lines.size());  // GetCACert, PKCSReq, two GetCertInitial
    EXPECT_NE(std::string::npos, lines[1].find("\"messageType\": 19"));
    EXPECT_NE(std::string::npos, lines[2].find("\"messageType\": 20"));
    EXPECT_NE(std::string::npos, lines[3].find("\"messageType\": 20"));
    freeKey(request.get());
}

TEST_F(ScepExchange, StillPendingAtTheAttemptLimit)
{
    ScepCaPeer ca({"--mode", "pending", "--pending", "5"});
    RequestPtr request;
    BundlePtr bundle;
    // Two attempts against five pending answers end with the request still pending.
    EXPECT_EQ(SCEP_RC_PENDING, enrol(ca, request, bundle, 2));
    EXPECT_EQ(SCEP_PKISTATUS_PENDING, request->pkiStatus);
    freeKey(request.get());
}

TEST_F(ScepExchange, RefusedRepliesAndFailures)
{
    struct Case {
        std::vector<std::string> options;
        int32_t rc;
        const char* line;
    } cases[] = {
        {{"--mode", "fail", "--fail-info", "2"}, SCEP_RC_REJECTED, "reason: Transaction not permitted or supported"},
        {{"--mode", "wrongkey"}, SCEP_RC_PKCS7_ERROR, "error verifying signature"},
        {{"--mode", "wrongkey", "--chain"}, SCEP_RC_PKCS7_ERROR, "error verifying signature"},
        {{"--mode", "badnonce"}, SCEP_RC_PKCS7_ERROR, "corrupted nonce received"},
    };
    for (const Case& c : cases) {
        log.clear();
        ScepCaPeer ca(c.options);
        RequestPtr request;
        BundlePtr bundle;
        // options[1] is the mode name, which identifies the case in failure output.
        EXPECT_EQ(c.rc, enrol(ca, request, bundle)) << c.options[1];
        EXPECT_TRUE(log.contains(c.line)) << c.options[1];
        if (c.rc == SCEP_RC_REJECTED) {
            EXPECT_EQ(2, request->failInfo);
        }
        EXPECT_EQ(nullptr, scep_enrollment_analyze_response(request.get()));
        freeKey(request.get());
    }
}

TEST_F(ScepExchange, SlowServersHitTheTimeLimits)
{
    ScepCaPeer hang({"--mode", "hang", "--delay", "20"});
    // A one-second timeout against a CA that delays 20 seconds must give up well within five.
    PeerPtr peer = peerFor(hang, 1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(nullptr, scep_exchange_GetCaCert(peer.get(), nullptr));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(5));

    // The PKIOperation wait: a server that never answers ends the first attempt.
    ScepCaPeer ca;
    PeerPtr good = peerFor(ca);
    BundlePtr bundle(scep_exchange_GetCaCert(good.get(), nullptr));
    ASSERT_TRUE(bundle);
    RequestPtr request(
        scep_enroll_quick("/CN=client", 2048, "challenge", SCEP_HASH_SHA256, SCEP_ENC_DES3, bundle.get()));
    ASSERT_TRUE(request);
    start = std::chrono::steady_clock::now();
    // The request is built from the responsive CA's bundle but sent to the hanging peer with 3
    // attempts and a 1-second wait; the first timeout ends it with NO_CONNECTION.
    EXPECT_EQ(SCEP_RC_NO_CONNECTION, scep_request_send_and_poll(request.get(), peer.get(), 0, 3, 1));
    took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(5));
    freeKey(request.get());

    // A zero limit is the default limit, never "no limit".
    int sock = scep_open_connection("127.0.0.1", static_cast<uint16_t>(hang.port()), 0);
    ASSERT_GE(sock, 0);
    timeval tv{0, 0};
    socklen_t length = sizeof(tv);
    ASSERT_EQ(0, getsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, &length));
    EXPECT_EQ(SCEP_DEFAULT_TIMEOUT_SECS, tv.tv_sec);
    length = sizeof(tv);
    ASSERT_EQ(0, getsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, &length));
    EXPECT_EQ(SCEP_DEFAULT_TIMEOUT_SECS, tv.tv_sec);
    scep_close_connection(&sock);
    // Closing the connection also resets the caller's descriptor to -1.
    EXPECT_EQ(-1, sock);
}

}  // namespace
