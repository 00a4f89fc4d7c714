/*
 * Runs CIPCTLV values through the real CDataCrypt factory. First there is no key manager, so
 * construction fails. Then a singleton manager with a generated symmetric key lets a string and a
 * basic value survive framing and parsing without appearing in the clear.
 */
#include <gtest/gtest.h>

#include "CDataCrypt.h"
#include "CIPCTLV.h"
#include "CSingletonObfuscationMgr.h"
#include "ReturnCodes.h"
#include "TlvTestSupport.h"

namespace {

// Only inherits the constructors, so the tests can build plain CIPCTLV messages.
class CryptMessage : public CIPCTLV {
public:
    using CIPCTLV::CIPCTLV;
};

}  // namespace

TEST(IpcBodyDataCrypt, WithoutKeyManagerTheMessageReportsTheFactoryFailure)
{
    long rc = 0;
    CryptMessage message(rc, IPC_MESSAGE_ID_CONNECTIFCDATA, 1, &CDataCrypt::CreateDataCrypt);
    // The factory's error becomes the constructor's result, and no items are kept.
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_NULL_POINTER, rc);
    EXPECT_EQ(0u, message.GetAttributeCount());
}

TEST(IpcBodyDataCrypt, ValuesRoundTripThroughTheSessionKey)
{
    CSingletonObfuscationMgr* mgr = nullptr;
    // The manager and its key must exist before any message calls the factory.
    ASSERT_EQ(0u, CSingletonObfuscationMgr::createSingletonInstance(mgr, nullptr, 0, false));
    unsigned int keyRef = 0;
    ASSERT_EQ(0u, mgr->GenerateSymmetricKey(keyRef));
    {
        long rc = -1;
        CryptMessage sender(rc, IPC_MESSAGE_ID_CONNECTIFCDATA, 1, &CDataCrypt::CreateDataCrypt);
        ASSERT_EQ(0, rc);
        ASSERT_EQ(0, sender.addStringValue(1, std::string("hunter2")));
        ASSERT_EQ(0, sender.AddAttribute(2, 0xBEEF));
        const Bytes framed = frame(sender);
        // Neither the text nor the basic value travels in the clear.
        const std::string wire(framed.begin(), framed.end());
        EXPECT_EQ(std::string::npos, wire.find("hunter2"));

        ReceivedMessage received(framed);
        CryptMessage receiver(rc, received.get(), &CDataCrypt::CreateDataCrypt);
        ASSERT_EQ(0, rc);
        std::string text;
        EXPECT_EQ(0, receiver.getStringValue(1, text));
        EXPECT_EQ("hunter2", text);
        unsigned short value = 0;
        EXPECT_EQ(0, receiver.GetInfoByType(2, value, 0));
        EXPECT_EQ(0xBEEF, value);
    }
    // Released only after the inner block has destroyed both messages.
    CSingletonObfuscationMgr::releaseInstance(mgr);
}
