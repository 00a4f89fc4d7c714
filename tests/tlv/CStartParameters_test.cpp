/*
 * Tests CStartParameters, built on a placeholder response handle, by calling setters and then
 * inspecting the stored item values through GetInfoByType, the framed bytes and the getters. One
 * golden frame fixes the item layout and order. Other tests cover each setter's handling of empty,
 * null, overlong and NUL-containing text, and the size rules of getters that fill a caller's
 * buffer. They also cover what getters leave in their output when an item is missing,
 * certificate-record items, and log entries counted by LogRecorder. The last test builds its own
 * objects to check a null callback and a message too big to frame.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "CCertificateInfoTlv.h"
#include "CStartParameters.h"
#include "IIpcResponseCB.h"
#include "ReturnCodes.h"
#include "TlvTestSupport.h"
#include "support/LogRecorder.h"

namespace {

// The agent link's placeholder: every bit of the response handle set.
IIpcResponseCB* const kPlaceholder = reinterpret_cast<IIpcResponseCB*>(~uintptr_t(0));

class CStartParametersTest : public ::testing::Test {
protected:
    // params is constructed before SetUp runs, so its constructor result is checked here.
    void SetUp() override { ASSERT_EQ(0, rc); }

    // Value of item `type` as stored, or empty when missing.
    Bytes itemValue(unsigned short type) const
    {
        // 256 bytes cover every value inspected here; length goes in as the capacity and comes
        // back as the stored length.
        unsigned char buffer[256];
        unsigned int length = sizeof(buffer);
        if (params.GetInfoByType(type, buffer, length, 0) != 0) {
            return Bytes();
        }
        return Bytes(buffer, buffer + length);
    }

    // rc is declared before params so that it is initialised first; in the reverse order its -1
    // default would overwrite the constructor's result.
    long rc = -1;
    CStartParameters params{rc, kPlaceholder};
};

}  // namespace

TEST_F(CStartParametersTest, GoldenFrameInSendingOrder)
{
    CCertificateInfoTlv record;
    ASSERT_EQ(0, record.SetThumbprint("AB"));
    ASSERT_EQ(0u, params.SetProfileName("p"));
    ASSERT_EQ(0u, params.SetVpnType(PROTOCOL_TYPE_SSL));
    // Empty config modules add no item, and neither does the empty aggregate-authentication
    // record, so neither appears in the body.
    ASSERT_EQ(0u, params.SetCfgModules(""));
    ASSERT_EQ(0u, params.SetProxyType(0));
    const unsigned char enUser[] = {0xE1, 0xE2};
    ASSERT_EQ(0u, params.SetProxyEnUser(sizeof(enUser), enUser));
    ASSERT_EQ(0u, params.SetSGURL("https://gw/"));
    ASSERT_EQ(0u, params.SetPrimarySGIPAddr("10.0.0.1"));
    ASSERT_EQ(0u, params.SetSGCookie("c=1"));
    // One call writes two items: the code text as item 15 and its number, 4 for gc, as item 12.
    ASSERT_EQ(0u, params.SetInvokedByCode("gc"));
    ASSERT_EQ(0u, params.SetInitiatorPID(1234));
    ASSERT_EQ(0u, params.SetGUIDesktop("DISPLAY"));
    ASSERT_EQ(0u, params.SetCertificateInfo(record));
    ASSERT_EQ(0u, params.SetAggAuthCertificateInfo(CCertificateInfoTlv()));
    ASSERT_EQ(0u, params.SetSGFriendlyHostName("Main"));

    // Items follow the setter call order: VPN type 1 and proxy type 0 as values in their top-bit
    // type words, the enciphered user bytes unchanged, the PID as a host-order int32, and the
    // certificate record as its own serialized bytes in item 35.
    const Bytes body = stringItem(13, "p") + Bytes{0x80, 0x11, 0x00, 0x01} + Bytes{0x80, 0x18, 0x00, 0x00} +
                       Bytes{0x00, 0x1E, 0x00, 0x02, 0xE1, 0xE2} + stringItem(1, "https://gw/") +
                       stringItem(7, "10.0.0.1") + stringItem(2, "c=1") + stringItem(15, "gc") +
                       Bytes{0x00, 0x0C, 0x00, 0x04} + hostBytes<uint32_t>(4) + Bytes{0x00, 0x03, 0x00, 0x04} +
                       hostBytes<int32_t>(1234) + stringItem(6, "DISPLAY") +
                       Bytes{0x00, 0x23, 0x00, 0x06, 0x00, 0x01, 0x00, 0x02, 'A', 'B'} + stringItem(37, "Main");
    Bytes expected = plainHeader(static_cast<unsigned int>(body.size()), 1, 1) + body;
    // The all-ones placeholder handle fills header bytes 8 to 15 with 0xFF.
    std::fill(expected.begin() + 8, expected.begin() + 16, 0xFF);
    EXPECT_EQ(expected, frame(params));
}

TEST_F(CStartParametersTest, InvokedByCodeNumbers)
{
    const struct {
        std::string code;
        uint32_t number;
    } cases[] = {{"ie", 1}, {"ff", 2}, {"sa", 3}, {"gc", 4}, {"tc", 5}, {"vg", 6},
                 {"GC", 0}, {"gcx", 0}, {"g", 0}, {"", 0}, {"xx", 0}};
    // Only the six lowercase two-letter codes map to 1 to 6. Any other text, including uppercase,
    // longer, shorter or empty, maps to 0, while the text item still keeps the code exactly, with
    // a NUL.
    for (const auto& c : cases) {
        ASSERT_EQ(0u, params.SetInvokedByCode(c.code)) << c.code;
        EXPECT_EQ(textBytes(c.code) + Bytes(1, 0), itemValue(15)) << c.code;
        EXPECT_EQ(hostBytes<uint32_t>(c.number), itemValue(12)) << c.code;
        std::string back;
        EXPECT_EQ(0u, params.GetInvokedByCode(back));
        EXPECT_EQ(c.code, back);
    }
    // Eleven calls leave only two items, because each call replaces both.
    EXPECT_EQ(2u, params.GetAttributeCount());
    EXPECT_EQ(static_cast<uint32_t>(TLV_ERROR_MAX_VALUE_LEN_EXCEEDED),
              params.SetInvokedByCode(std::string(65535, 'i')));
}

TEST_F(CStartParametersTest, CStringSetterLimits)
{
    // Null C strings are refused, while empty config modules and an empty server thumbprint are
    // accepted but store nothing.
    EXPECT_EQ(static_cast<uint32_t>(TLV_ERROR_BAD_PARAMETER), params.SetSGURL(nullptr));
    EXPECT_EQ(static_cast<uint32_t>(TLV_ERROR_BAD_PARAMETER), params.SetCfgModules(nullptr));
    EXPECT_EQ(0u, params.SetCfgModules(""));
    EXPECT_EQ(0u, params.SetCfgServerCertTp(""));
    EXPECT_EQ(0u, params.GetAttributeCount());

    // An empty URL, by contrast, is stored as a lone NUL.
    EXPECT_EQ(0u, params.SetSGURL(""));
    EXPECT_EQ(Bytes(1, 0), itemValue(1));

    // 65534 characters plus the NUL make 65535 bytes, the largest value accepted, and the size
    // query reports exactly that.
    const std::string longest(65534, 'u');
    EXPECT_EQ(0u, params.SetGUIEnv(longest.c_str()));
    unsigned int length = 0;
    EXPECT_EQ(static_cast<uint32_t>(TLV_ERROR_INSUFFICIENT_BUFFER), params.GetGUIEnv(nullptr, length));
    EXPECT_EQ(65535u, length);
    const std::string tooLong(65535, 'u');
    EXPECT_EQ(static_cast<uint32_t>(TLV_ERROR_MAX_VALUE_LEN_EXCEEDED), params.SetSecondarySGIPAddr(tooLong.c_str()));
    EXPECT_EQ(static_cast<uint32_t>(TLV_ERROR_MAX_VALUE_LEN_EXCEEDED), params.SetCfgProtocol(tooLong.c_str()));
    EXPECT_EQ(static_cast<uint32_t>(TLV_ERROR_MAX_VALUE_LEN_EXCEEDED), params.SetProfileName(tooLong));
    // One character more is refused by each setter, leaving only the URL and GUI environment
    // items.
    EXPECT_EQ(2u, params.GetAttributeCount());
}

TEST_F(CStartParametersTest, ProxyTextsStopAtTheirFirstNul)
{
    // The proxy password keeps only the bytes before its first NUL, while the profile name keeps
    // all five bytes and adds its own NUL.
    ASSERT_EQ(0u, params.SetProxyPswd(std::string("ab\0cd", 5)));
    EXPECT_EQ(Bytes({'a', 'b', 0}), itemValue(28));
    ASSERT_EQ(0u, params.SetProfileName(std::string("ab\0cd", 5)));
    EXPECT_EQ(Bytes({'a', 'b', 0, 'c', 'd', 0}), itemValue(13));

    const struct {
        uint32_t (CStartParameters::*set)(const std::string&);
        uint32_t (CStartParameters::*get)(std::string&) const;
    } texts[] = {
        {&CStartParameters::SetProxyString, &CStartParameters::GetProxyString},
        {&CStartParameters::SetProxyHost, &CStartParameters::GetProxyHost},
        {&CStartParameters::SetProxyPort, &CStartParameters::GetProxyPort},
        {&CStartParameters::SetProxyRealm, &CStartParameters::GetProxyRealm},
        {&CStartParameters::SetProxyMessage, &CStartParameters::GetProxyMessage},
        {&CStartParameters::SetProxyUser, &CStartParameters::GetProxyUser},
        {&CStartParameters::SetProxyAuthority, &CStartParameters::GetProxyAuthority},
        {&CStartParameters::SetIkeIdentity, &CStartParameters::GetIkeIdentity},
        {&CStartParameters::SetExternalSSOLogoutUrl, &CStartParameters::GetExternalSSOLogoutUrl},
    };
    int n = 0;
    // Nine more text items round-trip through their std::string getters, each replacing the "old"
    // text.
    for (const auto& t : texts) {
        const std::string value = "t" + std::to_string(++n);
        ASSERT_EQ(0u, (params.*t.set)(value));
        std::string back = "old";
        EXPECT_EQ(0u, (params.*t.get)(back));
        EXPECT_EQ(value, back);
    }
    std::string missing = "old";
    EXPECT_EQ(static_cast<uint32_t>(TLV_ERROR_NO_ATTRIBUTE), params.GetSGCookie(missing));
    // A missing text item is reported and the output cleared to empty.
    EXPECT_EQ("", missing);
}

TEST_F(CStartParametersTest, CharacterBufferGetters)
{
    ASSERT_EQ(0u, params.SetGUIDesktop("123456789"));  // 10 bytes with its NUL
    char small[4] = {'x', 'x', 'x', 'x'};
    unsigned int length = sizeof(small);
    // A 4-byte buffer is too small for 10 bytes. The getter reports the length needed and writes
    // only a NUL into the buffer's last byte, leaving the rest as they were.
    EXPECT_EQ(static_cast<uint32_t>(TLV_ERROR_INSUFFICIENT_BUFFER), params.GetGUIDesktop(small, length));
    EXPECT_EQ(10u, length);
    EXPECT_EQ(0, small[3]);
    EXPECT_EQ('x', small[0]);

    char buffer[16];
    length = sizeof(buffer);
    // With enough room the text and its NUL are copied, and length is set to the 10 bytes used.
    EXPECT_EQ(0u, params.GetGUIDesktop(buffer, length));
    EXPECT_EQ(10u, length);
    EXPECT_STREQ("123456789", buffer);

    char none[3] = {'y', 'y', 'y'};
    length = sizeof(none);
    // A missing item leaves length as passed but still puts a NUL in the last byte.
    EXPECT_EQ(static_cast<uint32_t>(TLV_ERROR_NO_ATTRIBUTE), params.GetCfgClientCertTp(none, length));
    EXPECT_EQ(3u, length);
    EXPECT_EQ(0, none[2]);
}

TEST_F(CStartParametersTest, BasicAndNumberValues)
{
    bool flag = true;
    // For missing items the flag is reset to false and the protocol to PROTOCOL_TYPE_UNKNOWN, but
    // the proxy type keeps 7.
    EXPECT_EQ(static_cast<uint32_t>(TLV_ERROR_NO_ATTRIBUTE), params.GetWaitForGUI(flag));
    EXPECT_FALSE(flag);
    ConnectProtocolType type = PROTOCOL_TYPE_IPSEC;
    EXPECT_EQ(static_cast<uint32_t>(TLV_ERROR_NO_ATTRIBUTE), params.GetVpnType(type));
    EXPECT_EQ(PROTOCOL_TYPE_UNKNOWN, type);
    unsigned short proxyType = 7;
    EXPECT_EQ(static_cast<uint32_t>(TLV_ERROR_NO_ATTRIBUTE), params.GetProxyType(proxyType));
    EXPECT_EQ(7, proxyType);

    ASSERT_EQ(0u, params.SetWaitForGUI(true));
    ASSERT_EQ(0u, params.SetDetermineProxy(true));
    ASSERT_EQ(0u, params.SetUsingSmartcard(false));
    ASSERT_EQ(0u, params.SetAuthMethod(USER_AUTH_METHOD_EAP_GTC));
    ASSERT_EQ(0u, params.SetProxyType(3));
    // A negative PID round-trips through the signed 32-bit item.
    ASSERT_EQ(0u, params.SetInitiatorPID(-5));
    EXPECT_EQ(0u, params.GetWaitForGUI(flag));
    EXPECT_TRUE(flag);
    EXPECT_EQ(0u, params.GetDetermineProxy(flag));
    EXPECT_TRUE(flag);
    EXPECT_EQ(0u, params.GetUsingSmartcard(flag));
    EXPECT_FALSE(flag);
    USER_AUTH_METHOD method = USER_AUTH_METHOD_NONE;
    EXPECT_EQ(0u, params.GetAuthMethod(method));
    EXPECT_EQ(USER_AUTH_METHOD_EAP_GTC, method);
    EXPECT_EQ(0u, params.GetProxyType(proxyType));
    EXPECT_EQ(3, proxyType);
    int pid = 0;
    EXPECT_EQ(0u, params.GetInitiatorPID(pid));
    EXPECT_EQ(-5, pid);
}

TEST_F(CStartParametersTest, EncipheredCredentials)
{
    // A null buffer with a nonzero length is refused, and no item is added.
    EXPECT_EQ(static_cast<uint32_t>(TLV_ERROR_INVALID_BUFFER), params.SetProxyEnPswd(3, nullptr));
    EXPECT_EQ(0u, params.GetAttributeCount());
    const unsigned char password[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(0u, params.SetProxyEnPswd(sizeof(password), password));
    unsigned int length = 0;
    // A null buffer asks only for the size, here the 5 stored bytes.
    EXPECT_EQ(static_cast<uint32_t>(TLV_ERROR_INSUFFICIENT_BUFFER), params.GetProxyEnPswd(length, nullptr));
    EXPECT_EQ(5u, length);
    unsigned char buffer[5] = {};
    EXPECT_EQ(0u, params.GetProxyEnPswd(length, buffer));
    EXPECT_EQ(0, std::memcmp(password, buffer, sizeof(buffer)));
    // Length is reset to the buffer size before asking for the missing authority item.
    length = sizeof(buffer);
    EXPECT_EQ(static_cast<uint32_t>(TLV_ERROR_NO_ATTRIBUTE), params.GetProxyEnAuthority(length, buffer));
}

TEST_F(CStartParametersTest, CertificateRecords)
{
    CCertificateInfoTlv empty;
    EXPECT_EQ(0u, params.SetCertificateInfo(empty));
    // A record with nothing in it adds no item 35.
    EXPECT_FALSE(params.HasAttribute(35));

    LogRecorder log(LogRecorder::DebugConfig::Defaults);
    CCertificateInfoTlv read;
    EXPECT_EQ(static_cast<uint32_t>(TLV_ERROR_NO_ATTRIBUTE), params.GetAggAuthCertificateInfo(read));
    // Reading a missing record fails, and the recorder counts one entry under GetInfoByType.
    EXPECT_EQ(1u, log.count("CStartParameters::GetInfoByType"));

    CCertificateInfoTlv record;
    record.SetThumbprint("0123");
    record.SetCertStore(2);
    ASSERT_EQ(0u, params.SetAggAuthCertificateInfo(record));
    // A record set for aggregate authentication reads back with its thumbprint and store.
    ASSERT_EQ(0u, params.GetAggAuthCertificateInfo(read));
    std::string thumbprint;
    unsigned int store = 0;
    EXPECT_EQ(0, read.GetThumbprint(thumbprint));
    EXPECT_EQ(0, read.GetCertStore(store));
    EXPECT_EQ("0123", thumbprint);
    EXPECT_EQ(2u, store);

    // A record item that does not parse, as only a faulty sender makes it.
    const unsigned char cut[] = {0x00, 0x01, 0x00};
    // AddAttribute accepts the three raw bytes. Reading them as a record fails inside
    // CCertificateInfoTlv::Deserialize, which logs once, and the getter returns
    // TLV_ERROR_INVALID_BUFFER.
    ASSERT_EQ(0, params.AddAttribute(35, sizeof(cut), cut));
    CCertificateInfoTlv untouched;
    EXPECT_EQ(static_cast<uint32_t>(TLV_ERROR_INVALID_BUFFER), params.GetCertificateInfo(untouched));
    EXPECT_EQ(1u, log.count("CCertificateInfoTlv::Deserialize"));
}

TEST(CStartParametersConstruction, NullCallbackAndOversizedMessage)
{
    LogRecorder log(LogRecorder::DebugConfig::Defaults);
    long rc = 0;
    CStartParameters refused(rc, nullptr);
    // A null callback is refused, and the refusal is logged under CIPCTLV.
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
    EXPECT_GE(log.count("CIPCTLV"), 1u);

    CStartParameters params(rc, kPlaceholder);
    ASSERT_EQ(0, rc);
    // The response handle holds the placeholder pointer's value.
    EXPECT_EQ(reinterpret_cast<uint64_t>(kPlaceholder), params.getResponseHandle());
    const std::string big(40000, 'b');
    ASSERT_EQ(0u, params.SetGUICmdLine(big.c_str()));
    ASSERT_EQ(0u, params.SetGUIFilePath(big.c_str()));
    CIpcMessage* framed = nullptr;
    // Each 40000-byte text fits in its own item, but the two together exceed the message size, so
    // framing fails and leaves the output pointer null.
    EXPECT_NE(0, params.getIpcMessage(framed));
    EXPECT_EQ(nullptr, framed);
}
