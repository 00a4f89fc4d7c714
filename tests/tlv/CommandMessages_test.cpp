/*
 * Checks the command message classes built on the TLV list: session commands, API commands, the
 * local LAN answer, proxy authentication and preference updates. Each test builds a message,
 * frames it and compares the result with a hand-built header plus item body. It then wraps framed
 * bytes in a ReceivedMessage and parses them back, and parsing succeeds only when both the id and
 * the header type byte match what is expected. Answers are built from a parsed request, so the
 * request's routing words reappear in the answer's header. Constructors report through their rc
 * argument, so every test reads rc after each one.
 */
#include <gtest/gtest.h>

#include <memory>

#include "CApiCommandTlv.h"
#include "CLocalLAN.h"
#include "CPreferenceUpdateTlv.h"
#include "CProxyAuthentication.h"
#include "CSessionCommandTlv.h"
#include "IIpcResponseCB.h"
#include "ReturnCodes.h"
#include "TlvTestSupport.h"
#include "support/LogRecorder.h"

namespace {

// Callback that does nothing with responses; it serves only as a non-null callback, whose address
// some constructors store as the response handle.
class IgnoreResponse : public IIpcResponseCB {
public:
    void OnIpcResponseReceived(CIpcMessage*) override {}
};

// Header of a received request with routing words handle 0x1122334455667788,
// request id 7, peer id 9.
Bytes routedHeader(unsigned int bodyLength, unsigned char typeByte, unsigned char id)
{
    // Routing words fill header bytes 8 to 23 in host byte order, unlike the big-endian item
    // fields.
    Bytes h = plainHeader(bodyLength, typeByte, id);
    const Bytes routing = hostBytes<uint64_t>(0x1122334455667788ull) + hostBytes<uint32_t>(7) + hostBytes<uint32_t>(9);
    std::copy(routing.begin(), routing.end(), h.begin() + 8);
    return h;
}

}  // namespace

TEST(CSessionCommandTlvTest, CommandsFrameToAHeaderAlone)
{
    // Each of these two ids frames to a header alone, with type byte 6 and an empty body.
    for (IPC_MESSAGE_ID id : {IPC_MESSAGE_ID_CMD_RESETSTATS, IPC_MESSAGE_ID_CMD_DISCONNECT}) {
        long rc = -1;
        CSessionCommandTlv command(rc, id);
        ASSERT_EQ(0, rc);
        const Bytes framed = frame(command);
        EXPECT_EQ(plainHeader(0, 6, static_cast<unsigned char>(id)), framed);

        ReceivedMessage received(framed);
        CSessionCommandTlv parsed(rc, received.get(), id);
        EXPECT_EQ(0, rc);
        const IPC_MESSAGE_ID other =
            id == IPC_MESSAGE_ID_CMD_DISCONNECT ? IPC_MESSAGE_ID_CMD_RESETSTATS : IPC_MESSAGE_ID_CMD_DISCONNECT;
        // Parsing the same bytes while expecting the other session id fails, so the parsed id must
        // equal the expected one.
        CSessionCommandTlv mismatched(rc, received.get(), other);
        EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
    }
}

TEST(CSessionCommandTlvTest, OtherIdsAndTypesAreRefused)
{
    // The constructor and the static validator refuse the same ids.
    for (unsigned int id : {0u, 9u, 12u, 20u}) {
        long rc = 0;
        CSessionCommandTlv command(rc, static_cast<IPC_MESSAGE_ID>(id));
        EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc) << id;
        EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, CSessionCommandTlv::validateMessageId(static_cast<IPC_MESSAGE_ID>(id)));
    }
    // Id 12 on the wire and expected: still not a session command.
    ReceivedMessage twelve(plainHeader(0, 6, 12));
    long rc = 0;
    CSessionCommandTlv parsed(rc, twelve.get(), static_cast<IPC_MESSAGE_ID>(12));
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
    // The header type here is 12 instead of the session-command type 6, so parsing is refused even
    // though the id matches.
    ReceivedMessage wrongType(plainHeader(0, 12, 11));
    CSessionCommandTlv parsedType(rc, wrongType.get(), IPC_MESSAGE_ID_CMD_DISCONNECT);
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
}

TEST(CApiCommandTlvTest, HostSelectionRequestAndAnswer)
{
    // The agent's request, then the client's answer with the selected host.
    ReceivedMessage request(routedHeader(0, 12, 22));
    long rc = -1;
    // The request carries the routing words from routedHeader and has an empty body.
    CApiCommandTlv parsed(rc, request.get(), IPC_MESSAGE_ID_API_CMD_HOST_SELECTION);
    ASSERT_EQ(0, rc);
    // The answer copies the request's routing, and its header type becomes 0x8C, the request's 12
    // with the top bit set.
    CApiCommandTlv answer(rc, IPC_MESSAGE_ID_API_CMD_HOST_SELECTION, parsed);
    ASSERT_EQ(0, rc);
    // The host is stored as item type 1, in the form that stringItem builds.
    ASSERT_EQ(0, answer.SetStringParam("vpn.example"));
    const Bytes body = stringItem(1, "vpn.example");
    Bytes expected = routedHeader(static_cast<unsigned int>(body.size()), 0x8C, 22) + body;
    EXPECT_EQ(expected, frame(answer));

    ReceivedMessage received(frame(answer));
    CApiCommandTlv back(rc, received.get(), IPC_MESSAGE_ID_API_CMD_HOST_SELECTION);
    ASSERT_EQ(0, rc);
    std::string host = "old";
    EXPECT_EQ(0, back.GetStringParam(host));
    EXPECT_EQ("vpn.example", host);
    // The request's empty body holds no host, so the read fails and host keeps its previous value.
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, parsed.GetStringParam(host));
    EXPECT_EQ("vpn.example", host);
}

TEST(CApiCommandTlvTest, IdsAreChecked)
{
    IgnoreResponse callback;
    // These ids are accepted both without and with a callback, and with one the response handle is
    // the callback's address.
    for (unsigned int id : {20u, 22u, 34u}) {
        long rc = -1;
        CApiCommandTlv plain(rc, static_cast<IPC_MESSAGE_ID>(id));
        EXPECT_EQ(0, rc) << id;
        CApiCommandTlv request(rc, static_cast<IPC_MESSAGE_ID>(id), &callback);
        EXPECT_EQ(0, rc) << id;
        EXPECT_EQ(reinterpret_cast<uint64_t>(&callback), request.getResponseHandle());
    }
    // Neighbouring ids and 0 are refused both in the plain form and in the answer form built from
    // routing values.
    for (unsigned int id : {0u, 21u, 23u, 33u, 35u}) {
        long rc = 0;
        CApiCommandTlv refused(rc, static_cast<IPC_MESSAGE_ID>(id));
        EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc) << id;
        CIpcResponseInfo routing(1, 2, 3);
        CApiCommandTlv refusedAnswer(rc, static_cast<IPC_MESSAGE_ID>(id), routing);
        EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc) << id;
    }
    long rc = 0;
    // A null callback is refused even for an accepted id.
    CApiCommandTlv nullCallback(rc, IPC_MESSAGE_ID_API_CMD_INITIATE_CONNECT, static_cast<IIpcResponseCB*>(nullptr));
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);

    // A host selection parsed while an initiate-connect is expected.
    ReceivedMessage hostSelection(plainHeader(0, 12, 22));
    CApiCommandTlv mismatched(rc, hostSelection.get(), IPC_MESSAGE_ID_API_CMD_INITIATE_CONNECT);
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
    // Type byte 6 is refused for an API command even when the id is one that is accepted.
    ReceivedMessage wrongType(plainHeader(0, 6, 34));
    CApiCommandTlv parsedType(rc, wrongType.get(), IPC_MESSAGE_ID_API_CMD_WARN_CERT_EXPIRY);
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
}

TEST(CLocalLANTest, AnswerCarriesTheFlagAndTheRouting)
{
    ReceivedMessage question(routedHeader(0, 12, 7));
    long rc = -1;
    // This constructor takes no expected id; it accepts id 7 here and refuses id 6 below.
    CLocalLAN parsed(rc, question.get());
    ASSERT_EQ(0, rc);
    CLocalLAN answer(rc, parsed);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, answer.SetLocalLANFlag(false));
    // The second flag replaces the first, so the body holds a single item.
    ASSERT_EQ(0, answer.SetLocalLANFlag(true));  // replaces
    // The 4-byte body is basic item type 1 carrying 1 for true; the header has type 0x8C and the
    // question's routing.
    EXPECT_EQ(routedHeader(4, 0x8C, 7) + Bytes({0x80, 0x01, 0x00, 0x01}), frame(answer));

    ReceivedMessage wrongId(plainHeader(0, 12, 6));
    CLocalLAN refused(rc, wrongId.get());
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
    // A null callback is refused.
    CLocalLAN nullCallback(rc, static_cast<IIpcResponseCB*>(nullptr));
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
}

TEST(CProxyAuthenticationTest, RequestTextsAndEncryptedAnswer)
{
    // The request carries its texts as items 1, 2, 3, 7 and 8; each getter in the table below
    // reads one of them.
    const Bytes body = stringItem(1, "proxy:3128") + stringItem(2, "corp") + stringItem(3, "Basic") +
                       stringItem(7, "denied") + stringItem(8, "example.com");
    ReceivedMessage request(routedHeader(static_cast<unsigned int>(body.size()), 12, 6) + body);
    long rc = -1;
    CProxyAuthentication parsed(rc, request.get());
    ASSERT_EQ(0, rc);
    // A table of member-function pointers lets one loop check every text getter.
    const struct {
        long (CProxyAuthentication::*get)(std::string&) const;
        const char* expected;
    } texts[] = {
        {&CProxyAuthentication::GetServerName, "proxy:3128"},  {&CProxyAuthentication::GetRealm, "corp"},
        {&CProxyAuthentication::GetScheme, "Basic"},           {&CProxyAuthentication::GetErrorMessage, "denied"},
        {&CProxyAuthentication::GetSGDomainName, "example.com"},
    };
    for (const auto& t : texts) {
        std::string value;
        EXPECT_EQ(0, (parsed.*t.get)(value));
        EXPECT_EQ(t.expected, value);
    }

    CProxyAuthentication answer(rc, parsed);
    ASSERT_EQ(0, rc);
    const unsigned char user[] = {0xA1, 0xA2, 0xA3};
    const unsigned char password[] = {0xB1};
    const unsigned char authority[] = {0xC1, 0xC2};
    // The encrypted fields become value items 4, 5 and 6 in the order they are set, with their
    // bytes stored as given.
    ASSERT_EQ(0, answer.SetEnPrincipal(user, sizeof(user)));
    ASSERT_EQ(0, answer.SetEnPassword(password, sizeof(password)));
    ASSERT_EQ(0, answer.SetEnAuthority(authority, sizeof(authority)));
    const Bytes answerBody = Bytes{0x00, 0x04, 0x00, 0x03, 0xA1, 0xA2, 0xA3} + Bytes{0x00, 0x05, 0x00, 0x01, 0xB1} +
                             Bytes{0x00, 0x06, 0x00, 0x02, 0xC1, 0xC2};
    EXPECT_EQ(routedHeader(static_cast<unsigned int>(answerBody.size()), 0x8C, 6) + answerBody, frame(answer));

    ReceivedMessage received(frame(answer));
    CProxyAuthentication back(rc, received.get());
    ASSERT_EQ(0, rc);
    unsigned int length = 0;
    // A size query with a null buffer fails and reports the 3 bytes needed.
    EXPECT_EQ(TLV_ERROR_INSUFFICIENT_BUFFER, back.GetEnPrincipal(nullptr, length));
    EXPECT_EQ(3u, length);
    unsigned char buffer[8] = {};
    length = sizeof(buffer);
    // On success, length is cut to the value's actual size of 2.
    EXPECT_EQ(0, back.GetEnAuthority(buffer, length));
    EXPECT_EQ(Bytes({0xC1, 0xC2}), Bytes(buffer, buffer + length));
    length = sizeof(buffer);
    EXPECT_EQ(0, back.GetEnPassword(buffer, length));
    EXPECT_EQ(1u, length);
    // The parsed request has no password item, so the read finds nothing.
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, parsed.GetEnPassword(buffer, length));
}

TEST(CProxyAuthenticationTest, EncryptedSettersRefuseBadInput)
{
    CIpcResponseInfo routing(1, 2, 3);
    long rc = -1;
    CProxyAuthentication answer(rc, routing);
    ASSERT_EQ(0, rc);
    const unsigned char byte = 1;
    // A null pointer and a zero length are both refused as bad parameters.
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, answer.SetEnPassword(nullptr, 4));
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, answer.SetEnPassword(&byte, 0));
    // A length beyond 16 bits is refused, not cut short.
    std::vector<unsigned char> large(65536 + 3, 0x11);
    // The refused call adds nothing, while 65535, the 16-bit maximum, is accepted.
    EXPECT_EQ(TLV_ERROR_MAX_VALUE_LEN_EXCEEDED, answer.SetEnPrincipal(large.data(), 65536 + 3));
    EXPECT_EQ(0u, answer.GetAttributeCount());
    EXPECT_EQ(0, answer.SetEnPrincipal(large.data(), 65535));
}

TEST(CPreferenceUpdateTlvTest, GoldenFrameAndSettingsByIndex)
{
    IgnoreResponse callback;
    long rc = -1;
    // The callback's address becomes the handle words in the header, and the test copies it into
    // the expected bytes below.
    CPreferenceUpdateTlv update(rc, &callback);
    ASSERT_EQ(0, rc);
    // The counts are stored as 4-byte value items.
    ASSERT_EQ(0, update.setPreferenceCount(2));
    ASSERT_EQ(0, update.SetProfileName("p"));
    ASSERT_EQ(0, update.addPreferenceSetting(LocalLanAccess, "true"));
    ASSERT_EQ(0, update.addPreferenceSetting(AutoReconnect, "false"));
    ASSERT_EQ(0, update.setAutoPreferenceCount(1));
    ASSERT_EQ(0, update.addAutoPreferenceSetting(AutoPreferenceSelectionCache, "<x/>"));

    // Expected body: the count as item 1 holding a 4-byte host-order number, and the profile as
    // string item 7. Each setting is item 2 holding a 4-byte id, followed by string item 3. The
    // auto count is item 4, and each auto setting is item 5 holding an id, followed by string item
    // 6.
    const Bytes body = Bytes{0x00, 0x01, 0x00, 0x04} + hostBytes<uint32_t>(2) + stringItem(7, "p") +
                       Bytes{0x00, 0x02, 0x00, 0x04} + hostBytes<uint32_t>(8) + stringItem(3, "true") +
                       Bytes{0x00, 0x02, 0x00, 0x04} + hostBytes<uint32_t>(10) + stringItem(3, "false") +
                       Bytes{0x00, 0x04, 0x00, 0x04} + hostBytes<uint32_t>(1) + Bytes{0x00, 0x05, 0x00, 0x04} +
                       hostBytes<uint32_t>(0) + stringItem(6, "<x/>");
    // This request frames with type byte 7 and id 17.
    Bytes expected = plainHeader(static_cast<unsigned int>(body.size()), 7, 17) + body;
    const Bytes handle = hostBytes<uint64_t>(reinterpret_cast<uint64_t>(&callback));
    std::copy(handle.begin(), handle.end(), expected.begin() + 8);
    const Bytes framed = frame(update);
    ASSERT_EQ(expected, framed);

    ReceivedMessage received(framed);
    CPreferenceUpdateTlv parsed(rc, received.get());
    ASSERT_EQ(0, rc);
    unsigned int count = 0;
    EXPECT_EQ(0, parsed.getPreferenceCount(count));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(0, parsed.getAutoPreferenceCount(count));
    EXPECT_EQ(1u, count);
    std::string profile;
    EXPECT_EQ(0, parsed.GetProfileName(profile));
    EXPECT_EQ("p", profile);
    PreferenceId id = ServiceDisable;
    std::string value;
    // Index 1 selects the second id and value pair.
    EXPECT_EQ(0, parsed.getPreferenceSetting(1, id, value));
    EXPECT_EQ(AutoReconnect, id);
    EXPECT_EQ("false", value);
    AutoPreferenceId autoId = static_cast<AutoPreferenceId>(5);
    EXPECT_EQ(0, parsed.getAutoPreferenceSetting(0, autoId, value));
    EXPECT_EQ(AutoPreferenceSelectionCache, autoId);
    EXPECT_EQ("<x/>", value);

    LogRecorder log(LogRecorder::DebugConfig::Defaults);
    // Index 2 is past the two pairs. The call fails, leaves id and value unchanged, and logs one
    // GetInfoByType line.
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, parsed.getPreferenceSetting(2, id, value));
    EXPECT_EQ(AutoReconnect, id);
    EXPECT_EQ("<x/>", value);
    EXPECT_EQ(1u, log.count("CIPCTLV::GetInfoByType"));
}

TEST(CPreferenceUpdateTlvTest, OverlongValueKeepsThePairsAligned)
{
    IgnoreResponse callback;
    long rc = -1;
    CPreferenceUpdateTlv update(rc, &callback);
    ASSERT_EQ(0, update.addPreferenceSetting(LocalLanAccess, "true"));
    LogRecorder log(LogRecorder::DebugConfig::Defaults);
    // The value plus its terminating zero would need 65536 bytes. The call is refused and logged
    // once, and neither its id item nor its value item stays in the list.
    EXPECT_EQ(TLV_ERROR_MAX_VALUE_LEN_EXCEEDED, update.addPreferenceSetting(AutoReconnect, std::string(65535, 'v')));
    EXPECT_EQ(1u, log.count("CIPCTLV::AddAttribute"));
    ASSERT_EQ(0, update.addPreferenceSetting(AutoUpdate, "false"));
    // Two complete pairs give 4 items.
    EXPECT_EQ(4u, update.GetAttributeCount());
    PreferenceId id = ServiceDisable;
    std::string value;
    // Index 1 finds AutoUpdate, so the refused call left no half pair to shift the indices.
    ASSERT_EQ(0, update.getPreferenceSetting(1, id, value));
    EXPECT_EQ(AutoUpdate, id);
    EXPECT_EQ("false", value);

    // Type byte 12 is refused for a preference update, which frames with type 7.
    ReceivedMessage wrongType(plainHeader(0, 12, 17));
    CPreferenceUpdateTlv refused(rc, wrongType.get());
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
}
