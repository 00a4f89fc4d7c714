// Enrolment front end: the agent's enrolment requests (built here as the
// agent would send them) answered through the real link to the simulated
// agent, whose log shows the answers; enrolment against the simulated SCEP
// CA; import into, expiry from and deletion out of the file keychain.
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>

#include "CCertSCEPEnroller.h"
#include "CIpcMessage.h"
#include "CMacCertStore.h"
#include "CertificateTypes.h"
#include "ClientIfcCoreFixture.h"
#include "IpcMessageId.h"
#include "OperatingMode.h"
#include "PromptEntry.h"
#include "ReturnCodes.h"
#include "SCEPIfc.h"
#include "SCEPTlv.h"
#include "scep_transport.h"
#include "support/AgentPeer.h"
#include "support/Eventually.h"
#include "support/ScepCaPeer.h"

namespace {

// What the agent puts in one enrolment request.
struct Request {
    // Zero or empty fields are left out of the built message; BuildRequest checks each one before
    // setting it.
    uint32_t type = 0;
    uint32_t infoType = 0;
    uint32_t notification = 0;
    std::string host;
    std::string profile;
    std::string thumbprint;
    std::vector<unsigned char> pkcs12;
};

// The request as the agent sends it: id 27 with a response handle.
CIpcMessage* BuildRequest(const Request& r)
{
    long rc = 0;
    // A fixed handle value that is only carried in the message and never called; the agent log
    // later shows it as "0x000000005ce90001".
    IIpcResponseCB* handle = reinterpret_cast<IIpcResponseCB*>(static_cast<uintptr_t>(0x5CE90001));
    // rc is an out-parameter of the constructor and must stay 0.
    SCEPTlv tlv(rc, IPC_MESSAGE_ID_SCEP, handle);
    EXPECT_EQ(0, rc);
    tlv.SetMessageType(static_cast<SCEP_TLV_TYPE>(r.type));
    if (r.infoType != 0)
        tlv.SetInfoRequestType(static_cast<SCEP_INFO_REQUEST_TYPE>(r.infoType));
    if (r.notification != 0)
        tlv.SetNotificationID(static_cast<SCEP_NOTIFICATION_TYPE>(r.notification));
    if (!r.host.empty())
        tlv.SetSGHost(r.host);
    if (!r.profile.empty())
        tlv.SetProfileName(r.profile);
    if (!r.thumbprint.empty())
        tlv.SetCertThumbprint(r.thumbprint);
    if (!r.pkcs12.empty()) {
        // PKCS#12 data is always sent together with an access-control value of 0.
        tlv.SetP12Data(r.pkcs12);
        tlv.SetCertAccessControl(0);
    }
    CIpcMessage* message = nullptr;
    // The caller owns the returned message; send destroys it after use.
    EXPECT_EQ(0, tlv.getIpcMessage(message));
    return message;
}

// Two hex digits per byte, so 0x0a gives "0a" or "0A"; the three-byte buffer holds both digits
// plus snprintf's terminator.
std::string Hex(const unsigned char* data, size_t length, bool upper)
{
    std::string out;
    char two[3];
    for (size_t i = 0; i < length; ++i) {
        snprintf(two, sizeof(two), upper ? "%02X" : "%02x", data[i]);
        out += two;
    }
    return out;
}

// An 8-byte status as the answer carries it (little-endian two's complement).
std::string StatusHex(long status)
{
    // Widened to 64 bits so every status is eight bytes, dumped in memory order: on a
    // little-endian host 1 gives "0100000000000000" and -1 gives sixteen "f" characters.
    int64_t value = status;
    return Hex(reinterpret_cast<const unsigned char*>(&value), sizeof(value), false);
}

// The value text of "attr_<n>" in one JSON log line of the simulated agent:
// the hexadecimal text of a value item, or the number of a basic item.
std::string Item(const std::string& line, int n)
{
    // For n = 2 the key is "\"attr_2\": " including the trailing space; an absent key yields "".
    const std::string key = "\"attr_" + std::to_string(n) + "\": ";
    size_t at = line.find(key);
    if (at == std::string::npos)
        return "";
    at += key.size();
    // An object value holds a "hex" field whose string is returned; 8 is the length of the text
    // searched for just before that string.
    if (line[at] == '{') {
        const size_t hex = line.find("\"hex\": \"", at);
        if (hex == std::string::npos)
            return "";
        const size_t start = hex + 8;
        return line.substr(start, line.find('"', start) - start);
    }
    // Otherwise the digits after the key are returned, so "\"attr_1\": 2," yields "2".
    size_t end = at;
    while (end < line.size() && isdigit(static_cast<unsigned char>(line[end])))
        ++end;
    return line.substr(at, end - at);
}

std::string TextOfHex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const char c = static_cast<char>(strtol(hex.substr(i, 2).c_str(), nullptr, 16));
        // Stops at the first NUL, so a terminated string decodes without its terminator: "414200"
        // gives "AB".
        if (c == 0)
            break;
        out += c;
    }
    return out;
}

// One-line text of a DER subject name, e.g. "/CN=alice/O=Test".
std::string NameOfHex(const std::string& hex)
{
    std::vector<unsigned char> der;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        der.push_back(static_cast<unsigned char>(strtol(hex.substr(i, 2).c_str(), nullptr, 16)));
    const unsigned char* cursor = der.data();
    // A hex text that does not parse as a DER name gives "".
    X509_NAME* name = d2i_X509_NAME(nullptr, &cursor, static_cast<long>(der.size()));
    if (name == nullptr)
        return "";
    char text[256];
    // Names longer than the 256-byte buffer come back truncated.
    X509_NAME_oneline(name, text, sizeof(text));
    X509_NAME_free(name);
    return text;
}

// Sends one GET for the path to the CA; the header text and the body.
bool Fetch(const ScepCaPeer& ca, const std::string& path, std::string& header, std::vector<unsigned char>& body)
{
    // Connects to the CA's port on the loopback address; a negative socket means the connection
    // failed.
    int sock = scep_open_connection("127.0.0.1", static_cast<uint16_t>(ca.port()), 10);
    if (sock < 0)
        return false;
    // A bare HTTP/1.0 request line followed by the blank line that ends the headers.
    std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
    scep_send_message(sock, reinterpret_cast<const unsigned char*>(request.data()), static_cast<int32_t>(request.size()));
    char* raw = nullptr;
    int32_t length = scep_read_response(sock, &raw);
    scep_close_connection(&sock);
    // A null buffer from scep_read_response becomes an empty response, which then fails the
    // separator check below.
    std::string all(raw != nullptr ? raw : "", raw != nullptr ? static_cast<size_t>(length) : 0);
    free(raw);
    const size_t split = all.find("\r\n\r\n");
    if (split == std::string::npos)
        return false;
    // The header keeps its closing blank line and the body is everything after it, so "H\r\n\r\nB"
    // gives header "H\r\n\r\n" and body "B".
    header = all.substr(0, split + 4);
    body.assign(all.begin() + static_cast<long>(split) + 4, all.end());
    return true;
}

// The agent's part of an enrolment: the subject and challenge password from
// the front end's answer, the exchange with the CA. 0 once issued.
unsigned long EnrolAsAgent(CCertSCEPEnroller& enroller, const ScepCaPeer& ca, const std::string& subjectHex,
                           const std::string& challenge)
{
    std::string url = ca.url();
    // Each local failure returns its own fixed code, none of them 0, so a test that expects 0
    // cannot pass by accident.
    if (enroller.Initialize(url) != 0)
        return 0xBAD1;
    std::string fingerprint = ca.fingerprint();
    enroller.SetCAFingerprint(fingerprint);
    std::string password = challenge;
    enroller.SetChallengePW(password);
    std::vector<unsigned char> der;
    // The subject arrives as hex text from the front end's answer and is turned back into DER
    // here.
    for (size_t i = 0; i + 1 < subjectHex.size(); i += 2)
        der.push_back(static_cast<unsigned char>(strtol(subjectHex.substr(i, 2).c_str(), nullptr, 16)));
    if (enroller.SetDistNameDER(der) != 0)
        return 0xBAD2;
    // At most four request and response rounds; a round that returns an error or reaches
    // STATE_ISSUED ends the loop, and running out of rounds returns 0xBAD3.
    for (int step = 0; step < 4; ++step) {
        std::string path;
        unsigned long rc = enroller.GetRequestData(path);
        if (rc != 0)
            return rc;
        std::string header;
        std::vector<unsigned char> body;
        if (!Fetch(ca, path, header, body))
            return 0xDEAD;
        int retry = 0;
        // retry is filled in by ProcessResponse but not used here.
        rc = enroller.ProcessResponse(body.data(), static_cast<unsigned int>(body.size()), header, retry);
        if (rc != 0 || enroller.GetState() == CCertSCEPEnroller::STATE_ISSUED)
            return rc;
    }
    return 0xBAD3;
}

class ScepIfcTest : public ClientIfcCoreTest {
protected:
    void SetUp() override
    {
        ClientIfcCoreTest::SetUp();
        // m_home comes from the base fixture; the simulated agent writes its JSON log there.
        m_agentLog = m_home / "agent.jsonl";
    }
    void TearDown() override
    {
        // The client goes before the static settings are reset, and both before the base fixture
        // tears down.
        TearDownClient();
        // These settings are static on SCEPIfc, so without this reset they would outlive the test
        // that changed them.
        SCEPIfc::SetPkcs12Password("");
        SCEPIfc::SetPromptAnswerLimit(std::chrono::milliseconds(0));
        ClientIfcCoreTest::TearDown();
    }

    // A profile "enrol.xml" for host "vpn.example" whose enrolment subject
    // is the given elements.
    void writeEnrolProfile(const std::string& subject, bool promptForChallenge)
    {
        // The host entry maps "vpn.example" to this profile; PromptForChallengePW decides whether
        // the challenge password is asked for.
        writeProfile("enrol.xml",
                     "<CertificateEnrollment><CertificateSCEP>" + subject +
                         "<KeySize>2048</KeySize></CertificateSCEP><CAURL PromptForChallengePW=\"" +
                         (promptForChallenge ? "true" : "false") +
                         "\" Thumbprint=\"00\">http://127.0.0.1:9/scep</CAURL></CertificateEnrollment>",
                     hostEntry("Enrol", "vpn.example"));
    }

    // Attaches to a simulated agent that logs what it receives.
    void attach()
    {
        // The simulated agent starts in the disconnected state and logs its messages as JSON lines
        // to m_agentLog.
        m_agent.reset(new AgentPeer({"--state", "disconnected", "--log", m_agentLog}));
        ASSERT_NE(0, m_agent->port());
        // Points the client's IPC link at the simulated agent before attaching.
        ApiIpc::SetAgentPortForTest(m_agent->port());
        m_client.reset(new RecordingClient());
        ASSERT_TRUE(m_client->attach(ClientType_CLI, true, true, false));
        // Waiting until the agent's disconnected state reaches the client shows the link works
        // before SCEPIfc is built on it.
        ASSERT_TRUE(m_client->waitForState([](const RecordingClient::State& s) { return s.state == DISCONNECTED; }));
        AgentIfc* agent = m_client->core().getAgentIfc(true);
        ASSERT_NE(nullptr, agent);
        m_scep.reset(new SCEPIfc(*m_client, *agent));
    }
    void TearDownClient()
    {
        // SCEPIfc holds the client and its agent interface, so it goes first, then the client
        // detaches, then the agent peer goes; a second call finds everything already reset.
        m_scep.reset();
        if (m_client)
            m_client->detach();
        m_client.reset();
        m_agent.reset();
    }
    ~ScepIfcTest() override { TearDownClient(); }

    long send(const Request& r)
    {
        CIpcMessage* message = BuildRequest(r);
        // -1 marks a message that could not be built.
        if (message == nullptr)
            return -1;
        // This is what ProcessIpcMessage reports locally; the status sent back to the agent is
        // read separately from the agent log.
        const long rc = m_scep->ProcessIpcMessage(message);
        message->destroyIpcMessage();
        return rc;
    }

    // Enrolment messages the agent received, in order; waits up to the limit
    // for at least count of them.
    std::vector<std::string> answers(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        std::vector<std::string> lines;
        eventually([&] {
            lines.clear();
            // The whole log is reread on each poll, so the result lists every answer since the
            // agent started, in file order.
            std::istringstream in(TempFolder::exists(m_agentLog) ? TempFolder::read(m_agentLog) : "");
            for (std::string line; std::getline(in, line);)
                if (line.find("\"dir\": \"in\"") != std::string::npos && line.find("\"id\": 27,") != std::string::npos)
                    lines.push_back(line);
            // eventually's result is not checked: after the limit the lines found so far are
            // returned and the caller's size assertion reports any shortfall; answers(0) returns
            // at once.
            return lines.size() >= count;
        }, limit);
        return lines;
    }

    // Answers the outstanding prompt the way the application does.
    long answerPrompt(const std::map<std::string, std::string>& values)
    {
        ConnectPromptInfo prompt("Enroll");
        prompt.setConnectPromptType(ConnectPrompt_Credentials);
        for (const auto& v : values)
            prompt.addPromptEntry(new PromptEntry(v.first, v.first, Prompt_Input, v.second, {}));
        // Answers the request that raised the prompt; with none waiting this returns
        // SCEPIFC_ERROR_NULL_POINTER, as the last two tests show.
        return m_scep->ProcessSCEPInfoFromPrompt(prompt);
    }

    std::vector<std::string> noticeTexts()
    {
        std::vector<std::string> texts;
        for (const RecordingClient::Notice& n : m_client->noticesCopy())
            texts.push_back(n.text);
        return texts;
    }

    std::string m_agentLog;
    std::unique_ptr<AgentPeer> m_agent;
    std::unique_ptr<RecordingClient> m_client;
    std::unique_ptr<SCEPIfc> m_scep;
};

// Message type values used in requests; type 4 is not among them and is refused in
// MessagesThatCannotBeServed.
const uint32_t kDisplay = 1, kInfo = 2, kImport = 3, kDelete = 5;

TEST_F(ScepIfcTest, SubjectFromProfileWithPromptedUserAndChallenge)
{
    // "%USER%" is replaced once; without a default user the user is asked.
    writeEnrolProfile("<Name_CN>%USER%</Name_CN><Department_OU>%USER%-%USER%</Department_OU>"
                      "<Company_O>Test</Company_O>",
                      true);
    attach();
    Request info;
    info.type = kInfo;
    info.infoType = 1;
    info.host = "vpn.example";
    info.profile = "enrol.xml";
    ASSERT_EQ(0, send(info));
    // Both the user and the challenge are missing, so both go into a single prompt.
    ASSERT_EQ(1u, m_client->prompts.size());
    EXPECT_EQ((std::list<std::string>{"username", "challengepw"}), m_client->prompts[0].names);
    EXPECT_EQ("Username:", m_client->prompts[0].firstLabel);
    // The client stays in enrolment mode while the prompt is outstanding, and nothing has been
    // answered yet.
    EXPECT_TRUE(m_client->isOperatingMode(OM_SCEP_ENROLLMENT));
    EXPECT_TRUE(answers(0).empty());

    ASSERT_EQ(0, answerPrompt({{"username", "alice"}, {"challengepw", "Ch4llenge-Secret"}}));
    std::vector<std::string> sent = answers(1);
    ASSERT_EQ(1u, sent.size());
    EXPECT_NE(std::string::npos, sent[0].find("\"response\": true"));
    // In this answer attr_1 is 2, attr_2 carries the status, attr_7 the subject as DER and attr_8
    // the challenge password.
    EXPECT_NE(std::string::npos, sent[0].find("\"handle\": \"0x000000005ce90001\""));
    EXPECT_EQ("2", Item(sent[0], 1));
    EXPECT_EQ(StatusHex(0), Item(sent[0], 2));
    // Only the first "%USER%" in each element is replaced, so the OU keeps its second one
    // literally.
    EXPECT_EQ("/CN=alice/OU=alice-%USER%/O=Test", NameOfHex(Item(sent[0], 7)));
    EXPECT_EQ("Ch4llenge-Secret", TextOfHex(Item(sent[0], 8)));
    // The challenge password reaches the agent but not the client's log.
    EXPECT_FALSE(m_log.contains("Ch4llenge-Secret"));

    // A new request with the data still missing after the one prompt.
    ASSERT_EQ(0, send(info));
    ASSERT_EQ(2u, m_client->prompts.size());
    // The second request prompts again, and the empty user name leaves the subject incomplete.
    ASSERT_EQ(0, answerPrompt({{"username", ""}}));
    sent = answers(2);
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(StatusHex(SCEPIFC_ERROR_INSUFFICIENT_ENROLLMENT_DATA), Item(sent[1], 2));
    // No further prompt follows the failed one: the count stays at two.
    EXPECT_EQ(2u, m_client->prompts.size());
    EXPECT_TRUE(m_log.contains("Failed to obtain required SCEP enrollment data."));
}

TEST_F(ScepIfcTest, DefaultUserNeedsNoPromptAndUnconfiguredProfileIsRefused)
{
    writeEnrolProfile("<Name_CN>%USER%</Name_CN>", false);
    // With a default user, "%USER%" is filled without asking, and without PromptForChallengePW
    // attr_8 comes back empty.
    writeUserPreferences("<DefaultUser>bob</DefaultUser>");
    attach();
    Request info;
    info.type = kInfo;
    info.infoType = 1;
    info.host = "vpn.example";
    // info.profile is unset here, so the host alone selects the profile.
    ASSERT_EQ(0, send(info));
    EXPECT_TRUE(m_client->prompts.empty());
    std::vector<std::string> sent = answers(1);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(StatusHex(0), Item(sent[0], 2));
    EXPECT_EQ("/CN=bob", NameOfHex(Item(sent[0], 7)));
    EXPECT_EQ("", Item(sent[0], 8));

    // A host of no profile has no enrolment settings.
    info.host = "other.example";
    // send still returns 0; the failure travels only in the answer's status.
    ASSERT_EQ(0, send(info));
    sent = answers(2);
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(StatusHex(SCEPIFC_ERROR_BAD_IPC_MESSAGE), Item(sent[1], 2));
    EXPECT_TRUE(m_log.contains("HostInitSettings::getCertificateEnrollment was NULL"));
}

TEST_F(ScepIfcTest, EnrolImportExpiryAndDelete)
{
    writeEnrolProfile("<Name_CN>%USER%</Name_CN><Company_O>Test</Company_O>", true);
    writeUserPreferences("<DefaultUser>carol</DefaultUser>");
    ScepCaPeer ca;
    ASSERT_NE(0, ca.port());
    attach();

    Request info;
    info.type = kInfo;
    info.infoType = 1;
    info.host = "vpn.example";
    info.profile = "enrol.xml";
    ASSERT_EQ(0, send(info));
    ASSERT_EQ(1u, m_client->prompts.size());
    // The default user covers the subject, so only the challenge password is asked for.
    EXPECT_EQ((std::list<std::string>{"challengepw"}), m_client->prompts[0].names);
    ASSERT_EQ(0, answerPrompt({{"challengepw", "from-the-user"}}));
    std::vector<std::string> sent = answers(1);
    ASSERT_EQ(1u, sent.size());
    ASSERT_EQ(StatusHex(0), Item(sent[0], 2));

    // The agent's side: enrol with the subject and password it was given.
    Request display;
    display.type = kDisplay;
    display.notification = 1;
    // A display notification sends no answer to the agent: the answer count rises again only with
    // the import.
    ASSERT_EQ(0, send(display));
    CCertSCEPEnroller enroller;
    // Enrols with exactly the subject and challenge the front end sent to the agent.
    ASSERT_EQ(0u, EnrolAsAgent(enroller, ca, Item(sent[0], 7), TextOfHex(Item(sent[0], 8))));
    X509* issued = enroller.GetIssuedCertificate();
    ASSERT_NE(nullptr, issued);
    char subject[256];
    X509_NAME_oneline(X509_get_subject_name(issued), subject, sizeof(subject));
    EXPECT_STREQ("/CN=carol/O=Test", subject);
    unsigned char* derBytes = nullptr;
    const int derLength = i2d_X509(issued, &derBytes);
    ASSERT_GT(derLength, 0);
    std::vector<unsigned char> der(derBytes, derBytes + derLength);
    OPENSSL_free(derBytes);
    unsigned char sha1[SHA_DIGEST_LENGTH];
    SHA1(der.data(), der.size(), sha1);
    // The thumbprint is the upper-case hex SHA-1 of the issued certificate's DER, the form the
    // expiry and delete requests below use.
    const std::string thumbprint = Hex(sha1, sizeof(sha1), true);

    Request import;
    import.type = kImport;
    // Packed with the default password; RefusedEnrolmentAndRefusedImport shows a different
    // front-end setting refusing such an import.
    ASSERT_EQ(0u, enroller.GetPKCS12(SCEPIfc::DefaultPkcs12Password, import.pkcs12));
    ASSERT_EQ(0, send(import));
    sent = answers(2);
    ASSERT_EQ(2u, sent.size());
    // The import answer carries 3 in attr_1.
    EXPECT_EQ("3", Item(sent[1], 1));
    EXPECT_EQ(StatusHex(0), Item(sent[1], 2));
    long result = 0;
    {
        CMacCertStore keychain(result, "", CERT_STORE_MAC);
        ASSERT_EQ(0, result);
        // The imported certificate is found among client certificates by its DER.
        EXPECT_TRUE(keychain.FindCertInStore(der, CERT_TYPE_CLIENT));
    }
    const std::vector<std::string> notices = noticeTexts();
    EXPECT_NE(notices.end(), std::find(notices.begin(), notices.end(), "Certificate Enrollment - Initiating, Please Wait."));
    EXPECT_NE(notices.end(),
              std::find(notices.begin(), notices.end(), "Certificate Enrollment - Certificate successfully imported."));

    // Remaining validity of the imported certificate.
    Request expiry;
    expiry.type = kInfo;
    expiry.infoType = 2;
    expiry.thumbprint = thumbprint;
    ASSERT_EQ(0, send(expiry));
    sent = answers(3);
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ(StatusHex(0), Item(sent[2], 2));
    // attr_12 holds the remaining validity; the test checks only that it is present and not -1.
    EXPECT_FALSE(Item(sent[2], 12).empty());
    EXPECT_NE(StatusHex(-1), Item(sent[2], 12));

    // Deletion: answered when done, and answered when there is nothing to delete.
    Request erase;
    erase.type = kDelete;
    erase.thumbprint = thumbprint;
    ASSERT_EQ(0, send(erase));
    // The second delete finds nothing, and its error is both returned and sent to the agent.
    EXPECT_EQ(static_cast<long>(CERTSTORE_ERROR_CERT_DELETE_FAILED), send(erase));
    // Five answers in all: info, import, expiry and the two deletes; the delete answers carry 2 in
    // attr_1.
    sent = answers(5);
    ASSERT_EQ(5u, sent.size());
    EXPECT_EQ("2", Item(sent[3], 1));
    EXPECT_EQ(StatusHex(0), Item(sent[3], 2));
    EXPECT_EQ(StatusHex(CERTSTORE_ERROR_CERT_DELETE_FAILED), Item(sent[4], 2));
    {
        CMacCertStore keychain(result, "", CERT_STORE_MAC);
        EXPECT_FALSE(keychain.FindCertInStore(der, CERT_TYPE_CLIENT));
    }
    // Neither the challenge password nor the PKCS#12 password reaches the log.
    EXPECT_FALSE(m_log.contains("from-the-user"));
    EXPECT_FALSE(m_log.contains(SCEPIfc::DefaultPkcs12Password));
}

TEST_F(ScepIfcTest, RefusedEnrolmentAndRefusedImport)
{
    writeEnrolProfile("<Name_CN>device</Name_CN>", false);
    // Started in fail mode; the enrolment below expects CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED
    // from it.
    ScepCaPeer ca({"--mode", "fail", "--fail-info", "1"});
    ASSERT_NE(0, ca.port());
    // The agent's PKCS#12 password is a setting; a mismatch refuses the import.
    SCEPIfc::SetPkcs12Password("agent-uses-another");
    attach();
    Request info;
    info.type = kInfo;
    info.infoType = 1;
    info.host = "vpn.example";
    ASSERT_EQ(0, send(info));
    std::vector<std::string> sent = answers(1);
    ASSERT_EQ(1u, sent.size());

    CCertSCEPEnroller refused;
    // No challenge password, since the profile does not ask for one.
    EXPECT_EQ(CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED, EnrolAsAgent(refused, ca, Item(sent[0], 7), ""));
    // Enrolment mode is set by hand because this profile raises no prompt; the failure
    // notification must clear it.
    m_client->setOperatingMode(OM_SCEP_ENROLLMENT);
    Request failed;
    failed.type = kDisplay;
    // The notification id comes from the enroller's status instead of being written out.
    failed.notification = SCEPIfc::mapStatusToNotificationID(CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED);
    ASSERT_EQ(0, send(failed));
    EXPECT_FALSE(m_client->isOperatingMode(OM_SCEP_ENROLLMENT));
    std::vector<std::string> notices = noticeTexts();
    EXPECT_NE(notices.end(), std::find(notices.begin(), notices.end(), "Certificate Enrollment failed."));

    // A certificate issued by a willing CA, packed with the agent's default password.
    ScepCaPeer willing;
    ASSERT_NE(0, willing.port());
    CCertSCEPEnroller enroller;
    // The same subject, enrolled with a second CA that issues.
    ASSERT_EQ(0u, EnrolAsAgent(enroller, willing, Item(sent[0], 7), ""));
    Request import;
    import.type = kImport;
    ASSERT_EQ(0u, enroller.GetPKCS12(SCEPIfc::DefaultPkcs12Password, import.pkcs12));
    ASSERT_EQ(0, send(import));
    sent = answers(2);
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("3", Item(sent[1], 1));
    // The front end opens the PKCS#12 with its own password setting, which differs here, so the
    // import fails and nothing is stored.
    EXPECT_NE(StatusHex(0), Item(sent[1], 2));
    notices = noticeTexts();
    EXPECT_NE(notices.end(), std::find(notices.begin(), notices.end(), "Certificate Enrollment - Certificate import has failed."));
    std::list<CCertificate*> certificates;
    long result = 0;
    CMacCertStore keychain(result, "", CERT_STORE_MAC);
    keychain.Enumerate(CERT_TYPE_CLIENT, certificates);
    EXPECT_TRUE(certificates.empty());
    keychain.FreeCertList(certificates);
    // The configured password is not logged either.
    EXPECT_FALSE(m_log.contains("agent-uses-another"));
}

TEST_F(ScepIfcTest, UnansweredPromptIsAnsweredToTheAgentAfterTheLimit)
{
    writeEnrolProfile("<Name_CN>%USER%</Name_CN>", false);
    // The application gets 300 milliseconds to answer the prompt.
    SCEPIfc::SetPromptAnswerLimit(std::chrono::milliseconds(300));
    attach();
    Request info;
    info.type = kInfo;
    info.infoType = 1;
    info.host = "vpn.example";
    ASSERT_EQ(0, send(info));
    ASSERT_EQ(1u, m_client->prompts.size());
    std::vector<std::string> sent = answers(1);
    ASSERT_EQ(1u, sent.size());
    // The limit passed without an answer, so the agent gets USER_PROMPT_FAILED and enrolment mode
    // ends.
    EXPECT_EQ(StatusHex(SCEPIFC_ERROR_USER_PROMPT_FAILED), Item(sent[0], 2));
    EXPECT_FALSE(m_client->isOperatingMode(OM_SCEP_ENROLLMENT));
    // The request is answered: a late answer finds nothing waiting.
    EXPECT_EQ(SCEPIFC_ERROR_NULL_POINTER, answerPrompt({{"username", "late"}}));
    // Waits the full 500 ms to confirm that no second answer appears.
    EXPECT_EQ(1u, answers(2, std::chrono::milliseconds(500)).size());
}

TEST_F(ScepIfcTest, MessagesThatCannotBeServed)
{
    writeEnrolProfile("<Name_CN>x</Name_CN>", false);
    attach();
    Request unknownType;
    unknownType.type = 4;
    // An unknown type is refused locally and, as the count below shows, not answered to the agent;
    // the same holds for a null message and an unknown notification id.
    EXPECT_EQ(SCEPIFC_ERROR_BAD_IPC_MESSAGE, send(unknownType));
    EXPECT_TRUE(m_log.contains("Unknown SCEPTlv message type: 4"));
    EXPECT_EQ(SCEPIFC_ERROR_BAD_IPC_MESSAGE, m_scep->ProcessIpcMessage(nullptr));
    Request unknownNotice;
    unknownNotice.type = kDisplay;
    unknownNotice.notification = 9;
    EXPECT_EQ(SCEPIFC_ERROR_UNKNOWN_DISPLAY_STATUS, send(unknownNotice));
    // Delete without a thumbprint, expiry of an unknown certificate: answered
    // with the error status.
    Request erase;
    erase.type = kDelete;
    EXPECT_EQ(SCEPIFC_ERROR_BAD_IPC_MESSAGE, send(erase));
    Request expiry;
    expiry.type = kInfo;
    expiry.infoType = 2;
    // Forty hex characters, the length of a SHA-1 thumbprint, matching no stored certificate.
    expiry.thumbprint = std::string(40, 'A');
    // The failed lookup is sent as the answer's status while send returns 0.
    EXPECT_EQ(0, send(expiry));
    const std::vector<std::string> sent = answers(2);
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(StatusHex(SCEPIFC_ERROR_BAD_IPC_MESSAGE), Item(sent[0], 2));
    EXPECT_EQ(StatusHex(SCEPIFC_ERROR_BAD_IPC_MESSAGE), Item(sent[1], 2));
    // No request waiting: nothing to answer.
    SCEPIfc fresh(*m_client, *m_client->core().getAgentIfc(true));
    ConnectPromptInfo prompt("Enroll");
    prompt.setConnectPromptType(ConnectPrompt_Credentials);
    EXPECT_EQ(SCEPIFC_ERROR_NULL_POINTER, fresh.ProcessSCEPInfoFromPrompt(prompt));
    // Status 0 maps to notification 4 and POLLING_NOT_SUPPORTED to 3.
    EXPECT_EQ(4u, SCEPIfc::mapStatusToNotificationID(0));
    EXPECT_EQ(3u, SCEPIfc::mapStatusToNotificationID(CERTSCEPENROLLER_ERROR_POLLING_NOT_SUPPORTED));
}

}  // namespace
