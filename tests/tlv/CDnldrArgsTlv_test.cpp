/*
 * Checks CDnldrArgsTlv, a message of type 9 and id 26 that carries downloader arguments. Tests
 * build arguments with setters, frame them and parse the bytes back through ReceivedMessage. They
 * probe which ids and types are accepted, what getters do when an item is absent and that an empty
 * certificate record is refused. They also check how each text setter treats an embedded NUL and
 * an over-long value.
 */
#include <gtest/gtest.h>

#include "CDnldrArgsTlv.h"
#include "ReturnCodes.h"
#include "TlvTestSupport.h"

namespace {

// Stored length of the first item of `type`, 0 when absent.
unsigned int storedLength(const CDnldrArgsTlv& message, unsigned int type)
{
    unsigned int length = 0;
    // The return code is ignored: with no buffer and no room, the read only reports the stored
    // size through length.
    message.GetInfoByType(type, static_cast<unsigned char*>(nullptr), length, 0);
    return length;
}

}  // namespace

TEST(CDnldrArgsTlv, GoldenArguments)
{
    long rc = -1;
    CDnldrArgsTlv args(rc);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, args.SetConfigXml("<c/>"));
    ASSERT_EQ(0, args.SetConnectionType(PROTOCOL_TYPE_IPSEC));
    ASSERT_EQ(0, args.SetTunnelState(STATE_CONNECTED));
    ASSERT_EQ(0, args.SetOperatingMode(static_cast<DnldrOperatingMode>(1)));
    ASSERT_EQ(0, args.SetDetermineProxy(true));
    ASSERT_EQ(0, args.SetProxyType(3));
    ASSERT_EQ(0, args.SetProxyPassword(std::string("pw\0rest", 7)));
    CCertificateInfoTlv info;
    ASSERT_EQ(0, info.SetThumbprint("T"));
    ASSERT_EQ(0, args.SetCertificateInfo(info));
    // Enums are 32-bit host-order numbers (IPSEC as 2, the state and mode as 1), and the flag and
    // proxy type are basic items whose length field is the value. The password is cut at its NUL,
    // and item 30 holds the certificate record as a nested list with one item containing 'T'.
    const Bytes body = Bytes{0x00, 1, 0x00, 0x05, '<', 'c', '/', '>', 0x00} + Bytes{0x00, 13, 0x00, 0x04} +
                       hostBytes(uint32_t(2)) + Bytes{0x00, 14, 0x00, 0x04} + hostBytes(uint32_t(1)) +
                       Bytes{0x00, 15, 0x00, 0x04} + hostBytes(uint32_t(1)) + Bytes{0x80, 17, 0x00, 0x01} +
                       Bytes{0x80, 22, 0x00, 0x03} + Bytes{0x00, 25, 0x00, 0x03, 'p', 'w', 0x00} +
                       Bytes{0x00, 30, 0x00, 0x05, 0x00, 0x01, 0x00, 0x01, 'T'};
    const Bytes framed = frame(args);
    // The header carries message type 9 and id 26 and the body length of 48 bytes.
    ASSERT_EQ(plainHeader(static_cast<unsigned int>(body.size()), 9, 26) + body, framed);

    ReceivedMessage received(framed);
    CDnldrArgsTlv parsed(rc, received.get());
    ASSERT_EQ(0, rc);
    std::string password;
    EXPECT_EQ(0, parsed.GetProxyPassword(password));
    // Only "pw" comes back; the bytes after the embedded NUL were never stored.
    EXPECT_EQ("pw", password);
    bool determine = false;
    EXPECT_EQ(0, parsed.GetDetermineProxy(determine));
    EXPECT_TRUE(determine);
    unsigned short proxyType = 0;
    EXPECT_EQ(0, parsed.GetProxyType(proxyType));
    EXPECT_EQ(3, proxyType);
    STATE state = STATE_UNDEFINED;
    EXPECT_EQ(0, parsed.GetTunnelState(state));
    EXPECT_EQ(STATE_CONNECTED, state);
    EXPECT_TRUE(parsed.HasCertificateInfo());
    // Only the main certificate record was set, so the AggAuth record is absent.
    EXPECT_FALSE(parsed.HasAggAuthCertificateInfo());
    CCertificateInfoTlv back;
    ASSERT_EQ(0, parsed.GetCertificateInfo(back));
    std::string thumbprint;
    EXPECT_EQ(0, back.GetThumbprint(thumbprint));
    EXPECT_EQ("T", thumbprint);
}

TEST(CDnldrArgsTlv, ReceivedIdTypeAndBody)
{
    // Type byte 9 is accepted with or without the 0x80 flag. Type 1, id 25, an item length of 7 in
    // a 5-byte body, and a 3-byte body too short for an item header are all refused.
    struct Case {
        Bytes bytes;
        long expected;
    } cases[] = {
        {plainHeader(0, 0x89, 26), 0},
        {plainHeader(0, 0x09, 26), 0},
        {plainHeader(0, 0x01, 26), TLV_ERROR_BAD_PARAMETER},
        {plainHeader(0, 0x09, 25), TLV_ERROR_BAD_PARAMETER},
        {plainHeader(5, 0x09, 26) + Bytes{0x00, 1, 0x00, 0x07, 'x'}, TLV_ERROR_INVALID_BUFFER},
        {plainHeader(3, 0x09, 26) + Bytes{0x00, 1, 0x00}, TLV_ERROR_INVALID_BUFFER},
    };
    for (const Case& c : cases) {
        ReceivedMessage received(c.bytes);
        long rc = -1;
        CDnldrArgsTlv parsed(rc, received.get());
        // Bytes 24 and 25 are the type byte and id, the last two of the 26-byte header.
        EXPECT_EQ(c.expected, rc) << c.bytes.size() << "/" << int(c.bytes[24]) << "/" << int(c.bytes[25]);
    }
}

TEST(CDnldrArgsTlv, AbsentAttributes)
{
    long rc = -1;
    CDnldrArgsTlv args(rc);
    // On absence the flag outputs are reset to false, while the proxy type, connection type and
    // session token keep their earlier values.
    bool determine = true;
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, args.GetDetermineProxy(determine));
    EXPECT_FALSE(determine);
    bool smartcard = true;
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, args.GetUsingSmartcard(smartcard));
    EXPECT_FALSE(smartcard);
    unsigned short proxyType = 8;
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, args.GetProxyType(proxyType));
    EXPECT_EQ(8, proxyType);
    ConnectProtocolType type = PROTOCOL_TYPE_SSL;
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, args.GetConnectionType(type));
    EXPECT_EQ(PROTOCOL_TYPE_SSL, type);
    std::string text = "keep";
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, args.GetSessionToken(text));
    EXPECT_EQ("keep", text);
    CCertificateInfoTlv info;
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, args.GetAggAuthCertificateInfo(info));
}

TEST(CDnldrArgsTlv, EmptyRecordAddsNothing)
{
    long rc = -1;
    CDnldrArgsTlv args(rc);
    CCertificateInfoTlv empty;
    // A record with nothing in it is refused for both slots and adds no item.
    EXPECT_EQ(CERTIFICATEINFO_ERROR_NO_DATA, args.SetCertificateInfo(empty));
    EXPECT_EQ(CERTIFICATEINFO_ERROR_NO_DATA, args.SetAggAuthCertificateInfo(empty));
    EXPECT_FALSE(args.HasCertificateInfo());
    EXPECT_EQ(0u, args.GetAttributeCount());

    CCertificateInfoTlv info;
    // A single field, here the reader name, is enough for the record to be accepted.
    info.SetReaderName("reader");
    ASSERT_EQ(0, args.SetAggAuthCertificateInfo(info));
    EXPECT_TRUE(args.HasAggAuthCertificateInfo());
}

TEST(CDnldrArgsTlv, TextsCutAtTheirFirstNul)
{
    typedef long (CDnldrArgsTlv::*Setter)(const std::string&);
    // Length 3 means the setter cut "ab\0cd" at its NUL and stored "ab" with a terminator. Length
    // 6 means all five characters plus a terminator were stored, as for the config XML, config
    // cookie and alternative profile name.
    struct Case {
        Setter setter;
        unsigned int type;
        unsigned int length;  // stored, NUL included
    } cases[] = {
        {&CDnldrArgsTlv::SetProxyPassword, 25, 3},      {&CDnldrArgsTlv::SetProxyUser, 24, 3},
        {&CDnldrArgsTlv::SetProxyAuthority, 26, 3},     {&CDnldrArgsTlv::SetProxyString, 18, 3},
        {&CDnldrArgsTlv::SetGatewayPrimaryIPAddress, 28, 3}, {&CDnldrArgsTlv::SetSGFriendlyHostName, 32, 3},
        {&CDnldrArgsTlv::SetExternalSSOLogoutUrl, 33, 3}, {&CDnldrArgsTlv::SetConfigXml, 1, 6},
        {&CDnldrArgsTlv::SetCfgCookie, 12, 6},          {&CDnldrArgsTlv::SetAlternativeProfileName, 34, 6},
    };
    const std::string text("ab\0cd", 5);
    for (const Case& c : cases) {
        long rc = -1;
        CDnldrArgsTlv args(rc);
        EXPECT_EQ(0, (args.*c.setter)(text)) << c.type;
        EXPECT_EQ(c.length, storedLength(args, c.type)) << c.type;
        // Every setter refuses 65535 characters, which with a terminator exceed the 65535-byte
        // item limit.
        EXPECT_EQ(TLV_ERROR_MAX_VALUE_LEN_EXCEEDED, (args.*c.setter)(std::string(65535, 'x'))) << c.type;
    }
}
