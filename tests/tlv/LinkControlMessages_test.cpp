/*
 * Checks the link-control messages (type bitmap, key exchange, acknowledgement, closing and
 * terminate) by comparing built frames with exact expected bytes and by parsing those frames back
 * through each class's receiving constructor. Most tests follow one path: build a sending object,
 * fill it through setters, serialise it with frame, wrap the bytes in ReceivedMessage and hand
 * received.get() to the parsing constructor, which reports through rc. Getters return
 * TLV_ERROR_NO_ATTRIBUTE for an absent item, and the tests pin whether each getter then leaves its
 * output alone or overwrites it. Each class is also shown refusing a received header whose type or
 * id is not its own.
 */
#include <gtest/gtest.h>

#include "CAcknowledge.h"
#include "CIpcClosingTlv.h"
#include "CKeyExchangeTLV.h"
#include "CMessageTypeBitmapTlv.h"
#include "CTerminateTlv.h"
#include "IIpcResponseCB.h"
#include "ReturnCodes.h"
#include "TlvTestSupport.h"

namespace {

}  // namespace

TEST(TypeBitmapMessage, GoldenFrame)
{
    long rc = -1;
    // The bitmap 0x1234 becomes a value item of type 1 with length 4, its bytes in host order
    // (0x34, 0x12, 0, 0); with the 4-byte item header the body is 8 bytes.
    CMessageTypeBitmapTlv message(rc, 0x1234);
    ASSERT_EQ(0, rc);
    EXPECT_EQ((plainHeader(8, 5, 0) + Bytes{0x00, 0x01, 0x00, 0x04, 0x34, 0x12, 0x00, 0x00}), frame(message));
}

TEST(TypeBitmapMessage, RequestAndAnswerRoundTrip)
{
    long rc = -1;
    CMessageTypeBitmapTlv request(rc, 1305);
    ASSERT_EQ(0, request.SetApplicationName("vpnui"));
    ASSERT_EQ(0, request.SetPID(-7));
    ASSERT_EQ(0, request.SetAppOperatingMode(3));
    ASSERT_EQ(0, request.SetNotificationFlag(true));
    ASSERT_EQ(0, request.SetActiveClientPolicy(2));
    ASSERT_EQ(0, request.SetNumSameAppRegistration(4));
    ASSERT_EQ(0, request.SetToken("t"));
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, request.SetApplicationName(static_cast<const char*>(nullptr)));
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, request.SetToken(static_cast<const char*>(nullptr)));
    // A second SetApplicationName replaces the first rather than adding an item, so the parsed
    // name is vpncli and the name counts once; the two null texts just before were refused without
    // storing anything.
    ASSERT_EQ(0, request.SetApplicationName("vpncli"));

    ReceivedMessage received(frame(request));
    CMessageTypeBitmapTlv parsed(rc, received.get());
    ASSERT_EQ(0, rc);
    // Eight items: the bitmap given to the constructor plus the seven attributes set, with the
    // application name counted once.
    EXPECT_EQ(8u, parsed.GetAttributeCount());
    unsigned int bitmap = 0, mode = 0, policy = 0, count = 0;
    int pid = 0;
    std::string name, token;
    bool notification = false;
    EXPECT_EQ(0, parsed.GetMessageTypeBitmap(bitmap));
    EXPECT_EQ(1305u, bitmap);
    EXPECT_EQ(0, parsed.GetApplicationName(name));
    EXPECT_EQ("vpncli", name);
    EXPECT_EQ(0, parsed.GetPID(pid));
    EXPECT_EQ(-7, pid);
    EXPECT_EQ(0, parsed.GetAppOperatingMode(mode));
    EXPECT_EQ(3u, mode);
    EXPECT_EQ(0, parsed.GetNotificationFlag(notification));
    EXPECT_TRUE(notification);
    EXPECT_EQ(0, parsed.GetActiveClientPolicy(policy));
    EXPECT_EQ(2u, policy);
    EXPECT_EQ(0, parsed.GetNumSameAppRegistration(count));
    EXPECT_EQ(4u, count);
    EXPECT_EQ(0, parsed.GetToken(token));
    EXPECT_EQ("t", token);
}

TEST(TypeBitmapMessage, MissingOptionalAttributes)
{
    long rc = -1;
    CMessageTypeBitmapTlv answer(rc, 5405);
    ReceivedMessage received(frame(answer));
    CMessageTypeBitmapTlv parsed(rc, received.get());
    // For absent items the name and policy outputs keep their prior values, but
    // GetNotificationFlag writes false even while reporting the item missing.
    std::string name = "keep";
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, parsed.GetApplicationName(name));
    EXPECT_EQ("keep", name);
    bool notification = true;
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, parsed.GetNotificationFlag(notification));
    EXPECT_FALSE(notification);
    unsigned int policy = 9;
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, parsed.GetActiveClientPolicy(policy));
    EXPECT_EQ(9u, policy);
}

TEST(KeyExchangeMessage, AgentRequestAndClientResponse)
{
    // The agent's request: public key (1) and scope (3), response handle set.
    const Bytes key = {0x30, 0x0D, 0x06, 0x09};
    // The header is 26 bytes: four marker bytes, the little-endian 26 and body length 12, the
    // 64-bit response handle, two 32-bit fields, then type 12 and id 29 at bytes 24 and 25. The
    // body is 12 bytes: the public-key item header and 4 key bytes, then the scope as a basic
    // item, whose 0x80 type bit means its 16-bit value (1 here) sits where a length would.
    const Bytes requestBytes = Bytes{'O', 'V', 'L', 'M', 26, 0, 12, 0} + hostBytes(uint64_t(~0ull)) +
                               hostBytes(uint32_t(41)) + hostBytes(uint32_t(3)) + Bytes{12, 29} +
                               Bytes{0x00, 0x01, 0x00, 0x04} + key + Bytes{0x80, 0x03, 0x00, 0x01};
    ReceivedMessage received(requestBytes);
    long rc = -1;
    CKeyExchangeTLV request(rc, received.get());
    ASSERT_EQ(0, rc);
    VPN_TUNNEL_SCOPE scope = VPN_TUNNEL_SCOPE_USER;
    EXPECT_EQ(0, request.GetVpnTunnelScope(scope));
    EXPECT_EQ(VPN_TUNNEL_SCOPE_MANAGEMENT, scope);

    unsigned char* none = nullptr;
    unsigned int length = 0;
    // Size query: with a null buffer the call reports TLV_ERROR_INSUFFICIENT_BUFFER and writes the
    // needed length, so a caller allocates that many bytes and calls again.
    EXPECT_EQ(TLV_ERROR_INSUFFICIENT_BUFFER, request.GetPublicKey(none, length));
    ASSERT_EQ(4u, length);
    Bytes publicKey(length);
    unsigned char* buffer = publicKey.data();
    EXPECT_EQ(0, request.GetPublicKey(buffer, length));
    EXPECT_EQ(key, publicKey);

    // The response constructor takes the request's handle and both 32-bit header fields; the
    // expected frame below repeats them and turns the type byte 12 into 0x8C, the 0x80 bit marking
    // a response.
    CKeyExchangeTLV response(rc, request);
    ASSERT_EQ(0, rc);
    const Bytes encrypted = {0xE1, 0xE2, 0xE3};
    ASSERT_EQ(0, response.SetEncryptedKey(encrypted.data(), 3));
    ASSERT_EQ(0, response.SetVpnTunnelScope(VPN_TUNNEL_SCOPE_MANAGEMENT));
    // Body length 11: the 4-byte header of item type 2 plus 3 encrypted bytes, then the 4-byte
    // scope item.
    const Bytes expected = Bytes{'O', 'V', 'L', 'M', 26, 0, 11, 0} + hostBytes(uint64_t(~0ull)) +
                           hostBytes(uint32_t(41)) + hostBytes(uint32_t(3)) + Bytes{0x8C, 29} +
                           Bytes{0x00, 0x02, 0x00, 0x03} + encrypted + Bytes{0x80, 0x03, 0x00, 0x01};
    EXPECT_EQ(expected, frame(response));
}

TEST(KeyExchangeMessage, ScopeAndKeyLimits)
{
    NullResponse callback;
    long rc = -1;
    CKeyExchangeTLV message(rc, &callback);
    ASSERT_EQ(0, rc);
    // Scope 2 is refused and no item is added, as the zero count that follows shows.
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, message.SetVpnTunnelScope(static_cast<VPN_TUNNEL_SCOPE>(2)));
    EXPECT_EQ(0u, message.GetAttributeCount());
    VPN_TUNNEL_SCOPE scope = VPN_TUNNEL_SCOPE_USER;
    // With no scope item the getter still overwrites the output, with 2, instead of keeping
    // VPN_TUNNEL_SCOPE_USER.
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, message.GetVpnTunnelScope(scope));
    EXPECT_EQ(2u, static_cast<unsigned int>(scope));
    const Bytes big(65536, 1);
    // 65536 bytes do not fit the 16-bit item length, so the key is refused before any item is
    // stored.
    EXPECT_EQ(TLV_ERROR_MAX_VALUE_LEN_EXCEEDED, message.SetPublicKey(big.data(), 65536));
    EXPECT_EQ(0u, message.GetAttributeCount());

    // Type 0 with id 29 is refused; the key-exchange frames above use type 12.
    ReceivedMessage wrongType(plainHeader(0, 3, 29));
    CKeyExchangeTLV parsed(rc, wrongType.get());
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
}

TEST(AcknowledgeMessage, ResponseGoldenFrameAndIdSet)
{
    // The handle 0x10 and the fields 5 and 6 reappear in the acknowledgement's header, where type
    // byte 0x80 marks a response of type 0 and id byte 3 is the pretunnel-result id.
    CIpcResponseInfo request(0x10, 5, 6);
    long rc = -1;
    CAcknowledge ack(rc, IPC_MESSAGE_ID_ACK_AGENT_PRETUNNEL_RESULT, request);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, ack.setAckValue(-2));
    // The ack value is a value item of type 1 carrying a 32-bit signed int in host order.
    const Bytes expected = Bytes{'O', 'V', 'L', 'M', 26, 0, 8, 0} + hostBytes(uint64_t(0x10)) +
                           hostBytes(uint32_t(5)) + hostBytes(uint32_t(6)) + Bytes{0x80, 3} +
                           Bytes{0x00, 0x01, 0x00, 0x04} + hostBytes(int32_t(-2));
    const Bytes framed = frame(ack);
    EXPECT_EQ(expected, framed);

    ReceivedMessage received(framed);
    CAcknowledge parsed(rc, received.get(), IPC_MESSAGE_ID_ACK_AGENT_PRETUNNEL_RESULT);
    ASSERT_EQ(0, rc);
    int value = 0;
    EXPECT_EQ(0, parsed.getAckValue(value));
    EXPECT_EQ(-2, value);
    unsigned int systemError = 3;
    // No system-error item was set, so the output keeps 3.
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, parsed.getSystemErrorValue(systemError));
    EXPECT_EQ(3u, systemError);

    // The same frame parsed while expecting another acknowledgement id is refused through rc.
    CAcknowledge unexpected(rc, received.get(), IPC_MESSAGE_ID_ACK_AGENT_PREFUPDT_RESULT);
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
}

TEST(AcknowledgeMessage, IdsOutsideTheSetAreRefused)
{
    NullResponse callback;
    struct Case {
        unsigned int id;
        long expected;
    } cases[] = {{3, 0}, {9, 0}, {12, 0}, {18, 0}, {4, TLV_ERROR_BAD_PARAMETER}, {0, TLV_ERROR_BAD_PARAMETER}};
    for (const Case& c : cases) {
        const IPC_MESSAGE_ID id = static_cast<IPC_MESSAGE_ID>(c.id);
        EXPECT_EQ(c.expected, CAcknowledge::validateMessageId(id)) << c.id;
        long rc = -1;
        CAcknowledge ack(rc, id, &callback);
        EXPECT_EQ(c.expected, rc) << c.id;
        // A received acknowledgement with that id, expecting that id.
        ReceivedMessage received(plainHeader(0, 0, static_cast<unsigned char>(c.id)));
        CAcknowledge parsed(rc, received.get(), id);
        EXPECT_EQ(c.expected, rc) << c.id;
    }
}

TEST(ClosingMessage, BareHeaderAndExitStatus)
{
    long rc = -1;
    CIpcClosingTlv closing(rc);
    ASSERT_EQ(0, rc);
    const Bytes framed = frame(closing);
    // With no exit status the closing message is a bare header of type 5 and id 13.
    EXPECT_EQ(plainHeader(0, 5, 13), framed);
    ReceivedMessage received(framed);
    CIpcClosingTlv parsed(rc, received.get());
    EXPECT_EQ(0, rc);
    int status = 5;
    // The parsed copy has no status item, so status keeps 5.
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, parsed.GetExitStatus(status));
    EXPECT_EQ(5, status);
    // The status is set on the original sending object, so the getter reads it back without a
    // frame round trip.
    ASSERT_EQ(0, closing.SetExitStatus(-1));
    EXPECT_EQ(0, closing.GetExitStatus(status));
    EXPECT_EQ(-1, status);
}

TEST(TerminateMessage, ReasonTextsAndAttributes)
{
    // A value outside the enumeration maps to the text UNLISTED rather than failing.
    EXPECT_STREQ("UNLISTED", CTerminateTlv::GetReasonCodeText(static_cast<CTerminateTlv::REASON_CODE>(9)));
    EXPECT_STREQ("SBL_BYPASS", CTerminateTlv::GetReasonCodeText(CTerminateTlv::SBL_BYPASS));
    EXPECT_STREQ("UNKNOWN", CTerminateTlv::GetReasonCodeText(CTerminateTlv::UNKNOWN));
    EXPECT_STREQ("USER_TUNNEL_STARTED", CTerminateTlv::GetReasonCodeText(CTerminateTlv::USER_TUNNEL_STARTED));

    long rc = -1;
    CTerminateTlv empty(rc);
    ReceivedMessage bare(frame(empty));
    CTerminateTlv parsedBare(rc, bare.get());
    ASSERT_EQ(0, rc);
    CTerminateTlv::REASON_CODE code = CTerminateTlv::SERVICE_STOPPED;
    // A terminate message with no reason item reports it missing and leaves code at
    // SERVICE_STOPPED.
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, parsedBare.GetReasonCode(code));
    EXPECT_EQ(CTerminateTlv::SERVICE_STOPPED, code);

    CTerminateTlv notice(rc);
    ASSERT_EQ(0, notice.SetReasonCode(CTerminateTlv::SOFTWARE_UPDATE));
    ASSERT_EQ(0, notice.SetDelayLimit(5000));
    const Bytes framed = frame(notice);
    // The reason is a basic item (0x80 0x01, value 5) and the delay a value item of type 2 with an
    // 8-byte host-order integer: 4 + 4 + 8 = 16 body bytes.
    EXPECT_EQ((plainHeader(16, 3, 8) + Bytes{0x80, 0x01, 0x00, 0x05, 0x00, 0x02, 0x00, 0x08} +
               hostBytes(uint64_t(5000))),
              framed);
    ReceivedMessage received(framed);
    CTerminateTlv parsed(rc, received.get());
    ASSERT_EQ(0, rc);
    EXPECT_EQ(0, parsed.GetReasonCode(code));
    EXPECT_EQ(CTerminateTlv::SOFTWARE_UPDATE, code);
    unsigned long delay = 0;
    EXPECT_EQ(0, parsed.GetDelayLimit(delay));
    EXPECT_EQ(5000ul, delay);
}

TEST(LinkControlReceive, WrongIdOrTypeIsRefused)
{
    // Each header changes one field of a frame accepted above: bitmap type 4 instead of 5, closing
    // id 14 instead of 13, terminate type 12 instead of 3, acknowledgement type 1 instead of 0.
    long rc = 0;
    ReceivedMessage bitmapWrongType(plainHeader(0, 4, 0));
    CMessageTypeBitmapTlv bitmap(rc, bitmapWrongType.get());
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
    ReceivedMessage closingWrongId(plainHeader(0, 5, 14));
    CIpcClosingTlv closing(rc, closingWrongId.get());
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
    ReceivedMessage terminateWrongType(plainHeader(0, 12, 8));
    CTerminateTlv terminate(rc, terminateWrongType.get());
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
    ReceivedMessage ackWrongType(plainHeader(0, 1, 3));
    CAcknowledge ack(rc, ackWrongType.get(), IPC_MESSAGE_ID_ACK_AGENT_PRETUNNEL_RESULT);
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
}
