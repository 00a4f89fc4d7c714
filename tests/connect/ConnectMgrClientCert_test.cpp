// Client certificate choice: the candidate order, the next candidate after a
// rejection, the end of certificate authentication, multiple-certificate
// authentication and the password prompts.
#include <openssl/evp.h>
#include <sys/stat.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

#include "CFileCertificate.h"
#include "CertObj.h"
#include "ConnectMgrFixture.h"
#include "ReturnCodes.h"
#include "UserPreferences.h"
#include "XmlAggAuthMgr.h"
#include "XmlHierarchicalMgr.h"
#include "support/TestCertificates.h"

namespace {

// Candidates for the list: each a file-store certificate of a chosen store
// type, wrapped as the connection manager sees it.
class Candidates {
public:
    // Holds a reference only, so the folder must outlive this object; the fixture declares its
    // folder before this member for that reason.
    explicit Candidates(const TempFolder& folder) : m_folder(folder) {}

    // A certificate of the test PKI's client key, valid unless expired.
    CertObj* add(uint32_t storeType, const std::string& name, bool expired = false, const char* keyPassword = nullptr)
    {
        // Every candidate is issued by the test PKI's intermediate over the same client key, so
        // any of them can sign with that key.
        const TestPki& pki = TestPki::get();
        CertBuilder builder;
        builder.subject("CN", name).extension("keyUsage", "digitalSignature").extension("extendedKeyUsage", "clientAuth");
        // The serial is the count so far plus 100, so each certificate made by one Candidates
        // object has a different serial.
        builder.serial(static_cast<long>(m_objects.size() + 100)).issuer(pki.inter.get(), pki.interKey.get());
        if (expired)
            builder.validity(-7200, -3600);
        CertPtr cert = builder.build(pki.clientKey.get());
        // The key and certificate files are named after `name`, so names must be unique within one
        // folder or later files overwrite earlier ones.
        const std::string keyPath = m_folder / (name + ".key");
        // With a password the key is written locked, which the password-prompt test relies on;
        // with null it is written without protection.
        TempFolder::write(keyPath, KeyToPem(pki.clientKey.get(), keyPassword));
        long rc = 0;
        // The file certificate is owned by m_certificates and the CertObj wraps it by raw pointer,
        // so both stay alive until this object is destroyed.
        m_certificates.emplace_back(new CFileCertificate(rc, storeType, cert.get(), m_folder / (name + ".pem"), keyPath));
        EXPECT_EQ(0, rc);
        m_objects.emplace_back(new CertObj(m_certificates.back().get(), CertTypeClient, false));
        // Maps each wrapper to its name so that test failures can print readable lists.
        m_names[m_objects.back().get()] = name;
        return m_objects.back().get();
    }
    std::string name(CertObj* cert) { return cert == nullptr ? "<none>" : m_names[cert]; }
    std::vector<std::string> names(const std::list<CertObj*>& list)
    {
        std::vector<std::string> out;
        for (CertObj* cert : list)
            out.push_back(name(cert));
        return out;
    }

private:
    const TempFolder& m_folder;
    std::vector<std::unique_ptr<CFileCertificate>> m_certificates;
    std::vector<std::unique_ptr<CertObj>> m_objects;
    std::map<CertObj*, std::string> m_names;
};

// Store-type bit values; the ordering test uses them to tell machine stores from user stores.
const uint32_t kUser = 0x400;          // CERT_STORE_FILE_USER
const uint32_t kMacUser = 0x4;         // CERT_STORE_MAC
const uint32_t kMachine = 0x2;         // CERT_STORE_MSCAPI_MACHINE
const uint32_t kSmartcardMachine = 0x80;
const uint32_t kFileMachine = 0x800;
const uint32_t kSystem = 0x2000;

// Decodes base64 text that may contain line breaks, using OpenSSL's block decoder.
std::vector<unsigned char> base64Decode(std::string text)
{
    std::string clean;
    for (char c : text)
        if (c != '\n' && c != '\r')
            clean += c;
    // The decoder never writes more bytes than it reads characters, so a buffer sized to the input
    // is always large enough.
    std::vector<unsigned char> out(clean.size());
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(clean.data()),
                                  static_cast<int>(clean.size()));
    // A negative count marks invalid input, and the result is then empty.
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    // The block decoder counts padding as output bytes, so one byte is dropped for each trailing
    // '='. A four-character group ending in one '=' decodes to 3 bytes, and 2 are kept.
    while (!clean.empty() && clean.back() == '=') {
        clean.pop_back();
        out.pop_back();
    }
    return out;
}

}  // namespace

class ConnectMgrClientCertTest : public ConnectMgrTest {
protected:
    // Puts a client certificate of the test PKI's client key, and the PKI's
    // CA certificates, into the PEM store of the test home folder; its
    // thumbprint.
    std::string installUserCertificate(const std::string& name, const std::string& eku = "clientAuth")
    {
        // Creates each level of the home folder's certificate store, parent before child; the
        // result of mkdir is ignored, so a folder that already exists is not an error.
        const std::string folder = m_home / ".quarn/certificates";
        for (const std::string& sub : {std::string(m_home / ".quarn"), folder, folder + "/ca", folder + "/client",
                                       folder + "/client/private"})
            mkdir(sub.c_str(), 0700);
        const TestPki& pki = TestPki::get();
        // The root and intermediate are stored as CAs so that a chain can be built for the client
        // certificate.
        TempFolder::write(folder + "/ca/root.pem", ToPem(pki.root.get()) + ToPem(pki.inter.get()));
        CertPtr cert = CertBuilder()
                           .subject("CN", name)
                           .extension("keyUsage", "critical,digitalSignature")
                           .extension("extendedKeyUsage", eku)
                           .issuer(pki.inter.get(), pki.interKey.get())
                           .serial(++m_serial)
                           .build(pki.clientKey.get());
        TempFolder::write(folder + "/client/" + name + ".pem", ToPem(cert.get()));
        // The key is written without a password, so signing with this certificate needs no prompt.
        TempFolder::write(folder + "/client/private/" + name + ".key", KeyToPem(pki.clientKey.get()));
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        // The thumbprint is the SHA-1 digest as uppercase hex, two characters per byte, so its 20
        // bytes give 40 characters.
        X509_digest(cert.get(), EVP_sha1(), digest, &length);
        static const char hex[] = "0123456789ABCDEF";
        std::string text;
        for (unsigned int i = 0; i < length; ++i) {
            // High nibble first, then low nibble: a byte of 0xA3 becomes "A3".
            text += hex[digest[i] >> 4];
            text += hex[digest[i] & 15];
        }
        return text;
    }

    // Starts above the 100-plus-count serials of Candidates, so the two sources only collide after
    // 400 candidates in one test.
    long m_serial = 500;
    TempFolder m_certFolder;
    // Declared after m_certFolder so the folder is built first and destroyed last, as the
    // reference held inside Candidates requires.
    Candidates m_certs{m_certFolder};
};

TEST_F(ConnectMgrClientCertTest, MachineCertificatesComeFirstAndEqualRanksKeepTheirOrder)
{
    ConnectMgr& manager = idleManager();
    struct Case {
        std::vector<std::pair<uint32_t, std::string>> listed;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // user, machine, user, machine
        {{{kUser, "U1"}, {kMachine, "M1"}, {kMacUser, "U2"}, {kFileMachine, "M2"}}, {"M1", "M2", "U1", "U2"}},
        // machine stores of equal rank keep their order
        {{{kFileMachine, "F"}, {kMachine, "M"}}, {"F", "M"}},
        // the machine store goes before the machine smartcard store
        {{{kSmartcardMachine, "S"}, {kMachine, "M"}}, {"M", "S"}},
        // the machine smartcard store is after every other machine store and
        // before the user stores, whatever the listed order
        {{{kUser, "U"}, {kSmartcardMachine, "S"}, {kSystem, "Y"}, {kFileMachine, "F"}, {kMachine, "M"}},
         {"Y", "F", "M", "S", "U"}},
        // a store type with more than one bit is no machine store
        {{{kUser, "U"}, {kMachine | kUser, "X"}}, {"U", "X"}},
        // many equal candidates: the listed order
        {{{kUser, "A"}, {kUser, "B"}, {kUser, "C"}, {kUser, "D"}, {kUser, "E"}}, {"A", "B", "C", "D", "E"}},
    };
    // The round number is appended to every name, because all cases share one Candidates object
    // and one folder.
    int round = 0;
    for (const Case& c : cases) {
        std::list<CertObj*> listed;
        for (const auto& item : c.listed)
            listed.push_back(m_certs.add(item.first, item.second + std::to_string(round)));
        std::vector<std::string> expected;
        for (const std::string& name : c.expected)
            expected.push_back(name + std::to_string(round));
        // setClientCertList stores the candidates in its own order: machine stores first, the
        // machine smartcard store last among them, and the listed order kept within equal ranks.
        manager.setClientCertList(listed);
        EXPECT_EQ(expected, m_certs.names(manager.m_clientCertList)) << "case " << round;
        ++round;
    }
}

TEST_F(ConnectMgrClientCertTest, InvalidCertificatesAreDroppedEvenWhenOnlyPeeking)
{
    ConnectMgr& manager = idleManager();
    CertObj* expired = m_certs.add(kUser, "expired", true);
    CertObj* valid = m_certs.add(kUser, "valid");
    manager.setClientCertList({expired, valid});

    // Peeking skips and removes the expired certificate but leaves the valid one at the front;
    // getting then removes that one too.
    EXPECT_EQ(valid, manager.peekNextClientCert());
    EXPECT_EQ(std::vector<std::string>{"valid"}, m_certs.names(manager.m_clientCertList));
    EXPECT_EQ(valid, manager.getNextClientCert());
    EXPECT_TRUE(manager.m_clientCertList.empty());
    // An empty list yields null.
    EXPECT_EQ(nullptr, manager.getNextClientCert());
}

// The gateway refuses the first certificate: the second is tried, then the
// list is used up and the gateway is told of the failure.
TEST_F(ConnectMgrClientCertTest, RejectedCertificateMovesToTheNextThenFails)
{
    // An attached manager with aggregate authentication on and the SSL protocol, so a rejection is
    // answered through the aggregate-auth request.
    ConnectMgr& manager = attachedManager();
    ConnectIfcData& data = manager.m_connectIfcData;
    manager.m_aggAuth.m_aggAuthFlag = "1";
    data.m_protocolType = PROTOCOL_TYPE_SSL;
    CertObj* first = m_certs.add(kUser, "first");
    CertObj* second = m_certs.add(kUser, "second");
    manager.setClientCertList({first, second});
    // The first candidate becomes the current one and is removed from the list, leaving only the
    // second.
    data.setClientAuthCert(manager.getNextClientCert());
    ASSERT_EQ(first, data.getClientAuthCert());

    ConnectPromptInfo prompt("");
    // The current certificate counts as rejected: the next candidate replaces it, a restart is
    // requested, a certificate error is reported, the preference is set to the new thumbprint, and
    // the user is not told.
    manager.getCertForSslProtocol(prompt);
    EXPECT_EQ(second, data.getClientAuthCert());
    EXPECT_TRUE(data.m_bRestartConnect);
    EXPECT_EQ(VPNErrorCertificate, m_client->getLastVpnError());
    UserPreferences* preferences = manager.getUserPreferences();
    ASSERT_NE(nullptr, preferences);
    EXPECT_EQ(second->getCertThumbprint(), preferences->getClientCertThumbprint());
    EXPECT_TRUE(m_client->noticesCopy().empty());

    // Cleared so the test can show that the second call sets it again.
    data.m_bRestartConnect = false;
    // With the list used up, the current certificate is cleared, both failure flags are set, the
    // preference is emptied, a client-cert-fail element goes into the request, and one warning
    // notice is shown.
    manager.getCertForSslProtocol(prompt);
    EXPECT_FALSE(data.hasClientAuthCert());
    EXPECT_TRUE(data.m_bCertAuthFailed);
    EXPECT_TRUE(manager.m_bCertAuthFailedThisConnect);
    EXPECT_TRUE(data.m_bRestartConnect);
    EXPECT_EQ("", preferences->getClientCertThumbprint());
    const std::string request = data.m_aggAuthRequest;
    EXPECT_NE(std::string::npos, request.find("<client-cert-fail")) << request;
    const auto notices = m_client->noticesCopy();
    ASSERT_EQ(1u, notices.size());
    EXPECT_EQ("No valid certificates available for authentication.", notices[0].text);
    EXPECT_EQ(MsgType_Warn, notices[0].type);

    // Without a current certificate the error says so.
    manager.getCertForSslProtocol(prompt);
    // With no current certificate at all, the reported error changes to the no-client-certificate
    // one.
    EXPECT_EQ(VPNErrorNoClientCertificate, m_client->getLastVpnError());
}

TEST_F(ConnectMgrClientCertTest, IkeChoiceKeepsTheCertificateAtTheFront)
{
    ConnectMgr& manager = idleManager();
    CertObj* expired = m_certs.add(kUser, "expired", true);
    CertObj* cert = m_certs.add(kUser, "cert");
    manager.setClientCertList({expired, cert});
    // The IKE choice peeks rather than takes: the expired entry is dropped, and the valid one
    // stays at the front across repeated calls.
    manager.getCertForIpsecProtocol();
    EXPECT_EQ(cert, manager.m_connectIfcData.getClientAuthCert());
    manager.getCertForIpsecProtocol();
    EXPECT_EQ(cert, manager.m_connectIfcData.getClientAuthCert());
    EXPECT_EQ(std::vector<std::string>{"cert"}, m_certs.names(manager.m_clientCertList));

    // An empty list leaves the record's certificate alone.
    manager.m_clientCertList.clear();
    // An empty list leaves the record's current certificate unchanged.
    manager.getCertForIpsecProtocol();
    EXPECT_EQ(cert, manager.m_connectIfcData.getClientAuthCert());
}

TEST_F(ConnectMgrClientCertTest, SecondCertificateComesFromAUserStoreOrAnotherStoreBeforeLogon)
{
    ConnectMgr& manager = idleManager();
    CertObj* machine = m_certs.add(kMachine, "machine");
    CertObj* otherMachine = m_certs.add(kFileMachine, "other-machine");
    CertObj* user = m_certs.add(kUser, "user");
    manager.m_connectIfcData.setClientAuthCert(machine);

    // Set first so the test can show that choosing a second certificate clears it.
    manager.m_connectIfcData.m_bMultiCertAuthenticated = true;
    manager.m_clientCertList = {machine, otherMachine, user};
    // Outside start-before-logon, machine-store entries are skipped and the user-store certificate
    // is chosen and also stored as the aggregate-auth certificate.
    EXPECT_EQ(user, manager.getNextAggAuthClientCert());
    EXPECT_EQ(user, manager.m_connectIfcData.getAggAuthClientCert());
    EXPECT_FALSE(manager.m_connectIfcData.m_bMultiCertAuthenticated);

    m_client->setOperatingMode(OM_START_BEFORE_LOGON);
    manager.m_clientCertList = {machine, otherMachine, user};
    // In start-before-logon mode the entry equal to the current certificate is skipped and the
    // next one, a machine-store certificate, is taken; only the later entries remain.
    EXPECT_EQ(otherMachine, manager.getNextAggAuthClientCert());
    EXPECT_EQ(std::vector<std::string>{"user"}, m_certs.names(manager.m_clientCertList));
    m_client->unsetOperatingMode(OM_START_BEFORE_LOGON);

    manager.m_clientCertList = {machine, otherMachine};
    // With only machine stores outside start-before-logon, nothing is chosen and the list is used
    // up.
    EXPECT_EQ(nullptr, manager.getNextAggAuthClientCert());
    EXPECT_TRUE(manager.m_clientCertList.empty());
}

TEST_F(ConnectMgrClientCertTest, StrongestOfferedHashAlgorithmIsChosen)
{
    ConnectMgr& manager = idleManager();
    struct Case {
        std::vector<std::string> offered;
        bool accepted;
        eHashAlg algorithm;
        std::string name;
    };
    // Names are compared without regard to case and the strongest offered algorithm wins, md5 and
    // sha1 are never accepted, and the name is kept as it was written at its first occurrence, as
    // with "SHA384".
    const Case cases[] = {
        {{"SHA256", "md5", "sha512"}, true, HASH_ALG_SHA512, "sha512"},
        {{"sha384", "SHA256"}, true, HASH_ALG_SHA384, "sha384"},
        {{"SHA384", "sha384"}, true, HASH_ALG_SHA384, "SHA384"},
        {{"md5", "sha1"}, false, HASH_ALG_NONE, ""},
        {{}, false, HASH_ALG_NONE, ""},
    };
    for (const Case& c : cases) {
        std::string body = "<multiple-client-cert-request cert-store=\"1U\">";
        for (const std::string& name : c.offered)
            body += "<hash-algorithm>" + name + "</hash-algorithm>";
        body += "</multiple-client-cert-request>";
        const std::string reply =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config-auth client=\"vpn\" type=\"auth-request\" "
            "aggregate-auth-version=\"2\">" + body + "</config-auth>";
        // The state of the previous case is cleared so each case starts from nothing.
        manager.m_connectIfcData.clearMultiClientCertRequestInfo();
        manager.m_connectIfcData.m_hashAlgorithmName.clear();
        XmlAggAuthMgr parsed;
        // The reply must parse before the request data can be taken from it.
        ASSERT_EQ(0u, manager.m_aggAuth.processXML(reply, parsed, true));
        EXPECT_EQ(c.accepted, manager.setMultiClientCertRequestMessageData(reply, parsed)) << body;
        EXPECT_EQ(c.algorithm, manager.m_connectIfcData.m_hashAlgorithm) << body;
        EXPECT_EQ(c.name, manager.m_connectIfcData.m_hashAlgorithmName) << body;
        // The whole reply is stored even when no hash algorithm is acceptable.
        EXPECT_EQ(reply, manager.m_connectIfcData.m_multiCertRequestData);
    }
}

// The reply carries the protocol-level certificate as a reference and the
// second certificate with a signature of the gateway's request that
// verifies with that certificate's key.
TEST_F(ConnectMgrClientCertTest, MultipleCertificateReplySignsTheRequestWithTheSecondCertificate)
{
    ConnectMgr& manager = idleManager();
    // Version 2 of aggregate authentication is the one this reply format is built for.
    manager.m_aggAuth.SetAggAuthVersion(AGGAUTH_VERSION_2);
    CertObj* first = m_certs.add(kMachine, "first");
    // The second certificate is installed in the home folder's store so its chain can be found for
    // the reply.
    CertObj secondObject(installUserCertificate("second"), CertTypeClient, false);
    ASSERT_EQ(0, secondObject.GetLastResult());
    CertObj* second = &secondObject;
    ConnectIfcData& data = manager.m_connectIfcData;
    // The exact bytes of this request text are what the second certificate's signature must cover.
    const std::string request = "<config-auth type=\"auth-request\"><multiple-client-cert-request/></config-auth>";
    data.m_multiCertRequestData = request;
    data.m_hashAlgorithm = HASH_ALG_SHA384;
    data.m_hashAlgorithmName = "SHA384";

    // A marker value, so the test can show that a failed build leaves the output untouched.
    std::string document = "untouched";
    // Without a first certificate in the record the build fails before anything is written.
    EXPECT_EQ(static_cast<long>(CONNECTMGR_ERROR_NO_CLIENT_AUTH_CERT_AVAILABLE),
              manager.createMultiCertAuthReplyXML(second, document));
    EXPECT_EQ("untouched", document);

    data.setClientAuthCert(first);
    ASSERT_EQ(0, manager.createMultiCertAuthReplyXML(second, document));
    long rc = 0;
    XmlHierarchicalMgr parsed(rc, document, false, true);
    ASSERT_EQ(0, rc) << document;
    XmlHierarchicalElement* auth = parsed.getChild("auth", "", "");
    ASSERT_NE(nullptr, auth) << document;
    // Gathers the certificate-chain children of the auth element; the first must refer to the
    // protocol-level certificate, and the second must carry the signature.
    std::vector<XmlHierarchicalElement*> chains;
    for (XmlHierarchicalElement* child : auth->getChildElements())
        if (child->getElementName() == "client-cert-chain")
            chains.push_back(child);
    ASSERT_EQ(2u, chains.size()) << document;
    EXPECT_NE(std::string::npos, document.find("cert-store=\"1M\"")) << document;
    EXPECT_NE(nullptr, chains[0]->getDescendant("client-cert-sent-via-protocol", "", ""));
    XmlHierarchicalElement* signature = chains[1]->getDescendant("client-cert-auth-signature", "", "");
    ASSERT_NE(nullptr, signature) << document;
    EXPECT_NE(std::string::npos, document.find("cert-store=\"1U\"")) << document;

    // Verifies the signature with SHA-384 over the stored request text, using the shared client
    // key that signed both test certificates.
    const std::vector<unsigned char> bytes = base64Decode(signature->getElementValue());
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ASSERT_EQ(1, EVP_DigestVerifyInit(context, nullptr, EVP_sha384(), nullptr, TestPki::get().clientKey.get()));
    EXPECT_EQ(1, EVP_DigestVerify(context, bytes.data(), bytes.size(),
                                  reinterpret_cast<const unsigned char*>(request.data()), request.size()));
    EVP_MD_CTX_free(context);

    // Without a second certificate only the first record goes out.
    ASSERT_EQ(0, manager.createMultiCertAuthReplyXML(nullptr, document));
    // Passing null for the second certificate leaves only the protocol-level reference in the
    // reply.
    EXPECT_EQ(std::string::npos, document.find("client-cert-auth-signature"));
    EXPECT_NE(std::string::npos, document.find("client-cert-sent-via-protocol"));
}

TEST_F(ConnectMgrClientCertTest, LockedSecondKeyAsksForTheCertificatePassword)
{
    ConnectMgr& manager = attachedManager();
    CertObj* first = m_certs.add(kMachine, "first");
    CertObj* locked = m_certs.add(kUser, "locked", false, "secret-pass");
    ConnectIfcData& data = manager.m_connectIfcData;
    data.setClientAuthCert(first);
    // Any request text will do; the build stops when the key cannot be opened.
    data.m_multiCertRequestData = "<request/>";
    data.m_hashAlgorithm = HASH_ALG_SHA256;
    data.m_hashAlgorithmName = "sha256";

    std::string document;
    // A locked key returns BAD_PASSWORD with an empty document and opens a certificate-password
    // request at state 0, shown as one prompt.
    EXPECT_EQ(static_cast<long>(CERTIFICATE_ERROR_BAD_PASSWORD), manager.createMultiCertAuthReplyXML(locked, document));
    EXPECT_TRUE(document.empty());
    ASSERT_NE(nullptr, manager.m_pLocalRequest);
    EXPECT_EQ(LocalRequest::CERTIFICATE_PASSWORD, manager.m_pLocalRequest->m_requestType);
    EXPECT_EQ(0u, manager.m_pLocalRequest->m_state);
    ASSERT_EQ(1u, m_client->prompts.size());
    EXPECT_EQ(std::list<std::string>{"certstorepswd"}, m_client->prompts[0].names);
    EXPECT_EQ("Please enter your Certificate store password.", m_client->prompts[0].message);
    // The key's password must not appear in the log.
    EXPECT_FALSE(m_log.contains("secret-pass"));
}

TEST_F(ConnectMgrClientCertTest, PasswordPromptsForImportAndForTheCertificateStore)
{
    ConnectMgr& manager = idleManager();
    struct Case {
        bool import;
        const char* name;
        const char* message;
        const char* submit;
        ConnectPromptType type;
    };
    const Case cases[] = {
        {true, "password", "Please enter the password for certificate import.", "Import",
         ConnectPrompt_CertificateImport},
        {false, "certstorepswd", "Please enter your Certificate store password.", "Connect", ConnectPrompt_Credentials},
    };
    for (const Case& c : cases) {
        // An import prompt asks for "password" with an Import button; otherwise it asks for
        // "certstorepswd" with a Connect button.
        const ConnectPromptInfo prompt = manager.getCertPasswordRequestPrompts(c.import);
        ASSERT_EQ(1u, prompt.countPromptEntry());
        const PromptEntry* entry = prompt.getListPromptEntry().front();
        EXPECT_EQ(c.name, entry->getPromptName());
        EXPECT_EQ("Password", entry->getPromptLabel());
        EXPECT_EQ(Prompt_Password, entry->getPromptType());
        EXPECT_EQ("", entry->getValue());
        EXPECT_EQ(c.message, prompt.getMessage());
        EXPECT_EQ(c.submit, prompt.getSubmitButtonName());
        EXPECT_EQ(c.type, prompt.getConnectPromptType());
    }
    EXPECT_FALSE(manager.getUserCertSelectPrompt());
}

TEST_F(ConnectMgrClientCertTest, AcceptedCertificateHashFromConfigurationOrCookie)
{
    ConnectMgr& manager = idleManager();
    ConnectIfcData& data = manager.m_connectIfcData;
    // Without aggregate authentication: the "ch" item of the config cookie.
    EXPECT_EQ("", manager.getClientAuthCertHash());
    // The cookie is a list of items separated by '&', each of the form key:value; here the "ch"
    // item gives "ABCDEF0123".
    data.setConfigCookie("p:1&ch:ABCDEF0123&sh:99");
    EXPECT_EQ("ABCDEF0123", manager.getClientAuthCertHash());

    // With it: the configuration of the last "complete".
    data.m_aggAuthFlag = "1";
    // A "complete" whose vpn-base-config carries the hash; with aggregate authentication on, that
    // value replaces the cookie as the source.
    const std::string complete =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config-auth client=\"vpn\" type=\"complete\">"
        "<session-token>T</session-token><auth id=\"success\"/><config client=\"vpn\" type=\"private\">"
        "<vpn-base-config><client-cert-hash>1234ABCD</client-cert-hash></vpn-base-config></config></config-auth>";
    XmlAggAuthMgr parsed;
    ASSERT_EQ(0u, manager.m_aggAuth.processXML(complete, parsed, true));
    EXPECT_EQ("1234ABCD", manager.getClientAuthCertHash());

    // A later "complete" without vpn-base-config replaces the earlier one, so the hash becomes
    // empty and the missing manifest is logged.
    const std::string withoutBase =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config-auth client=\"vpn\" type=\"complete\">"
        "<auth id=\"success\"/><config client=\"vpn\" type=\"private\"><other/></config></config-auth>";
    XmlAggAuthMgr parsedAgain;
    ASSERT_EQ(0u, manager.m_aggAuth.processXML(withoutBase, parsedAgain, true));
    EXPECT_EQ("", manager.getClientAuthCertHash());
    EXPECT_TRUE(m_log.contains("Profile manifest not present"));
}

TEST_F(ConnectMgrClientCertTest, PinsOfTheHostEntryThenOfTheProfileWhenPinningIsOn)
{
    writeProfile("pins.xml",
                 "<CertificatePinning>true</CertificatePinning>"
                 "<CertificatePinList><Pin Subject=\"global\" Issuer=\"\">pin-global</Pin></CertificatePinList>",
                 hostEntry("Office", "office.example",
                           "<CertificatePinList><Pin Subject=\"host\" Issuer=\"\">pin-host</Pin></CertificatePinList>"));
    ConnectMgr& manager = idleManager();
    ProfileMgr* profiles = manager.getProfileMgr();
    ASSERT_NE(nullptr, profiles);
    HostProfile* host = profiles->getHostProfile("Office");
    ASSERT_NE(nullptr, host);
    // An earlier pin list is replaced, not extended.
    manager.m_connectIfcData.m_certificatePins = {"old"};
    manager.setConnectionDataCertificatePins(*host);
    // Host-entry pins come before profile pins.
    EXPECT_EQ((std::list<std::string>{"pin-host", "pin-global"}), manager.m_connectIfcData.m_certificatePins);
}

// The list is read from the stores: certificates without client
// authentication are not candidates.
TEST_F(ConnectMgrClientCertTest, ListIsBuiltFromTheStoresWithTheDefaultFilter)
{
    // Two client-authentication certificates and one for server authentication only; only the
    // first two may be listed.
    const std::string alice = installUserCertificate("alice");
    installUserCertificate("server-only", "serverAuth");
    const std::string bob = installUserCertificate("bob");
    ConnectMgr& manager = idleManager();
    // A dummy pointer is set so the test can see that rebuilding the list clears it.
    manager.m_connectIfcData.setAggAuthClientCert(reinterpret_cast<CertObj*>(0x1));  // never dereferenced
    // Uses a host that no profile names, so the default filter applies while the list is rebuilt
    // from the stores.
    manager.resetCertRegistration("nowhere.example");
    std::list<std::string> thumbprints;
    for (CertObj* cert : manager.m_clientCertList)
        thumbprints.push_back(cert->getCertThumbprint());
    // Both lists are sorted because only their contents are checked, not their order.
    thumbprints.sort();
    std::list<std::string> expected = {alice, bob};
    expected.sort();
    EXPECT_EQ(expected, thumbprints);
    // Nothing in the record points into an earlier listing.
    EXPECT_FALSE(manager.m_connectIfcData.hasAggAuthClientCert());
    EXPECT_FALSE(manager.m_connectIfcData.hasClientAuthCert());
}

// Certificate requests of an auth-request on the SSL and the IKEv2 road: what
// goes with the next document (the first certificate, a reply with the
// second, or the report that none is left) and what the record keeps.
TEST_F(ConnectMgrClientCertTest, CertificateRequestsOfAnAuthRequest)
{
    // Wraps the inner elements in a version-2 aggregate-auth auth-request.
    auto authRequest = [](const std::string& inner) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config-auth client=\"vpn\" type=\"auth-request\" "
               "aggregate-auth-version=\"2\">" + inner + "</config-auth>";
    };
    const std::string multi =
        "<multiple-client-cert-request cert-store=\"1U\"><hash-algorithm>sha256</hash-algorithm>"
        "</multiple-client-cert-request>";
    // The request for two certificates plus the marker that the first one was accepted.
    const std::string accepted = multi + "<cert-authenticated></cert-authenticated>";
    struct Case {
        const char* name;
        std::string inner;
        ConnectProtocolType protocol;
        bool firstCert;           // a first certificate in the record
        const char* candidates;   // names of candidates, "m" machine, "u" user store
        bool result;
        bool attachFirst;
        bool attachSecond;
        const char* requestHas;   // "" for no document
        bool certAuthFailed;
        int responseType;
        bool replySent;
    };
    // Keeps the user-store certificates alive across cases, since the manager's list holds raw
    // pointers to them.
    std::vector<std::unique_ptr<CertObj>> stored;
    const Case cases[] = {
        {"certificate on the IKEv2 road", "<client-cert-request/>", PROTOCOL_TYPE_IPSEC, false, "m", true, true, false,
         "type=\"init\"", false, ConnectIfcData::RESPONSE_CONNECTED, false},
        {"no certificate on the IKEv2 road", "<client-cert-request/>", PROTOCOL_TYPE_IPSEC, false, "", true, false,
         false, "<client-cert-fail", true, ConnectIfcData::RESPONSE_CONNECTED, false},
        {"two certificates on the SSL road", accepted, PROTOCOL_TYPE_SSL, true, "u", true, false, false, "", false,
         ConnectIfcData::RESPONSE_MULTI_CERT_REQUESTED, false},
        {"two certificates without a hash algorithm",
         "<multiple-client-cert-request cert-store=\"1U\"></multiple-client-cert-request>", PROTOCOL_TYPE_IPSEC, true,
         "u", false, false, false, "", false, ConnectIfcData::RESPONSE_MULTI_CERT_REQUESTED, false},
        {"second certificate on the IKEv2 road", accepted, PROTOCOL_TYPE_IPSEC, true, "u", true, false, true,
         "client-cert-auth-signature", false, ConnectIfcData::RESPONSE_MULTI_CERT_REQUESTED, true},
        {"no second certificate on the IKEv2 road", accepted, PROTOCOL_TYPE_IPSEC, true, "", true, false, false,
         "<client-cert-fail", true, ConnectIfcData::RESPONSE_MULTI_CERT_REQUESTED, true},
        {"first of two certificates on the IKEv2 road", multi, PROTOCOL_TYPE_IPSEC, false, "m", true, true, false,
         "client-cert-sent-via-protocol", false, ConnectIfcData::RESPONSE_MULTI_CERT_REQUESTED, true},
        {"none of two certificates on the IKEv2 road", multi, PROTOCOL_TYPE_IPSEC, false, "", true, false, false,
         "<client-cert-fail", true, ConnectIfcData::RESPONSE_MULTI_CERT_REQUESTED, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new attached manager for each case, so no flag from the previous case carries over.
        dropClient();
        ConnectMgr& manager = attachedManager();
        manager.m_aggAuth.m_aggAuthFlag = "1";
        manager.m_aggAuth.SetAggAuthVersion(AGGAUTH_VERSION_2);
        ConnectIfcData& data = manager.m_connectIfcData;
        data.m_protocolType = c.protocol;
        // Reset to connected so the test can see a switch to the multi-certificate response.
        data.setResponseType(ConnectIfcData::RESPONSE_CONNECTED);
        if (c.firstCert)
            data.setClientAuthCert(m_certs.add(kMachine, std::string("first-") + c.name));
        // A user certificate from the store of the home folder, where its
        // chain is found for the reply.
        std::list<CertObj*> candidates;
        // Each character of the candidate string adds one candidate: 'm' a machine-store one, and
        // any other character a user certificate from the home store.
        for (const char* kind = c.candidates; *kind != '\0'; ++kind) {
            if (*kind == 'm') {
                candidates.push_back(m_certs.add(kMachine, std::string("m-") + c.name));
            } else {
                // Named by the number stored so far, so each case installs files under a new name.
                stored.emplace_back(new CertObj(installUserCertificate("user" + std::to_string(stored.size())),
                                                CertTypeClient, false));
                ASSERT_EQ(0, stored.back()->GetLastResult());
                candidates.push_back(stored.back().get());
            }
        }
        manager.setClientCertList(candidates);

        ConnectPromptInfo prompt("");
        std::string request;
        bool attachFirst = false;
        bool attachSecond = false;
        EXPECT_EQ(c.result,
                  manager.processResponseStringFromSG(authRequest(c.inner), prompt, request, attachFirst, attachSecond));
        EXPECT_EQ(c.attachFirst, attachFirst);
        EXPECT_EQ(c.attachSecond, attachSecond);
        // An empty expectation means no document may be produced at all.
        if (*c.requestHas == '\0')
            EXPECT_EQ("", request);
        else
            EXPECT_NE(std::string::npos, request.find(c.requestHas)) << request;
        EXPECT_EQ(c.certAuthFailed, data.m_bCertAuthFailed);
        EXPECT_EQ(c.certAuthFailed, manager.m_bCertAuthFailedThisConnect);
        EXPECT_EQ(c.responseType, static_cast<int>(data.getResponseType()));
        EXPECT_EQ(c.replySent, data.m_bMultiCertReplySent);
        // The record's pointers are cleared before the next case creates new candidates.
        data.clearClientAuthCert();
        data.clearAggAuthClientCert();
    }
    // The client is dropped before the local certificates go out of scope, so the manager no
    // longer points at them when they are destroyed.
    dropClient();
}

// A form that reports both certificates accepted remembers the second one.
TEST_F(ConnectMgrClientCertTest, AcceptedSecondCertificateIsRemembered)
{
    ConnectMgr& manager = attachedManager();
    manager.m_aggAuth.m_aggAuthFlag = "1";
    ConnectIfcData& data = manager.m_connectIfcData;
    data.m_protocolType = PROTOCOL_TYPE_SSL;
    CertObj* second = m_certs.add(kUser, "second");
    // The second certificate is set in advance so the acceptance marker has a certificate to
    // remember.
    data.setAggAuthClientCert(second);
    const std::string reply =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config-auth client=\"vpn\" type=\"auth-request\" "
        "aggregate-auth-version=\"2\"><auth id=\"main\"><multi-cert-authenticated/><form>"
        "<input type=\"password\" name=\"password\" label=\"Password:\"></input></form></auth></config-auth>";
    ConnectPromptInfo prompt("");
    std::string request;
    bool attachFirst = false;
    bool attachSecond = false;
    // The marker sets the multi-certificate flag, stores the second certificate's thumbprint in
    // the preferences, and still turns the form into a password prompt.
    EXPECT_TRUE(manager.processResponseStringFromSG(reply, prompt, request, attachFirst, attachSecond));
    EXPECT_TRUE(data.m_bMultiCertAuthenticated);
    UserPreferences* preferences = manager.getUserPreferences();
    ASSERT_NE(nullptr, preferences);
    EXPECT_EQ(std::list<std::string>{second->getCertThumbprint()}, preferences->getMultiClientCertThumbprints());
    EXPECT_EQ(std::list<std::string>{"password"}, names(prompt));
    // Cleared before the test ends so the record holds no pointer to a candidate that is about to
    // be freed.
    data.clearAggAuthClientCert();
}
