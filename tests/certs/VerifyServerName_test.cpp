/*
 * Checks how a server name is matched against certificate names at three levels: the single
 * wildcard comparison, the choice among subjectAltName and commonName candidates with its failure
 * text, and the gathering of those names from a certificate built for each case. The cases show
 * that matching ignores letter case, that a wildcard counts only in the leftmost label, and that
 * the error code tells a bad input apart from a mismatch. LogRecorder captures the log so that
 * failure texts and warnings can be checked.
 */
#include <gtest/gtest.h>

#include "COpenSSLCertUtils.h"
#include "CSubjectAltName.h"
#include "CVerifyServerName.h"
#include "ReturnCodes.h"
#include "support/LogRecorder.h"
#include "support/TestCertificates.h"

TEST(CVerifyServerName, WildcardForms)
{
    // Each row holds a server name, a certificate name with a wildcard, and the expected code; a
    // certificate name with no asterisk, as in the last row, is a bad parameter rather than a
    // mismatch.
    const struct {
        const char* server;
        const char* certName;
        unsigned long expected;
    } cases[] = {
        {"a.b.example.com", "*.example.com", 0},
        {"vpn.example.com", "*.EXAMPLE.com", 0},
        {"example.com", "*.example.com", CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
        {"gw2.example.com", "gw*.example.com", 0},
        {"gw2.example.com", "g*w2.example.com", CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
        {"example.com", "*.com", CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
        {"vpnexample.com", "*example.com", CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
        {"a.b.example.com", "a.*.example.com", CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
        {"ab.example.com", "**.example.com", CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
        {"vpn.other.com", "*.example.com", CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
        {"vpn.example.com", "", CERTIFICATE_ERROR_BAD_PARAMETER},
        {"vpn.example.com", "vpn.example.com", CERTIFICATE_ERROR_BAD_PARAMETER},
    };
    for (const auto& c : cases) {
        // The streamed pair names the failing row, since all rows share one assertion.
        EXPECT_EQ(CVerifyServerName::compareWildcardCertName(c.server, c.certName), c.expected)
            << c.server << " / " << c.certName;
    }
}

TEST(CVerifyServerName, CandidatesAndTheFailureText)
{
    LogRecorder log;
    CSubjectAltName names;
    names.m_dnsNames = {"*.example.com", "VPN.example.com"};
    EXPECT_EQ(CVerifyServerName::VerifyCertName("vpn.EXAMPLE.com", names, {}), 0u);

    // The commonNames are not candidates beside subjectAltName names, but they
    // choose the heading of the failure text.
    names.m_dnsNames = {"gw.example.com"};
    EXPECT_EQ(CVerifyServerName::VerifyCertName("vpn.example.org", names, {"vpn.example.org"}),
              CERTIFICATE_ERROR_VERIFY_NAME_FAILED);
    EXPECT_TRUE(log.contains("Server Name:\nvpn.example.org\nCommon Name(s):\ngw.example.com"));

    // Addresses: text comparison with the entry's form; a host name does not
    // consult them.
    names.Clear();
    // The IPv6 entry is stored uncompressed in upper case: the full lower-case form matches it,
    // while the compressed form of the same address fails, because only the text is compared.
    names.m_ipAddresses = {"192.0.2.10", "2001:DB8:0:0:0:0:0:1"};
    EXPECT_EQ(CVerifyServerName::VerifyCertName("192.0.2.10", names, {}), 0u);
    EXPECT_EQ(CVerifyServerName::VerifyCertName("2001:db8:0:0:0:0:0:1", names, {}), 0u);
    EXPECT_EQ(CVerifyServerName::VerifyCertName("2001:db8::1", names, {}), CERTIFICATE_ERROR_VERIFY_NAME_FAILED);
    // Cleared so that the check below can only see the failure text of this call.
    log.clear();
    EXPECT_EQ(CVerifyServerName::VerifyCertName("gw.example.com", names, {}), CERTIFICATE_ERROR_VERIFY_NAME_FAILED);
    EXPECT_TRUE(log.contains("Server Name:\ngw.example.com\nSubject Alternate Name(s):\n"));

    names.Clear();
    // With no subjectAltName names the commonNames become the candidates; with neither, or with an
    // empty server name, the input is rejected as a bad parameter.
    EXPECT_EQ(CVerifyServerName::VerifyCertName("gw.example.com", names, {"GW.example.com"}), 0u);
    EXPECT_EQ(CVerifyServerName::VerifyCertName("gw.example.com", names, {}), CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(CVerifyServerName::VerifyCertName("", names, {"gw.example.com"}), CERTIFICATE_ERROR_BAD_PARAMETER);
}

TEST(CVerifyServerName, NamesGatheredFromACertificate)
{
    LogRecorder log;
    // One key signs every certificate, so only the names differ between rows.
    KeyPtr key = MakeEcKey("P-256");
    const struct {
        const char* commonName;
        const char* altNames;
        const char* server;
        unsigned long expected;
    } cases[] = {
        {"vpn.example.com", "DNS:gw.example.com", "vpn.example.com", CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
        {"vpn.example.com", "DNS:gw.example.com", "GW.example.com", 0},
        {"vpn.example.com", nullptr, "vpn.example.com", 0},
        {"vpn.example.com", "IP:192.0.2.10", "192.0.2.10", 0},
        {"vpn.example.com", "IP:192.0.2.10", "vpn.example.com", CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
        {"vpn.example.com", "email:a@example.com", "vpn.example.com", 0},
        {nullptr, nullptr, "vpn.example.com", CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
    };
    // Each row always sets an O entry, so the subject is never empty even without a CN. A DNS or
    // IP subjectAltName keeps the CN from matching, while an email-only one leaves the CN as the
    // candidate.
    for (const auto& c : cases) {
        CertBuilder builder;
        builder.subject("O", "Example");
        if (c.commonName != nullptr) {
            builder.subject("CN", c.commonName);
        }
        if (c.altNames != nullptr) {
            builder.extension("subjectAltName", c.altNames);
        }
        CertPtr certificate = builder.build(key.get());
        EXPECT_EQ(COpenSSLCertUtils::VerifyCertName(certificate.get(), c.server), c.expected)
            << (c.altNames ? c.altNames : "-") << " / " << c.server;
    }
    // Only the last row lacks a CN; with no subjectAltName either, it ends as a mismatch rather
    // than a bad parameter.
    EXPECT_TRUE(log.contains("Common name is not present.", 'W'));

    CertPtr certificate = CertBuilder().subject("CN", "x.example.com").build(key.get());
    EXPECT_EQ(COpenSSLCertUtils::VerifyCertName(certificate.get(), ""), CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(COpenSSLCertUtils::VerifyCertName(nullptr, "x.example.com"), CERTIFICATE_ERROR_BAD_PARAMETER);
}
