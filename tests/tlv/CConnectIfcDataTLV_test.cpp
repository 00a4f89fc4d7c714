/*
 * Checks how CConnectIfcDataTLV frames connect data into an IPC message and reads it back. Each
 * test builds a message with setters and turns it into bytes with frame(). Most tests then feed
 * those bytes to ReceivedMessage so a second instance can parse them with the getters. The
 * byte-exact test pins the header, the item encoding and the item order. The rest cover refused
 * ids and types, malformed bodies, repeated credentials, absent items, replacing setters, buffer
 * sizing, the two-key STRAP setter, and values passed through the CDataCrypt factory with a ready
 * SessionKey.
 */
#include <gtest/gtest.h>

#include "CConnectIfcDataTLV.h"
#include "CDataCrypt.h"
#include "IIpcResponseCB.h"
#include "ReturnCodes.h"
#include "SessionKey.h"
#include "TlvTestSupport.h"
#include "support/LogRecorder.h"

namespace {

// A plain message of any id and type, to stand for what the agent sends.

}  // namespace

TEST(CConnectIfcDataTLV, GoldenAnswerWithoutObfuscation)
{
    // The three routing numbers reappear in the header as the 8-byte response handle 0x10 followed
    // by the 32-bit values 5 and 6, all in host byte order.
    CIpcResponseInfo request(0x10, 5, 6);
    long rc = -1;
    // A null crypt factory leaves every value stored as written, which the byte-exact comparison
    // below depends on.
    CConnectIfcDataTLV answer(rc, request, nullptr);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, answer.SetConnectMessageResult(-2));
    ASSERT_EQ(0, answer.SetPID(1234));
    ASSERT_EQ(0, answer.SetLastConnectError("e"));
    ASSERT_EQ(0, answer.SetResponseType(7));
    unsigned char password[] = {1, 2, 3};
    ASSERT_EQ(0, answer.SetProxyEnPassword(3, password));
    ASSERT_EQ(0, answer.AddCredentialsName("u"));
    ASSERT_EQ(0, answer.AddCredentialsValue("p"));
    ASSERT_EQ(0, answer.SetProtocolType(PROTOCOL_TYPE_IPSEC));
    ASSERT_EQ(0, answer.SetIsSBL(true));
    ASSERT_EQ(0, answer.SetClientCertStoreType(0x0102));
    // The host name carries an embedded NUL; only "gw" plus a terminator is stored, so item 59 has
    // length 3.
    ASSERT_EQ(0, answer.SetSGFriendlyHostName(std::string("gw\0x", 4)));
    ASSERT_EQ(0, answer.SetConnectMessageType(1));
    // Item headers are a 2-byte type and a 2-byte length, high byte first, while numbers inside
    // values are in host order. A type whose first byte has 0x80 set is a basic item whose length
    // field holds the value itself, as response type 7 in {0x80, 10, 0x00, 0x07}. Items follow the
    // call order, so message type 1 comes last although its type is lowest. The 8-byte item 2
    // assumes a 64-bit long.
    const Bytes body = Bytes{0x00, 2, 0x00, 0x08} + hostBytes(long(-2)) + Bytes{0x00, 3, 0x00, 0x04} +
                       hostBytes(int32_t(1234)) + Bytes{0x00, 4, 0x00, 0x02, 'e', 0x00} +
                       Bytes{0x80, 10, 0x00, 0x07} + Bytes{0x00, 22, 0x00, 0x03, 1, 2, 3} +
                       Bytes{0x00, 26, 0x00, 0x02, 'u', 0x00} + Bytes{0x00, 27, 0x00, 0x02, 'p', 0x00} +
                       Bytes{0x80, 43, 0x00, 0x02} + Bytes{0x00, 49, 0x00, 0x01, 0x01} +
                       Bytes{0x00, 56, 0x00, 0x04} + hostBytes(uint32_t(0x0102)) +
                       Bytes{0x00, 59, 0x00, 0x03, 'g', 'w', 0x00} + Bytes{0x80, 1, 0x00, 0x01};
    // Only the low byte of the body length is written because the body is 77 bytes here; 26 is the
    // header length. Type byte 0x81 is message type 1 with the 0x80 response flag, and 19 is the
    // message id.
    const Bytes expected = Bytes{'O', 'V', 'L', 'M', 26, 0, static_cast<unsigned char>(body.size()), 0} +
                           hostBytes(uint64_t(0x10)) + hostBytes(uint32_t(5)) + hostBytes(uint32_t(6)) +
                           Bytes{0x81, 19} + body;
    const Bytes framed = frame(answer);
    ASSERT_EQ(expected, framed);

    ReceivedMessage received(framed);
    // Parsing the same bytes must give back the values set above, the host name without the part
    // after its NUL.
    CConnectIfcDataTLV parsed(rc, received.get(), nullptr);
    ASSERT_EQ(0, rc);
    long result = 0;
    EXPECT_EQ(0, parsed.GetConnectMessageResult(result));
    EXPECT_EQ(-2, result);
    unsigned short messageType = 0;
    EXPECT_EQ(0, parsed.GetConnectMessageType(messageType));
    EXPECT_EQ(1, messageType);
    ConnectProtocolType protocol = PROTOCOL_TYPE_UNKNOWN;
    EXPECT_EQ(0, parsed.GetProtocolType(protocol));
    EXPECT_EQ(PROTOCOL_TYPE_IPSEC, protocol);
    std::string host;
    EXPECT_EQ(0, parsed.GetSGFriendlyHostName(host));
    EXPECT_EQ("gw", host);
    bool sbl = false;
    EXPECT_EQ(0, parsed.GetIsSBL(sbl));
    EXPECT_TRUE(sbl);
}

TEST(CConnectIfcDataTLV, ReceivedIdAndType)
{
    struct Case {
        unsigned char typeByte;
        unsigned char id;
        long expected;
    } cases[] = {
        {0x81, 19, 0},                         // answer of the agent
        {0x01, 19, 0},                         // request
        {0x02, 19, TLV_ERROR_BAD_PARAMETER},   // wrong type
        {0x01, 20, TLV_ERROR_BAD_PARAMETER},   // wrong id
    };
    for (const Case& c : cases) {
        // plainHeader(body length, type byte, id) builds a header with an empty body; only type 1,
        // with or without the 0x80 flag, and id 19 are accepted.
        ReceivedMessage received(plainHeader(0, c.typeByte, c.id));
        long rc = -1;
        CConnectIfcDataTLV parsed(rc, received.get(), nullptr);
        EXPECT_EQ(c.expected, rc) << int(c.typeByte) << "/" << int(c.id);
    }
}

TEST(CConnectIfcDataTLV, TruncatedOrGarbageBodyIsRefused)
{
    long rc = -1;
    CIpcResponseInfo routing;
    CConnectIfcDataTLV request(rc, routing, nullptr);
    ASSERT_EQ(0, request.SetLastConnectError("connect failed"));
    Bytes framed = frame(request);
    // Dropping the last three bytes leaves the header claiming more body than the buffer holds, so
    // the parse fails and keeps none of the items.
    Bytes truncated(framed.begin(), framed.end() - 3);
    ReceivedMessage shortBuffer(truncated);
    CConnectIfcDataTLV fromShort(rc, shortBuffer.get(), nullptr);
    EXPECT_NE(0, rc);
    EXPECT_EQ(0u, fromShort.GetAttributeCount());

    // Declared item length beyond the body.
    const Bytes garbage = plainHeader(6, 0x81, 19) + Bytes{0x00, 4, 0x00, 0x40, 'x', 0x00};
    ReceivedMessage bad(garbage);
    CConnectIfcDataTLV fromGarbage(rc, bad.get(), nullptr);
    EXPECT_EQ(TLV_ERROR_INVALID_BUFFER, rc);
    std::string text = "old";
    // Because the failed parse kept no items, the getter reports absence.
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, fromGarbage.GetLastConnectError(text));
}

TEST(CConnectIfcDataTLV, CredentialsRepeatInOrder)
{
    long rc = -1;
    CIpcResponseInfo routing;
    CConnectIfcDataTLV message(rc, routing, nullptr);
    const char* names[] = {"username", "password", "secondary"};
    for (const char* name : names) {
        // Names and values each have their own item type and may repeat; every call appends
        // instead of replacing.
        ASSERT_EQ(0, message.AddCredentialsName(name));
        ASSERT_EQ(0, message.AddCredentialsValue(std::string("v-") + name));
    }
    ASSERT_EQ(0, message.SetCredentialsCount(3));
    ReceivedMessage received(frame(message));
    CConnectIfcDataTLV parsed(rc, received.get(), nullptr);
    ASSERT_EQ(0, rc);
    // Three names, three values and the count make 7 items.
    EXPECT_EQ(7u, parsed.GetAttributeCount());
    for (unsigned int i = 0; i < 3; ++i) {
        std::string name;
        std::string value;
        // The index picks the i-th item of that type in insertion order, which keeps name i paired
        // with value i.
        EXPECT_EQ(0, parsed.GetCredentialsName(name, i));
        EXPECT_EQ(0, parsed.GetCredentialsValue(value, i));
        EXPECT_EQ(names[i], name);
        EXPECT_EQ(std::string("v-") + names[i], value);
    }
    std::string missing = "old";
    // Index 3 is past the three stored names.
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, parsed.GetCredentialsName(missing, 3));
    unsigned short count = 0;
    EXPECT_EQ(0, parsed.GetCredentialsCount(count));
    EXPECT_EQ(3, count);
}

TEST(CConnectIfcDataTLV, MissingAttributes)
{
    long rc = -1;
    CIpcResponseInfo routing;
    CConnectIfcDataTLV message(rc, routing, nullptr);
    // Getters differ on absence: the protocol and tunnel scope outputs are reset to
    // PROTOCOL_TYPE_UNKNOWN and VPN_TUNNEL_SCOPE_USER, the response type and PID keep their old
    // values, and the peer URL text is cleared.
    ConnectProtocolType protocol = PROTOCOL_TYPE_SSL;
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, message.GetProtocolType(protocol));
    EXPECT_EQ(PROTOCOL_TYPE_UNKNOWN, protocol);
    VPN_TUNNEL_SCOPE scope = VPN_TUNNEL_SCOPE_MANAGEMENT;
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, message.GetVpnTunnelScope(scope));
    EXPECT_EQ(VPN_TUNNEL_SCOPE_USER, scope);
    unsigned short responseType = 9;
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, message.GetResponseType(responseType));
    EXPECT_EQ(9, responseType);
    int pid = 42;
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, message.GetPID(pid));
    EXPECT_EQ(42, pid);
    std::string text = "old";
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, message.GetPeerUrl(text));
    EXPECT_TRUE(text.empty());
}

TEST(CConnectIfcDataTLV, SettersReplaceAndRefuseWhole)
{
    long rc = -1;
    CIpcResponseInfo routing;
    CConnectIfcDataTLV message(rc, routing, nullptr);
    ASSERT_EQ(0, message.SetPeerUrl("https://a"));
    // A second SetPeerUrl replaces the first item instead of adding one.
    ASSERT_EQ(0, message.SetPeerUrl("https://b"));
    EXPECT_EQ(TLV_ERROR_MAX_VALUE_LEN_EXCEEDED, message.SetPeerUrl(std::string(65535, 'x')));
    // A null buffer is refused and adds no item, so the count stays at 1.
    EXPECT_EQ(TLV_ERROR_INVALID_BUFFER, message.SetDataBlobBuffer(4, nullptr));
    EXPECT_EQ(1u, message.GetAttributeCount());
    std::string url;
    EXPECT_EQ(0, message.GetPeerUrl(url));
    EXPECT_EQ("https://b", url);
}

TEST(CConnectIfcDataTLV, BytesNeedRoomForTheWholeValue)
{
    long rc = -1;
    CIpcResponseInfo routing;
    CConnectIfcDataTLV message(rc, routing, nullptr);
    unsigned char blob[] = {9, 8, 7, 6, 5};
    ASSERT_EQ(0, message.SetDataBlobBuffer(5, blob));
    unsigned char buffer[8] = {};
    // The length is in and out: on entry it is the room in buffer, on return the stored size. With
    // room 4 for a 5-byte value the call fails, reports 5 and writes nothing.
    unsigned int length = 4;
    EXPECT_EQ(TLV_ERROR_INSUFFICIENT_BUFFER, message.GetDataBlobBuffer(length, buffer));
    EXPECT_EQ(5u, length);
    EXPECT_EQ(0, buffer[0]);
    length = sizeof(buffer);
    EXPECT_EQ(0, message.GetDataBlobBuffer(length, buffer));
    EXPECT_EQ(5u, length);
    EXPECT_EQ(Bytes(blob, blob + 5), Bytes(buffer, buffer + 5));
}

TEST(CConnectIfcDataTLV, StrapKeysStopAtTheFirstFailure)
{
    LogRecorder log(LogRecorder::DebugConfig::Defaults);
    long rc = -1;
    CIpcResponseInfo routing;
    CConnectIfcDataTLV message(rc, routing, nullptr);
    const std::string tooLong(65535, 'k');
    // When the public key is too long, SetStrapPubKey stores neither key.
    EXPECT_EQ(TLV_ERROR_MAX_VALUE_LEN_EXCEEDED, message.SetStrapPubKey(tooLong, "dh"));
    EXPECT_EQ(0u, message.GetAttributeCount());

    // When only the DH key is too long, the public key stays stored and one log line naming DH_KEY
    // is written.
    EXPECT_EQ(TLV_ERROR_MAX_VALUE_LEN_EXCEEDED, message.SetStrapPubKey("pk", tooLong));
    EXPECT_EQ(1u, log.count("DH_KEY"));
    std::string key;
    EXPECT_EQ(0, message.GetStrapPubKey(key));
    EXPECT_EQ("pk", key);
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, message.GetStrapDHPubKey(key));

    // A successful call replaces the stored public key and adds the DH key, so the count is 2, not
    // 3.
    ASSERT_EQ(0, message.SetStrapPubKey("pk2", "dh2"));
    EXPECT_EQ(0, message.GetStrapDHPubKey(key));
    EXPECT_EQ("dh2", key);
    EXPECT_EQ(2u, message.GetAttributeCount());
}

TEST(CConnectIfcDataTLV, EveryValueObfuscatedWithTheSessionKey)
{
    // The factory cannot build a crypt object without a key, so the key is made ready first and
    // kept for the whole test.
    SessionKey key;
    ASSERT_TRUE(key.ready());
    NullResponse callback;
    long rc = -1;
    // The callback makes this a request, and the factory makes every value pass through a crypt
    // object when it is added and when it is read.
    CConnectIfcDataTLV request(rc, &callback, &CDataCrypt::CreateDataCrypt);
    ASSERT_EQ(0, rc);
    unsigned char principal[] = {'a', 'l', 'i', 'c', 'e', '!'};
    ASSERT_EQ(0, request.SetConfigCookie("cookie-secret"));
    ASSERT_EQ(0, request.AddCredentialsName("password"));
    ASSERT_EQ(0, request.AddCredentialsValue("hunter2-secret"));
    ASSERT_EQ(0, request.SetProxyEnPrincipal(sizeof(principal), principal));
    ASSERT_EQ(0, request.SetIKEAuthMethod(USER_AUTH_METHOD_EAP_MD5));
    ASSERT_EQ(0, request.SetProtocolVersion(PROTOCOL_VERSION_TLSV1_3));
    ASSERT_EQ(0, request.SetUsePeerPrimaryIPAddress(true));
    ASSERT_EQ(0, request.SetConnectMessageResult(0x1122334455667788L));
    ASSERT_EQ(0, request.SetConnectMessageType(2));
    const Bytes framed = frame(request);
    const std::string wire(framed.begin(), framed.end());
    // None of the plain texts or principal bytes may appear anywhere in the framed bytes.
    EXPECT_EQ(std::string::npos, wire.find("secret"));
    EXPECT_EQ(std::string::npos, wire.find("alice"));
    // The basic value travels as an obfuscated value item, not as a basic item.
    EXPECT_EQ(std::string::npos, wire.find(std::string("\x80\x01\x00\x02", 4)));

    ReceivedMessage received(framed);
    // Reading with the same factory and key restores every value that was set, including the
    // 64-bit result.
    CConnectIfcDataTLV parsed(rc, received.get(), &CDataCrypt::CreateDataCrypt);
    ASSERT_EQ(0, rc);
    std::string text;
    EXPECT_EQ(0, parsed.GetConfigCookie(text));
    EXPECT_EQ("cookie-secret", text);
    EXPECT_EQ(0, parsed.GetCredentialsValue(text, 0));
    EXPECT_EQ("hunter2-secret", text);
    unsigned char buffer[16] = {};
    unsigned int length = sizeof(buffer);
    EXPECT_EQ(0, parsed.GetProxyEnPrincipal(length, buffer));
    EXPECT_EQ(Bytes(principal, principal + sizeof(principal)), Bytes(buffer, buffer + length));
    USER_AUTH_METHOD method = USER_AUTH_METHOD_NONE;
    EXPECT_EQ(0, parsed.GetIKEAuthMethod(method));
    EXPECT_EQ(USER_AUTH_METHOD_EAP_MD5, method);
    ProtocolVersion version = PROTOCOL_VERSION_UNKNOWN;
    EXPECT_EQ(0, parsed.GetProtocolVersion(version));
    EXPECT_EQ(PROTOCOL_VERSION_TLSV1_3, version);
    bool usePrimary = false;
    EXPECT_EQ(0, parsed.GetUsePeerPrimaryIPAddress(usePrimary));
    EXPECT_TRUE(usePrimary);
    long result = 0;
    EXPECT_EQ(0, parsed.GetConnectMessageResult(result));
    EXPECT_EQ(0x1122334455667788L, result);
    unsigned short messageType = 0;
    EXPECT_EQ(0, parsed.GetConnectMessageType(messageType));
    EXPECT_EQ(2, messageType);

    // Read without the key, the values stay obfuscated.
    CConnectIfcDataTLV clear(rc, received.get(), nullptr);
    ASSERT_EQ(0, rc);
    EXPECT_EQ(0, clear.GetConfigCookie(text));
    // Without a factory the getter returns the stored bytes as text, which differ from the plain
    // cookie.
    EXPECT_NE("cookie-secret", text);
}
