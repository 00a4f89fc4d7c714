// The connection record: its own rules, its transfer to the agent through
// the connection-data message (checked against the simulated agent's
// decoding, tests/peers/agent.py), and the agent's connect-host answer.
#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <fstream>
#include <sstream>
#include <string>

#include "CCEvent.h"
#include "CConnectIfcDataTLV.h"
#include "CDataCrypt.h"
#include "CSingletonObfuscationMgr.h"
#include "ConnectIfc.h"
#include "ConnectIfcData.h"
#include "ProxyIfc.h"
#include "ReturnCodes.h"
#include "api/ClientIfcCoreFixture.h"
#include "support/AgentPeer.h"
#include "support/LogRecorder.h"
#include "support/TempFolder.h"

// The API core fixture hands back to the binary's paths; this binary keeps
// none of its own.
void restoreApiTestPaths()
{
    CStoragePath::SetTestPaths("", "");
}

namespace {

using boost::property_tree::ptree;

TEST(ConnectIfcDataRecord, HostTextTakesThePostureTokenFromTheFirstQualifyingFragment)
{
    struct Case {
        const char* text;
        const char* host;
        const char* token;
    } cases[] = {
        {"https://gw.example:8443/grp", "gw.example", ""},
        {"https://gw.example/#xpxdtoken=no#pxdtoken=ABC#pxdtoken=DEF", "gw.example", "ABC"},
        {"https://gw.example/#pxdtoken=", "gw.example", ""},
        {"#pxdtoken=T1", "", "T1"},
    };
    // The token comes only from a fragment named exactly pxdtoken, and the first such fragment
    // wins: "#xpxdtoken=no" is skipped, so "ABC" is taken and "DEF" ignored. An empty value gives
    // an empty token, and text that is only a fragment gives an empty host.
    for (const Case& c : cases) {
        ConnectIfcData data;
        data.setHost(c.text);
        EXPECT_EQ(c.host, data.getHost()) << c.text;
        EXPECT_EQ(c.token, data.m_pxdToken) << c.text;
        // setURL extracts the posture token the same way setHost does.
        ConnectIfcData viaUrl;
        viaUrl.setURL(c.text);
        EXPECT_EQ(c.token, viaUrl.m_pxdToken) << c.text;
    }
    // An empty host text is ignored, so the URL set before stays in place.
    ConnectIfcData data;
    data.setHost("https://a.example/x");
    data.setHost("");
    EXPECT_EQ("https://a.example/x", data.getURL());
}

TEST(ConnectIfcDataRecord, ResponseTextBeforeTheFirstTagIsDroppedAndLoggedMasked)
{
    LogRecorder log;
    ConnectIfcData data;
    // Two characters come before the first tag; the token appears twice and the session id once,
    // so the log check covers every occurrence.
    data.setResponseString("xy<config-auth><session-token>TOK1</session-token><x/>"
                           "<session-token>TOK2</session-token><session-id>SID</session-id></config-auth>");
    const std::string stored = data.getResponseString();
    EXPECT_EQ(0u, stored.find("<config-auth>"));
    EXPECT_TRUE(log.contains("Incorrectly constructed response string."));
    EXPECT_FALSE(log.contains("TOK1"));
    EXPECT_FALSE(log.contains("TOK2")) << "every occurrence is masked";
    EXPECT_FALSE(log.contains(">SID<"));

    // For an authenticated response the text is stored unchanged, leading characters included.
    data.setResponseType(ConnectIfcData::RESPONSE_USER_AUTHENTICATED);
    data.setResponseString("ab<x/>");
    EXPECT_EQ("ab<x/>", std::string(data.getResponseString()));
    // A failed response with no tag at all is stored as empty.
    data.setResponseType(ConnectIfcData::RESPONSE_FAILED);
    data.setResponseString("no tag at all");
    EXPECT_EQ(0u, data.getResponseString().length());
}

TEST(ConnectIfcDataRecord, SmallRules)
{
    ConnectIfcData data;
    // Operation value 3 is refused and the opcode keeps its default, GET.
    EXPECT_FALSE(data.setOpcode(static_cast<ConnectIfcData::Operation>(3)));
    EXPECT_EQ(ConnectIfcData::OPERATION_GET, data.getOpcode());
    // The first value of a duplicate credential name is kept here, unlike AggAuth's credential
    // check, where the later answer counts.
    data.addCredential("password", "first");
    data.addCredential("password", "second");
    EXPECT_EQ("first", std::string(data.getCredentialValue("password")));
    EXPECT_EQ(0u, data.getCredentialValue("absent").length());

    // An empty primary address is refused and leaves the primary at zero.
    EXPECT_EQ(static_cast<long>(GLOBAL_ERROR_BAD_PARAMETER), data.updateHostAddresses("", ""));
    EXPECT_TRUE(data.m_primaryIPAddress.isZero());
    // The valid primary is stored before the bad secondary is refused, so the call fails but still
    // leaves the primary set.
    EXPECT_EQ(static_cast<long>(GLOBAL_ERROR_BAD_PARAMETER), data.updateHostAddresses("10.0.0.1", "nonsense"));
    EXPECT_EQ("10.0.0.1", std::string(data.m_primaryIPAddress.getIPAddrStr()));
    EXPECT_TRUE(data.m_secondaryIPAddress.isZero());

    // With no expiry time set, the SSO poll counts as expired.
    EXPECT_TRUE(data.isSsoAuthPollTimeExpired());
    data.setSsoAuthPollExpireTime(60000);
    EXPECT_FALSE(data.isSsoAuthPollTimeExpired());

    std::string signature = "unchanged";
    // A null input is refused before the output string is touched.
    EXPECT_EQ(static_cast<long>(GLOBAL_ERROR_BAD_PARAMETER), data.HashAndSignMultiCertRequestData(nullptr, signature));
    EXPECT_EQ("unchanged", signature);
    // Values outside the enum, on either side, map to "undefined".
    EXPECT_EQ("undefined", ConnectIfcData::GetResponseTypeString(static_cast<ConnectIfcData::ResponseType>(34)));
    EXPECT_EQ("undefined", ConnectIfcData::GetResponseTypeString(static_cast<ConnectIfcData::ResponseType>(-1)));
    EXPECT_EQ("IPv6 connnection not supported",
              ConnectIfcData::GetResponseTypeString(ConnectIfcData::RESPONSE_IPV6_NOT_SUPPORTED));
    EXPECT_EQ("undefined", ConnectIfcData::GetContentTypeString(static_cast<ConnectIfcData::ContentType>(5)));

    // The browser-mode check is case-sensitive: only lowercase "external" matches.
    data.m_ssoBrowserMode = "External";
    EXPECT_FALSE(data.isSsoBrowserModeExternal());
    data.m_ssoBrowserMode = "external";
    EXPECT_TRUE(data.isSsoBrowserModeExternal());
}

TEST(ConnectIfcDataRecord, ASecondCreatorKeepsTheFirstOnesPostureEvent)
{
    ConnectIfcData data;
    // Without a posture token there is no event name, so no event is created.
    EXPECT_FALSE(data.createPXDEvent()) << "no token, no name";
    data.m_pxdToken = "TOKEN";
    const std::string name = data.getPXDEventName();
    // The name is "Local\\" followed by 40 uppercase hex characters, 46 in all.
    ASSERT_EQ(6u + 40u, name.size());
    EXPECT_EQ(0u, name.find("Local\\"));
    EXPECT_EQ(std::string::npos, name.find_first_not_of("0123456789ABCDEF", 6));

    ASSERT_TRUE(data.createPXDEvent());
    CCEvent* first = data.getPXDEvent();
    ASSERT_NE(nullptr, first);
    // A second create succeeds but keeps the existing event rather than replacing it.
    EXPECT_TRUE(data.createPXDEvent());
    EXPECT_EQ(first, data.getPXDEvent()) << "the event the first caller waits on survives";
    EXPECT_EQ(0u, first->SetEvent());

    // Copying does not carry the event, and the original still holds its own.
    ConnectIfcData copy(data);
    EXPECT_EQ(nullptr, copy.getPXDEvent());
    EXPECT_EQ(first, data.getPXDEvent());
    data.removePXDEvent();
    EXPECT_EQ(nullptr, data.getPXDEvent());
}

TEST(ConnectIfcDataRecord, ResetKeepsWhatTheConnectionKeeps)
{
    ConnectIfcData data;
    data.setServerCertThumbprint("AB12");
    // The reset keeps the certificate thumbprint and the aggregate-auth request but clears the
    // cookie, host and proxy, and sets the tunnel scope to 2.
    data.m_aggAuthRequest = std::string("<doc/>");
    data.setAuthCookie("cookie");
    data.setHost("https://gw.example/");
    data.setProxy(new ProxyIfc(PROXY_TYPE_BASIC, false));
    data.reset();
    EXPECT_EQ("AB12", data.getServerCertThumbprint());
    EXPECT_EQ("<doc/>", std::string(data.m_aggAuthRequest));
    EXPECT_FALSE(data.hasAuthCookie());
    EXPECT_FALSE(data.hasHost());
    EXPECT_FALSE(data.hasProxy());
    EXPECT_EQ(2u, static_cast<uint32_t>(data.m_tunnelScope));
}

// A filled record, the way a connection manager leaves it before asking
// the agent.
void fillRecord(ConnectIfcData& data)
{
    // Every member the connection-data message carries gets a distinct value, so a dropped or
    // swapped item shows up as a mismatch.
    data.m_connectMessageResult = 7;
    data.m_pid = 4242;
    data.setLastError("last error", 5, false);
    data.setConfigCookie("bu:/CACHE/stc&iu:1");
    data.setAuthCookie("AUTHCOOKIE-9");
    data.setResponseType(ConnectIfcData::RESPONSE_USER_AUTHENTICATED);
    data.setResponseString("<config-auth type=\"complete\"/>");
    data.setCertMatchPattern("pattern");
    data.setEnrollmentCAHref("https://ca.example/");
    data.setOpcode(ConnectIfcData::OPERATION_POST);
    data.setServerCertThumbprint("00AA11BB");
    data.m_clientCertThumbprint = "CC22";
    data.m_bClientAuthCertNeeded = true;
    data.setHost("https://gw.example:8443/group");
    data.setOrigURL("https://gw.example/");
    // Both addresses are set, so the primary and secondary items are both exercised.
    data.updateHostAddresses("192.0.2.10", "192.0.2.11");
    data.m_bUsePrimaryIPAddress = false;
    data.m_tunnelScope = VPN_TUNNEL_SCOPE_USER;
    data.setCachedProxyString("proxy.example:8080");
    data.setGroupURLCookie("tg=0abc");
    data.addCredential("username", "alice");
    data.addCredential("password", "p@ss");
    data.m_contentType = ConnectIfcData::CONTENT_PKCS12;
    data.m_pResponseBlob = new unsigned char[3]{1, 2, 3};
    data.m_responseBlobLength = 3;
    data.setDestFilePath("/tmp/x");
    data.m_pxdToken = "PXDTOK";
    data.m_pxdTicket = "ticket";
    data.m_pxdStubUrl = "https://gw.example/stub";
    data.m_pxdStartUrl = "https://gw.example/start";
    data.setPXDTokenVerified();
    data.setVerifyPXDTokenOnly();
    // An NTLM proxy with user and password fills the proxy items, including the two encrypted
    // credential items.
    ProxyIfc* proxy = new ProxyIfc(PROXY_TYPE_NTLM, false);
    proxy->m_host = "proxy.example";
    proxy->m_port = "8080";
    proxy->m_realm = "realm";
    proxy->setProxyUser("puser");
    proxy->setProxyPswd("ppass");
    data.setProxy(proxy);
    data.m_protocolType = static_cast<ConnectProtocolType>(1);
    data.m_ikeIdentity = "ike-id";
    data.m_aggAuthRequest = std::string("<config-auth type=\"init\"/>");
    data.m_aggAuthFlag = "1";
    data.m_bStartBeforeLogon = true;
    data.m_strapPubKey = "PUB";
    data.m_strapDHPubKey = "DHPUB";
    data.m_sgFriendlyHostName = "Friendly";
}

void expectSameTransferredFields(ConnectIfcData& a, ConnectIfcData& b)
{
    // m_connectMessageResult is not compared because the agent test expects the agent's own result
    // in its answer.
    EXPECT_EQ(a.m_pid, b.m_pid);
    EXPECT_EQ(a.m_lastErrorText, b.m_lastErrorText);
    EXPECT_EQ(a.getConfigCookie(), b.getConfigCookie());
    EXPECT_EQ(std::string(a.getAuthCookie()), std::string(b.getAuthCookie()));
    EXPECT_EQ(std::string(a.getResponseString()), std::string(b.getResponseString()));
    EXPECT_EQ(a.getCertMatchPattern(), b.getCertMatchPattern());
    EXPECT_EQ(a.getEnrollmentCAHref(), b.getEnrollmentCAHref());
    EXPECT_EQ(a.getResponseType(), b.getResponseType());
    EXPECT_EQ(a.getOpcode(), b.getOpcode());
    EXPECT_EQ(a.getServerCertThumbprint(), b.getServerCertThumbprint());
    EXPECT_EQ(a.m_clientCertThumbprint, b.m_clientCertThumbprint);
    EXPECT_EQ(a.m_bClientAuthCertNeeded, b.m_bClientAuthCertNeeded);
    EXPECT_EQ(a.getURL(), b.getURL());
    EXPECT_EQ(a.getOrigURL(), b.getOrigURL());
    EXPECT_EQ(std::string(a.m_primaryIPAddress.getIPAddrStr()), std::string(b.m_primaryIPAddress.getIPAddrStr()));
    EXPECT_EQ(std::string(a.m_secondaryIPAddress.getIPAddrStr()),
              std::string(b.m_secondaryIPAddress.getIPAddrStr()));
    EXPECT_EQ(a.m_bUsePrimaryIPAddress, b.m_bUsePrimaryIPAddress);
    EXPECT_EQ(a.m_tunnelScope, b.m_tunnelScope);
    EXPECT_EQ(a.getCachedProxyString(), b.getCachedProxyString());
    EXPECT_EQ(a.getGroupURLCookie(), b.getGroupURLCookie());
    EXPECT_EQ(std::string(a.getCredentialValue("password")), std::string(b.getCredentialValue("password")));
    EXPECT_EQ(std::string(a.getCredentialValue("username")), std::string(b.getCredentialValue("username")));
    EXPECT_EQ(a.m_contentType, b.m_contentType);
    // Asserting the lengths first keeps memcmp from reading past the shorter blob.
    ASSERT_EQ(a.m_responseBlobLength, b.m_responseBlobLength);
    EXPECT_EQ(0, memcmp(a.m_pResponseBlob, b.m_pResponseBlob, a.m_responseBlobLength));
    EXPECT_EQ(a.getDestFilePath(), b.getDestFilePath());
    EXPECT_EQ(a.m_pxdToken, b.m_pxdToken);
    EXPECT_EQ(a.m_pxdStartUrl, b.m_pxdStartUrl);
    EXPECT_EQ(a.isPXDTokenVerified(), b.isPXDTokenVerified());
    EXPECT_EQ(a.getVerifyPXDTokenOnly(), b.getVerifyPXDTokenOnly());
    ASSERT_TRUE(b.hasProxy());
    EXPECT_EQ(a.getProxy()->m_host, b.getProxy()->m_host);
    EXPECT_EQ(a.getProxy()->m_type, b.getProxy()->m_type);
    EXPECT_EQ(std::string(a.getProxy()->getProxyPswd()), std::string(b.getProxy()->getProxyPswd()));
    EXPECT_EQ(a.m_protocolType, b.m_protocolType);
    EXPECT_EQ(a.m_ikeIdentity, b.m_ikeIdentity);
    EXPECT_EQ(std::string(a.m_aggAuthRequest), std::string(b.m_aggAuthRequest));
    EXPECT_EQ(a.m_aggAuthFlag, b.m_aggAuthFlag);
    EXPECT_EQ(a.m_bStartBeforeLogon, b.m_bStartBeforeLogon);
    EXPECT_EQ(a.m_strapPubKey, b.m_strapPubKey);
    EXPECT_EQ(a.m_strapDHPubKey, b.m_strapDHPubKey);
    EXPECT_EQ(a.m_sgFriendlyHostName, b.m_sgFriendlyHostName);
}

TEST(ConnectIfcDataTransfer, WritingThenReadingGivesEveryCarriedMemberBack)
{
    ConnectIfcData sent;
    fillRecord(sent);
    long rc = 0;
    CIpcResponseInfo routing;
    CConnectIfcDataTLV message(rc, routing, nullptr);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, sent.populateTlvFromData(message));
    ConnectIfcData received;
    // 99 must be overwritten by the sent 4242, which shows the PID is read from the message.
    received.m_pid = 99;
    ASSERT_EQ(0, received.populateDataFromTlv(message));
    expectSameTransferredFields(sent, received);

    // A bare record: absent items give the reading rules' values.
    ConnectIfcData bare;
    CConnectIfcDataTLV empty(rc, routing, nullptr);
    // Only an empty primary address is set, which reads back as a zero address without error.
    ASSERT_EQ(0, empty.SetPeerPrimaryIPAddress(""));
    bare.m_pid = 17;
    ASSERT_EQ(0, bare.populateDataFromTlv(empty));
    // The absent PID item leaves the field as it was; the checks after it show the defaults for
    // the other absent items.
    EXPECT_EQ(17, bare.m_pid);
    EXPECT_EQ(ConnectIfcData::CONTENT_XML, bare.m_contentType);
    EXPECT_EQ(0u, static_cast<uint32_t>(bare.m_tunnelScope));
    EXPECT_EQ(0, static_cast<int>(bare.getOpcode()));
    EXPECT_TRUE(bare.m_primaryIPAddress.isZero());
    EXPECT_FALSE(bare.hasProxy());

    CConnectIfcDataTLV bad(rc, routing, nullptr);
    // An unparsable primary address fails the whole read, and the bad text is logged.
    ASSERT_EQ(0, bad.SetPeerPrimaryIPAddress("not an address"));
    LogRecorder log;
    EXPECT_NE(0, bare.populateDataFromTlv(bad));
    EXPECT_TRUE(log.contains("invalid primary IP address not an address"));
}

// The record crosses to the simulated agent as the connection-data message
// and comes back as its answer.
class ConnectIfcDataAgentTest : public ClientIfcCoreTest {};

ptree findConnectData(const std::string& logPath)
{
    // The agent log holds one JSON object per line; read_json throws on a line that is not JSON.
    std::ifstream in(logPath);
    for (std::string line; std::getline(in, line);) {
        std::istringstream one(line);
        ptree record;
        boost::property_tree::read_json(one, record);
        // The first inbound record with id 19 is the connection-data message as the agent received
        // it; an empty tree means none was found.
        if (record.get<std::string>("dir", "") == "in" && record.get<int>("id", 0) == 19)
            return record;
    }
    return ptree();
}

TEST_F(ConnectIfcDataAgentTest, TheAgentDecodesEveryItemAndAnswersWithTheRecord)
{
    TempFolder folder;
    const std::string logPath = folder / "agent.log";
    // The simulated agent starts disconnected, logs secret items too, and answers the
    // connection-data message with result 3.
    AgentPeer peer({"--state", "disconnected", "--log", logPath, "--log-secrets", "--connect-data-result", "3"});
    ASSERT_NE(0, peer.port());
    // The API is pointed at the peer's port before the client attaches.
    ApiIpc::SetAgentPortForTest(peer.port());
    RecordingClient client;
    ASSERT_TRUE(client.attach(ClientType_CLI, true, true, false));
    AgentIfc* agent = client.core().getAgentIfc(true);
    ASSERT_NE(nullptr, agent);

    ConnectIfcData sent;
    fillRecord(sent);
    agent->setConnectIfcData(sent);
    ASSERT_EQ(0, agent->sendAgentConnectIfcRequest(AGENT_CONNECT_REQUEST_SEND));
    ConnectIfcData* answer = agent->getConnectIfcData();
    ASSERT_NE(nullptr, answer);
    // The answer is marked as received and carries the agent's result 3, not the 7 that was sent.
    EXPECT_TRUE(answer->isAgentResponseReceived());
    EXPECT_EQ(3, answer->m_connectMessageResult);
    // The agent link sends its own copy, which leaves out the protocol
    // settings (client-certificate need, IKE identity).
    ConnectIfcData copy(sent);
    EXPECT_FALSE(copy.m_bClientAuthCertNeeded);
    expectSameTransferredFields(copy, *answer);
    client.detach();

    const ptree record = findConnectData(logPath);
    ASSERT_FALSE(record.empty());
    EXPECT_EQ(0u, record.count("notes")) << "the agent found nothing wrong";
    // Item names are in the order the writer sent them; ClientCertStoreType and ProxyEnAuthority
    // are never sent.
    const ptree& items = record.get_child("items");
    // The writer's order, as the agent received it.
    const std::vector<std::string> order = {
        "ConnectMessageResult", "PID", "LastConnectError", "ConfigCookie", "AuthCookie", "ResponseString",
        "CertMatchPattern", "EnrollmentCAHref", "ResponseType", "OpCode", "ServerCertThumbprint",
        "ClientCertThumbprint", "ClientAuthCertNeeded", "PeerUrl", "OrigPeerUrl", "PeerPrimaryIPAddress",
        "PeerSecondaryIPAddress", "UsePeerPrimaryIPAddress", "VpnTunnelScope", "ProxyString", "GroupURLCookie",
        "CredentialsName", "CredentialsValue", "CredentialsCount", "ContentType", "DataBlobBuffer", "DestFilePath",
        "PXDToken", "PXDTicket", "PXDStubUrl", "PXDStartUrl", "PXDTokenVerified", "ProcessedPXDData",
        "PXDEventFired", "VerifyPXDTokenOnly", "ProxyHost", "ProxyPort", "ProxyRealm", "ProxyMessage", "ProxyType",
        "ProxyEnPrincipal", "ProxyEnPassword", "ProtocolType", "ProtocolVersion", "IKEAuthMethod", "IKEIdentity",
        "AggAuthRequest", "AggAuthFlag", "IsSBL", "StrapPubKey", "StrapDHPubKey", "SGFriendlyHostName",
        "ConnectMessageType"};
    std::vector<std::string> names;
    for (const auto& item : items)
        names.push_back(item.first);
    EXPECT_EQ(order, names);
    EXPECT_EQ(0u, items.count("ClientCertStoreType"));
    EXPECT_EQ(0u, items.count("ProxyEnAuthority"));
    EXPECT_EQ(4242, items.get<int>("PID"));
    EXPECT_EQ(7, items.get<int>("ConnectMessageResult"));
    EXPECT_EQ("https://gw.example:8443/group", items.get<std::string>("PeerUrl"));
    EXPECT_EQ("192.0.2.11", items.get<std::string>("PeerSecondaryIPAddress"));
    EXPECT_EQ(2, items.get<int>("CredentialsCount"));
    EXPECT_EQ(1, items.get<int>("ConnectMessageType"));
    // 5 is the number the agent received for the authenticated response type set in fillRecord,
    // and 1 is the one for the NTLM proxy.
    EXPECT_EQ(5, items.get<int>("ResponseType"));
    EXPECT_EQ(1, items.get<int>("ProxyType"));
    // Names in ascending order, each followed by its value.
    std::vector<std::string> credentialNames;
    for (const auto& n : items.get_child("CredentialsName"))
        credentialNames.push_back(n.second.get_value<std::string>());
    EXPECT_EQ((std::vector<std::string>{"password", "username"}), credentialNames);
    // Secret items are logged only because the peer was started with --log-secrets.
    const ptree& secrets = record.get_child("secrets");
    EXPECT_EQ("AUTHCOOKIE-9", secrets.get<std::string>("AuthCookie"));
    EXPECT_EQ("puser", secrets.get<std::string>("ProxyEnPrincipal"));
    EXPECT_EQ("ppass", secrets.get<std::string>("ProxyEnPassword"));
}

// The agent's connect-host answer: every stop reason, with and without a
// proxy.
TEST(ConnectIfcAgentAnswer, EveryStopReasonIsHandled)
{
    struct Case {
        uint32_t reason;
        long rcDirect;
        ConnectIfcData::ResponseType type;
        bool stopsViaProxy;
    } cases[] = {
        {0, static_cast<long>(CONNECTIFC_ERROR_BAD_PARAMETER), ConnectIfcData::RESPONSE_FAILED, true},
        {1, static_cast<long>(CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT), ConnectIfcData::RESPONSE_INTERNAL_ERROR, true},
        {2, static_cast<long>(CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT),
         ConnectIfcData::RESPONSE_DNS_RESOLUTION_FAILED, false},
        {3, static_cast<long>(CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT),
         ConnectIfcData::RESPONSE_NOT_SUPPORTED_BY_PROFILE, false},
        {5, static_cast<long>(CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT), ConnectIfcData::RESPONSE_NO_SOURCE_ADDRESS,
         false},
        {8, static_cast<long>(CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT), ConnectIfcData::RESPONSE_IPV6_NOT_SUPPORTED,
         false},
        {9, static_cast<long>(CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT), ConnectIfcData::RESPONSE_NO_NETWORK, true},
        {10, static_cast<long>(CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT), ConnectIfcData::RESPONSE_CAPTIVE_PORTAL,
         true},
        {11, static_cast<long>(CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT),
         ConnectIfcData::RESPONSE_LOCAL_PROXY_NOT_ALLOWED, true},
        {12, static_cast<long>(CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT), ConnectIfcData::RESPONSE_CONNECT_PENDING,
         true},
        {13, static_cast<long>(CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT), ConnectIfcData::RESPONSE_FAILED, true},
        {14, static_cast<long>(CONNECTIFC_ERROR_BAD_PARAMETER), ConnectIfcData::RESPONSE_FAILED, true},
    };
    long rc = 0;
    ConnectIfc ifc(rc, static_cast<ConnectProtocolType>(1), nullptr);
    for (const Case& c : cases) {
        for (bool viaProxy : {false, true}) {
            SCOPED_TRACE(std::to_string(c.reason) + (viaProxy ? " via proxy" : " direct"));
            ConnectIfcData data;
            const long got = ifc.processNotifyAgentConnectResponse(
                false, static_cast<CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON>(c.reason), "", "",
                viaProxy ? "proxy.example:3128" : "", "PUBKEY", "DHKEY", false, false, true, data);
            // The strap public key is stored whatever the stop reason.
            EXPECT_EQ("PUBKEY", data.m_strapPubKey);
            if (viaProxy && !c.stopsViaProxy) {
                EXPECT_EQ(0, got) << "the proxy reaches the gateway";
                continue;
            }
            EXPECT_EQ(c.rcDirect, got);
            EXPECT_EQ(c.type, data.getResponseType());
            // Every denial except reason 13 sets the last-error text and puts the response type's
            // string into the response text.
            if (got == static_cast<long>(CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT) && c.reason != 13) {
                EXPECT_FALSE(data.m_lastErrorText.empty());
                EXPECT_EQ(ConnectIfcData::GetResponseTypeString(c.type), std::string(data.getResponseString()));
            }
        }
    }
    ConnectIfcData data;
    // Reason 10 also raises the last-error flag and sets a fixed message telling the user to log
    // on with the service provider.
    EXPECT_EQ(static_cast<long>(CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT),
              ifc.processNotifyAgentConnectResponse(false,
                                                    static_cast<CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON>(10),
                                                    "", "", "", "", "", false, false, true, data));
    EXPECT_TRUE(data.m_bLastErrorFlag);
    EXPECT_EQ("You need to log on with the service provider before you can establish a VPN session. You can try "
              "this by visiting any website with your browser.",
              data.m_lastErrorText);
    ConnectIfcData go;
    // With the first argument true and a primary address given, the call returns 0 and stores the
    // address.
    EXPECT_EQ(0, ifc.processNotifyAgentConnectResponse(true, static_cast<CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON>(0),
                                                       "192.0.2.1", "", "", "", "", false, false, false, go));
    EXPECT_EQ("192.0.2.1", std::string(go.m_primaryIPAddress.getIPAddrStr()));
}

TEST(ConnectIfcHelpers, FormTextBaseUrlsAndSlots)
{
    long rc = 0;
    ConnectIfc ifc(rc, static_cast<ConnectProtocolType>(1), nullptr);
    ConnectIfcData data;
    data.addCredential("a", "x&y");
    data.addCredential("b", "p q");
    // Credentials become name=value pairs joined by the separator; the last argument 1
    // percent-encodes values and 0 leaves them raw.
    EXPECT_EQ("a=x%26y&b=p%20q", ifc.getRequestStringFromCredentials(data, "&", 1));
    EXPECT_EQ("a=x&y\nb=p q", ifc.getRequestStringFromCredentials(data, "\n", 0));

    data.setHost("https://gw.example/");
    data.setConfigCookie("bu:/a/b/&iu:1");
    // The base URL is the host plus the "bu:" path from the config cookie; with true the trailing
    // slash is kept and a number is appended, and with false it is dropped.
    EXPECT_EQ("https://gw.example/a/b/3", ifc.getBaseURL(data, 2, true));
    EXPECT_EQ("https://gw.example/a/b", ifc.getBaseURL(data, 2, false));
    data.setConfigCookie("bu:a/b&iu:12");
    // A "bu:" path without a leading slash is not used, so only the host is returned.
    EXPECT_EQ("https://gw.example/", ifc.getBaseURL(data, 0, true));
    // The slot is the number in the path segment before the last segment; a path with no slash
    // gives 0.
    EXPECT_EQ(5, ConnectIfc::GetPackageSlot("https://gw.example/CACHE/stc/5/index.html"));
    EXPECT_EQ(0, ConnectIfc::GetPackageSlot("noslash"));
    data.m_aggAuthFlag = "1";
    data.m_basePackageUri = "/pkg";
    // With the aggregate-auth flag "1", m_basePackageUri replaces the cookie path and a trailing
    // slash is added.
    EXPECT_EQ("https://gw.example/pkg/", ifc.getBaseURL(data, 0, true));
    // Sending without a connection fails and marks the content type unknown.
    EXPECT_EQ(static_cast<long>(CONNECTIFC_ERROR_NOT_CONNECTED), ifc.send(data));
    EXPECT_EQ(ConnectIfcData::CONTENT_UNKNOWN, data.m_contentType);
}

}  // namespace
