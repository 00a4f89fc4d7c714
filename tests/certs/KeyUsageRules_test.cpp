/*
 * Checks how comma-separated certificate filters are split and how the key usage and extended key
 * usage checks apply them. SplitCertFilterItems cuts the filter at every comma and keeps empty and
 * space-led items. CVerifyKeyUsage turns items into bits and compares them with the certificate's
 * key usage bits. CVerifyExtKeyUsage maps names or dotted identifiers to identifiers and requires
 * either all of them or at least one in the certificate's list. Recorded log output confirms the
 * warnings these checks write.
 */
#include <gtest/gtest.h>

#include "CVerifyExtKeyUsage.h"
#include "CVerifyKeyUsage.h"
#include "CertFilterItems.h"
#include "ReturnCodes.h"
#include "support/LogRecorder.h"

// The key usage check relies on this splitting, since the empty and space-led items it produces
// make that check fail.
TEST(CertFilterItems, SplitsAtEveryCommaWithoutTrimming)
{
    struct Case {
        const char* filter;
        std::list<std::string> items;
    } cases[] = {
        {"8", {"8"}},
        {"8,6", {"8", "6"}},
        {"8,", {"8", ""}},
        {"8,,6", {"8", "", "6"}},
        {"8, 6", {"8", " 6"}},
        {",8", {"", "8"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SplitCertFilterItems(c.filter), c.items) << c.filter;
    }
}

namespace {
// The certificate bits selected by filter items 8 and 6. The parse test below shows "8" alone
// gives 0x80, so "6" gives 0x20.
const unsigned long kSignAndEncipher = 0x0080 | 0x0020;
}

// Every item must name a bit set in the certificate, and duplicates are fine. Adding 7, using 9 or
// 10, or any empty, space-led or non-numeric item fails. A certificate with no bits gives
// NOT_FOUND before the filter is judged, so even "9" yields NOT_FOUND. An empty filter is
// BAD_PARAMETER.
TEST(CVerifyKeyUsage, VerifiesFiltersAgainstCertificateBits)
{
    LogRecorder log;
    struct Case {
        const char* filter;
        unsigned long certificate;
        uint32_t expected;
    } cases[] = {
        {"8", kSignAndEncipher, 0},
        {"8,6", kSignAndEncipher, 0},
        {"8,8", kSignAndEncipher, 0},
        {"8,6,7", kSignAndEncipher, CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED},
        {"0", 0x8000, 0},
        {"0", 0x0001, CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED},
        {"1", 0x0001, 0},
        {"9", kSignAndEncipher, CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED},
        {"10", kSignAndEncipher, CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED},
        {"8,", kSignAndEncipher, CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED},
        {"8,,6", kSignAndEncipher, CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED},
        {"8, 6", kSignAndEncipher, CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED},
        {"a", kSignAndEncipher, CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED},
        {"8", 0, CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND},
        {"9", 0, CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND},
        {"", kSignAndEncipher, CERTIFICATE_ERROR_BAD_PARAMETER},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CVerifyKeyUsage::Verify(c.filter, c.certificate), c.expected) << c.filter;
    }
    EXPECT_TRUE(log.contains("Key usage verification failed", 'W'));
    EXPECT_TRUE(log.contains("No certificate Key Usage", 'W'));
}

// parseKU starts usage from zero, ignoring the 0xFFFF passed in. On a bad item it fails but keeps
// the bits gathered so far: only 0x80 from "8", with the "6" after "x" never added.
TEST(CVerifyKeyUsage, ParseKeepsBitsGatheredBeforeABadItem)
{
    unsigned long usage = 0xFFFF;
    EXPECT_EQ(CVerifyKeyUsage::parseKU("8,6", usage), 0u);
    EXPECT_EQ(usage, kSignAndEncipher);
    EXPECT_EQ(CVerifyKeyUsage::parseKU("8,x,6", usage), CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED);
    EXPECT_EQ(usage, 0x80u);
}

namespace {
const std::string kClientAuth = "1.3.6.1.5.5.7.3.2";
const std::string kSmartcardLogon = "1.3.6.1.4.1.311.20.2.2";
}

// Verify needs every filter entry in the certificate, while VerifyMatchOne needs any one.
// "clientauth" in the wrong case passes all-of yet fails one-of, and the warning quotes it. A
// trailing comma is harmless here, unlike in key usage. An empty certificate list gives NOT_FOUND
// and an empty filter gives BAD_PARAMETER.
TEST(CVerifyExtKeyUsage, ChecksAllOfAndOneOfModes)
{
    LogRecorder log;
    struct Case {
        const char* filter;
        std::list<std::string> certificate;
        uint32_t all;
        uint32_t one;
    } cases[] = {
        {"clientAuth", {kClientAuth}, 0, 0},
        {"clientauth", {kClientAuth}, 0, CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED},
        {"clientAuth,1.3.6.1.4.1.311.20.2.2", {kClientAuth, kSmartcardLogon}, 0, 0},
        {"clientAuth,1.3.6.1.4.1.311.20.2.2", {kSmartcardLogon}, CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED, 0},
        {"serverAuth,", {"1.3.6.1.5.5.7.3.1"}, 0, 0},
        {"serverAuth", {kClientAuth}, CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED,
         CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED},
        {"ikeIntermediate", {"", "1.3.6.1.5.5.8.2.2"}, 0, 0},
        {"clientAuth", {}, CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND,
         CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND},
        {"", {kClientAuth}, CERTIFICATE_ERROR_BAD_PARAMETER, CERTIFICATE_ERROR_BAD_PARAMETER},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CVerifyExtKeyUsage::Verify(c.filter, c.certificate), c.all) << c.filter;
        EXPECT_EQ(CVerifyExtKeyUsage::VerifyMatchOne(c.filter, c.certificate), c.one) << c.filter;
    }
    EXPECT_TRUE(log.contains("EKU not found in certificate: 1.3.6.1.5.5.7.3.2"));
    EXPECT_TRUE(log.contains("Unable to find any of the following extended key usages in the certificate: clientauth",
                             'W'));
}

// Entries keep filter order and dotted identifiers such as 1.2.3 are copied as given. Six comma
// items yield four entries, one of them empty. An empty filter fails and clears the list filled by
// the previous call.
TEST(CVerifyExtKeyUsage, ParsesNamesAndIdentifiersInFilterOrder)
{
    std::list<std::string> entries;
    EXPECT_EQ(CVerifyExtKeyUsage::parseEKUs("dvcs,,unknown,1.2.3,OCSPSign,", entries), 0u);
    EXPECT_EQ(entries, (std::list<std::string>{"1.3.6.1.5.5.7.3.10", "", "1.2.3", "1.3.6.1.5.5.7.3.9"}));
    EXPECT_EQ(CVerifyExtKeyUsage::parseEKUs("", entries), CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_TRUE(entries.empty());

    // The output is cleared even when the lookup fails, so "stale" does not survive.
    std::string identifier = "stale";
    EXPECT_EQ(CVerifyExtKeyUsage::getEKUObjFromStr("", identifier), CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(identifier, "");
    // Every table row must resolve to its own identifier, so a name that an earlier row also
    // claims would fail here.
    for (const auto& row : CVerifyExtKeyUsage::sm_NameToOidTable) {
        EXPECT_EQ(CVerifyExtKeyUsage::getEKUObjFromStr(row.name, identifier), 0u);
        EXPECT_EQ(identifier, row.oid);
    }
}
