/*
 * Checks SCEPTlv and NotifyAgentTlv, the enrolment messages, by framing them and comparing the
 * result with hand-built bytes, then parsing frames back through ReceivedMessage. SCEPTlv carries
 * basic, 8-byte, 4-byte, raw byte and string items. The tests pair each getter with its setter and
 * check that a missing item leaves the output untouched. They also check the 16-bit length limit.
 * Wrong ids and wrong header types are refused through the rc argument, and NotifyAgentTlv also
 * refuses a null callback.
 */
#include <gtest/gtest.h>

#include "IIpcResponseCB.h"
#include "NotifyAgentTlv.h"
#include "ReturnCodes.h"
#include "SCEPTlv.h"
#include "TlvTestSupport.h"
#include "support/LogRecorder.h"

namespace {

// Callback that does nothing with answers; only its non-null address matters.
class IgnoreAnswer : public IIpcResponseCB {
public:
    void OnIpcResponseReceived(CIpcMessage*) override {}
};

}  // namespace

TEST(SCEPTlvTest, InformationAnswerGoldenFrame)
{
    // The agent's information request, answered with type, status, expiry,
    // subject name and challenge password.
    Bytes header = plainHeader(0, 12, 27);
    // The all-ones handle and ids 3 and 4 are copied into the answer, so the expected header
    // reuses the same routing bytes.
    const Bytes routing = hostBytes<uint64_t>(0xFFFFFFFFFFFFFFFFull) + hostBytes<uint32_t>(3) + hostBytes<uint32_t>(4);
    std::copy(routing.begin(), routing.end(), header.begin() + 8);
    ReceivedMessage request(header);
    long rc = -1;
    SCEPTlv parsed(rc, request.get(), IPC_MESSAGE_ID_SCEP);
    ASSERT_EQ(0, rc);
    SCEPTlv answer(rc, IPC_MESSAGE_ID_SCEP, parsed);
    ASSERT_EQ(0, rc);
    // Message type is basic item 1. Status and expiry are 8-byte host-order signed items 2 and 12.
    // The distinguished name is raw item 7, the password is string item 8 with its zero, and
    // access control is the 4-byte item 13.
    ASSERT_EQ(0, answer.SetMessageType(static_cast<SCEP_TLV_TYPE>(2)));
    ASSERT_EQ(0, answer.SetMessageStatus(-2L));
    ASSERT_EQ(0, answer.SetCertExpiry(30));
    ASSERT_EQ(0, answer.SetDistName({0x30, 0x00}));
    ASSERT_EQ(0, answer.SetCAPass("pw"));
    // A value of -1 serialises as four 0xFF bytes.
    ASSERT_EQ(0, answer.SetCertAccessControl(-1));
    const Bytes body = Bytes{0x80, 0x01, 0x00, 0x02} + Bytes{0x00, 0x02, 0x00, 0x08} + hostBytes<int64_t>(-2) +
                       Bytes{0x00, 0x0C, 0x00, 0x08} + hostBytes<int64_t>(30) +
                       Bytes{0x00, 0x07, 0x00, 0x02, 0x30, 0x00} + Bytes{0x00, 0x08, 0x00, 0x03, 'p', 'w', 0} +
                       Bytes{0x00, 0x0D, 0x00, 0x04, 0xFF, 0xFF, 0xFF, 0xFF};
    Bytes expected = plainHeader(static_cast<unsigned int>(body.size()), 0x8C, 27) + body;
    std::copy(routing.begin(), routing.end(), expected.begin() + 8);
    const Bytes framed = frame(answer);
    ASSERT_EQ(expected, framed);

    ReceivedMessage received(framed);
    SCEPTlv back(rc, received.get(), IPC_MESSAGE_ID_SCEP);
    ASSERT_EQ(0, rc);
    SCEP_TLV_TYPE type{};
    EXPECT_EQ(0, back.GetMessageType(type));
    EXPECT_EQ(2u, static_cast<uint32_t>(type));
    long status = 0, expiry = 0;
    EXPECT_EQ(0, back.GetMessageStatus(status));
    EXPECT_EQ(-2L, status);
    EXPECT_EQ(0, back.GetCertExpiry(expiry));
    EXPECT_EQ(30L, expiry);
    std::vector<unsigned char> name;
    EXPECT_EQ(0, back.GetDistName(name));
    EXPECT_EQ(Bytes({0x30, 0x00}), name);
    std::string password;
    EXPECT_EQ(0, back.GetCAPass(password));
    EXPECT_EQ("pw", password);
    int access = 0;
    EXPECT_EQ(0, back.GetCertAccessControl(access));
    EXPECT_EQ(-1, access);
}

TEST(SCEPTlvTest, RequestFieldsRoundTrip)
{
    IgnoreAnswer callback;
    long rc = -1;
    SCEPTlv request(rc, IPC_MESSAGE_ID_SCEP, &callback);
    ASSERT_EQ(0, rc);
    // These setters' return codes are not checked; the round trip through frame and parse shows
    // what was stored.
    request.SetMessageType(static_cast<SCEP_TLV_TYPE>(3));
    request.SetInfoRequestType(static_cast<SCEP_INFO_REQUEST_TYPE>(1));
    request.SetNotificationID(static_cast<SCEP_NOTIFICATION_TYPE>(7));
    request.SetProfileName("profile.xml");
    request.SetSGHost("vpn.example");
    request.SetP12Data({1, 2, 3});
    request.SetP12Cookie("c");
    request.SetCertThumbprint("AB12");
    ReceivedMessage received(frame(request));
    SCEPTlv parsed(rc, received.get(), IPC_MESSAGE_ID_SCEP);
    ASSERT_EQ(0, rc);
    SCEP_INFO_REQUEST_TYPE info{};
    SCEP_NOTIFICATION_TYPE notification{};
    EXPECT_EQ(0, parsed.GetInfoRequestType(info));
    EXPECT_EQ(0, parsed.GetNotificationID(notification));
    EXPECT_EQ(1u, static_cast<uint32_t>(info));
    EXPECT_EQ(7u, static_cast<uint32_t>(notification));
    const struct {
        long (SCEPTlv::*get)(std::string&) const;
        const char* expected;
    } texts[] = {{&SCEPTlv::GetProfileName, "profile.xml"},
                 {&SCEPTlv::GetSGHost, "vpn.example"},
                 {&SCEPTlv::GetP12Cookie, "c"},
                 {&SCEPTlv::GetCertThumbprint, "AB12"}};
    for (const auto& t : texts) {
        std::string value;
        EXPECT_EQ(0, (parsed.*t.get)(value));
        EXPECT_EQ(t.expected, value);
    }
    // GetP12Data replaces the vector's contents, so {9} becomes {1, 2, 3}.
    std::vector<unsigned char> p12 = {9};
    EXPECT_EQ(0, parsed.GetP12Data(p12));
    EXPECT_EQ(Bytes({1, 2, 3}), p12);
}

TEST(SCEPTlvTest, MissingEmptyAndOversizedValues)
{
    long rc = -1;
    SCEPTlv message(rc, IPC_MESSAGE_ID_SCEP);
    ASSERT_EQ(0, rc);
    LogRecorder log(LogRecorder::DebugConfig::Defaults);
    auto type = static_cast<SCEP_TLV_TYPE>(5);
    // No type item exists, so type keeps 5, and the lookup logs one GetInfoByType line.
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, message.GetMessageType(type));
    EXPECT_EQ(5u, static_cast<uint32_t>(type));
    EXPECT_EQ(1u, log.count("CIPCTLV::GetInfoByType"));
    std::vector<unsigned char> name = {7};
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, message.GetDistName(name));
    EXPECT_EQ(Bytes({7}), name);

    // An empty name is accepted, but reading it back leaves the vector as it was.
    ASSERT_EQ(0, message.SetDistName({}));
    EXPECT_EQ(0, message.GetDistName(name));
    EXPECT_EQ(Bytes({7}), name);

    // 65536 bytes is over the limit, and so is a 65535-character password plus its zero.
    EXPECT_EQ(TLV_ERROR_MAX_VALUE_LEN_EXCEEDED, message.SetP12Data(std::vector<unsigned char>(65536, 1)));
    EXPECT_EQ(TLV_ERROR_MAX_VALUE_LEN_EXCEEDED, message.SetCAPass(std::string(65535, 'p')));
    // Only the empty name item is in the list.
    EXPECT_EQ(1u, message.GetAttributeCount());
    // 65535 bytes is the largest value length accepted.
    ASSERT_EQ(0, message.SetP12Data(std::vector<unsigned char>(65535, 1)));
    CIpcMessage* framed = nullptr;
    // With the near-maximum item in place, framing fails and returns no message.
    EXPECT_NE(0, message.getIpcMessage(framed));
    EXPECT_EQ(nullptr, framed);
}

TEST(SCEPTlvTest, IdsAndTypesAreChecked)
{
    // These ids are refused by SCEPTlv.
    for (unsigned int id : {26u, 28u, 31u}) {
        long rc = 0;
        SCEPTlv refused(rc, static_cast<IPC_MESSAGE_ID>(id));
        EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc) << id;
    }
    long rc = 0;
    // Header type 7 is refused for SCEPTlv.
    ReceivedMessage typeSeven(plainHeader(0, 7, 27));
    SCEPTlv wrongType(rc, typeSeven.get(), IPC_MESSAGE_ID_SCEP);
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
    ReceivedMessage scep(plainHeader(0, 12, 27));
    // The bytes hold a SCEP id while a redirect is expected, so parsing is refused.
    SCEPTlv wrongExpectation(rc, scep.get(), IPC_MESSAGE_ID_REDIRECT);
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
    // The 8-byte body holds an item that announces 16 value bytes, but only 4 follow, so parsing
    // reports an invalid buffer.
    ReceivedMessage truncated(plainHeader(8, 12, 27) + Bytes{0x00, 0x09, 0x00, 0x10, 1, 2, 3, 4});
    SCEPTlv cut(rc, truncated.get(), IPC_MESSAGE_ID_SCEP);
    EXPECT_EQ(TLV_ERROR_INVALID_BUFFER, rc);
}

TEST(NotifyAgentTlvTest, HostUrlIsTheOnlyItem)
{
    long rc = -1;
    NotifyAgentTlv notice(rc, IPC_MESSAGE_ID_NAAT_SCEP_INITIATE);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, notice.SetSCEPHostUrl("http://ca/"));
    const Bytes framed = frame(notice);
    // Body length 15 is a 4-byte header plus the 10 text bytes and a terminating zero, with 0x0B
    // as the item's length; the header type is 7.
    EXPECT_EQ(plainHeader(15, 7, 31) + Bytes({0x00, 0x02, 0x00, 0x0B}) + textBytes("http://ca/") + Bytes(1, 0), framed);

    ReceivedMessage received(framed);
    NotifyAgentTlv parsed(rc, received.get(), IPC_MESSAGE_ID_NAAT_SCEP_INITIATE);
    ASSERT_EQ(0, rc);
    std::string url;
    EXPECT_EQ(0, parsed.GetSCEPHostUrl(url));
    EXPECT_EQ("http://ca/", url);
}

TEST(NotifyAgentTlvTest, RefusalsAreLogged)
{
    LogRecorder log(LogRecorder::DebugConfig::Defaults);
    long rc = 0;
    // Id 30 is refused, and the refusal is logged once.
    NotifyAgentTlv refused(rc, static_cast<IPC_MESSAGE_ID>(30));
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
    EXPECT_EQ(1u, log.count("NotifyAgentTlv::validateMessageId"));
    NotifyAgentTlv nullCallback(rc, IPC_MESSAGE_ID_NAAT_SCEP_INITIATE, static_cast<IIpcResponseCB*>(nullptr));
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
    // Header type 12 is refused for this message.
    ReceivedMessage wrongType(plainHeader(0, 12, 31));
    NotifyAgentTlv parsed(rc, wrongType.get(), IPC_MESSAGE_ID_NAAT_SCEP_INITIATE);
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
}
