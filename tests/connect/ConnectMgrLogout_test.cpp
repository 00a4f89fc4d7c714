// Logout requests and the errors a gateway form carries.
#include "CertObj.h"
#include "ConnectMgrFixture.h"
#include "ReturnCodes.h"

// With aggregate auth on and the SSL protocol, a config request creates a session token; logout
// must return 0, empty both the token and the stored aggregate-auth request, and leave the token's
// first field out of the log.
TEST_F(ConnectMgrTest, LogoutWithoutAnExchangeObjectStillEndsTheSession)
{
    ConnectMgr& manager = attachedManager();
    // Both logout tests set the flag to "1" and differ only in protocol type: SSL ends the session
    // here, while IPsec in the next test sends the logout to the agent.
    manager.m_aggAuth.m_aggAuthFlag = "1";
    manager.m_connectIfcData.m_protocolType = PROTOCOL_TYPE_SSL;
    manager.m_aggAuth.CreateConfigRequestXML("5E8C7B1D@32768@F00D", "32768");
    // A non-empty token is required first, so the later zero-length check shows that logout
    // cleared it rather than it never being set.
    ASSERT_NE(0u, manager.m_aggAuth.getSessionToken().length());

    EXPECT_EQ(0, manager.requestLogout("User canceled authentication."));
    EXPECT_EQ(0u, manager.m_aggAuth.getSessionToken().length());
    EXPECT_EQ(0u, manager.m_connectIfcData.m_aggAuthRequest.length());
    // Only the first field of the string passed to CreateConfigRequestXML is searched for, which
    // is enough to catch the token being written to the log.
    EXPECT_FALSE(m_log.contains("5E8C7B1D"));
}

TEST_F(ConnectMgrTest, LogoutOfAnExchangeRelayedByTheAgentGoesToTheAgent)
{
    ConnectMgr& manager = attachedManager();
    manager.m_aggAuth.m_aggAuthFlag = "1";
    manager.m_connectIfcData.m_protocolType = PROTOCOL_TYPE_IPSEC;
    manager.requestLogout("User canceled authentication.");
    // The return value is not checked here; reaching sendAggAuthResponseToAgent, as the log shows,
    // is the whole expectation.
    EXPECT_TRUE(m_log.contains("ConnectMgr::sendAggAuthResponseToAgent"));
}

TEST_F(ConnectMgrTest, LinkErrorBecomesAJsonNotice)
{
    ConnectMgr& manager = attachedManager();
    ConnectPromptInfo prompt("");
    prompt.setMessage("before");
    bool token = false;
    // Id "112" with a URL yields exactly one UrlError notice, and the prompt's message is reset
    // from "before" to "Ready to connect".
    manager.processAuthError("112", "Register \"here\"", "https://vpn.example/reg", token, prompt);
    const auto notices = m_client->noticesCopy();
    ASSERT_EQ(1u, notices.size());
    EXPECT_EQ(MsgType_UrlError, notices[0].type);
    EXPECT_EQ("{\n    \"notice\": \"Register \\\"here\\\"\",\n    \"url\": \"https:\\/\\/vpn.example\\/reg\"\n}\n",
              notices[0].text);
    EXPECT_EQ("Ready to connect", prompt.getMessage());
}

TEST_F(ConnectMgrTest, FormErrorsByIdentifier)
{
    ConnectMgr& manager = attachedManager();
    struct Case {
        const char* id;
        const char* message;
        bool token;
        size_t notices;
        const char* promptMessage;
    };
    // Reading the table: "15" sets the token flag with no notice; "9" posts a notice and resets
    // the prompt only when a message is given; "77" posts a notice only with a message and leaves
    // the prompt message at "before".
    const Case cases[] = {
        {"15", "Token", true, 0, "before"},
        {"88", "", true, 0, "before"},
        {"9", "", false, 0, "before"},
        {"9", "Session expired.", false, 1, "Ready to connect"},
        {"112", "", false, 0, "before"},
        {"77", "", false, 0, "before"},
        {"77", "Account locked.", false, 1, "before"},
    };
    for (const Case& c : cases) {
        // Records are cleared for each case, so the notice count covers only that case's call.
        m_client->clearRecords();
        ConnectPromptInfo prompt("");
        prompt.setMessage("before");
        // "old" is set so that the id "77" check can show that it gets overwritten, even by an
        // empty message.
        prompt.setAuthenticationErrorMessage("old");
        bool token = false;
        manager.processAuthError(c.id, c.message, "", token, prompt);
        EXPECT_EQ(c.token, token) << c.id;
        EXPECT_EQ(c.notices, m_client->noticesCopy().size()) << c.id << " " << c.message;
        EXPECT_EQ(c.promptMessage, prompt.getMessage()) << c.id;
        if (std::string(c.id) == "77") {
            EXPECT_EQ(c.message, prompt.getAuthenticationErrorMessage());
        }
    }
}

// While other certificates remain in the list, a refused certificate is dropped quietly: there is
// no notice, the client certificate is cleared and the response type becomes 2.
TEST_F(ConnectMgrTest, CertificateRefusedMovesSilentlyToTheNextCertificate)
{
    ConnectMgr& manager = attachedManager();
    ConnectPromptInfo prompt("");
    bool token = false;
    CertObj* inUse = reinterpret_cast<CertObj*>(0x1);  // never dereferenced
    manager.m_connectIfcData.setClientAuthCert(inUse);
    manager.m_clientCertList.push_back(inUse);
    manager.processAuthError("92", "Certificate refused.", "", token, prompt);
    EXPECT_TRUE(m_client->noticesCopy().empty());
    EXPECT_FALSE(manager.m_connectIfcData.hasClientAuthCert());
    EXPECT_EQ(static_cast<ConnectIfcData::ResponseType>(2), manager.m_connectIfcData.getResponseType());

    // With the list empty there is nothing to move on to, so the next refusal reaches the user as
    // a single notice carrying the message.
    manager.m_clientCertList.clear();
    manager.processAuthError("86", "Certificate refused.", "", token, prompt);
    ASSERT_EQ(1u, m_client->noticesCopy().size());
    EXPECT_EQ("Certificate refused.", m_client->noticesCopy()[0].text);
}
