// The agent's requests during a connection: user-authentication requests
// (answered once, or left open where the request cannot be served), the
// redirect and the certificate-expiry warning.
#include <chrono>
#include <thread>

#include "CApiCommandTlv.h"
#include "CDataCrypt.h"
#include "CIpcMessage.h"
#include "CRedirectTlv.h"
#include "ConnectMgrAgentFixture.h"
#include "IIpcResponseCB.h"
#include "ReturnCodes.h"
#include "UserAuthenticationTlv.h"
#include "support/Eventually.h"

namespace {

// Accepts every reply and does nothing with it, so a request built only to be turned into a
// message still has a callback to hold.
class NoResponse : public IIpcResponseCB {
public:
    void OnIpcResponseReceived(CIpcMessage*) override {}
};

// A user-authentication request as the agent sends it, filled by `fill`.
template <class Fill>
CIpcMessage* userAuthRequest(Fill fill)
{
    // Static, so the address given to the request stays valid after this function returns and the
    // request goes out of scope.
    static NoResponse noResponse;
    long rc = 0;
    // The constructor reports failure through rc instead of throwing, so rc is checked before the
    // request is used.
    UserAuthenticationTlv request(rc, &noResponse, &CDataCrypt::CreateDataCrypt);
    EXPECT_EQ(0, rc);
    // The fill step returns 0 on success; a non-zero value fails the test but still lets a message
    // be built from whatever was set.
    EXPECT_EQ(0, fill(request));
    CIpcMessage* message = nullptr;
    // On success the caller owns the message and must free it, as deliver does; on failure message
    // stays null, and deliver turns that into -1.
    EXPECT_EQ(0, request.getIpcMessage(message));
    return message;
}

}  // namespace

class ConnectMgrAgentRequestsTest : public ConnectMgrAgentTest {
protected:
    // Hands the message to the manager as the IPC thread does without the
    // event model, then frees it.
    long deliver(ConnectMgr& manager, CIpcMessage* message)
    {
        // A failed build gives null, and -1 then fails the caller's return-code check instead of
        // passing a null message to the manager.
        if (message == nullptr)
            return -1;
        // The result is kept before the message is destroyed, because the message must be freed
        // whatever the manager returned.
        const long rc = manager.SetInboundIpcMessage(message, false);
        message->destroyIpcMessage();
        return rc;
    }
    // Answers the agent received (they are sent without waiting).
    size_t answersReceived(size_t expected)
    {
        // Polls the agent's log every 100 ms for up to 5 s until at least `expected` answers
        // appear, then counts again. A missing answer gives a count below `expected`, and an extra
        // one gives a count above it, so the caller's equality check catches both.
        eventually([&] { return received("USER_AUTHENTICATION").size() >= expected; }, std::chrono::seconds(5),
                   std::chrono::milliseconds(100));
        return received("USER_AUTHENTICATION").size();
    }
};

// Each request below is one the manager cannot satisfy but must still answer: afterwards no
// request stays pending, and the log holds exactly one more answer.
TEST_F(ConnectMgrAgentRequestsTest, RequestsThatCanBeServedAreAnsweredOnce)
{
    ConnectMgr& manager = start({});
    struct Case {
        const char* name;
        std::function<long(UserAuthenticationTlv&)> fill;
    };
    // Three bytes cannot be parsed as a certificate, which forces the failure path of the
    // server-certificate request.
    const std::vector<unsigned char> notACertificate = {1, 2, 3};
    const Case cases[] = {
        // The certificate cannot be read: the failure is the answer.
        {"server certificate",
         [&](UserAuthenticationTlv& r) { return r.SetServerCertRequest("192.0.2.1", notACertificate); }},
        // No client certificate is left to offer: a failure answer.
        {"certificate thumbprint", [](UserAuthenticationTlv& r) { return r.SetTypeAsCertThumbprint(); }},
        {"second certificate thumbprint", [](UserAuthenticationTlv& r) { return r.SetAggAuthCertThumbprintRequest(); }},
    };
    // The running total of answers expected so far; each case adds one, so a second answer to the
    // same request would make the count too high.
    size_t answers = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(0, deliver(manager, userAuthRequest(c.fill)));
        // An answered request is not kept as the open one.
        EXPECT_EQ(nullptr, manager.m_pUserAuthenticationTlv);
        ++answers;
        EXPECT_EQ(answers, answersReceived(answers));
    }
    // Every logged answer must carry the response flag, so none of them is a fresh request sent
    // back to the agent.
    for (const std::string& line : received("USER_AUTHENTICATION"))
        EXPECT_NE(std::string::npos, line.find("\"response\": true")) << line;
}

// With no certificate for the connection, the signing request fails with INVALID_CERT and is not
// answered.
TEST_F(ConnectMgrAgentRequestsTest, SigningNeedsTheConnectionsCertificate)
{
    // Values are protected with the key exchanged with the agent: attached.
    ConnectMgr& manager = start({});
    auto signing = [](UserAuthenticationTlv& r) {
        return r.SetCertSigningRequest("00FF", 2, std::vector<unsigned char>{1, 2, 3}, 1);
    };
    EXPECT_EQ(static_cast<long>(CONNECTMGR_ERROR_INVALID_CERT), deliver(manager, userAuthRequest(signing)));
    // Not answered: the request stays open until the next one replaces it.
    EXPECT_NE(nullptr, manager.m_pUserAuthenticationTlv);
    // A failed signing request must leave neither signing data nor a signing certificate behind.
    EXPECT_TRUE(manager.m_certSigningData.empty());
    EXPECT_EQ(nullptr, manager.m_pCertSigningCert);
    // A second request that arrives while the first is still open is logged as unexpected and
    // fails the same way.
    EXPECT_EQ(static_cast<long>(CONNECTMGR_ERROR_INVALID_CERT), deliver(manager, userAuthRequest(signing)));
    EXPECT_TRUE(m_log.contains("Unexpected User Auth while User Auth is in progress"));
    // Calling the handler directly with no signing data stored fails with BAD_PARAMETER.
    EXPECT_EQ(static_cast<long>(CONNECTMGR_ERROR_BAD_PARAMETER), manager.handleCertSigningRequest());
}

TEST_F(ConnectMgrAgentRequestsTest, UnknownKindAndAnswersWithoutRequest)
{
    ConnectMgr& manager = start({});
    // A type value the manager does not handle gives NOT_IMPLEMENTED and an "Unknown User
    // Authentication type" log line.
    EXPECT_EQ(static_cast<long>(CONNECTMGR_ERROR_NOT_IMPLEMENTED),
              deliver(manager, userAuthRequest([](UserAuthenticationTlv& r) {
                  return r.setUserAuthType(static_cast<UserAuthenticationTlv::USERAUTHTYPE>(42));
              })));
    EXPECT_TRUE(m_log.contains("Unknown User Authentication type"));
    // The unhandled request is left open; the test deletes it and clears the pointer so that the
    // response senders below see no open request.
    delete manager.m_pUserAuthenticationTlv;
    manager.m_pUserAuthenticationTlv = nullptr;
    // With no open request, both senders refuse with NOT_INITIALIZED and log the missing response
    // info.
    EXPECT_EQ(static_cast<long>(CONNECTMGR_ERROR_NOT_INITIALIZED), manager.sendAuthCompleteResponseToAgent(0));
    EXPECT_EQ(static_cast<long>(CONNECTMGR_ERROR_NOT_INITIALIZED), manager.sendCertThumbprintResponseToAgent(nullptr, false));
    EXPECT_TRUE(m_log.contains("No Response Info for response"));
}

TEST_F(ConnectMgrAgentRequestsTest, AuthCompleteChecksTheProfileAndEndsTheRequest)
{
    // A profile naming host "Corp" at "gw.corp.test" gives the hash check a profile file to look
    // at.
    writeProfile("corp.xml", "", hostEntry("Corp", "gw.corp.test"));
    ConnectMgr& manager = start({});
    // Marked active so the test can show that the completion ends the connect request.
    manager.setConnectRequestActive(true);
    auto complete = [](UserAuthenticationTlv& r) {
        // The profile path contains a parent-directory step and the hash is forty zeros; only the
        // logged call of verifyProfileHash is asserted, not its outcome.
        return r.SetAuthCompleteRequest("TOKEN", "ID", std::vector<unsigned char>(), "/profiles/../corp.xml",
                                        std::string(40, '0'), "192.0.2.20", "", "");
    };
    // The completion is answered once, the token and primary address are copied into the
    // connection record, and the open request is cleared.
    EXPECT_EQ(0, deliver(manager, userAuthRequest(complete)));
    EXPECT_EQ(1u, answersReceived(1));
    EXPECT_EQ(nullptr, manager.m_pUserAuthenticationTlv);
    EXPECT_FALSE(manager.isConnectRequestActive());
    EXPECT_EQ("TOKEN", manager.m_ikeConnectionInfo.authToken);
    EXPECT_STREQ("192.0.2.20", manager.m_connectIfcData.m_primaryIPAddress.getIPAddrStr());
    // The profile named by the agent is checked as a file of the profile folder.
    EXPECT_TRUE(m_log.contains("ConnectMgr::verifyProfileHash"));
    // Scans a copy of the client's notices for the message that reports session setup.
    bool establishing = false;
    for (const RecordingClient::Notice& notice : m_client->noticesCopy())
        establishing = establishing || notice.text == "Establishing VPN session...";
    EXPECT_TRUE(establishing);
}

TEST_F(ConnectMgrAgentRequestsTest, AuthCompleteWithARefusedBanner)
{
    ConnectMgr& manager = start({});
    manager.setConnectRequestActive(true);
    auto complete = [](UserAuthenticationTlv& r) {
        return r.SetAuthCompleteRequest("TOKEN", "ID", std::vector<unsigned char>(), "", "", "192.0.2.20", "",
                                        "Authorised use only.");
    };
    // The refusal is set from a second thread after half a second while deliver runs on this one.
    // The join comes before the checks so the thread has finished before the results are read.
    std::thread user([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        m_client->setBannerResponse(false);
    });
    EXPECT_EQ(0, deliver(manager, userAuthRequest(complete)));
    user.join();
    // A refused banner still produces exactly one answer to the agent.
    EXPECT_EQ(1u, answersReceived(1));
    // Refused: the session is not set up and the request not ended here.
    EXPECT_TRUE(manager.isConnectRequestActive());
    for (const RecordingClient::Notice& notice : m_client->noticesCopy())
        EXPECT_NE("Establishing VPN session...", notice.text);
}

// The redirect replaces the host and the primary address; the expiry warning names a certificate
// that does not exist.
TEST_F(ConnectMgrAgentRequestsTest, RedirectAndExpiryWarning)
{
    ConnectMgr& manager = idleManager();
    // A thumbprint is set first so the test can show that the redirect clears the stored
    // server-certificate hash.
    manager.m_connectIfcData.setServerCertThumbprint("AABB");
    long rc = 0;
    CRedirectTlv redirect(rc);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, redirect.SetRedirectAddress("gw2.corp.test"));
    ASSERT_EQ(0, redirect.SetPrimaryIPAddress("192.0.2.30"));
    CIpcMessage* message = nullptr;
    ASSERT_EQ(0, redirect.getIpcMessage(message));
    EXPECT_EQ(0, deliver(manager, message));
    EXPECT_EQ("gw2.corp.test", manager.m_connectIfcData.getHost());
    EXPECT_STREQ("192.0.2.30", manager.m_connectIfcData.m_primaryIPAddress.getIPAddrStr());
    EXPECT_FALSE(manager.m_connectIfcData.hasServerCertHash());

    // The expiry warning carries a forty-character thumbprint that matches no certificate, so
    // delivery returns non-zero and the failed lookup is logged.
    CApiCommandTlv expiry(rc, IPC_MESSAGE_ID_API_CMD_WARN_CERT_EXPIRY);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, expiry.SetStringParam(std::string(40, 'A')));
    ASSERT_EQ(0, expiry.getIpcMessage(message));
    EXPECT_NE(0, deliver(manager, message));
    EXPECT_TRUE(m_log.contains("failed to retrieve client certificate with thumbprint"));
}
