/*
 * Checks the text CProtocolTranslator and TQUserAgent produce for each known value, and the
 * fallback text for values outside the known range. Values are cast from plain integers, so each
 * table also covers the first value past the named ones. A last check requires the release version
 * to be four dot-separated numbers with nothing after them.
 */
#include <gtest/gtest.h>

#include "CProtocolTranslator.h"
#include "ReleaseVersion.h"
#include "TQUserAgent.h"

TEST(CProtocolTranslator, NamesAndUnknownValues)
{
    EXPECT_EQ("SSL", CProtocolTranslator::ProtocolVersionToString(PROTOCOL_TYPE_SSL));
    EXPECT_EQ("IPsec", CProtocolTranslator::ProtocolVersionToString(PROTOCOL_TYPE_IPSEC));
    // 3 is neither of the two named protocol types, so it gets "Unknown".
    EXPECT_EQ("Unknown", CProtocolTranslator::ProtocolVersionToString(static_cast<ConnectProtocolType>(3)));

    const struct {
        uint32_t value;
        const char* name;
    } versions[] = {{0, "Unknown"}, {1, "TLSv1.0"}, {2, "SSL"}, {3, "DTLSv1.0"}, {4, "IKEv2/IPsec"},
                    {5, "IKEv2/IPsec NAT-T"}, {6, "TLSv1.1"}, {7, "TLSv1.2"}, {8, "DTLSv1.2"}, {9, "TLSv1.3"},
                    {10, "Unknown"}};
    for (const auto& c : versions)
        EXPECT_EQ(c.name, CProtocolTranslator::ProtocolVersionToString(static_cast<ProtocolVersion>(c.value)))
            << c.value;

    const struct {
        uint32_t value;
        const char* name;
    } ciphers[] = {{0, "Unknown"}, {1, "RSA_RC4_128_MD5"}, {18, "3DES_168"}, {42, "AEAD_AES_128_GCM"},
                   {49, "ECDHE_ECDSA_AES256_GCM_SHA384"}, {61, "DHE_RSA_AES256_SHA"},
                   {65, "CHACHA20_POLY1305_SHA256"}, {66, "AES_128_CCM_SHA256"}, {67, "Unknown"},
                   {0xFFFFFFFF, "Unknown"}};
    for (const auto& c : ciphers)
        EXPECT_EQ(c.name, CProtocolTranslator::ProtocolCipherToString(static_cast<ProtocolCipher>(c.value)))
            << c.value;

    const struct {
        uint32_t value;
        const char* name;
    } compressions[] = {{0, "None"}, {1, "Deflate"}, {2, "LZS"}, {3, "None"}};
    for (const auto& c : compressions)
        EXPECT_EQ(c.name, CProtocolTranslator::CompressionToString(static_cast<COMPR_ALGORITHM>(c.value)))
            << c.value;
}

TEST(TQUserAgent, TextsOfEveryFormat)
{
    const std::string v = VLM_RELEASE_VERSION;
    const struct {
        uint32_t format;
        std::string text;
    } cases[] = {
        {0, "Quarn Tivarel VPN Agent for Mac OS X"},
        {1, "Tivarel Darwin_i386 " + v},
        {2, "Tivarel Downloader Darwin_i386 " + v},
        {3, "Tivarel/" + v + " (mac-intel)"},
        {4, "Sorvik/" + v},
        {5, "Unknown Tivarel UserAgent"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, TQUserAgent::GenerateUserAgent(static_cast<TQ_USERAGENT_FORMAT>(c.format))) << c.format;

    // Four dot-separated numbers.
    int parts[4];
    char tail;
    // The extra %c would match any trailing character and make the count 5, so a count of exactly
    // 4 means nothing follows the fourth number.
    EXPECT_EQ(4, sscanf(v.c_str(), "%d.%d.%d.%d%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail));
}
