/*
 * Checks the SCEP library's building blocks one at a time: registration of the SCEP object
 * identifiers, the logging context and the sink that maps log levels, nonce creation, comparison
 * and printing, digest fingerprints of data, keys and requests, transaction identifiers, base64
 * coding, and the status, failinfo and algorithm tables. MakeRequest builds a signed request from
 * a key, so fingerprint and transaction-id tests can tie their results to that key. scep_oids and
 * scep_log_ctx are process-wide and outlive each test, so the logging tests read the existing mask
 * before asserting and put back any mask they change. NoncePtr and the shared pointer types free
 * library allocations at scope end.
 */
#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <openssl/err.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ScepTestPointers.h"
#include "scep.h"
#include "scep_logging.h"
#include "scep_util.h"
#include "support/LogRecorder.h"
#include "support/TestCertificates.h"

namespace {

ReqPtr MakeRequest(EVP_PKEY* key, const char* cn)
{
    // The request has one CN and is signed with SHA-256 by the same key whose public half it
    // carries.
    ReqPtr req(X509_REQ_new());
    X509_NAME* name = X509_REQ_get_subject_name(req.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_REQ_set_pubkey(req.get(), key);
    X509_REQ_sign(req.get(), key, EVP_sha256());
    return req;
}

// scep_nonce_destroy only clears the nonce's contents and leaves the struct itself, as ScepNonce
// checks, so the deleter also frees the struct.
struct NonceDeleter {
    void operator()(scep_nonce_t* n) const
    {
        scep_nonce_destroy(n);
        free(n);
    }
};
typedef std::unique_ptr<scep_nonce_t, NonceDeleter> NoncePtr;

// The format attribute lets the compiler check the arguments against the printf-style format.
void LogLevel(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogLevel(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Goes through the same log_tq entry point as the library, tagged "scep_test", so the recorder
    // sees these lines like library output.
    log_tq("LogLevel", "scep_test", 1, level, format, args);
    va_end(args);
}

}  // namespace

TEST(ScepInit, RegistersIdentifiersOnceAndRepeatsQuietly)
{
    ASSERT_EQ(SCEP_RC_OK, scep_init());
    int32_t first[SCEP_OID_COUNT];
    // A snapshot of the identifiers from the first init; a second scep_init must leave them
    // unchanged.
    memcpy(first, scep_oids, sizeof(first));
    ASSERT_EQ(SCEP_RC_OK, scep_init());
    EXPECT_EQ(0, memcmp(first, scep_oids, sizeof(first)));
    EXPECT_EQ(SCEP_RC_OK, scep_cleanup());

    // These lookups run after scep_cleanup, so the identifiers stay known to OpenSSL's object
    // table once registered.
    EXPECT_EQ(first[SCEP_OID_MESSAGE_TYPE], OBJ_txt2nid("2.16.840.1.113733.1.9.2"));
    EXPECT_EQ(first[SCEP_OID_TRANS_ID], OBJ_txt2nid("2.16.840.1.113733.1.9.7"));
    EXPECT_STREQ("messageType", OBJ_nid2sn(first[SCEP_OID_MESSAGE_TYPE]));
    EXPECT_STREQ("authorization Blob", OBJ_nid2ln(first[SCEP_OID_AUTHZ_BLOB]));
    EXPECT_STREQ("validity Period", OBJ_nid2ln(first[SCEP_OID_VALIDITY]));
    // Every slot must hold a registered identifier.
    for (int i = 0; i < SCEP_OID_COUNT; ++i) {
        EXPECT_NE(NID_undef, first[i]) << i;
    }
    // Registering again takes over what is already there.
    EXPECT_EQ(SCEP_RC_OK, init_oids());
    EXPECT_EQ(0, memcmp(first, scep_oids, sizeof(first)));
}

TEST(ScepLogging, FirstMaskStays)
{
    // Another test may already have created the context; the mask is only expected to be 1 when
    // this call created it.
    bool existed = scep_log_ctx != nullptr;
    EXPECT_EQ(SCEP_RC_OK, scep_logging_set(1));
    ASSERT_NE(nullptr, scep_log_ctx);
    uint32_t mask = scep_log_ctx->mask;
    if (!existed) {
        EXPECT_EQ(1u, mask);
    }
    EXPECT_STREQ("libscep", scep_log_ctx->name);
    // A second call with another mask leaves the first mask in place.
    EXPECT_EQ(SCEP_RC_OK, scep_logging_set(8));
    EXPECT_EQ(mask, scep_log_ctx->mask);
    EXPECT_EQ(SCEP_RC_OK, scep_logging_unset());
    // Setting a log file is accepted and returns OK.
    EXPECT_EQ(SCEP_RC_OK, scep_logging_file_set("ignored"));
}

TEST(ScepLogging, SinkMapsLevels)
{
    LogRecorder log;
    struct Case {
        int level;
        const char* expected;
        char importance;
    } cases[] = {
        {1, "Error : line-1", 'E'}, {2, "Warn : line-2", 'W'},    {4, "Info : line-4", 'I'},
        {3, "Unknown : line-3", 'I'}, {5, "Unknown : line-5", 'I'}, {16, "Unknown : line-16", 'I'},
    };
    for (const Case& c : cases) {
        LogLevel(c.level, "line-%d", c.level);
        EXPECT_TRUE(log.contains(c.expected, c.importance)) << c.level;
    }
    // Level 8 never reaches the sink.
    LogLevel(8, "debug-line");
    EXPECT_FALSE(log.contains("debug-line"));

    scep_log(SCEP_LOG_ERROR, "cannot create OIDs");
    EXPECT_TRUE(log.contains("Error : cannot create OIDs", 'E'));
}

TEST(ScepLogging, LongLineIsCut)
{
    LogRecorder log;
    std::string longText(3000, 'x');
    // Of a 3000-character message, at most 1023 characters reach the sink.
    scep_log(SCEP_LOG_WARNING, "%s", longText.c_str());
    EXPECT_TRUE(log.contains(std::string(1023, 'x'), 'W'));
    EXPECT_FALSE(log.contains(std::string(1024, 'x')));
}

TEST(ScepLogging, FipsHintForRefusedAlgorithm)
{
    LogRecorder log;
    ERR_clear_error();
    // EVP reason 184 adds the FIPS hint to the logged error; the neighbouring reason 185 does not,
    // and the error queue is cleared after each case so it cannot carry over.
    ERR_raise(ERR_LIB_EVP, 184);
    scep_log_openssl_err();
    EXPECT_TRUE(log.contains("not supported in FIPS mode", 'E'));
    ERR_clear_error();

    log.clear();
    ERR_raise(ERR_LIB_EVP, 185);
    scep_log_openssl_err();
    EXPECT_FALSE(log.contains("FIPS"));
    ERR_clear_error();
}

TEST(ScepNonce, CreateCompareAndText)
{
    unsigned char up[16];
    unsigned char down[16];
    for (int i = 0; i < 16; ++i) {
        up[i] = static_cast<unsigned char>(i + 1);
        down[i] = static_cast<unsigned char>(16 - i);
    }
    NoncePtr a(scep_nonce_create(16, up));
    NoncePtr a2(scep_nonce_create(16, up));
    NoncePtr b(scep_nonce_create(16, down));
    NoncePtr shorter(scep_nonce_create(8, up));
    ASSERT_TRUE(a && a2 && b && shorter);
    // Equal content compares as 0, different content as nonzero, and when the first nonce is
    // longer (16 against 8 bytes) the result is 1.
    EXPECT_EQ(0, compare_nonce(a.get(), a2.get()));
    EXPECT_NE(0, compare_nonce(a.get(), b.get()));
    EXPECT_EQ(1, compare_nonce(a.get(), shorter.get()));

    // With no buffer, a new string is allocated holding two uppercase hex digits per byte.
    TextPtr hex(nonce_to_str(a.get(), nullptr, 0));
    ASSERT_TRUE(hex);
    EXPECT_STREQ("0102030405060708090A0B0C0D0E0F10", hex.get());

    char buffer[33];
    // 16 bytes need 32 digits plus a terminator, so 33 bytes are enough and 32 make the call
    // return null.
    EXPECT_EQ(buffer, nonce_to_str(a.get(), buffer, sizeof(buffer)));
    EXPECT_STREQ("0102030405060708090A0B0C0D0E0F10", buffer);
    EXPECT_EQ(nullptr, nonce_to_str(a.get(), buffer, 32));

    // Without data, the bytes are drawn at random, so two such nonces are expected to differ.
    NoncePtr random1(scep_nonce_create(16, nullptr));
    NoncePtr random2(scep_nonce_create(16, nullptr));
    ASSERT_TRUE(random1 && random2);
    EXPECT_EQ(16, random1->len);
    EXPECT_NE(0, compare_nonce(random1.get(), random2.get()));

    // Destroy clears the length and data pointer but not the struct; the NoncePtr still frees the
    // struct when the test ends.
    scep_nonce_destroy(random1.get());
    EXPECT_EQ(0, random1->len);
    EXPECT_EQ(nullptr, random1->data);
}

TEST(ScepNonce, PrintWithDebugBit)
{
    scep_logging_set(1);
    ASSERT_NE(nullptr, scep_log_ctx);
    uint32_t saved = scep_log_ctx->mask;

    unsigned char bytes[20];
    for (int i = 0; i < 20; ++i) {
        bytes[i] = static_cast<unsigned char>(0xA0 + i);
    }
    NoncePtr n16(scep_nonce_create(16, bytes));
    NoncePtr n20(scep_nonce_create(20, bytes));

    // With mask 1 nothing is printed; mask 9 (1 plus 8) turns printing on.
    scep_log_ctx->mask = 1;
    testing::internal::CaptureStdout();
    print_nonce(n16.get(), "quiet");
    EXPECT_EQ("", testing::internal::GetCapturedStdout());

    scep_log_ctx->mask = 9;
    testing::internal::CaptureStdout();
    print_nonce(n16.get(), "sender");
    print_nonce(n20.get(), "long");
    std::string out = testing::internal::GetCapturedStdout();
    // The mask is restored before the check, so a failing expectation does not leave the changed
    // mask for later tests.
    scep_log_ctx->mask = saved;
    // The 16-byte nonce prints as uppercase hex after "scep: " and its label, while the 20-byte
    // nonce prints its label with no digits.
    EXPECT_EQ("scep: sender: A0A1A2A3A4A5A6A7A8A9AAABACADAEAF\nscep: long: \n", out);
}

TEST(ScepFingerprint, DigestsAndKeys)
{
    const unsigned char abc[] = {'a', 'b', 'c'};
    struct Case {
        int id;
        const char* expected;
    } cases[] = {
        {SCEP_HASH_MD5, "900150983CD24FB0D6963F7D28E17F72"},
        {SCEP_HASH_SHA1, "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {SCEP_HASH_SHA256, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
        {SCEP_HASH_SHA224, "23097D223405D8228642A477BDA255B32AADBCE4BDA0B3F7E36C9DA7"},
    };
    for (const Case& c : cases) {
        TextPtr fp(scep_fingerprint(abc, sizeof(abc), c.id));
        ASSERT_TRUE(fp) << c.id;
        EXPECT_STREQ(c.expected, fp.get()) << c.id;
    }
    TextPtr sha512(scep_fingerprint(abc, sizeof(abc), SCEP_HASH_SHA512));
    ASSERT_TRUE(sha512);
    EXPECT_EQ(128u, strlen(sha512.get()));
    // Ids outside the table give null instead of a digest.
    for (int id : {0, 6, -1}) {
        EXPECT_EQ(nullptr, scep_fingerprint(abc, sizeof(abc), id)) << id;
    }

    KeyPtr key = MakeEcKey("P-256");
    ReqPtr req = MakeRequest(key.get(), "device");
    // A SHA-1 key fingerprint is 40 hex characters; a SHA-256 request fingerprint is 64, and null
    // inputs give null.
    TextPtr keyFp(key_fingerprint(key.get(), SCEP_HASH_SHA1));
    ASSERT_TRUE(keyFp);
    EXPECT_EQ(40u, strlen(keyFp.get()));
    TextPtr reqFp(p10_fingerprint(req.get(), SCEP_HASH_SHA256));
    ASSERT_TRUE(reqFp);
    EXPECT_EQ(64u, strlen(reqFp.get()));
    EXPECT_EQ(nullptr, p10_fingerprint(nullptr, SCEP_HASH_SHA1));
    EXPECT_EQ(nullptr, key_fingerprint(nullptr, SCEP_HASH_SHA1));
}

TEST(ScepTransactionId, SameKeySameIdentifier)
{
    KeyPtr key = MakeEcKey("P-256");
    ReqPtr first = MakeRequest(key.get(), "first");
    ReqPtr second = MakeRequest(key.get(), "second");
    // Two requests with different subjects but the same key get the same identifier, which equals
    // the SHA-1 fingerprint of that key, so the identifier comes from the public key only.
    TextPtr id1(scep_transaction_id_create(first.get()));
    TextPtr id2(scep_transaction_id_create(second.get()));
    ASSERT_TRUE(id1 && id2);
    EXPECT_EQ(40u, strlen(id1.get()));
    EXPECT_STREQ(id1.get(), id2.get());
    TextPtr keyFp(key_fingerprint(key.get(), SCEP_HASH_SHA1));
    EXPECT_STREQ(keyFp.get(), id1.get());

    // Without a request the identifier is random but keeps the same 40-character length.
    TextPtr random1(scep_transaction_id_create(nullptr));
    TextPtr random2(scep_transaction_id_create(nullptr));
    ASSERT_TRUE(random1 && random2);
    EXPECT_EQ(40u, strlen(random1.get()));
    EXPECT_STRNE(random1.get(), random2.get());
}

TEST(ScepBase64, RoundTripAndLayout)
{
    LogRecorder log;
    for (int size : {1, 48, 49, 200, 3000}) {
        std::string data;
        for (int i = 0; i < size; ++i) {
            data.push_back(static_cast<char>(i * 7));
        }
        char* text = nullptr;
        int32_t textLength = 0;
        ASSERT_EQ(SCEP_RC_OK, base64_encode(reinterpret_cast<const unsigned char*>(data.data()), size, &text,
                                            &textLength))
            << size;
        TextPtr holder(text);
        std::string encoded(text, static_cast<size_t>(textLength));
        EXPECT_EQ('\n', encoded.back()) << size;
        size_t lines = 0;
        for (char ch : encoded) {
            lines += ch == '\n';
        }
        // Each output line carries 48 input bytes and ends in a newline, the last one too; 49
        // bytes give 2 lines and 3000 bytes give (3000 + 47) / 48 = 63.
        EXPECT_EQ(static_cast<size_t>((size + 47) / 48), lines) << size;

        unsigned char* decoded = nullptr;
        int32_t decodedLength = 0;
        // The return value is the decoded length, and it matches the written-out length.
        EXPECT_EQ(size, base64_decode(text, textLength, &decoded, &decodedLength)) << size;
        std::unique_ptr<unsigned char, FreeDeleter> decodedHolder(decoded);
        ASSERT_EQ(size, decodedLength);
        EXPECT_EQ(0, memcmp(data.data(), decoded, static_cast<size_t>(size)));
    }
    EXPECT_TRUE(log.contains("Info : applying base64 encoding", 'I'));
    // The 1-byte input encodes to four characters plus a newline, which is the logged size of 5.
    EXPECT_TRUE(log.contains("base64 encoded size: 5 bytes"));

    unsigned char* decoded = nullptr;
    int32_t decodedLength = 0;
    // Invalid characters and a null input both return 0, and the null case leaves the output
    // pointer null.
    EXPECT_EQ(0, base64_decode("!!!!", 4, &decoded, &decodedLength));
    EXPECT_EQ(0, base64_decode(nullptr, 4, &decoded, &decodedLength));
    EXPECT_EQ(nullptr, decoded);
}

TEST(ScepTables, TextsAndAlgorithms)
{
    struct StatusCase {
        int value;
        const char* text;
    } statuses[] = {{-2, nullptr}, {-1, "unknown"}, {0, "SUCCESS"}, {1, nullptr},
                    {2, "FAILURE"}, {3, "PENDING"}, {4, nullptr}};
    // Only -1, 0, 2 and 3 have status texts; 1 and values outside the table give null.
    for (const StatusCase& c : statuses) {
        const char* text = scep_reply_status_str(c.value);
        if (c.text == nullptr) {
            EXPECT_EQ(nullptr, text) << c.value;
        } else {
            EXPECT_STREQ(c.text, text) << c.value;
        }
    }
    StatusCase failInfos[] = {{-2, nullptr},
                              {-1, "No Failinfo provided"},
                              {0, "Unrecognized or unsupported algorithm ident"},
                              {1, "Integrity check failed"},
                              {2, "Transaction not permitted or supported"},
                              {3, "Message time field was not sufficiently close to the system time"},
                              {4, "No certificate could be identified matching"},
                              {5, nullptr}};
    for (const StatusCase& c : failInfos) {
        const char* text = scep_failinfo_str(c.value);
        if (c.text == nullptr) {
            EXPECT_EQ(nullptr, text) << c.value;
        } else {
            EXPECT_STREQ(c.text, text) << c.value;
        }
    }

    // Hash ids 1 to 5 map to MD5, SHA-1, SHA-256, SHA-224 and SHA-512, and encryption ids 2 and 3
    // map to DES and triple DES; any other id gives null.
    EXPECT_EQ(EVP_md5(), scep_hashalg(1));
    EXPECT_EQ(EVP_sha1(), scep_hashalg(2));
    EXPECT_EQ(EVP_sha256(), scep_hashalg(3));
    EXPECT_EQ(EVP_sha224(), scep_hashalg(4));
    EXPECT_EQ(EVP_sha512(), scep_hashalg(5));
    EXPECT_EQ(nullptr, scep_hashalg(0));
    EXPECT_EQ(nullptr, scep_hashalg(6));
    EXPECT_EQ(EVP_des_cbc(), scep_encalg(2));
    EXPECT_EQ(EVP_des_ede3_cbc(), scep_encalg(3));
    EXPECT_EQ(nullptr, scep_encalg(1));
    EXPECT_EQ(nullptr, scep_encalg(4));
    EXPECT_EQ(nullptr, scep_hashalg_str(2));

    const char data[] = "abc";
    // sizeof includes the terminator, so the four-byte copy reads back as a C string.
    TextPtr copy(static_cast<char*>(memdup(data, sizeof(data))));
    ASSERT_TRUE(copy);
    EXPECT_STREQ("abc", copy.get());
    // A null source or a zero length gives null.
    EXPECT_EQ(nullptr, memdup(nullptr, 3));
    EXPECT_EQ(nullptr, memdup(data, 0));
}
