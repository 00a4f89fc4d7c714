/*
 * Checks the state-reporting messages (state, event notification, user message, statistics,
 * connect failure and redirect) by building frames, comparing them with expected bytes where the
 * exact layout matters, and parsing them back through each class's receiving constructor.
 * numberItem builds the value item these frames use for 32-bit numbers, and AgentMessage builds
 * the statistics frames from the agent's side. Indexed getters read the n-th repeated item of a
 * type, and absent items come back as TLV_ERROR_NO_ATTRIBUTE, mostly with the output untouched.
 * The last test checks that receiving constructors refuse a header whose type or id belongs to
 * another message.
 */
#include <gtest/gtest.h>

#include "CConnectFailureTlv.h"
#include "CEventNotificationTlv.h"
#include "CExtensibleStats.h"
#include "CRedirectTlv.h"
#include "CStateTlv.h"
#include "CStatisticsTlv.h"
#include "CUserMessageTlv.h"
#include "IIpcResponseCB.h"
#include "ReturnCodes.h"
#include "TlvTestSupport.h"

namespace {

// A value item: big-endian 16-bit type, length 4, then the 32-bit value in host order; on a
// little-endian host numberItem(2, 2) gives 00 02 00 04 02 00 00 00.
Bytes numberItem(unsigned char type, uint32_t value)
{
    return Bytes{0x00, type, 0x00, 0x04} + hostBytes(value);
}

// A plain message with the given id and type, to build what the agent sends.

}  // namespace

TEST(StateMessage, GoldenFrameOfTwoTunnels)
{
    long rc = -1;
    CStateTlv state(rc);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, state.setSessionState(STATE_CONNECTED));
    ASSERT_EQ(0, state.setTunnelCount(2));
    ASSERT_EQ(0, state.setActiveTunnelIndex(1));
    // Each pass appends one item of each of types 4 to 7, so the second tunnel's items repeat
    // those types and are read back with index 1.
    for (uint32_t tunnel = 0; tunnel < 2; ++tunnel) {
        ASSERT_EQ(0, state.addTunnelState(tunnel == 0 ? STATE_CONNECTED : STATE_RECONNECTING));
        ASSERT_EQ(0, state.addTunnelProtocolVersion(static_cast<ProtocolVersion>(7 + tunnel)));
        ASSERT_EQ(0, state.addTunnelProtocolCipher(static_cast<ProtocolCipher>(40 + tunnel)));
        ASSERT_EQ(0, state.addTunnelComprAlgorithm(static_cast<COMPR_ALGORITHM>(tunnel)));
    }
    ASSERT_EQ(0, state.setUserTunnelStateOnly(true));
    ASSERT_EQ(0, state.setMgmtTunSGHostName("gw"));
    // Items appear in the order the setters ran: session state 1, tunnel count 2, active index 1,
    // each tunnel's state, version, cipher and compression, then the user-tunnel flag as a
    // one-byte value of type 17 and the host name of type 18 with its terminating zero, length 3.
    const Bytes body = numberItem(1, 1) + numberItem(2, 2) + numberItem(3, 1) + numberItem(4, 1) +
                       numberItem(5, 7) + numberItem(6, 40) + numberItem(7, 0) + numberItem(4, 2) +
                       numberItem(5, 8) + numberItem(6, 41) + numberItem(7, 1) + Bytes{0x00, 17, 0x00, 0x01, 0x01} +
                       Bytes{0x00, 18, 0x00, 0x03, 'g', 'w', 0x00};
    const Bytes framed = frame(state);
    EXPECT_EQ(plainHeader(static_cast<unsigned int>(body.size()), 4, 15) + body, framed);

    ReceivedMessage received(framed);
    CStateTlv parsed(rc, received.get());
    ASSERT_EQ(0, rc);
    STATE tunnelState = STATE_UNDEFINED;
    EXPECT_EQ(0, parsed.getTunnelState(1, tunnelState));
    EXPECT_EQ(STATE_RECONNECTING, tunnelState);
    ProtocolVersion version = PROTOCOL_VERSION_UNKNOWN;
    EXPECT_EQ(0, parsed.getTunnelProtocolVersion(1, version));
    EXPECT_EQ(PROTOCOL_VERSION_DTLSV1_2, version);
    ProtocolCipher cipher = PROTOCOL_CIPHER_UNKNOWN;
    EXPECT_EQ(0, parsed.getTunnelProtocolCipher(1, cipher));
    EXPECT_EQ(41u, static_cast<uint32_t>(cipher));
    COMPR_ALGORITHM compression = COMPR_NONE;
    EXPECT_EQ(0, parsed.getTunnelComprAlgorithm(1, compression));
    EXPECT_EQ(COMPR_DEFLATE, compression);
    // There is no third tunnel: the getter reports the item missing and tunnelState keeps the
    // value read for tunnel 1.
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, parsed.getTunnelState(2, tunnelState));
    EXPECT_EQ(STATE_RECONNECTING, tunnelState);
    bool userOnly = false;
    EXPECT_EQ(0, parsed.getUserTunnelStateOnly(userOnly));
    EXPECT_TRUE(userOnly);
    std::string host;
    EXPECT_EQ(0, parsed.getMgmtTunSGHostName(host));
    EXPECT_EQ("gw", host);
}

TEST(StateMessage, EveryScalarAttributeRoundTrips)
{
    long rc = -1;
    CStateTlv state(rc);
    state.setAggregateTunnelState(STATE_PAUSED);
    state.setNetEnvState(static_cast<NETENV_STATE>(8));
    state.setNetCtrlState(static_cast<NETCTRL_STATE>(2));
    state.setNetType(static_cast<NETWORK_TYPE>(1));
    state.SetZELStatus(static_cast<ZEL_STATUS>(2));
    state.SetZELHostAddr("zel.example");
    state.setSessionSubState(VPNCON_SUBSTATE_SESSION_EXPIRING);
    state.setMgmtTunSessionState(STATE_DISCONNECTED);
    state.setMgmtTunSessionSubState(VPNCON_SUBSTATE_MT_DISCONNECTED_TRUSTED_NW);
    state.setTQBrowserForCPRemediation(false);
    state.setSessionState(STATE_CONNECTING);
    state.setSessionState(STATE_CONNECTED);  // replaces the first
    ReceivedMessage received(frame(state));
    CStateTlv parsed(rc, received.get());
    ASSERT_EQ(0, rc);
    // Eleven items from twelve setter calls: the second setSessionState replaced the first, and
    // getSessionState returns the later STATE_CONNECTED.
    EXPECT_EQ(11u, parsed.GetAttributeCount());
    STATE s = STATE_UNDEFINED;
    EXPECT_EQ(0, parsed.getSessionState(s));
    EXPECT_EQ(STATE_CONNECTED, s);
    EXPECT_EQ(0, parsed.getAggregateTunnelState(s));
    EXPECT_EQ(STATE_PAUSED, s);
    EXPECT_EQ(0, parsed.getMgmtTunSessionState(s));
    EXPECT_EQ(STATE_DISCONNECTED, s);
    NETENV_STATE env{};
    NETCTRL_STATE ctrl{};
    NETWORK_TYPE net{};
    ZEL_STATUS zel{};
    EXPECT_EQ(0, parsed.getNetEnvState(env));
    EXPECT_EQ(0, parsed.getNetCtrlState(ctrl));
    EXPECT_EQ(0, parsed.getNetType(net));
    EXPECT_EQ(0, parsed.GetZELStatus(zel));
    EXPECT_EQ(8u, static_cast<uint32_t>(env));
    EXPECT_EQ(2u, static_cast<uint32_t>(ctrl));
    EXPECT_EQ(1u, static_cast<uint32_t>(net));
    EXPECT_EQ(2u, static_cast<uint32_t>(zel));
    std::string zelHost;
    EXPECT_EQ(0, parsed.GetZELHostAddr(zelHost));
    EXPECT_EQ("zel.example", zelHost);
    VPNCON_SUBSTATE sub = VPNCON_SUBSTATE_NORMAL;
    EXPECT_EQ(0, parsed.getSessionSubState(sub));
    EXPECT_EQ(VPNCON_SUBSTATE_SESSION_EXPIRING, sub);
    EXPECT_EQ(0, parsed.getMgmtTunSessionSubState(sub));
    EXPECT_EQ(VPNCON_SUBSTATE_MT_DISCONNECTED_TRUSTED_NW, sub);
    bool ownBrowser = true;
    EXPECT_EQ(0, parsed.getTQBrowserForCPRemediation(ownBrowser));
    EXPECT_FALSE(ownBrowser);
    unsigned int count = 77;
    // The tunnel count was never set, so it is missing and count keeps 77.
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, parsed.getTunnelCount(count));
    EXPECT_EQ(77u, count);
}

TEST(StateMessage, HostTextsAreChecked)
{
    long rc = -1;
    CStateTlv state(rc);
    // Empty host texts are refused; 65535 characters plus the terminating zero would need 65536
    // bytes, more than a 16-bit length holds. None of the refused calls adds an item.
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, state.SetZELHostAddr(""));
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, state.setMgmtTunSGHostName(""));
    EXPECT_EQ(TLV_ERROR_MAX_VALUE_LEN_EXCEEDED, state.SetZELHostAddr(std::string(65535, 'z')));
    EXPECT_EQ(0u, state.GetAttributeCount());
}

TEST(StateMessage, EmptyStateRequestAndItsAnswer)
{
    NullResponse callback;
    long rc = -1;
    CStateTlv request(rc, &callback);
    ASSERT_EQ(0, rc);
    const Bytes framed = frame(request);
    // A state request carries no attributes, so the frame is the 26-byte header alone.
    ASSERT_EQ(26u, framed.size());
    ReceivedMessage received(framed);
    CStateTlv parsedRequest(rc, received.get());
    ASSERT_EQ(0, rc);
    // Building the answer from the parsed request marks it as a response and carries over the
    // response handle, which here is the callback's address.
    CStateTlv answer(rc, parsedRequest);
    ASSERT_EQ(0, rc);
    EXPECT_TRUE(answer.IsResponseMessage());
    EXPECT_EQ(reinterpret_cast<uint64_t>(&callback), answer.getResponseHandle());
    // Byte 24 is the type: 4 with the 0x80 response bit set gives 0x84.
    EXPECT_EQ(0x84, frame(answer)[24]);
}

TEST(EventNotificationMessage, CodesAndMissingCode)
{
    long rc = -1;
    CEventNotificationTlv event(rc);
    ASSERT_EQ(0, rc);
    ReceivedMessage bare(frame(event));
    CEventNotificationTlv parsedBare(rc, bare.get());
    ASSERT_EQ(0, rc);
    auto code = static_cast<CEventNotificationTlv::EVENT_CODE>(3);
    // No event-code item in the bare frame, so code keeps 3.
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, parsedBare.GetEventCode(code));
    EXPECT_EQ(3u, static_cast<uint32_t>(code));

    ASSERT_EQ(0, event.SetEventCode(static_cast<CEventNotificationTlv::EVENT_CODE>(1)));
    ASSERT_EQ(0, event.SetSystemRestartReason(static_cast<CEventNotificationTlv::SYSTEM_RESTART_REASON>(1)));
    const Bytes framed = frame(event);
    // Both are basic items, event code type 1 and restart reason type 2, each value 1 sitting in
    // the length position.
    EXPECT_EQ((plainHeader(8, 10, 45) + Bytes{0x80, 0x01, 0x00, 0x01, 0x80, 0x02, 0x00, 0x01}), framed);
    ReceivedMessage received(framed);
    CEventNotificationTlv parsed(rc, received.get());
    EXPECT_EQ(0, parsed.GetEventCode(code));
    EXPECT_EQ(1u, static_cast<uint32_t>(code));
    auto reason = static_cast<CEventNotificationTlv::SYSTEM_RESTART_REASON>(0);
    EXPECT_EQ(0, parsed.GetSystemRestartReason(reason));
    EXPECT_EQ(1u, static_cast<uint32_t>(reason));
}

TEST(UserMessage, TypeRangeAndPairedTexts)
{
    // 0 and 11 are refused while 1 and 10 are accepted below, probing both sides of the accepted
    // type range.
    for (unsigned int type : {0u, 11u}) {
        long rc = 0;
        CUserMessageTlv refused(rc, static_cast<USER_MESSAGE_TYPE>(type));
        EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc) << type;
    }
    long rc = -1;
    CUserMessageTlv notice(rc, static_cast<USER_MESSAGE_TYPE>(10));
    ASSERT_EQ(0, rc);
    // AddMessage stores each text with its translate flag; GetMessage(n) returns the n-th pair,
    // and index 2, past the two pairs, is missing.
    ASSERT_EQ(0, notice.AddMessage("A", true));
    ASSERT_EQ(0, notice.AddMessage("B", false));
    ASSERT_EQ(0, notice.AddAttribute(CUserMessageTlv::ATTR_MESSAGE_COUNT, 2));
    ReceivedMessage received(frame(notice));
    CUserMessageTlv parsed(rc, received.get());
    ASSERT_EQ(0, rc);
    std::string text;
    bool translate = true;
    EXPECT_EQ(0, parsed.GetMessage(1, text, translate));
    EXPECT_EQ("B", text);
    EXPECT_FALSE(translate);
    EXPECT_EQ(0, parsed.GetMessage(0, text, translate));
    EXPECT_EQ("A", text);
    EXPECT_TRUE(translate);
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, parsed.GetMessage(2, text, translate));
    unsigned short count = 0;
    EXPECT_EQ(0, parsed.GetMessageCount(count));
    EXPECT_EQ(2, count);
    USER_MESSAGE_TYPE type{};
    EXPECT_EQ(0, parsed.getMessageType(type));
    EXPECT_EQ(10u, static_cast<uint32_t>(type));
}

TEST(UserMessage, MainTextWithArgumentsAndATextWithoutItsFlag)
{
    long rc = -1;
    CUserMessageTlv notice(rc, static_cast<USER_MESSAGE_TYPE>(1));
    // The setters' results go unchecked here; the parse below verifies what was stored.
    notice.addStringValue(CUserMessageTlv::ATTR_MESSAGE_TEXT, std::string("Connect to %1$s"));
    notice.addStringValue(CUserMessageTlv::ATTR_MESSAGE_ARG, std::string("gw1"));
    notice.addStringValue(CUserMessageTlv::ATTR_MESSAGE_ARG, std::string("gw2"));
    notice.AddAttribute(CUserMessageTlv::ATTR_ARGUMENT_COUNT, 2);
    // A text of type ATTR_MESSAGE with no translate flag: GetMessage fills in the text but reports
    // NO_ATTRIBUTE and leaves translate as it was.
    notice.addStringValue(CUserMessageTlv::ATTR_MESSAGE, std::string("flagless"));
    ReceivedMessage received(frame(notice));
    CUserMessageTlv parsed(rc, received.get());
    ASSERT_EQ(0, rc);
    std::string text;
    EXPECT_EQ(0, parsed.getMessageText(text));
    EXPECT_EQ("Connect to %1$s", text);
    EXPECT_EQ(0, parsed.getMessageArg(1, text));
    EXPECT_EQ("gw2", text);
    unsigned short count = 0;
    EXPECT_EQ(0, parsed.getArgumentCount(count));
    EXPECT_EQ(2, count);
    // Only an argument count was set, not a message count.
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, parsed.GetMessageCount(count));
    bool translate = true;
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, parsed.GetMessage(0, text, translate));
    EXPECT_EQ("flagless", text);
    EXPECT_TRUE(translate);
}

TEST(StatisticsMessage, RecordsLoadAndOversizeIsRefused)
{
    struct Case {
        unsigned int length;
        long expected;
        bool loaded;
    } cases[] = {{1024, 0, true}, {1040, TLV_ERROR_INSUFFICIENT_BUFFER, false}, {40, GLOBAL_ERROR_BAD_PARAMETER, false}};
    for (const Case& c : cases) {
        // Records with keys 1 to n and values 100 + key.
        Bytes records;
        // c.length / 16 whole records; resize then pads any remainder with zeros, which is how 40
        // becomes 2 records and 8 extra bytes.
        for (unsigned int i = 0; i < c.length / 16; ++i) {
            records = records + hostBytes(uint32_t(i + 1)) + Bytes(4, 0) + hostBytes(uint64_t(100 + i + 1));
        }
        records.resize(c.length, 0);
        long rc = -1;
        AgentMessage agent(rc, IPC_MESSAGE_ID_STATISTICS, 8);
        ASSERT_EQ(0, agent.addVectorValue(1, records));
        const Bytes framed = frame(agent);
        // Bytes 26 to 29 are the first item's header, type 1 and the big-endian length; 1040 gives
        // 0x04, 0x10.
        EXPECT_EQ(Bytes({0x00, 0x01, static_cast<unsigned char>(c.length >> 8), static_cast<unsigned char>(c.length)}),
                  Bytes(framed.begin() + 26, framed.begin() + 30));
        ReceivedMessage received(framed);
        CStatisticsTlv statistics(rc, received.get());
        ASSERT_EQ(0, rc);
        CExtensibleStats stats(rc);
        EXPECT_EQ(c.expected, statistics.GetStatisticsInfo(stats)) << c.length;
        EXPECT_EQ(c.loaded, stats.ContainsStat(0, 0, 64)) << c.length;
        if (c.loaded) {
            // Key 64 is category 0, subcategory 0, type 64 in the key layout described below, and
            // its value is 100 + 64.
            EXPECT_EQ(164u, stats.getStat(0, 0, 64));
        }
    }
}

TEST(StatisticsMessage, SetThenGetAndMissingAttribute)
{
    long rc = -1;
    AgentMessage agent(rc, IPC_MESSAGE_ID_STATISTICS, 8);
    ReceivedMessage received(frame(agent));
    CStatisticsTlv statistics(rc, received.get());
    ASSERT_EQ(0, rc);
    CExtensibleStats stats(rc);
    // The message has no statistics item yet, so nothing is read.
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, statistics.GetStatisticsInfo(stats));
    CExtensibleStats sent(rc);
    sent.SetUserVisibleStat(7, 3, 12345);
    ASSERT_EQ(0, statistics.SetStatisticsInfo(sent));
    // Setting twice replaces the single item; the count stays 1.
    ASSERT_EQ(0, statistics.SetStatisticsInfo(sent));
    EXPECT_EQ(1u, statistics.GetAttributeCount());
    EXPECT_EQ(0, statistics.GetStatisticsInfo(stats));
    // SetUserVisibleStat files the stat under category 1, as the key in the frame below shows.
    EXPECT_EQ(12345u, stats.getStat(1, 7, 3));

    // One 16-byte record: key 0x01070003 (category 1, subcategory 7, type 3),
    // 4 reserved bytes, the 64-bit value 12345, all in host (little-endian) order.
    const Bytes record = {0x03, 0x00, 0x07, 0x01, 0, 0, 0, 0, 0x39, 0x30, 0, 0, 0, 0, 0, 0};
    // Body of 20 bytes: a 4-byte item header of type 1 with length 16, then the one record.
    EXPECT_EQ((plainHeader(20, 8, 4) + Bytes{0x00, 0x01, 0x00, 0x10} + record), frame(statistics));
}

TEST(ConnectFailureMessage, ReasonRoundTrips)
{
    long rc = -1;
    CConnectFailureTlv failure(rc);
    ASSERT_EQ(0, failure.SetFailureReason(static_cast<CONNECT_FAILURE_REASON>(1)));
    const Bytes framed = frame(failure);
    // The reason is a 32-bit value item of type 1, making an 8-byte body.
    EXPECT_EQ(plainHeader(8, 3, 30) + numberItem(1, 1), framed);
    ReceivedMessage received(framed);
    CConnectFailureTlv parsed(rc, received.get());
    ASSERT_EQ(0, rc);
    CONNECT_FAILURE_REASON reason{};
    EXPECT_EQ(0, parsed.GetFailureReason(reason));
    EXPECT_EQ(1u, static_cast<uint32_t>(reason));
}

TEST(RedirectMessage, AddressesRoundTripAndTypeIsChecked)
{
    long rc = -1;
    CRedirectTlv redirect(rc);
    ASSERT_EQ(0, redirect.SetRedirectAddress("gw2.example"));
    ASSERT_EQ(0, redirect.SetPrimaryIPAddress("192.0.2.1"));
    ASSERT_EQ(0, redirect.SetSecondaryIPAddress("2001:db8::1"));
    const Bytes framed = frame(redirect);
    ReceivedMessage received(framed);
    CRedirectTlv parsed(rc, received.get());
    ASSERT_EQ(0, rc);
    std::string address;
    EXPECT_EQ(0, parsed.GetRedirectAddress(address));
    EXPECT_EQ("gw2.example", address);
    EXPECT_EQ(0, parsed.GetPrimaryIPAddress(address));
    EXPECT_EQ("192.0.2.1", address);
    EXPECT_EQ(0, parsed.GetSecondaryIPAddress(address));
    EXPECT_EQ("2001:db8::1", address);

    Bytes wrongType = framed;
    // Byte 24 is the type; setting it to 3 makes the frame something other than a redirect.
    wrongType[24] = 3;
    ReceivedMessage refused(wrongType);
    CRedirectTlv parsedWrong(rc, refused.get());
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
}

TEST(StateMessagesReceive, WrongIdOrTypeIsRefused)
{
    // Headers changed from frames accepted above: state id 16 instead of 15, event type 3 instead
    // of 10, statistics type 4 instead of 8, connect-failure type 12 instead of 3; the
    // user-message header uses type 3 with id 4.
    long rc = 0;
    ReceivedMessage state(plainHeader(0, 4, 16));
    CStateTlv parsedState(rc, state.get());
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
    ReceivedMessage event(plainHeader(0, 3, 45));
    CEventNotificationTlv parsedEvent(rc, event.get());
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
    ReceivedMessage user(plainHeader(0, 3, 4));
    CUserMessageTlv parsedUser(rc, user.get());
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
    ReceivedMessage stats(plainHeader(0, 4, 4));
    CStatisticsTlv parsedStats(rc, stats.get());
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
    ReceivedMessage failure(plainHeader(0, 12, 30));
    CConnectFailureTlv parsedFailure(rc, failure.get());
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
}
