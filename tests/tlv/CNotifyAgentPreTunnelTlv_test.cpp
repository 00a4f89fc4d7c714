/*
 * Tests CNotifyAgentPreTunnelTlv by building messages with its setters, framing them through the
 * shared test support and parsing the bytes back with the receiving constructor. Expected frames
 * are spelled out byte by byte. Each starts with a plainHeader built from body length, type byte
 * and message id. Items follow, each a 16-bit type, a 16-bit length and a value, and text values
 * include their NUL. Missing items are checked through each getter's return code and the value it
 * leaves in its output. The MAC-address list is checked both as the text the setter produces and
 * as parsed from hand-made text.
 */
#include <gtest/gtest.h>

#include "CNotifyAgentPreTunnelTlv.h"
#include "IIpcResponseCB.h"
#include "ReturnCodes.h"
#include "TlvTestSupport.h"

namespace {

// std::map keeps names sorted, so the order of a literal affects neither the produced text nor a
// comparison.
typedef std::map<std::string, bool> MacMap;

// A connect-host message holding `text` as the MAC-address item.
class MacText {
public:
    // Builds a type-byte 1, id-23 frame whose only item is type 19, the item SetMacAddresses
    // writes. The body length is text.size() plus the 4-byte item head. Callers append the NUL to
    // text, and the single length byte limits text to 255 bytes.
    explicit MacText(const Bytes& text)
        : m_received(plainHeader(static_cast<unsigned int>(text.size() + 4), 1, 23) +
                     Bytes{0x00, 19, 0x00, static_cast<unsigned char>(text.size())} + text)
    {
    }
    // Parses the stored frame as a connect-host message and returns GetMacAddresses' code. A
    // constructor failure is recorded as a test failure, but the read still goes ahead.
    long read(MacMap& map)
    {
        long rc = -1;
        CNotifyAgentPreTunnelTlv parsed(rc, m_received.get(), IPC_MESSAGE_ID_NAPT_CONNECT_HOST);
        EXPECT_EQ(0, rc);
        return parsed.GetMacAddresses(map);
    }

private:
    ReceivedMessage m_received;
};

}  // namespace

TEST(CNotifyAgentPreTunnelTlv, GoldenConnectFailureNotification)
{
    long rc = -1;
    CNotifyAgentPreTunnelTlv request(rc, IPC_MESSAGE_ID_NAPT_CONNECT_FAILURE);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, request.SetHostAddress("gw"));
    ASSERT_EQ(0, request.SetProfileName("p"));
    ASSERT_EQ(0, request.SetUIProcessPID(0x1234));
    ASSERT_EQ(0, request.SetDetermineProxy(true));
    ASSERT_EQ(0, request.SetVpnTunnelScope(VPN_TUNNEL_SCOPE_MANAGEMENT));
    // Setting the host again replaces its value but keeps its first place: the expected body
    // starts with the host item holding gw2.
    ASSERT_EQ(0, request.SetHostAddress("gw2"));  // replaces
    // Items in set order: host "gw2" with NUL (length 4), profile "p" (length 2), the PID as a
    // host-order int32, the proxy flag as one byte, then the management scope as a host-order
    // uint32 of 1.
    const Bytes body = Bytes{0x00, 1, 0x00, 0x04, 'g', 'w', '2', 0x00} + Bytes{0x00, 5, 0x00, 0x02, 'p', 0x00} +
                       Bytes{0x00, 3, 0x00, 0x04} + hostBytes(int32_t(0x1234)) + Bytes{0x00, 9, 0x00, 0x01, 0x01} +
                       Bytes{0x00, 22, 0x00, 0x04} + hostBytes(uint32_t(1));
    const Bytes framed = frame(request);
    // Type byte 1 and id 21 head a connect-failure notification.
    ASSERT_EQ(plainHeader(static_cast<unsigned int>(body.size()), 1, 21) + body, framed);

    ReceivedMessage received(framed);
    CNotifyAgentPreTunnelTlv parsed(rc, received.get(), IPC_MESSAGE_ID_NAPT_CONNECT_FAILURE);
    ASSERT_EQ(0, rc);
    int pid = 0;
    EXPECT_EQ(0, parsed.GetUIProcessPID(pid));
    EXPECT_EQ(0x1234, pid);
    VPN_TUNNEL_SCOPE scope = VPN_TUNNEL_SCOPE_USER;
    EXPECT_EQ(0, parsed.GetVpnTunnelScope(scope));
    EXPECT_EQ(VPN_TUNNEL_SCOPE_MANAGEMENT, scope);
    bool continueFlag = true;
    // Getters for items never set return TLV_ERROR_NO_ATTRIBUTE and leave the caller's value as it
    // was.
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, parsed.GetConnectContinue(continueFlag));
    EXPECT_TRUE(continueFlag);
    std::string proxy = "unchanged";
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, parsed.GetProxyString(proxy));
    EXPECT_EQ("unchanged", proxy);
}

TEST(CNotifyAgentPreTunnelTlv, OnlyTheSixIdsAreAccepted)
{
    NullResponse callback;
    CIpcResponseInfo routing;
    // For every id below IPC_MESSAGE_ID_COUNT, validateMessageId and the notification, request
    // (callback) and response (routing) constructors must agree. Only ids 21, 23, 32, 37, 43 and
    // 44 succeed; every other id gives TLV_ERROR_BAD_PARAMETER.
    for (unsigned int id = 0; id < IPC_MESSAGE_ID_COUNT; ++id) {
        const auto messageId = static_cast<IPC_MESSAGE_ID>(id);
        const bool valid = id == 21 || id == 23 || id == 32 || id == 37 || id == 43 || id == 44;
        const long expected = valid ? 0 : TLV_ERROR_BAD_PARAMETER;
        EXPECT_EQ(expected, CNotifyAgentPreTunnelTlv::validateMessageId(messageId)) << id;
        long rc = -1;
        CNotifyAgentPreTunnelTlv notification(rc, messageId);
        EXPECT_EQ(expected, rc) << id;
        CNotifyAgentPreTunnelTlv request(rc, messageId, &callback);
        EXPECT_EQ(expected, rc) << id;
        CNotifyAgentPreTunnelTlv response(rc, messageId, routing);
        EXPECT_EQ(expected, rc) << id;
    }
}

TEST(CNotifyAgentPreTunnelTlv, ReceivedIdTypeAndExpectedId)
{
    struct Case {
        unsigned char typeByte;
        unsigned char id;
        IPC_MESSAGE_ID expected;
        long result;
    } cases[] = {
        {0x81, 23, IPC_MESSAGE_ID_NAPT_CONNECT_HOST, 0},
        {0x81, 43, IPC_MESSAGE_ID_NAPT_EXTERNAL_SSO_TOKEN, 0},
        {0x01, 23, IPC_MESSAGE_ID_NAPT_EXTERNAL_SSO_TOKEN, TLV_ERROR_BAD_PARAMETER},
        {0x02, 23, IPC_MESSAGE_ID_NAPT_CONNECT_HOST, TLV_ERROR_BAD_PARAMETER},
        {0x01, 22, IPC_MESSAGE_ID_API_CMD_HOST_SELECTION, TLV_ERROR_BAD_PARAMETER},
    };
    // Each header has no body, so only the type byte and the id decide. The id must equal the
    // expected one and be one of the six accepted ids. Type bytes 0x01 and 0x81 are accepted,
    // while type byte 0x02 is refused even for a matching id.
    for (const Case& c : cases) {
        ReceivedMessage received(plainHeader(0, c.typeByte, c.id));
        long rc = -1;
        CNotifyAgentPreTunnelTlv parsed(rc, received.get(), c.expected);
        EXPECT_EQ(c.result, rc) << int(c.id) << "/" << int(c.typeByte);
    }
    // A truncated body.
    ReceivedMessage truncated(plainHeader(6, 0x81, 23) + Bytes{0x00, 1, 0x00, 0x09, 'g', 0x00});
    long rc = -1;
    CNotifyAgentPreTunnelTlv parsed(rc, truncated.get(), IPC_MESSAGE_ID_NAPT_CONNECT_HOST);
    // The header claims 6 body bytes but the item inside claims 9 value bytes, so parsing fails
    // with TLV_ERROR_INVALID_BUFFER.
    EXPECT_EQ(TLV_ERROR_INVALID_BUFFER, rc);
}

TEST(CNotifyAgentPreTunnelTlv, AgentAnswerRoundTrip)
{
    CIpcResponseInfo routing(7, 8, 9);
    long rc = -1;
    CNotifyAgentPreTunnelTlv answer(rc, IPC_MESSAGE_ID_NAPT_CONNECT_HOST, routing);
    ASSERT_EQ(0, rc);
    // Setter results are not checked here; a sample of the items is checked after framing and
    // reparsing.
    answer.SetHostAddress("vpn.example");
    answer.SetProxyString("proxy:8080");
    answer.SetHostRequiresProxyWithAlwaysOn(false);
    answer.SetHostMightRequireProxyWithAlwaysOn(true);
    answer.SetConnectContinue(false);
    answer.SetConnectStopReason(CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_CAPTIVE_PORTAL);
    answer.SetDeviceUniqueID("dev");
    answer.SetStrapPublicKey("pk");
    answer.SetStrapDHPublicKey("dh");
    answer.SetMacAddresses(MacMap{{"bb", false}, {"aa", true}});
    ReceivedMessage received(frame(answer));
    CNotifyAgentPreTunnelTlv parsed(rc, received.get(), IPC_MESSAGE_ID_NAPT_CONNECT_HOST);
    ASSERT_EQ(0, rc);
    auto reason = CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_INVALID;
    EXPECT_EQ(0, parsed.GetConnectStopReason(reason));
    EXPECT_EQ(CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_CAPTIVE_PORTAL, reason);
    bool might = false;
    EXPECT_EQ(0, parsed.GetHostMightRequireProxyWithAlwaysOn(might));
    EXPECT_TRUE(might);
    std::string key;
    EXPECT_EQ(0, parsed.GetStrapDHPublicKey(key));
    EXPECT_EQ("dh", key);
    MacMap macs;
    EXPECT_EQ(0, parsed.GetMacAddresses(macs));
    EXPECT_EQ((MacMap{{"aa", true}, {"bb", false}}), macs);
}

TEST(CNotifyAgentPreTunnelTlv, MacAddressListText)
{
    long rc = -1;
    CNotifyAgentPreTunnelTlv message(rc, IPC_MESSAGE_ID_NAPT_CONNECT_HOST);
    ASSERT_EQ(0, message.SetMacAddresses(MacMap{{"bb", false}, {"aa", true}}));
    const Bytes text = textBytes("aa$true$bb$false$");
    // Entries go out in key order as name$true$ or name$false$, then one NUL. 17 text bytes plus
    // the NUL give item length 18 and a 22-byte body.
    EXPECT_EQ((plainHeader(22, 1, 23) + Bytes{0x00, 19, 0x00, 18} + text + Bytes{0x00}), frame(message));
    ASSERT_EQ(0, message.SetMacAddresses(MacMap()));
    // An empty map still writes the item, holding only the NUL.
    EXPECT_EQ((plainHeader(5, 1, 23) + Bytes{0x00, 19, 0x00, 0x01, 0x00}), frame(message));

    // Text is read as name/value pairs split at $. Only the exact lowercase true counts as true. A
    // pair with an empty name or value adds nothing, and neither does a trailing name without a
    // value. Of two entries with the same name, the first wins.
    struct Case {
        const char* text;
        MacMap expected;
    } cases[] = {
        {"aa$TRUE$bb$true", {{"aa", false}, {"bb", true}}},
        {"aa", {}},
        {"", {}},
        {"$$aa$true$", {{"aa", true}}},
        {"aa$$bb$true$", {{"bb", true}}},
        {"aa$true$aa$false$", {{"aa", true}}},
        {"aa$true$bb", {{"aa", true}}},
    };
    for (const Case& c : cases) {
        MacText message(textBytes(c.text) + Bytes{0x00});
        // Each read starts from a map holding a stale entry that must be gone afterwards, so
        // GetMacAddresses empties its output before filling it.
        MacMap map{{"stale", true}};
        EXPECT_EQ(0, message.read(map)) << c.text;
        EXPECT_EQ(c.expected, map) << c.text;
    }
    MacMap map{{"stale", true}};
    long missing = -1;
    {
        ReceivedMessage bare(plainHeader(0, 1, 23));
        CNotifyAgentPreTunnelTlv parsed(rc, bare.get(), IPC_MESSAGE_ID_NAPT_CONNECT_HOST);
        missing = parsed.GetMacAddresses(map);
    }
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, missing);
    // Without the item the getter returns TLV_ERROR_NO_ATTRIBUTE yet still clears the map, unlike
    // the getters in the golden test, which leave their output alone.
    EXPECT_TRUE(map.empty());
}
