// Decisions about server certificates that failed verification.
#include <atomic>
#include <chrono>
#include <thread>

#include "CInstanceSmartPtr.h"
#include "ConnectMgrFixture.h"
#include "OperatingMode.h"
#include "PreferenceMgr.h"
#include "ReturnCodes.h"
#include "support/TestCertificates.h"

namespace {

// Each test gets an event-model client and the DER bytes of the test PKI's server certificate,
// passed in as the certificate that failed verification.
class ServerCertTest : public ConnectMgrTest {
protected:
    void SetUp() override
    {
        ConnectMgrTest::SetUp();
        m_client = attachedClient<EventModelClient>();
        m_der = ToDer(TestPki::get().server.get());
    }
    ConnectMgr& manager() { return *m_client->core().getConnectMgr(); }
    void setBlocking(const char* value)
    {
        // Fails the test if the preference manager cannot be acquired or the BlockUntrustedServers
        // update returns nonzero.
        CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
        ASSERT_TRUE(preferences);
        ASSERT_EQ(0u, preferences->updatePreference(BlockUntrustedServers, value, false));
    }
    std::string blocking()
    {
        CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
        std::string value;
        preferences->getPreferenceValue(BlockUntrustedServers, value);
        return value;
    }
    // Answers the next question after a short while, on another thread.
    std::thread answerLater(std::function<void()> answer)
    {
        // The answer runs 200 ms later on its own thread, so the question is already waiting; the
        // caller must join the thread.
        return std::thread([answer] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            answer();
        });
    }

    std::vector<unsigned char> m_der;
};

}  // namespace

TEST_F(ServerCertTest, ConfirmReasonBitsToEnums)
{
    // This mask must yield these four enums in this order, while a bit outside the known ones
    // yields an empty list.
    EXPECT_EQ((std::list<CertConfirmReason>{CertConfirmReason_Default, CertConfirmReason_Expired,
                                            CertConfirmReason_Untrusted, CertConfirmReason_Bit13}),
              ConnectMgr::GetCertConfirmReasonEnums(0x2015));
    EXPECT_TRUE(ConnectMgr::GetCertConfirmReasonEnums(0x20000).empty());
}

TEST_F(ServerCertTest, RefusedWithoutAQuestion)
{
    // Even with blocking off, these reason bits, and separately the start-before-logon and
    // always-on modes, refuse without asking.
    setBlocking("false");
    EXPECT_EQ(CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED,
              manager().OnPeerCertVerificationError("vpn.example", 0x40, m_der));
    EXPECT_TRUE(m_log.contains("An unrecoverable error has been encountered"));
    m_client->setOperatingMode(OM_START_BEFORE_LOGON);
    EXPECT_EQ(CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED,
              manager().OnPeerCertVerificationError("vpn.example", 0x10, m_der));
    // Each mode is unset before the next one is set, so every call sees a single mode.
    m_client->unsetOperatingMode(OM_START_BEFORE_LOGON);
    m_client->setOperatingMode(OM_ALWAYS_ON);
    EXPECT_EQ(CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED,
              manager().OnPeerCertVerificationError("vpn.example", 0x10, m_der));
    m_client->unsetOperatingMode(OM_ALWAYS_ON);
}

TEST_F(ServerCertTest, BlockedServerEndsTheAttemptEvenWhenTheUserUnblocks)
{
    setBlocking("true");
    // The user's unblock answer clears the preference, yet this attempt still ends declined.
    std::thread application = answerLater([this] { m_client->setCertBlockedResponse(true); });
    EXPECT_EQ(CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE,
              manager().OnPeerCertVerificationError("vpn.example", 0x10, m_der));
    application.join();
    EXPECT_EQ("false", blocking());
}

TEST_F(ServerCertTest, AcceptedCertificateIsAskedForOnce)
{
    setBlocking("false");
    std::thread application = answerLater([this] { m_client->setCertWarningResponse(true, false); });
    // An accepted answer returns 0 and stores the thumbprint in the connection record.
    EXPECT_EQ(0, manager().OnPeerCertVerificationError("vpn.example", 0x10 | 0x4, m_der));
    application.join();
    EXPECT_FALSE(manager().m_connectIfcData.getServerCertThumbprint().empty());

    // The same certificate again in this connection: no question (nobody answers).
    EXPECT_EQ(0, manager().OnPeerCertVerificationError("vpn.example", 0x10 | 0x4, m_der));
}

TEST_F(ServerCertTest, DeclinedCertificateIsRefused)
{
    setBlocking("false");
    // A declined answer refuses the certificate and leaves the thumbprint empty.
    std::thread application = answerLater([this] { m_client->setCertWarningResponse(false, false); });
    EXPECT_EQ(CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE,
              manager().OnPeerCertVerificationError("vpn.example", 0x10, m_der));
    application.join();
    EXPECT_TRUE(manager().m_connectIfcData.getServerCertThumbprint().empty());
}

TEST_F(ServerCertTest, ALateBannerAnswerDoesNotAnswerTheCertificateQuestion)
{
    setBlocking("false");
    std::atomic<bool> realAnswer(false);
    // The banner event fires first and must not end the certificate wait. realAnswer is set just
    // before the real answer, so the check below shows which one ended the wait.
    std::thread application([this, &realAnswer] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        manager().activateUserResponseEvent(ConnectMgr::UserQuestion::Banner);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        realAnswer = true;
        m_client->setCertWarningResponse(false, false);
    });
    EXPECT_EQ(CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE,
              manager().OnPeerCertVerificationError("vpn.example", 0x10, m_der));
    EXPECT_TRUE(realAnswer);
    application.join();
}
