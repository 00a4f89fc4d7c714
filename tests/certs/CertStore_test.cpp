/*
 * Tests the static confirm-reason helpers of CCertStore: the text map keyed by single reason bits,
 * the walk from a reason bitmap to its texts, the FIPS-only texts, the mapping between reason bits
 * and status codes in both directions, and the logged verdict. It also covers CTranslateFromMap
 * lookups, the set-bit iterator of CBitmapData and a few base-store members reached through
 * TestCertStore. LogRecorder captures log output, so tests can check which function logged and at
 * which level ('E', 'W', 'I'). The static_asserts fix the combined mask values, so any change to
 * the bits behind them fails at compile time.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <list>
#include <string>
#include <vector>

#include "CCertStore.h"
#include "CCertificate.h"
#include "CertificateTypes.h"
#include "ReturnCodes.h"
#include "TestCertStore.h"
#include "TranslateFromMap.h"
#include "support/LogRecorder.h"

// The masks built from named bits keep their values.
static_assert(CERT_CONFIRM_REFUSE_MASK == 0x3F5C0u, "refuse mask");
static_assert(CERT_CONFIRM_ASK_USER_MASK == 0xFC083Fu, "ask-user mask");
static_assert(CERT_STORE_IMPORTABLE_MASK == 0x540Fu, "importable stores");

namespace {

// A list rather than a set, so EXPECT_EQ also checks the order of the texts.
typedef std::list<std::string> Texts;

TEST(ConfirmReasons, TextMapHoldsTheEighteenTexts)
{
    EXPECT_EQ(18u, CCertStore::sm_certErrorStringMap.size());
    // Equal addresses on two calls show that the factory hands back one shared instance instead of
    // building a new map each time.
    EXPECT_EQ(&CCertStore::createCertErrorStringMap(), &CCertStore::createCertErrorStringMap());
    EXPECT_EQ(CCertStore::createCertErrorStringMap(), CCertStore::sm_certErrorStringMap);
    // None of these bits has a text, and the next test depends on that: the reason walk stops at
    // the first set bit that has no entry.
    for (unsigned int bit : {0x1u, 0x1000u, 0x2000u, 0x4000u, 0x8000u, 0x10000u, 0x1000000u})
        EXPECT_EQ(0u, CCertStore::sm_certErrorStringMap.count(bit)) << bit;
}

TEST(ConfirmReasons, StringsWalkTheBitsUpToTheFirstWithoutText)
{
    LogRecorder log;
    struct Case {
        unsigned int reasons;
        bool translate;
        Texts expected;
        bool walkFails;
    };
    // Bits are visited from lowest to highest. For 0x5, bit 0x1 has no text, so the walk fails at
    // once and returns nothing. For 0x10|0x2000|0x20000, 0x10 gives its text and 0x2000 stops the
    // walk before 0x20000 is reached. For 0x800000|0x20000 both bits have texts, and the 0x20000
    // text comes first. For 0x80000000|0x40, the revoked text is kept even though the walk then
    // fails on the top bit. Translating gives the same English texts as not translating.
    const Case cases[] = {
        {0x6, false, {"Certificate does not match the server name.", "Certificate has expired."}, false},
        {0x6, true, {"Certificate does not match the server name.", "Certificate has expired."}, false},
        {0x0, false, {}, false},
        {0x5, false, {}, true},
        {0x10 | 0x2000 | 0x20000, false, {"Certificate is from an untrusted source."}, true},
        {0x800000 | 0x20000,
         false,
         {"Certificate pin verification failed.",
          "Certificate cannot be verified, currently OCSP client cannot validate the certificate for revocation."},
         false},
        {0x80000000u | 0x40, false, {"Certificate has been revoked."}, true},
    };
    for (const Case& c : cases) {
        // Clearing per case means a failure logged by one case cannot make a later case pass its
        // log checks.
        log.clear();
        EXPECT_EQ(c.expected, CCertStore::GetConfirmReasonStrings(c.reasons, c.translate)) << std::hex << c.reasons;
        // A walk that meets a bit without text logs from Translate at both error and warning
        // level, and a walk that succeeds logs at neither.
        EXPECT_EQ(c.walkFails, log.contains("CTranslateFromMap::Translate", 'E')) << std::hex << c.reasons;
        EXPECT_EQ(c.walkFails, log.contains("CTranslateFromMap::Translate", 'W')) << std::hex << c.reasons;
    }
}

TEST(ConfirmReasons, FipsStringsOnlyLookAtTheFipsBits)
{
    // With every bit set, the result is still the single FIPS text, so only the FIPS bits are
    // consulted. 0x6 sets none of them and gives an empty list.
    EXPECT_EQ(Texts{"Certificate is not compliant with FIPS policy."}, CCertStore::GetFIPSReasonStrings(0xFFFFFFFFu));
    EXPECT_EQ(Texts{}, CCertStore::GetFIPSReasonStrings(0x6));
}

TEST(ConfirmReasons, StatusCodeFromReasons)
{
    // The paired cases fix which code wins when two bits are set. For example, 0x10|0x40 gives the
    // revoked code, not the ask-user code. Bits 0x200 and 0x1000000 alone fall through to the
    // plain failure code, and 0 gives 0.
    const struct {
        unsigned int reasons;
        unsigned long code;
    } cases[] = {
        {0, 0},
        {0x10, CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER},
        {0x1, CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER},
        {0x800000, CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER},
        {0x10 | 0x40, CERTIFICATE_ERROR_VERIFY_REVOKED},
        {0x40 | 0x100, CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT},
        {0x2000 | 0x400, CERTIFICATE_ERROR_VERIFY_KEYSIZE_FAILED},
        {0x400 | 0x1000, CERTIFICATE_ERROR_EXPLICITLY_DISTRUSTED},
        {0x1000 | 0x4000, CERTIFICATE_ERROR_VERIFY_SIGNATURE_ALGORITHM_FAILED},
        {0x4000 | 0x8000, CERTIFICATE_ERROR_VERIFY_SIGNATURE},
        {0x8000 | 0x10000, CERTIFICATE_ERROR_VERIFY_INVALID_NAME},
        {0x10000 | 0x80 | 0x20000, CERTIFICATE_ERROR_VERIFY_INVALID_POLICY},
        {0x80 | 0x20000, CERTIFICATE_ERROR_VERIFY_MALFORMED},
        {0x20000 | 0x2, CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED},
        {0x200, CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED},
        {0x1000000, CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.code, CCertStore::GetStatusCodeFromConfirmReasons(c.reasons)) << std::hex << c.reasons;
}

TEST(ConfirmReasons, ReasonFromStatusCode)
{
    // The reverse mapping is not one-to-one: both the revoked-ask-user code and the chain-build
    // code map to 0x10.
    LogRecorder log;
    const struct {
        unsigned long code;
        unsigned int reason;
    } cases[] = {
        {0, 0},
        {CERTIFICATE_ERROR_VERIFY_REVOKED, 0x40},
        {CERTIFICATE_ERROR_VERIFY_REVOKED_ASKUSER, 0x10},
        {CERTIFICATE_ERROR_BUILD_CHAIN_FAILED, 0x10},
        {CERTIFICATE_ERROR_VERIFY_SAN_NOT_FOUND, 0x2},
        {CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND, 0x20},
        {CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT, 0x100},
        {CERTIFICATE_ERROR_EXPIRED, 0x4},
        {CERTIFICATE_ERROR_NOT_VALID_YET, 0x8},
        {CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED, 0x20000},
        {CERTIFICATE_ERROR_VERIFY_OCSP_RESPONDER_TIMEOUT, 0x40000},
        {CERTIFICATE_ERROR_VERIFY_OCSP_REQUEST_ERROR, 0x400000},
        {CERTIFICATE_ERROR_VERIFY_CONFIRM_NO_REVOKE_INFO, 0x800},
        {CERTIFICATE_ERROR_VERIFY_OCSP_PARSING_URL, 0x200000},
        {CERTIFICATE_ERROR_VERIFY_OCSP_CERTIFICATE_NOT_FOUND, 0x80000},
        {CERTIFICATE_ERROR_VERIFY_OCSP_CERT_VERIFY_ERROR, 0x100000},
        {CERTIFICATE_ERROR_VERIFY_OCSP_CLIENT_ERROR, 0x800000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.reason, CCertStore::GetConfirmReasonFromStatusCode(static_cast<long>(c.code))) << std::hex << c.code;
    // Known codes, including 0, map without any log line from this function.
    EXPECT_FALSE(log.contains("CCertStore::GetConfirmReasonFromStatusCode"));

    // A code the mapping does not know gives 0x1 and is logged at info level.
    EXPECT_EQ(0x1u, CCertStore::GetConfirmReasonFromStatusCode(static_cast<long>(CERTSTORE_ERROR_CERT_NOT_FOUND)));
    EXPECT_TRUE(log.contains("CCertStore::GetConfirmReasonFromStatusCode", 'I'));
}

// With no reasons, only the success line is logged and the text map is never walked, so Translate
// logs nothing.
TEST(ConfirmReasons, LogsTheVerdict)
{
    LogRecorder log;
    CCertStore::LogConfirmReasonStrings(0, false);
    EXPECT_TRUE(log.contains("Server certificate validation was successful"));
    EXPECT_FALSE(log.contains("CTranslateFromMap::Translate"));

    log.clear();
    CCertStore::LogConfirmReasonStrings(0x6, false);
    // Failure output is one header line followed by each reason text on its own tab-indented line,
    // in bit order.
    EXPECT_TRUE(log.contains("Server certificate validation failed with the following errors: \n"
                             "\tCertificate does not match the server name.\n\tCertificate has expired.\n"));
}

TEST(TranslateFromMap, SingleKeys)
{
    // A key that is missing leaves the output string untouched and returns
    // GLOBAL_ERROR_BAD_PARAMETER.
    CTranslateFromMap<unsigned int, std::string> empty({});
    std::string text = "kept";
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, empty.Translate(1u, text));
    EXPECT_EQ("kept", text);

    CTranslateFromMap<unsigned int, std::string> map({{1u, "one"}});
    // A hit returns 0 and overwrites the output.
    EXPECT_EQ(0u, map.Translate(1u, text));
    EXPECT_EQ("one", text);
}

TEST(BitmapData, SetBitIteratorVisitsTheSetBitsInOrder)
{
    // Each set bit is yielded as its single-bit value, lowest first. For example, 0x80000005
    // yields 0x1, 0x4 and 0x80000000.
    const struct {
        unsigned int bits;
        std::vector<unsigned int> visited;
    } cases[] = {
        {0, {}},
        {0x80000000u, {0x80000000u}},
        {0x1, {0x1}},
        {0x80000005u, {0x1, 0x4, 0x80000000u}},
        {0xFFFFFFFFu, {}},
    };
    for (const auto& c : cases) {
        CBitmapData<unsigned int> data(c.bits);
        std::vector<unsigned int> visited(data.begin(), data.end());
        // The all-ones case is checked by count and by its two ends, so 32 values need not be
        // listed.
        if (c.bits == 0xFFFFFFFFu) {
            EXPECT_EQ(32u, visited.size());
            EXPECT_EQ(0x1u, visited.front());
            EXPECT_EQ(0x80000000u, visited.back());
        } else {
            EXPECT_EQ(c.visited, visited) << std::hex << c.bits;
        }
    }
    CBitmapData<unsigned int> none(0);
    // With no bits set, begin already equals end, and end dereferences to 0.
    EXPECT_TRUE(none.begin() == none.end());
    EXPECT_EQ(0u, *none.end());
}

TEST(CertStoreBase, PinsRevocationFlagAndFreeingLists)
{
    TestCertStore store;
    // The second pin is seven bytes with an embedded NUL, and it is stored only up to that NUL as
    // "sec".
    store.SetCertificatePinList({"first", std::string("sec\0ond", 7)});
    EXPECT_EQ((Texts{"first", "sec"}), store.pins());
    // An empty list clears the pins set before.
    store.SetCertificatePinList({});
    EXPECT_TRUE(store.pins().empty());

    bool flag = true;
    // The flag is an output only: it is forced to false even though it was true on entry.
    EXPECT_EQ(0u, store.GetSystemCertRevocationFlag(flag));
    EXPECT_FALSE(flag);

    std::list<CCertificate*> list = {nullptr, nullptr};
    // The return value counts the entries handled, null ones included, and the list is left empty.
    EXPECT_EQ(2u, store.FreeCertList(list));
    EXPECT_TRUE(list.empty());
}

}  // namespace
