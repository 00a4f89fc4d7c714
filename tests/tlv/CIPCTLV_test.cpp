/*
 * Checks the CIPCTLV message base: how it frames a header and a list of type-length-value items
 * into a CIpcMessage, and how it parses a received buffer back. Its string, byte-vector, number
 * and single-valued accessors are also tested at their limits. TestMessage opens the protected
 * setters and a CTLV view; bytes come from frame() and are parsed again through ReceivedMessage.
 * The final fixture swaps in a fake crypt factory that prefixes and XORs each value, and checks
 * after each test that no fake crypt object is left.
 */
#include <gtest/gtest.h>

#include "CIPCTLV.h"
#include "IIpcResponseCB.h"
#include "ReturnCodes.h"
#include "TlvTestSupport.h"

namespace {

// Exposes the protected single-valued setters for the tests.
class TestMessage : public CIPCTLV {
public:
    using CIPCTLV::CIPCTLV;
    using CIPCTLV::getNumberAttribute;
    using CIPCTLV::setBasicAttribute;
    using CIPCTLV::setNumberAttribute;
    using CIPCTLV::setStringAttribute;
    // Returns the message as its CTLV base, so the copy test can hand it to CTLV::SetTLV.
    const CTLV& asList() const { return *this; }
};

const IPC_MESSAGE_ID kStateId = IPC_MESSAGE_ID_STATE;

}  // namespace

TEST(IpcBodyFraming, MessageWithoutAttributesIsTheBareHeader)
{
    long rc = -1;
    TestMessage message(rc, IPC_MESSAGE_ID_IPC_CLOSING, 5);
    ASSERT_EQ(0, rc);
    const Bytes framed = frame(message);
    // With no items, the framed message is the 26-byte header alone, carrying type 5, id 13 and
    // body length 0.
    EXPECT_EQ(plainHeader(0, 5, 13), framed);

    ReceivedMessage received(framed);
    TestMessage parsed(rc, received.get());
    EXPECT_EQ(0, rc);
    EXPECT_EQ(0u, parsed.GetAttributeCount());
    EXPECT_EQ(IPC_MESSAGE_ID_IPC_CLOSING, parsed.GetIpcMessageId());
}

TEST(IpcBodyFraming, BodyWithRoutingRoundTrips)
{
    NullResponse callback;
    long rc = -1;
    // Passing a callback makes this a request whose response handle is the callback's address.
    TestMessage request(rc, kStateId, 4, &callback);
    ASSERT_EQ(0, rc);
    EXPECT_EQ(reinterpret_cast<uint64_t>(&callback), request.getResponseHandle());
    request.setRequestId(0x01020304);
    request.setPeerId(0x0A0B0C0D);
    ASSERT_EQ(0, request.addStringValue(2, std::string("hi")));
    ASSERT_EQ(0, request.AddAttribute(3, 7));

    ReceivedMessage receivedRequest(frame(request));
    TestMessage parsedRequest(rc, receivedRequest.get());
    ASSERT_EQ(0, rc);
    // Built from the parsed request's routing data, so the response copies the handle, request id
    // and peer id but none of the request's items.
    TestMessage response(rc, kStateId, 4, static_cast<const CIpcResponseInfo&>(parsedRequest));
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, response.AddAttribute(1, 1));

    const uint64_t handle = reinterpret_cast<uint64_t>(&callback);
    // After the four marker bytes come header length 26 and body length 4 as 2-byte low-first
    // numbers, then the 8-byte handle. Request id 0x01020304 and peer id 0x0A0B0C0D follow, low
    // byte first. Last are type byte 0x84 (type 4 with the 0x80 response flag) and id 15.
    const Bytes expected = Bytes{'O', 'V', 'L', 'M', 26, 0, 4, 0} + hostBytes(handle) +
                           Bytes{0x04, 0x03, 0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A, 0x84, 15} +
                           Bytes{0x80, 0x01, 0x00, 0x01};
    EXPECT_EQ(expected, frame(response));

    // A received response keeps only the type; the response flag is not kept.
    ReceivedMessage receivedResponse(expected);
    TestMessage parsedResponse(rc, receivedResponse.get());
    ASSERT_EQ(0, rc);
    EXPECT_EQ(4u, parsedResponse.GetIpcMessageType());
    EXPECT_FALSE(parsedResponse.IsResponseMessage());
    EXPECT_EQ(handle, parsedResponse.getResponseHandle());
    EXPECT_EQ(0x0A0B0C0Du, parsedResponse.getPeerId());
}

TEST(IpcBodyFraming, RequestWithNullCallbackIsRefused)
{
    long rc = 0;
    TestMessage message(rc, kStateId, 4, static_cast<IIpcResponseCB*>(nullptr));
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
}

TEST(IpcBodyFraming, BodyOf65536BytesOrMoreIsNotFramed)
{
    long rc = -1;
    TestMessage message(rc, kStateId, 4);
    // 65531 value bytes plus the 4-byte item header make a 65535-byte body, the most a 2-byte body
    // length can hold. This AddAttribute call has no fourth argument, so no whole-message size
    // check applies here.
    const Bytes big(65531, 1);
    ASSERT_EQ(0, message.AddAttribute(1, static_cast<unsigned short>(big.size()), big.data()));  // 65535 body
    CIpcMessage* framed = nullptr;
    ASSERT_EQ(0, message.getIpcMessage(framed));
    // Each framed message is released with destroyIpcMessage.
    framed->destroyIpcMessage();
    ASSERT_EQ(0, message.AddAttribute(2, 0));
    // One more basic item brings the body to 65539, so framing fails and the output pointer is set
    // to null.
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, message.getIpcMessage(framed));
    EXPECT_EQ(nullptr, framed);
}

TEST(IpcBodyReceive, MalformedFramesAreRefusedWithoutItems)
{
    const Bytes goodBody = {0x80, 0x01, 0x00, 0x01};
    // Every case must fail and keep no items, except trailing bytes after the declared body, which
    // are ignored so the one basic item is parsed. Byte 4 is the header-length field, and both 25
    // and 30 are refused even when 30 bytes are present.
    struct Case {
        const char* what;
        Bytes bytes;
        long expected;
    } cases[] = {
        {"header length 25", [] { Bytes b = plainHeader(4, 4, 15); b[4] = 25; return b; }() + goodBody,
         TLV_ERROR_INVALID_BUFFER},
        {"header length 30", [] { Bytes b = plainHeader(0, 4, 15); b[4] = 30; return b; }() + Bytes(4, 0),
         TLV_ERROR_INVALID_BUFFER},
        {"body past the buffer", plainHeader(5, 4, 15) + goodBody, TLV_ERROR_INVALID_BUFFER},
        {"shorter than a header", Bytes{'O', 'V', 'L', 'M', 26, 0, 0, 0}, TLV_ERROR_INVALID_BUFFER},
        {"garbage body", plainHeader(3, 4, 15) + Bytes{0x00, 0x01, 0x00}, TLV_ERROR_INVALID_BUFFER},
        {"length running past the body", plainHeader(6, 4, 15) + Bytes{0x00, 0x01, 0x00, 0x09, 1, 2},
         TLV_ERROR_INVALID_BUFFER},
        {"trailing bytes beyond the body are ignored", plainHeader(4, 4, 15) + goodBody + Bytes{0xFF}, 0},
    };
    for (Case& c : cases) {
        ReceivedMessage received(c.bytes);
        long rc = -1;
        TestMessage parsed(rc, received.get());
        EXPECT_EQ(c.expected, rc) << c.what;
        // A failed parse keeps no partial items.
        EXPECT_EQ(c.expected == 0 ? 1u : 0u, parsed.GetAttributeCount()) << c.what;
    }
}

TEST(IpcBodyStrings, NarrowLimitsAndReads)
{
    long rc = -1;
    TestMessage message(rc, kStateId, 4);
    // 65534 characters plus the stored NUL make 65535 bytes, the largest item value; one more
    // character is refused.
    EXPECT_EQ(0, message.addStringValue(1, std::string(65534, 'x')));
    EXPECT_EQ(TLV_ERROR_MAX_VALUE_LEN_EXCEEDED, message.addStringValue(2, std::string(65535, 'x')));
    EXPECT_EQ(1u, message.GetAttributeCount());
    unsigned int length = 0;
    // A null buffer with no room reports the stored size, 65535, through length.
    EXPECT_EQ(TLV_ERROR_INSUFFICIENT_BUFFER, message.GetInfoByType(1, static_cast<unsigned char*>(nullptr), length, 0));
    EXPECT_EQ(65535u, length);

    std::string text = "old";
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, message.getStringValue(2, text));
    // A missing item clears the text.
    EXPECT_EQ("", text);
    const unsigned char nul = 0;
    message.AddAttribute(3, 1, &nul);
    text = "old";
    EXPECT_EQ(0, message.getStringValue(3, text));
    EXPECT_EQ("", text);
    // A value without its NUL loses its last character.
    message.AddAttribute(4, 3, reinterpret_cast<const unsigned char*>("abc"));
    EXPECT_EQ(0, message.getStringValue(4, text));
    EXPECT_EQ("ab", text);
    // Empty value item: success, empty text.
    message.AddAttribute(5, 0, nullptr);
    text = "old";
    EXPECT_EQ(0, message.getStringValue(5, text));
    EXPECT_EQ("", text);
}

TEST(IpcBodyStrings, WideLimitsAndReads)
{
    long rc = -1;
    TestMessage message(rc, kStateId, 4);
    // 16382 wide characters are accepted and 16383 refused; the value read back keeps all 16382.
    EXPECT_EQ(0, message.addStringValue(1, std::wstring(16382, L'w')));
    EXPECT_EQ(TLV_ERROR_MAX_VALUE_LEN_EXCEEDED, message.addStringValue(2, std::wstring(16383, L'w')));
    std::wstring text;
    ASSERT_EQ(0, message.getStringValue(1, text));
    EXPECT_EQ(16382u, text.size());
    // Characters outside ASCII survive the round trip.
    ASSERT_EQ(0, message.addStringValue(3, std::wstring(L"\u00e9t\u00e9")));
    EXPECT_EQ(0, message.getStringValue(3, text));
    EXPECT_EQ(std::wstring(L"\u00e9t\u00e9"), text);
    // Three bytes that were not written as wide text read back as empty text, with success.
    message.AddAttribute(4, 3, reinterpret_cast<const unsigned char*>("abc"));
    text = L"old";
    EXPECT_EQ(0, message.getStringValue(4, text));
    EXPECT_EQ(L"", text);
}

TEST(IpcBodyBytes, VectorsRoundTripAndAreLimited)
{
    long rc = -1;
    TestMessage message(rc, kStateId, 4);
    EXPECT_EQ(0, message.addVectorValue(1, Bytes{1, 2, 3}));
    // Vectors store no terminator, so the limit is 65535 bytes and 65536 is refused without adding
    // an item.
    EXPECT_EQ(TLV_ERROR_MAX_VALUE_LEN_EXCEEDED, message.addVectorValue(2, Bytes(65536, 0)));
    Bytes out = {9};
    // A read replaces the earlier contents of out, and a miss leaves it empty.
    EXPECT_EQ(0, message.getVectorValue(1, out));
    EXPECT_EQ((Bytes{1, 2, 3}), out);
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, message.getVectorValue(2, out));
    EXPECT_TRUE(out.empty());
}

TEST(IpcBodySizeCheck, WholeMessageMayReachExactly65535Bytes)
{
    long rc = -1;
    TestMessage message(rc, kStateId, 4);
    const Bytes first(1000, 1);
    // With the last argument true, AddAttribute checks the whole framed size, header included,
    // against 65535.
    ASSERT_EQ(0, message.AddAttribute(1, 1000, first.data(), true));  // body 1004
    // 26 + 1004 + 4 + L = 65535  =>  L = 64501
    const Bytes fits(64501, 2);
    const Bytes tooBig(64502, 2);
    // One byte over is refused and adds nothing, so the next call still fits exactly.
    EXPECT_EQ(TLV_ERROR_IPC_MSG_MAX_SIZE_EXCEEDED,
              message.AddAttribute(2, static_cast<unsigned short>(tooBig.size()), tooBig.data(), true));
    ASSERT_EQ(0, message.AddAttribute(2, static_cast<unsigned short>(fits.size()), fits.data(), true));
    CIpcMessage* framed = nullptr;
    ASSERT_EQ(0, message.getIpcMessage(framed));
    EXPECT_EQ(65535u, framed->getBufferSize());
    framed->destroyIpcMessage();
}

TEST(IpcBodyNumbers, ReadsRequireTheExactWidth)
{
    long rc = -1;
    TestMessage message(rc, kStateId, 4);
    message.AddAttribute(1, 2, reinterpret_cast<const unsigned char*>("\x01\x02"));
    message.AddAttribute(2, 8, reinterpret_cast<const unsigned char*>("\x01\x02\x03\x04\x05\x06\x07\x08"));
    uint32_t value = 0xDEADBEEF;
    // Number reads need the stored width to equal the output's 4 bytes: 2 bytes give
    // INVALID_BUFFER, 8 bytes INSUFFICIENT_BUFFER, and value is left unchanged either way.
    EXPECT_EQ(TLV_ERROR_INVALID_BUFFER, message.getNumberAttribute(1, value));
    EXPECT_EQ(0xDEADBEEFu, value);
    EXPECT_EQ(TLV_ERROR_INSUFFICIENT_BUFFER, message.getNumberAttribute(2, value));
    EXPECT_EQ(0xDEADBEEFu, value);
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, message.getNumberAttribute(3, value));
}

TEST(IpcBodySetters, SingleValuedSettersReplace)
{
    long rc = -1;
    TestMessage message(rc, kStateId, 4);
    ASSERT_EQ(0, message.setNumberAttribute(1, uint32_t(1)));
    ASSERT_EQ(0, message.setStringAttribute(2, "first"));
    ASSERT_EQ(0, message.setBasicAttribute(3, 1));
    // Each set call replaces the item of its type, so three types give three items whatever the
    // value sizes.
    ASSERT_EQ(0, message.setNumberAttribute(1, uint32_t(2)));
    ASSERT_EQ(0, message.setStringAttribute(2, "second, longer"));
    ASSERT_EQ(0, message.setBasicAttribute(3, 0));
    EXPECT_EQ(3u, message.GetAttributeCount());
    uint32_t number = 0;
    EXPECT_EQ(0, message.getNumberAttribute(1, number));
    EXPECT_EQ(2u, number);
    std::string text;
    EXPECT_EQ(0, message.getStringValue(2, text));
    EXPECT_EQ("second, longer", text);
    // The 65535-character limit also applies when replacing an existing string.
    EXPECT_EQ(TLV_ERROR_MAX_VALUE_LEN_EXCEEDED, message.setStringAttribute(2, std::string(65535, 'x')));
}

class IpcBodyObfuscation : public ::testing::Test {
protected:
    // Clears any failure a test injected into the fake and requires the fake's s_live count to be
    // back at 0.
    void TearDown() override
    {
        FakeDataCrypt::s_decryptResult = 0;
        EXPECT_EQ(0, FakeDataCrypt::s_live);
    }
};

TEST_F(IpcBodyObfuscation, BasicValuesTravelAsObfuscatedValueItems)
{
    long rc = -1;
    TestMessage message(rc, IPC_MESSAGE_ID_CONNECTIFCDATA, 1, &createFakeDataCrypt);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, message.AddAttribute(7, 0x1234));
    unsigned short value = 0;
    EXPECT_EQ(0, message.GetInfoByType(7, value, 0));
    EXPECT_EQ(0x1234, value);
    // The item is still found by its type although it is no longer a basic item.
    EXPECT_TRUE(message.HasAttribute(7));
    // The basic value became an ordinary value item: type 7, length 6, a four-byte prefix, then
    // the two value bytes low first, each XORed with 0x5A by the fake.
    const Bytes stored = Bytes{0x00, 0x07, 0x00, 0x06, 'O', 'B', 'F', ':'} +
                         Bytes{static_cast<unsigned char>(0x34 ^ 0x5A), static_cast<unsigned char>(0x12 ^ 0x5A)};
    EXPECT_EQ(plainHeader(10, 1, 19) + stored, frame(message));

    const unsigned char* pointer = nullptr;
    unsigned int length = 0;
    // Pointer reads are refused, since the stored bytes are not the plain value.
    EXPECT_EQ(TLV_ERROR_NOT_IMPLEMENTED, message.GetInfoByType(7, pointer, length, 0));
}

TEST_F(IpcBodyObfuscation, ValuesAreRevealedOnlyWhenRead)
{
    long rc = -1;
    TestMessage sender(rc, IPC_MESSAGE_ID_CONNECTIFCDATA, 1, &createFakeDataCrypt);
    ASSERT_EQ(0, sender.addStringValue(1, std::string("secret")));
    ASSERT_EQ(0, sender.setStringAttribute(2, "one"));
    // Replacement also works on stored crypt items: only "two" is kept, so the receiver sees three
    // items.
    ASSERT_EQ(0, sender.setStringAttribute(2, "two"));
    ASSERT_EQ(0, sender.setNumberAttribute(3, uint32_t(77)));
    ReceivedMessage received(frame(sender));
    // Each value is restored only when a getter reads it.
    TestMessage receiver(rc, received.get(), &createFakeDataCrypt);
    ASSERT_EQ(0, rc);
    EXPECT_EQ(3u, receiver.GetAttributeCount());
    std::string text;
    EXPECT_EQ(0, receiver.getStringValue(1, text));
    EXPECT_EQ("secret", text);
    EXPECT_EQ(0, receiver.getStringValue(2, text));
    EXPECT_EQ("two", text);
    uint32_t number = 0;
    EXPECT_EQ(0, receiver.getNumberAttribute(3, number));
    EXPECT_EQ(77u, number);

    // A reader without the obfuscator sees the stored bytes.
    TestMessage plain(rc, received.get());
    EXPECT_EQ(0, plain.getStringValue(1, text));
    EXPECT_NE("secret", text);

    // Copying out of an obfuscating message is refused by its pointer read.
    CTLV copy;
    // SetTLV reads each item through the pointer form, which this message refuses, so nothing is
    // copied.
    EXPECT_EQ(TLV_ERROR_NOT_IMPLEMENTED, copy.SetTLV(receiver.asList()));
    EXPECT_EQ(0u, copy.GetAttributeCount());
}

TEST_F(IpcBodyObfuscation, FailuresReturnTheirCodesAndKeepOutputs)
{
    long rc = -1;
    TestMessage message(rc, IPC_MESSAGE_ID_CONNECTIFCDATA, 1, &createFakeDataCrypt);
    // The fake refuses empty data with its own code, which is passed back unchanged, and no item
    // is added.
    EXPECT_EQ(0xFE740002, message.addVectorValue(1, Bytes()));  // the obfuscator refuses empty data
    EXPECT_EQ(0u, message.GetAttributeCount());
    ASSERT_EQ(0, message.setNumberAttribute(2, uint32_t(5)));
    // Makes the fake's following decrypts fail with this code; the getter returns it and leaves
    // number at 99.
    FakeDataCrypt::s_decryptResult = 0xFE73000C;
    uint32_t number = 99;
    EXPECT_EQ(0xFE73000C, message.getNumberAttribute(2, number));
    EXPECT_EQ(99u, number);
    // An obfuscated value of 65536 bytes or more is refused.
    const Bytes big(65532, 0);
    // 65532 bytes plus the fake's 4-byte prefix make 65536, one more than an item can hold.
    EXPECT_EQ(TLV_ERROR_MAX_VALUE_LEN_EXCEEDED,
              message.AddAttribute(3, static_cast<unsigned short>(big.size()), big.data()));
    EXPECT_EQ(1u, message.GetAttributeCount());
}

TEST_F(IpcBodyObfuscation, FactoryFailureLeavesNoObfuscatorAndNoItems)
{
    long rc = 0;
    TestMessage message(rc, IPC_MESSAGE_ID_CONNECTIFCDATA, 1, &failToCreateDataCrypt);
    // The factory's failure code becomes rc for a message being built.
    EXPECT_EQ(0xFE730005, rc);
    ReceivedMessage received(plainHeader(4, 1, 19) + Bytes{0x80, 0x01, 0x00, 0x01});
    TestMessage parsed(rc, received.get(), &failToCreateDataCrypt);
    EXPECT_EQ(0xFE730005, rc);
    // A received message whose factory fails keeps none of its items.
    EXPECT_EQ(0u, parsed.GetAttributeCount());
    int calls = FakeDataCrypt::s_live;
    // The null callback is refused before the factory runs, so s_live does not change.
    TestMessage refused(rc, kStateId, 4, static_cast<IIpcResponseCB*>(nullptr), &createFakeDataCrypt);
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
    EXPECT_EQ(calls, FakeDataCrypt::s_live);
}
