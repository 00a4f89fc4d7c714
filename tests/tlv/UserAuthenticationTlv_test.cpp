#include <gtest/gtest.h>

#include "CDataCrypt.h"
#include "IIpcResponseCB.h"
#include "ReturnCodes.h"
#include "SessionKey.h"
#include "TlvTestSupport.h"
#include "UserAuthenticationTlv.h"
#include "support/LogRecorder.h"

namespace {

// What FakeDataCrypt makes of a value.
Bytes fakeObfuscated(const Bytes& value)
{
    // Mirrors FakeDataCrypt::EncryptDataAlloc: the "OBF:" marker, then each byte XOR 0x5A, so 2
    // input bytes give 6.
    Bytes out = textBytes("OBF:");
    for (unsigned char b : value) {
        out.push_back(b ^ 0x5A);
    }
    return out;
}

Bytes valueItem(unsigned char type, const Bytes& value)
{
    // The length goes into one byte here, so this helper only suits values under 256 bytes.
    return Bytes{0x00, type, 0x00, static_cast<unsigned char>(value.size())} + value;
}

// A response on zero routing words with the stand-in obfuscator.
class UserAuthenticationTlvTest : public ::testing::Test {
protected:
    UserAuthenticationTlv* make()
    {
        // Starts at -1 so that a constructor which never writes rc fails the check below.
        long rc = -1;
        // The unique_ptr keeps the message alive for the whole test; callers get a raw pointer and
        // must not delete it.
        m_messages.emplace_back(new UserAuthenticationTlv(rc, m_routing, &createFakeDataCrypt));
        EXPECT_EQ(0, rc);
        return m_messages.back().get();
    }
    // The message as the peer receives it.
    UserAuthenticationTlv* receive(const UserAuthenticationTlv& sent)
    {
        // The received buffer is kept in m_received because the parsed message below is built from
        // it.
        m_received.emplace_back(new ReceivedMessage(frame(sent)));
        long rc = -1;
        m_messages.emplace_back(new UserAuthenticationTlv(rc, m_received.back()->get(), &createFakeDataCrypt));
        EXPECT_EQ(0, rc);
        return m_messages.back().get();
    }

    CIpcResponseInfo m_routing;
    // Declared before m_messages, so the parsed messages are destroyed before their received
    // buffers.
    std::vector<std::unique_ptr<ReceivedMessage>> m_received;
    std::vector<std::unique_ptr<UserAuthenticationTlv>> m_messages;
};

}  // namespace

TEST_F(UserAuthenticationTlvTest, GoldenFailureResponse)
{
    UserAuthenticationTlv* response = make();
    ASSERT_EQ(0, response->SetCertSigningFailureResponse(-5));
    const Bytes body = valueItem(0, fakeObfuscated(hostBytes(uint16_t(4)))) +
                       valueItem(17, fakeObfuscated(hostBytes(long(-5))));
    EXPECT_EQ(plainHeader(static_cast<unsigned int>(body.size()), 0x8C, 24) + body, frame(*response));

    long status = 0;
    EXPECT_EQ(0, receive(*response)->GetCertSigningFailureResponse(status));
    EXPECT_EQ(-5, status);
}

TEST(UserAuthenticationTlv, EveryConstructorNeedsTheFactory)
{
    NullResponse callback;
    CIpcResponseInfo routing;
    ReceivedMessage received(plainHeader(0, 12, 24));
    long rc = 0;
    UserAuthenticationTlv request(rc, &callback, nullptr);
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
    // Each rc is reset so that an error code cannot carry over from the previous constructor.
    rc = 0;
    UserAuthenticationTlv response(rc, routing, nullptr);
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
    rc = 0;
    UserAuthenticationTlv parsed(rc, received.get(), nullptr);
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
    rc = 0;
    // The factory fails here, and the constructor must pass its code through unchanged.
    UserAuthenticationTlv noKey(rc, routing, &failToCreateDataCrypt);
    // The cast makes the comparison treat the unsigned literal and the long result the same way.
    EXPECT_EQ(0xFE730005, static_cast<unsigned long>(rc));
}

TEST_F(UserAuthenticationTlvTest, ReceivedBodyIsParsedWhateverTheIdAndRefusedWhenTruncated)
{
    // Another id: parsed, the kind tests decide.
    const Bytes body = valueItem(0, fakeObfuscated(hostBytes(uint16_t(5))));
    ReceivedMessage otherId(plainHeader(static_cast<unsigned int>(body.size()), 1, 19) + body);
    long rc = -1;
    UserAuthenticationTlv parsed(rc, otherId.get(), &createFakeDataCrypt);
    EXPECT_EQ(0, rc);
    EXPECT_TRUE(parsed.IsTypeAuthComplete());
    EXPECT_FALSE(parsed.IsTypeAggAuth());

    // The header still declares the full body length, but the final byte is removed, so the body
    // is one byte short.
    Bytes truncated = plainHeader(static_cast<unsigned int>(body.size()), 12, 24) + body;
    truncated.pop_back();
    ReceivedMessage shortMessage(truncated);
    // rc is 0 coming in from the parse above, so EXPECT_NE passes only if this constructor writes
    // an error.
    UserAuthenticationTlv fromShort(rc, shortMessage.get(), &createFakeDataCrypt);
    EXPECT_NE(0, rc);
    EXPECT_FALSE(fromShort.IsTypeAuthComplete());
}

TEST_F(UserAuthenticationTlvTest, AggAuthResponseFlags)
{
    UserAuthenticationTlv* plain = make();
    ASSERT_EQ(0, plain->SetAggAuthResponse("<x/>", false, true, false));
    EXPECT_EQ(2u, plain->GetAttributeCount());
    std::string xml;
    // Each flag starts opposite to the expected result, so the checks show the getter really wrote
    // it.
    bool clientCert = true;
    bool banner = false;
    bool aggCert = true;
    UserAuthenticationTlv* parsed = receive(*plain);
    EXPECT_EQ(0, parsed->GetAggAuthResponse(xml, clientCert, banner, aggCert));
    EXPECT_EQ("<x/>", xml);
    EXPECT_FALSE(clientCert);
    EXPECT_TRUE(banner);
    EXPECT_FALSE(aggCert);

    UserAuthenticationTlv* full = make();
    // Setting the two flags passed as true here adds three more items than the first call, making
    // 5.
    ASSERT_EQ(0, full->SetAggAuthResponse("<y/>", true, false, true));
    EXPECT_EQ(5u, full->GetAttributeCount());
    parsed = receive(*full);
    CCertificateInfoTlv record;
    ASSERT_EQ(0, parsed->getCertificateInfo(record));
    // Starting at "old" shows that the getter clears the thumbprint when the record carries none.
    std::string thumbprint = "old";
    EXPECT_EQ(0, record.GetThumbprint(thumbprint));
    EXPECT_EQ("", thumbprint);
    EXPECT_EQ(0, parsed->GetAggAuthResponse(xml, clientCert, banner, aggCert));
    EXPECT_TRUE(clientCert);
    EXPECT_FALSE(banner);
    EXPECT_TRUE(aggCert);

    // A composite setter starts over.
    ASSERT_EQ(0, full->SetAggAuthRequest("<z/>"));
    // Only two items remain after this call, so the earlier five are gone and nothing is appended.
    EXPECT_EQ(2u, full->GetAttributeCount());
}

TEST_F(UserAuthenticationTlvTest, AuthCompleteWithAndWithoutData)
{
    UserAuthenticationTlv* request = make();
    ASSERT_EQ(0, request->SetAuthCompleteRequest("tok", "id", {}, "uri", "hash", "10.0.0.1", "10.0.0.2", "hi"));
    // An empty data vector produces no TLV_AUTH_DATA item, which leaves eight items.
    EXPECT_EQ(8u, request->GetAttributeCount());
    EXPECT_FALSE(request->HasAttribute(UserAuthenticationTlv::TLV_AUTH_DATA));
    std::string token, id, uri, hash, primary, secondary, banner;
    // data starts non-empty so the check shows that the getter clears it when the item is absent.
    std::vector<unsigned char> data = {1};
    UserAuthenticationTlv* parsed = receive(*request);
    ASSERT_EQ(0, parsed->GetAuthCompleteRequest(token, id, data, uri, hash, primary, secondary, banner));
    EXPECT_TRUE(data.empty());
    EXPECT_EQ("tok", token);
    EXPECT_EQ("10.0.0.2", secondary);
    EXPECT_EQ("hi", banner);

    // The same request object is reused, and each call to the setter replaces the earlier items.
    ASSERT_EQ(0, request->SetAuthCompleteRequest("tok", "id", {7, 8}, "uri", "hash", "a", "b", ""));
    parsed = receive(*request);
    ASSERT_EQ(0, parsed->GetAuthCompleteRequest(token, id, data, uri, hash, primary, secondary, banner));
    EXPECT_EQ((std::vector<unsigned char>{7, 8}), data);

    // The short form writes only three items, so the eight-field getter below finds items missing.
    ASSERT_EQ(0, request->SetAuthCompleteRequest("p", "s"));
    EXPECT_EQ(3u, request->GetAttributeCount());
    parsed = receive(*request);
    EXPECT_EQ(0, parsed->GetAuthCompleteRequest(primary, secondary));
    EXPECT_EQ("p", primary);
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE,
              parsed->GetAuthCompleteRequest(token, id, data, uri, hash, primary, secondary, banner));
}

TEST_F(UserAuthenticationTlvTest, WrongKindReads)
{
    // Captures log output so the test can count the wrong-kind message.
    LogRecorder log(LogRecorder::DebugConfig::Defaults);
    UserAuthenticationTlv* aggAuth = make();
    ASSERT_EQ(0, aggAuth->SetAggAuthRequest("<x/>"));

    USER_AUTH_METHOD method = USER_AUTH_METHOD_IKE_RSA;
    EXPECT_EQ(TLV_ERROR_UNEXPECTED, aggAuth->GetCertThumbprintRequest(method));
    // A failed read still writes 0 into the method rather than leaving IKE_RSA.
    EXPECT_EQ(0u, static_cast<uint32_t>(method));
    std::string thumbprint = "keep";
    unsigned int store = 3;
    std::vector<unsigned char> hash;
    unsigned int alg = 4;
    // This getter leaves its out-parameters untouched and logs exactly once.
    EXPECT_EQ(TLV_ERROR_UNKNOWN, aggAuth->GetCertSigningRequest(thumbprint, store, hash, alg));
    EXPECT_EQ("keep", thumbprint);
    EXPECT_EQ(1u, log.count("GetCertSigningRequest not valid for non Cert Signing Tlv"));
    long status = 0;
    EXPECT_EQ(TLV_ERROR_UNKNOWN, aggAuth->GetAggAuthCertThumbprintFailureResponse(status));
    // This getter writes its own error code into status, while GetServerCertResponse below leaves
    // status at 9.
    EXPECT_EQ(TLV_ERROR_UNKNOWN, status);
    status = 9;
    EXPECT_EQ(TLV_ERROR_UNKNOWN, aggAuth->GetServerCertResponse(status));
    EXPECT_EQ(9, status);
    CCertificateInfoTlv record;
    record.SetThumbprint("abc");
    EXPECT_EQ(TLV_ERROR_UNKNOWN, aggAuth->GetAggAuthCertThumbprintResponse(record));
    // A wrong-kind read clears the thumbprint the caller had already set in the record.
    EXPECT_FALSE(record.HasThumbprint());

    // Without item 0 every kind test answers false.
    UserAuthenticationTlv* empty = make();
    EXPECT_FALSE(empty->IsTypeAggAuth());
    EXPECT_FALSE(empty->IsTypeServerCert());
}

TEST_F(UserAuthenticationTlvTest, CertificateRecords)
{
    UserAuthenticationTlv* message = make();
    CCertificateInfoTlv empty;
    EXPECT_EQ(CERTIFICATEINFO_ERROR_NO_DATA, message->setCertificateInfo(empty));
    EXPECT_EQ(CERTIFICATEINFO_ERROR_NO_DATA, message->SetCertThumbprintResponse(empty));
    // After both refusals, the message holds only the kind item that make() gave it.
    EXPECT_EQ(1u, message->GetAttributeCount());  // the kind only

    // Setting the thumbprint keeps the record's other fields and one item 22.
    CCertificateInfoTlv info;
    info.SetCertStore(2);
    info.SetThumbprint("old");
    ASSERT_EQ(0, message->setCertificateInfo(info));
    // The new thumbprint replaces the one inside the existing record, so the count stays at 2: the
    // kind item plus one record item.
    ASSERT_EQ(0, message->setCertThumbprint("new"));
    EXPECT_EQ(2u, message->GetAttributeCount());
    UserAuthenticationTlv* parsed = receive(*message);
    std::string thumbprint;
    EXPECT_EQ(0, parsed->getCertThumbprint(thumbprint));
    EXPECT_EQ("new", thumbprint);
    CCertificateInfoTlv back;
    ASSERT_EQ(0, parsed->getCertificateInfo(back));
    unsigned int store = 0;
    EXPECT_EQ(0, back.GetCertStore(store));
    EXPECT_EQ(2u, store);
    // The agg-auth getters do not read the plain certificate record. On failure, the thumbprint
    // getter empties its output.
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, parsed->getAggAuthCertificateInfo(back));
    thumbprint = "x";
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, parsed->getAggAuthCertThumbprint(thumbprint));
    EXPECT_EQ("", thumbprint);

    // 65536 is one more than 0xFFFF, and this size is refused.
    EXPECT_EQ(TLV_ERROR_MAX_VALUE_LEN_EXCEEDED, message->setHashData(std::vector<unsigned char>(65536, 1)));
}

TEST_F(UserAuthenticationTlvTest, KindsRoundTrip)
{
    UserAuthenticationTlv* message = make();
    ASSERT_EQ(0, message->SetCertThumbprintRequest(USER_AUTH_METHOD_IKE_ECDSA));
    USER_AUTH_METHOD method = USER_AUTH_METHOD_NONE;
    EXPECT_EQ(0, receive(*message)->GetCertThumbprintRequest(method));
    EXPECT_EQ(USER_AUTH_METHOD_IKE_ECDSA, method);

    // The same message is reused across kinds, and each setter starts over, as the count of 1
    // below shows.
    ASSERT_EQ(0, message->SetServerCertRequest("192.0.2.1", {0x30, 0x82, 0x01}));
    std::string address;
    std::vector<unsigned char> pkcs7;
    UserAuthenticationTlv* parsed = receive(*message);
    EXPECT_TRUE(parsed->IsTypeServerCert());
    EXPECT_EQ(0, parsed->GetServerCertRequest(address, pkcs7));
    EXPECT_EQ("192.0.2.1", address);
    EXPECT_EQ((std::vector<unsigned char>{0x30, 0x82, 0x01}), pkcs7);

    ASSERT_EQ(0, message->SetAggAuthCertThumbprintRequest());
    EXPECT_EQ(1u, message->GetAttributeCount());
    EXPECT_TRUE(receive(*message)->IsTypeAggAuthCertThumbprint());
    CCertificateInfoTlv info;
    info.SetThumbprint("AB:CD");
    ASSERT_EQ(0, message->SetAggAuthCertThumbprintResponse(info));
    CCertificateInfoTlv back;
    EXPECT_EQ(0, receive(*message)->GetAggAuthCertThumbprintResponse(back));
    std::string thumbprint;
    EXPECT_EQ(0, back.GetThumbprint(thumbprint));
    EXPECT_EQ("AB:CD", thumbprint);

    ASSERT_EQ(0, message->SetServerCertResponse(7));
    long status = 0;
    EXPECT_EQ(0, receive(*message)->GetServerCertResponse(status));
    EXPECT_EQ(7, status);
}

TEST(UserAuthenticationTlv, SecretsTravelObfuscatedWithTheSessionKey)
{
    SessionKey key;
    ASSERT_TRUE(key.ready());
    // Non-zero routing words, unlike the fixture's default routing.
    CIpcResponseInfo routing(0x20, 1, 2);
    long rc = -1;
    UserAuthenticationTlv eap(rc, routing, &CDataCrypt::CreateDataCrypt);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, eap.SetEapCredentialsRequest("Enter", "alice", "pw-secret", "pw-secret"));
    Bytes framed = frame(eap);
    // Both secret values contain "secret", so finding that text anywhere in the frame would mean
    // it was sent in plain text.
    EXPECT_EQ(std::string::npos, std::string(framed.begin(), framed.end()).find("secret"));
    {
        // The inner scope destroys this parsed message and its buffer before the names are used
        // again below.
        ReceivedMessage received(framed);
        UserAuthenticationTlv parsed(rc, received.get(), &CDataCrypt::CreateDataCrypt);
        ASSERT_EQ(0, rc);
        std::string message, identity, password, verify;
        ASSERT_EQ(0, parsed.GetEapCredentialsRequest(message, identity, password, verify));
        EXPECT_EQ("Enter", message);
        EXPECT_EQ("alice", identity);
        EXPECT_EQ("pw-secret", password);
        EXPECT_EQ("pw-secret", verify);
    }

    UserAuthenticationTlv signing(rc, routing, &CDataCrypt::CreateDataCrypt);
    // The thumbprint is the secret here, while the store, hash and algorithm must still come back
    // unchanged.
    ASSERT_EQ(0, signing.SetCertSigningRequest("TP-secret", 5, {1, 2, 3}, 4));
    framed = frame(signing);
    EXPECT_EQ(std::string::npos, std::string(framed.begin(), framed.end()).find("secret"));
    ReceivedMessage received(framed);
    UserAuthenticationTlv parsed(rc, received.get(), &CDataCrypt::CreateDataCrypt);
    ASSERT_EQ(0, rc);
    EXPECT_TRUE(parsed.IsTypeCertSigning());
    std::string thumbprint;
    unsigned int store = 0;
    std::vector<unsigned char> hash;
    unsigned int alg = 0;
    ASSERT_EQ(0, parsed.GetCertSigningRequest(thumbprint, store, hash, alg));
    EXPECT_EQ("TP-secret", thumbprint);
    EXPECT_EQ(5u, store);
    EXPECT_EQ((std::vector<unsigned char>{1, 2, 3}), hash);
    EXPECT_EQ(4u, alg);
}
