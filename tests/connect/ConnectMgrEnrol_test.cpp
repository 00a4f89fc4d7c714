// Certificate enrolment from the connection manager: the expiry warning, when
// enrolment is needed or automatic, the get-certificate offer and the import
// of the PKCS#12 file the enrolment authority returns.
#include <openssl/sha.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "COpenSSLCertificate.h"
#include "CSingletonObfuscationMgr.h"
#include "CertObj.h"
#include "ConnectMgrFixture.h"
#include "OperatingMode.h"
#include "PromptEntry.h"
#include "ReturnCodes.h"
#include "UserPreferences.h"
#include "support/AgentPeer.h"
#include "support/Eventually.h"
#include "support/TestCertificates.h"

namespace {

// Prefix of the expiry warning. countNotices matches on this prefix, so a warning with any day
// count is counted.
const char kWarningStart[] = "Your VPN client certificate will expire in ";

// An enrolment section; scep adds the authority part.
std::string enrollment(const std::string& threshold, bool scep, bool button = false,
                       const std::string& automaticHost = "")
{
    // Builds the CertificateEnrollment XML. An empty threshold or automatic host leaves that
    // element out, but the CA URL is always written, so "no authority" in the tests means no
    // CertificateSCEP block rather than no URL.
    std::string body = "<CertificateEnrollment>";
    if (!threshold.empty())
        body += "<CertificateExpirationThreshold>" + threshold + "</CertificateExpirationThreshold>";
    if (!automaticHost.empty())
        body += "<AutomaticSCEPHost>" + automaticHost + "</AutomaticSCEPHost>";
    body += "<CAURL>http://127.0.0.1:9/scep</CAURL>";
    if (scep) {
        body += "<CertificateSCEP><Name_CN>alice</Name_CN>";
        if (button)
            body += "<DisplayGetCertButton>true</DisplayGetCertButton>";
        body += "</CertificateSCEP>";
    }
    return body + "</CertificateEnrollment>";
}

// A client certificate valid for the given number of seconds from now,
// wrapped as the connection record holds it.
struct ClientCert {
    // validity(-3600, validSeconds) starts the certificate an hour in the past. Tests add 3600 to
    // whole days, so 30 * kDay + 3600 leaves 30 days and an hour, which stays over 30 days while
    // the test runs.
    explicit ClientCert(long validSeconds)
    {
        const TestPki& pki = TestPki::get();
        CertPtr x509 = CertBuilder()
                           .subject("CN", "alice")
                           .validity(-3600, validSeconds)
                           .issuer(pki.inter.get(), pki.interKey.get())
                           .build(pki.clientKey.get());
        long rc = -1;
        // rc reports whether the certificate was wrapped. The CertObj built from it, marked as a
        // client certificate, is what the manager's methods take.
        certificate.reset(new COpenSSLCertificate(x509.get(), rc));
        EXPECT_EQ(0, rc);
        object.reset(new CertObj(certificate.get(), CertTypeClient, false));
    }
    // certificate is declared before object, so it is destroyed after the CertObj that was given
    // its raw pointer.
    std::unique_ptr<COpenSSLCertificate> certificate;
    std::unique_ptr<CertObj> object;
};

constexpr long kDay = 86400;


// Computes the SHA-1 of the certificate's DER encoding as uppercase hex with no separators; a
// digest that starts 0xAB 0x0C gives "AB0C". The tests compare this value with getCertThumbprint
// and with the saved preference.
std::string thumbprintOf(X509* certificate)
{
    const std::vector<unsigned char> der = ToDer(certificate);
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(der.data(), der.size(), digest);
    std::string text;
    char hex[3];
    for (unsigned char byte : digest) {
        // hex has room for two digits and the terminator, and %02X keeps leading zeros, so every
        // byte adds exactly two characters.
        snprintf(hex, sizeof(hex), "%02X", byte);
        text += hex;
    }
    return text;
}

}  // namespace

class ConnectMgrEnrolTest : public ConnectMgrTest {
protected:
    // Counts the notices whose text begins with start, working on a copy of the client's notices.
    size_t countNotices(const std::string& start)
    {
        size_t count = 0;
        for (const auto& n : m_client->noticesCopy())
            if (n.text.compare(0, start.size(), start) == 0)
                ++count;
        return count;
    }
};

// The warning appears only when the certificate is within the threshold and the profile has no
// SCEP block. With SCEP, isCertExpiringWithinThreshold still reports true but no notice is raised.
TEST_F(ConnectMgrEnrolTest, ExpiryWarningWithinTheThresholdOnlyWithoutAnAuthority)
{
    struct Case {
        const char* name;
        std::string clientInit;
        long validSeconds;
        bool expiring;
        const char* notice;  // null: none
    };
    // 30 days and an hour against threshold 30 is inside, while 31 days is outside. A certificate
    // that expired 60 s ago is not expiring, and with no enrolment section there is no threshold
    // at all.
    const Case cases[] = {
        {"30 days left, threshold 30", enrollment("30", false), 30 * kDay + 3600, true,
         "Your VPN client certificate will expire in 30 days."},
        {"31 days left", enrollment("30", false), 31 * kDay + 3600, false, nullptr},
        {"renewed by the authority", enrollment("30", true), 30 * kDay + 3600, true, nullptr},
        {"no enrolment section", "", 2 * kDay, false, nullptr},
        {"expired", enrollment("30", false), -60, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts a fresh client so the profile written next is the one loaded and no
        // notices carry over from the previous case.
        dropClient();
        writeProfile("corp.xml", c.clientInit, hostEntry("Corp", "vpn.corp.example"));
        ConnectMgr& manager = attachedManager();
        ClientCert cert(c.validSeconds);

        int64_t days = -5;
        EXPECT_EQ(c.expiring, manager.isCertExpiringWithinThreshold(cert.object.get(), days));
        // The nullptr call must add nothing: in the warning case exactly one notice is expected
        // after both calls.
        manager.warnClientCertExpiry(cert.object.get());
        manager.warnClientCertExpiry(nullptr);
        const auto notices = m_client->noticesCopy();
        if (c.notice == nullptr) {
            EXPECT_EQ(0u, countNotices(kWarningStart));
        } else {
            ASSERT_EQ(1u, notices.size());
            // The day count is whole days, so 30 days and an hour reads as 30 days.
            EXPECT_EQ(c.notice, notices[0].text);
            EXPECT_EQ(MsgType_Error, notices[0].type);
        }
    }
    int64_t days = 0;
    // A null certificate is never within the threshold, even for a manager with no profile loaded.
    EXPECT_FALSE(idleManager().isCertExpiringWithinThreshold(nullptr, days));
}

// displayGetCertFromExpirationThreshold is true only when a client certificate is needed, one is
// held, it is within the threshold (10 days against 30), and certificate authentication has not
// failed.
TEST_F(ConnectMgrEnrolTest, GetCertificateButtonFromTheThreshold)
{
    writeProfile("corp.xml", enrollment("30", true), hostEntry("Corp", "vpn.corp.example"));
    ConnectMgr& manager = attachedManager();
    ClientCert expiring(10 * kDay);
    ClientCert fresh(300 * kDay);
    ConnectIfcData& record = manager.m_connectIfcData;

    EXPECT_FALSE(manager.displayGetCertFromExpirationThreshold());  // no certificate needed
    record.m_bClientAuthCertNeeded = true;
    EXPECT_FALSE(manager.displayGetCertFromExpirationThreshold());  // none held
    record.setClientAuthCert(fresh.object.get());
    EXPECT_FALSE(manager.displayGetCertFromExpirationThreshold());
    record.setClientAuthCert(expiring.object.get());
    EXPECT_TRUE(manager.displayGetCertFromExpirationThreshold());
    record.m_bCertAuthFailed = true;
    EXPECT_FALSE(manager.displayGetCertFromExpirationThreshold());
    // Clears the record's certificate before expiring and fresh go out of scope at the end of the
    // test.
    record.clearClientAuthCert();
}

TEST_F(ConnectMgrEnrolTest, GroupUrlsAndWhenEnrolmentIsNeededOrAutomatic)
{
    // The settings name the automatic host in capitals with a /staff group, so it matches Corp's
    // address and group up to case. Own names a different automatic host in its own entry.
    writeProfile("corp.xml", enrollment("", true, false, "VPN.CORP.EXAMPLE/staff"),
                 hostEntry("Corp", "vpn.corp.example", "<UserGroup>Staff</UserGroup>") +
                     hostEntry("Own", "own.corp.example", "<AutomaticSCEPHost>other.example</AutomaticSCEPHost>"));
    ConnectMgr& manager = attachedManager();

    struct Host {
        const char* connectHost;
        bool groupUrl;
    };
    // A connect host counts as a group URL only when a path follows the host. An entry name or a
    // bare address is not one, and a profile entry with that address is not required.
    for (const Host& h : {Host{"", false}, Host{"Corp", false}, Host{"vpn.corp.example", false},
                          Host{"vpn.corp.example/staff", true}, Host{"elsewhere.example/sales", true}}) {
        manager.SetConnectHost(h.connectHost);
        EXPECT_EQ(h.groupUrl, manager.isConnectHostAGroupURL()) << h.connectHost;
    }

    // Nothing is needed before certificate authentication failed.
    manager.SetConnectHost("Corp");
    EXPECT_FALSE(manager.needsCertEnrollment());
    EXPECT_FALSE(manager.ShouldAutoSCEPEnroll(false));

    manager.m_bCertAuthFailedThisConnect = true;
    EXPECT_TRUE(manager.needsCertEnrollment());
    // In management-tunnel mode enrolment is not needed, even after the failure.
    m_client->setOperatingMode(OM_MGMT_TUNNEL_CLIENT);
    EXPECT_FALSE(manager.needsCertEnrollment());
    m_client->unsetOperatingMode(OM_MGMT_TUNNEL_CLIENT);

    struct Case {
        const char* connectHost;
        bool automatic;
    };
    // The settings' automatic host equals the entry's address and group but
    // for case; a group URL of the same address; an entry naming its own.
    for (const Case& c : {Case{"Corp", true}, Case{"vpn.corp.example/staff", true}, Case{"Own", false}}) {
        manager.SetConnectHost(c.connectHost);
        EXPECT_EQ(c.automatic, manager.ShouldAutoSCEPEnroll(false)) << c.connectHost;
    }

    // The record's failure flag counts as well; the default group is cleared
    // only when asked and only when enrolment is automatic.
    manager.m_bCertAuthFailedThisConnect = false;
    // The manager's per-connect flag is cleared, so here only the record's m_bCertAuthFailed makes
    // enrolment needed.
    manager.m_connectIfcData.m_bCertAuthFailed = true;
    UserPreferences* preferences = manager.getUserPreferences();
    ASSERT_NE(nullptr, preferences);
    preferences->setDefaultGroup("Old");
    manager.SetConnectHost("Own");
    // Own is not automatic, so passing true leaves the default group untouched.
    EXPECT_FALSE(manager.ShouldAutoSCEPEnroll(true));
    EXPECT_EQ("Old", preferences->getDefaultGroup());
    manager.SetConnectHost("Corp");
    EXPECT_TRUE(manager.ShouldAutoSCEPEnroll(true));
    // Automatic enrolment for Corp, asked with true, clears the default group to empty.
    EXPECT_EQ("", preferences->getDefaultGroup());
}

TEST_F(ConnectMgrEnrolTest, ManualEnrolmentIsOfferedOnlyWithTheButtonAndAnAuthority)
{
    struct Case {
        const char* name;
        std::string clientInit;
        bool offered;
    };
    const Case cases[] = {
        {"authority and button", enrollment("", true, true), true},
        {"authority without button", enrollment("", true, false), false},
        {"no authority", enrollment("", false), false},
        {"no section", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dropClient();
        // Clears the log so the message check sees only this case.
        m_log.clear();
        writeProfile("corp.xml", c.clientInit, hostEntry("Corp", "vpn.corp.example"));
        ConnectMgr& manager = attachedManager();
        // Sets the CA href before every prompt update. When the offer is made, the prompt gets the
        // enrollment CA and the record's href is cleared; otherwise the href stays on the record.
        manager.m_connectIfcData.setEnrollmentCAHref("/CACert");
        ConnectPromptInfo prompt("");
        manager.updateConnectPromptForManualSCEP("Corp", prompt);
        EXPECT_EQ(c.offered, prompt.hasEnrollmentCA());
        EXPECT_EQ(!c.offered, manager.m_connectIfcData.hasEnrollmentCAHref());
        EXPECT_EQ(c.offered, m_log.contains("Found SCEP profile data, enabling get cert button"));
    }
}

// The import itself: a file of the enrolment authority placed in the pending
// manual-import request, as the reply dispatch does. Without the agent's key
// exchange the session key that protects the password in memory is made here.
class CertImportTest : public ConnectMgrEnrolTest {
protected:
    void SetUp() override
    {
        ConnectMgrEnrolTest::SetUp();
        ASSERT_EQ(0u, CSingletonObfuscationMgr::createSingletonInstance(m_obfuscation, nullptr, 0, false));
        unsigned int keyRef = 0;
        ASSERT_EQ(0u, m_obfuscation->GenerateSymmetricKey(keyRef));
        const TestPki& pki = TestPki::get();
        m_issued = CertBuilder()
                       .subject("CN", "enrolled")
                       .extension("keyUsage", "digitalSignature")
                       .extension("extendedKeyUsage", "clientAuth")
                       .issuer(pki.inter.get(), pki.interKey.get())
                       .build(pki.clientKey.get());
        m_pkcs12 = MakePkcs12(pki.clientKey.get(), m_issued.get(), {pki.inter.get()}, "s3cret-import");
    }
    // Replaces any pending request with a manual PKCS#12 import. The request holds a pointer into
    // bytes, so the vector must outlive processCertImport.
    void pend(ConnectMgr& manager, const std::vector<unsigned char>& bytes, const std::string& password)
    {
        // delete on a null pointer does nothing, so a manager with no pending request is handled
        // too.
        delete manager.m_pLocalRequest;
        manager.m_pLocalRequest = new LocalRequest(LocalRequest::MANUAL_PKCS12_IMPORT);
        manager.m_pLocalRequest->m_pPkcs12Data = bytes.data();
        manager.m_pLocalRequest->m_pkcs12DataLength = static_cast<uint32_t>(bytes.size());
        manager.m_pLocalRequest->m_importPassword = password;
    }

    void TearDown() override
    {
        // Drops the client before releasing the session key, so the manager is gone before the key
        // it may use.
        dropClient();
        dropSessionKey();
        ConnectMgrEnrolTest::TearDown();
    }
    void dropSessionKey()
    {
        // Releases the singleton only while this fixture still holds it. Nulling the pointer makes
        // a second call, once in a test and again in TearDown, do nothing.
        if (m_obfuscation != nullptr)
            CSingletonObfuscationMgr::releaseInstance(m_obfuscation);
        m_obfuscation = nullptr;
    }

    CSingletonObfuscationMgr* m_obfuscation = nullptr;
    CertPtr m_issued;
    std::vector<unsigned char> m_pkcs12;
};

TEST_F(CertImportTest, WithoutAPendingRequestOnlyLogs)
{
    ConnectMgr& manager = attachedManager();
    manager.processCertImport(false);
    // With no request pending, the call only logs an error and raises no notice.
    EXPECT_TRUE(m_log.contains("No Certificate request to process.", 'E'));
    EXPECT_TRUE(m_client->noticesCopy().empty());
}

TEST_F(CertImportTest, WrongPasswordAsksAndKeepsTheRequestPending)
{
    ConnectMgr& manager = attachedManager();
    pend(manager, m_pkcs12, "wrong-guess");
    manager.processCertImport(false);

    ASSERT_NE(nullptr, manager.m_pLocalRequest);
    // A wrong password leaves the request pending in state 0 and raises exactly one import prompt;
    // no certificate is set.
    EXPECT_EQ(0u, manager.m_pLocalRequest->m_state);
    EXPECT_TRUE(manager.m_connectIfcData.getUserPromptDisplayed());
    ASSERT_EQ(1u, m_client->prompts.size());
    EXPECT_EQ("Please enter the password for certificate import.", m_client->prompts[0].message);
    EXPECT_EQ(ConnectPrompt_CertificateImport, m_client->prompts[0].type);
    EXPECT_TRUE(m_log.contains("Unable to import certificate, store has password, prompting user."));
    EXPECT_FALSE(manager.m_connectIfcData.hasClientAuthCert());

    // The answer fills the password; the same file is imported again.
    manager.m_pLocalRequest->m_importPassword = "s3cret-import";
    manager.processCertImport(false);
    EXPECT_EQ(nullptr, manager.m_pLocalRequest);
    ASSERT_TRUE(manager.m_connectIfcData.hasClientAuthCert());
    // Neither password may appear in the log, whether the import failed or succeeded.
    EXPECT_FALSE(m_log.contains("wrong-guess"));
    EXPECT_FALSE(m_log.contains("s3cret-import"));
}

TEST_F(CertImportTest, UnreadableFileEndsTheEnrolment)
{
    ConnectMgr& manager = attachedManager();
    // 64 identical bytes do not form a PKCS#12 file. The request ends, and the same failure text
    // arrives twice, first as info and then as error.
    const std::vector<unsigned char> garbage(64, 0x30);
    pend(manager, garbage, "s3cret-import");
    manager.processCertImport(false);

    EXPECT_EQ(nullptr, manager.m_pLocalRequest);
    const auto notices = m_client->noticesCopy();
    ASSERT_EQ(2u, notices.size());
    EXPECT_EQ("Certificate Enrollment - Certificate import has failed.", notices[0].text);
    EXPECT_EQ(MsgType_Info, notices[0].type);
    EXPECT_EQ("Certificate Enrollment - Certificate import has failed.", notices[1].text);
    EXPECT_EQ(MsgType_Error, notices[1].type);
    EXPECT_FALSE(manager.m_connectIfcData.hasClientAuthCert());
}

TEST_F(CertImportTest, SuccessMakesItTheClientCertificateAndReconnects)
{
    // Without the agent the new connect request is refused.
    {
        ConnectMgr& manager = attachedManager();
        // Sets a URL so a reconnect can be attempted once the import succeeds.
        manager.m_connectIfcData.setURL("https://127.0.0.1/");
        pend(manager, m_pkcs12, "s3cret-import");
        // Marks a connect request as active; it is inactive afterwards because the refused
        // reconnect clears it.
        manager.setConnectRequestActive(true);
        manager.processCertImport(false);

        EXPECT_EQ(nullptr, manager.m_pLocalRequest);
        ASSERT_TRUE(manager.m_connectIfcData.hasClientAuthCert());
        // The imported certificate becomes the record's client certificate, and its thumbprint
        // becomes the saved preference; thumbprintOf must agree with both.
        const std::string thumbprint = thumbprintOf(m_issued.get());
        EXPECT_EQ(thumbprint, manager.m_connectIfcData.getClientAuthCert()->getCertThumbprint());
        UserPreferences* preferences = manager.getUserPreferences();
        ASSERT_NE(nullptr, preferences);
        EXPECT_EQ(thumbprint, preferences->getClientCertThumbprint());
        EXPECT_FALSE(manager.isConnectRequestActive());
        // The certificate can be opened again from the user's stores.
        CertObj reopened(thumbprint, CertTypeClient, false);
        EXPECT_EQ(0, reopened.GetLastResult());

        const auto notices = m_client->noticesCopy();
        ASSERT_EQ(2u, notices.size());
        EXPECT_EQ("Certificate successfully imported. Establishing VPN...", notices[0].text);
        EXPECT_EQ(MsgType_Info, notices[0].type);
        EXPECT_EQ("Unable to establish connection with newly imported Certificate.", notices[1].text);
        EXPECT_EQ(MsgType_Warn, notices[1].type);
    }

    // With the agent the connect request is queued to the manager's thread;
    // the session key comes from the agent's key exchange.
    dropClient();
    // Releases the locally made key before attaching, leaving the session key to the agent's key
    // exchange.
    dropSessionKey();
    AgentPeer peer({"--state", "disconnected"});
    ASSERT_NE(0, peer.port());
    ApiIpc::SetAgentPortForTest(peer.port());
    m_client.reset(new EventModelClient());
    ASSERT_TRUE(m_client->attach(ClientType_CLI, true, true, false));
    // Calling ProcessEvents inside the poll lets the client handle the agent's messages while it
    // waits.
    ASSERT_TRUE(eventually([&] {
        m_client->ProcessEvents();
        return agent().getCurrentState() == STATE_DISCONNECTED;
    }));
    ConnectMgr& manager = *m_client->core().getConnectMgr();
    manager.m_connectIfcData.setURL("https://127.0.0.1/");
    const TestPki& pki = TestPki::get();
    // A second, distinct certificate with serial 2 and the EC key; its PKCS#12 file carries no
    // chain.
    CertPtr second = CertBuilder()
                         .subject("CN", "enrolled again")
                         .serial(2)
                         .issuer(pki.inter.get(), pki.interKey.get())
                         .build(pki.ecKey.get());
    const std::vector<unsigned char> file = MakePkcs12(pki.ecKey.get(), second.get(), {}, "s3cret-import");
    pend(manager, file, "s3cret-import");
    manager.processCertImport(false);
    // Accepted: the request names the gateway's host.
    EXPECT_EQ("127.0.0.1", manager.getConnectHost());
    // Delivers queued notices before counting them. The success notice must appear once and the
    // refusal warning not at all.
    m_client->ProcessEvents();
    EXPECT_EQ(1u, countNotices("Certificate successfully imported."));
    EXPECT_EQ(0u, countNotices("Unable to establish connection"));
    // The new attempt (nothing listens on the gateway port) ends before the
    // link goes: a detach during its connect-host wait would wait that out.
    EXPECT_TRUE(eventually([&] { return !manager.isConnectRequestActive(); }, std::chrono::milliseconds(20000)));
    m_client->detach();
}

namespace {
// Chooses to fetch a certificate whenever a prompt offers it.
class EnrolChoosingClient : public RecordingClient {
public:
    // Records the prompt first. If the prompt offers an enrollment CA, it marks that choice and
    // submits at once, as a user's choice would.
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        RecordingClient::UserPromptCB(prompt);
        if (prompt.hasEnrollmentCA()) {
            prompt.setUseEnrollmentCA(true);
            UserSubmit();
        }
    }
};
}  // namespace

TEST_F(ConnectMgrEnrolTest, ManualEnrolmentOfferedAfterCertificateAuthenticationFailedReachesTheAgent)
{
    // The Corp entry points at loopback. The agent log is kept so the test can find the enrolment
    // request that the choice sends.
    writeProfile("corp.xml", enrollment("", true, true), hostEntry("Corp", "127.0.0.1"));
    const std::string agentLog = m_root / "agent.log";
    AgentPeer peer({"--state", "disconnected", "--log", agentLog});
    ASSERT_NE(0, peer.port());
    ApiIpc::SetAgentPortForTest(peer.port());
    std::unique_ptr<EnrolChoosingClient> client = attachedClient<EnrolChoosingClient>();
    ASSERT_TRUE(eventually([&] { return client->core().getAgentIfc(true)->getCurrentState() == STATE_DISCONNECTED; }));
    ConnectMgr& manager = *client->core().getConnectMgr();
    manager.SetConnectHost("Corp");

    // The gateway refused the certificate and asks for credentials.
    manager.m_bCertAuthFailedThisConnect = true;
    manager.m_connectIfcData.m_bCertAuthFailed = true;
    EXPECT_TRUE(manager.needsCertEnrollment());
    ConnectPromptInfo prompt("Connect");
    prompt.setConnectPromptType(ConnectPrompt_Credentials);
    // A credentials prompt with one password entry; updateConnectPromptForManualSCEP adds the
    // enrollment CA offer to it.
    prompt.addPromptEntry(new PromptEntry(PromptEntry::Password, "Password:", Prompt_Password, "",
                                          std::map<std::string, std::string>()));
    manager.updateConnectPromptForManualSCEP(client->getDefaultHostName(), prompt);
    ASSERT_TRUE(prompt.hasEnrollmentCA());
    manager.m_connectIfcData.setUserPromptDisplayed();
    // setUserPrompt reaches EnrolChoosingClient::UserPromptCB, which submits with the enrollment
    // CA chosen.
    client->setUserPrompt(prompt);

    // The user's choice starts the enrolment through the agent for the host.
    ASSERT_EQ(1u, client->prompts.size());
    std::string line;
    // Polls the agent log for an inbound NAAT_SCEP_INITIATE record. line keeps the matching record
    // for the host check below.
    EXPECT_TRUE(eventually([&] {
        std::ifstream in(agentLog);
        while (std::getline(in, line))
            if (line.find("\"NAAT_SCEP_INITIATE\"") != std::string::npos &&
                line.find("\"dir\": \"in\"") != std::string::npos)
                return true;
        return false;
    }));
    EXPECT_NE(std::string::npos, line.find("436f727000")) << line;  // "Corp"
    // Detaches before reset so the link to the agent ends before the client object is destroyed.
    client->detach();
    client.reset();
}

TEST_F(CertImportTest, AgentAsksToWarnAboutAnExpiringCertificate)
{
    // A certificate with 10 days left in the user's stores.
    const TestPki& pki = TestPki::get();
    CertPtr expiring = CertBuilder()
                           .subject("CN", "expiring")
                           .serial(3)
                           .validity(-3600, 10 * kDay + 3600)
                           .issuer(pki.inter.get(), pki.interKey.get())
                           .build(pki.clientKey.get());
    // Imports the certificate into the user's stores by constructing a CertObj from a PKCS#12
    // file. That scope ends before the agent asks, so the warning has to find the certificate
    // again by thumbprint.
    std::vector<unsigned char> file = MakePkcs12(pki.clientKey.get(), expiring.get(), {}, "pw");
    {
        std::string password = "pw";
        std::string none;
        CertObj imported(file.data(), static_cast<unsigned int>(file.size()), password, none, 0x540F);
        ASSERT_EQ(0, imported.GetLastResult());
    }
    // Releases the local session key before the agent attaches, as in the reconnect case.
    dropSessionKey();
    writeProfile("corp.xml", enrollment("30", false), hostEntry("Corp", "127.0.0.1"));

    // The simulated agent waits half a second after attach and then asks for an expiry warning for
    // this thumbprint.
    AgentPeer peer({"--state", "disconnected", "--after-attach", "sleep 0.5", "--after-attach",
                    "cert-expiry " + thumbprintOf(expiring.get())});
    ASSERT_NE(0, peer.port());
    ApiIpc::SetAgentPortForTest(peer.port());
    attachedManager();
    // Exactly one warning is expected, reading 10 days for a certificate with 10 days and an hour
    // left against the threshold of 30.
    EXPECT_TRUE(eventually([&] { return countNotices(kWarningStart) == 1; }));
    EXPECT_EQ(1u, countNotices("Your VPN client certificate will expire in 10 days."));
}
