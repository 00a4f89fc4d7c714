/*
 * Tests how ProxyIfc keeps proxy credentials: user and password are held enciphered under a
 * session key of the process-wide key manager, and come back as clear text only through its
 * getters and getUnencryptedProxyString. The ProxyCredentials fixture creates that manager and one
 * key before each test and releases it after, so every TEST_F depends on SetUp having succeeded.
 * The tests follow the credentials through copying, the prompt forms setConnectPromptInfo builds
 * per proxy type, answers read back by transferFromConnectPromptInfo, downloader arguments and
 * start parameters, and check the log for leaks. The ProxyWithoutCrypto tests run with no manager
 * and check that nothing is stored then.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "CDnldrArgsTlv.h"
#include "CSingletonObfuscationMgr.h"
#include "CStartParameters.h"
#include "ConnectPromptInfo.h"
#include "PromptEntry.h"
#include "ProxyIfc.h"
#include "ReturnCodes.h"
#include "support/LogRecorder.h"

namespace {

// A long, distinctive secret, so that a substring search in cipher bytes or in recorded log text
// can only match if the clear password leaked.
const char* const kSecret = "s3cr3t-pass-word-of-some-length";

// The process-wide key manager with one session key, as after the key
// exchange with the agent.
class ProxyCredentials : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so no test runs without the
        // manager.
        ASSERT_EQ(0u, CSingletonObfuscationMgr::createSingletonInstance(mgr, nullptr, 0, false));
        unsigned int keyRef = 0;
        // The key must exist before any ProxyIfc enciphers a credential; keyRef itself is not used
        // afterwards.
        ASSERT_EQ(0u, mgr->GenerateSymmetricKey(keyRef));
    }
    // Releasing the instance lets the next SetUp start from a fresh manager, and leaves none
    // behind for the ProxyWithoutCrypto tests.
    void TearDown() override { CSingletonObfuscationMgr::releaseInstance(mgr); }

    // A copied snapshot of one prompt entry, so assertions compare plain values rather than
    // pointers into the prompt.
    struct Entry {
        std::string name;
        std::string label;
        PromptType type;
        std::string value;
    };
    // Walks getListPromptEntry in order, so indexes into the result match the prompt's entry order
    // that BasicPrompt checks one by one.
    static std::vector<Entry> entries(const ConnectPromptInfo& prompt)
    {
        std::vector<Entry> out;
        for (const PromptEntry* e : prompt.getListPromptEntry())
            out.push_back({e->getPromptName(), e->getPromptLabel(), e->getPromptType(), e->getValue()});
        return out;
    }

    CSingletonObfuscationMgr* mgr = nullptr;
};

// Setters return 0 and getters give the clear text back, while the stored cipher bytes must not
// contain the secret and must decrypt to it.
TEST_F(ProxyCredentials, StoredEncipheredOnly)
{
    ProxyIfc proxy(PROXY_TYPE_BASIC, false);
    EXPECT_EQ(0, proxy.setProxyUser("alice"));
    EXPECT_EQ(0, proxy.setProxyPswd(kSecret));
    // The cast makes EXPECT_EQ compare as std::string whatever type getProxyUser returns.
    EXPECT_EQ("alice", static_cast<const std::string&>(proxy.getProxyUser()));
    EXPECT_EQ(kSecret, static_cast<const std::string&>(proxy.getProxyPswd()));
    EXPECT_TRUE(proxy.getProxyAuthority().empty());

    const std::vector<unsigned char>* bytes = proxy.getEncryptedProxyPswd();
    ASSERT_NE(nullptr, bytes);
    const std::string raw(bytes->begin(), bytes->end());
    EXPECT_EQ(std::string::npos, raw.find(kSecret));

    std::string clear;
    EXPECT_EQ(0, ProxyIfc::getUnencryptedProxyString(static_cast<unsigned int>(bytes->size()), bytes->data(), clear));
    EXPECT_EQ(kSecret, clear);
}

// A proxy with no password still carries a non-empty cipher buffer; decrypting it must yield the
// empty string.
TEST_F(ProxyCredentials, AbsentCredentialIsSentAsEncipheredEmptyText)
{
    ProxyIfc proxy(PROXY_TYPE_BASIC, false);
    const std::vector<unsigned char>* bytes = proxy.getEncryptedProxyPswd();
    ASSERT_NE(nullptr, bytes);
    EXPECT_FALSE(bytes->empty());
    // Preset to "x" so the check proves the call overwrites the output instead of leaving it
    // alone.
    std::string clear = "x";
    EXPECT_EQ(0, ProxyIfc::getUnencryptedProxyString(static_cast<unsigned int>(bytes->size()), bytes->data(), clear));
    EXPECT_EQ("", clear);
    EXPECT_TRUE(proxy.getProxyPswd().empty());
}

// Both a null, zero-length buffer and eight arbitrary bytes are refused, and in each case the
// "old" output is cleared to "".
TEST_F(ProxyCredentials, UnencryptedStringRefusesBadInput)
{
    std::string clear = "old";
    EXPECT_EQ(static_cast<long>(GLOBAL_ERROR_BAD_PARAMETER), ProxyIfc::getUnencryptedProxyString(0, nullptr, clear));
    EXPECT_EQ("", clear);
    const unsigned char garbage[] = {1, 2, 3, 4, 5, 6, 7, 8};
    clear = "old";
    EXPECT_NE(0, ProxyIfc::getUnencryptedProxyString(sizeof(garbage), garbage, clear));
    EXPECT_EQ("", clear);
}

// Copy construction and assignment must carry every field, including the credentials, which must
// still decrypt in the copy.
TEST_F(ProxyCredentials, CopyDecryptsTheSame)
{
    ProxyIfc proxy(PROXY_TYPE_NTLM, true);
    proxy.m_host = "p1";
    proxy.m_port = "8080";
    proxy.m_realm = "corp";
    proxy.setProxyUser("alice");
    proxy.setProxyPswd(kSecret);
    proxy.setProxyAuthority("DOM");

    ProxyIfc copy(proxy);
    ProxyIfc assigned(PROXY_TYPE_BASIC, false);
    assigned = proxy;
    // Self-assignment must leave assigned with the values just copied from proxy.
    assigned = assigned;
    for (const ProxyIfc* p : {&copy, &assigned}) {
        EXPECT_EQ(PROXY_TYPE_NTLM, p->m_type);
        EXPECT_TRUE(p->m_agentRequest);
        // Host and port are joined with a colon: "p1" and "8080" give "p1:8080".
        EXPECT_EQ("p1:8080", p->getProxyHostData());
        EXPECT_EQ("corp", p->m_realm);
        EXPECT_EQ("alice", static_cast<const std::string&>(p->getProxyUser()));
        EXPECT_EQ(kSecret, static_cast<const std::string&>(p->getProxyPswd()));
        EXPECT_EQ("DOM\\alice", static_cast<const std::string&>(p->getProxyQualifiedUser()));
    }
}

// Only NTLM qualifies the user, and only once an authority is set: "CORP" and "bob" give
// "CORP\bob"; BASIC ignores the authority.
TEST_F(ProxyCredentials, QualifiedUser)
{
    ProxyIfc ntlm(PROXY_TYPE_NTLM, false);
    ntlm.setProxyUser("bob");
    EXPECT_EQ("bob", static_cast<const std::string&>(ntlm.getProxyQualifiedUser()));
    ntlm.setProxyAuthority("CORP");
    EXPECT_EQ("CORP\\bob", static_cast<const std::string&>(ntlm.getProxyQualifiedUser()));
    ProxyIfc basic(PROXY_TYPE_BASIC, false);
    basic.setProxyUser("bob");
    basic.setProxyAuthority("CORP");
    EXPECT_EQ("bob", static_cast<const std::string&>(basic.getProxyQualifiedUser()));
}

// A BASIC proxy with host, port and realm set fills the prompt with two header lines and two
// inputs carrying the stored values.
TEST_F(ProxyCredentials, BasicPrompt)
{
    ProxyIfc proxy(PROXY_TYPE_BASIC, false);
    proxy.m_host = "p1";
    proxy.m_port = "8080";
    proxy.m_realm = "corp";
    proxy.setProxyUser("alice");
    proxy.setProxyPswd(kSecret);
    ConnectPromptInfo prompt("Connect");
    prompt.addPromptEntry(new PromptEntry("username", "User", Prompt_Input, "x", PromptEntryBase::EmptyLabelValues));
    proxy.setConnectPromptInfo(prompt);

    const std::vector<Entry> got = entries(prompt);
    // Four entries, none of them "username": the entry added before setConnectPromptInfo does not
    // survive it.
    ASSERT_EQ(4u, got.size());
    EXPECT_EQ("proxyhostdata", got[0].name);
    EXPECT_EQ("Proxy Server:   p1:8080", got[0].label);
    EXPECT_EQ(Prompt_Header, got[0].type);
    EXPECT_EQ("proxyrealm", got[1].name);
    EXPECT_EQ("Proxy Realm:    corp", got[1].label);
    EXPECT_EQ(Prompt_Header, got[1].type);
    EXPECT_EQ("proxyuser", got[2].name);
    EXPECT_EQ("Proxy User:", got[2].label);
    EXPECT_EQ(Prompt_Input, got[2].type);
    EXPECT_EQ("alice", got[2].value);
    EXPECT_EQ("proxypswd", got[3].name);
    EXPECT_EQ("Proxy Password:", got[3].label);
    EXPECT_EQ(Prompt_Password, got[3].type);
    EXPECT_EQ(kSecret, got[3].value);
    EXPECT_EQ("Continue", prompt.getSubmitButtonName());
    EXPECT_EQ(ConnectPrompt_Proxy, prompt.getConnectPromptType());
    EXPECT_EQ("Please enter the requested proxy credentials.", prompt.getMessage());
    // The agentRequest flag given to the constructor (false here) is what the prompt reports.
    EXPECT_FALSE(prompt.isAgentRequest());
}

// No realm is set in any case, so no proxyrealm entry appears; BASIC without a host shows "Proxy
// Credentials" first, and with no port the NTLM server label ends at the host.
TEST_F(ProxyCredentials, PromptFormsByType)
{
    struct {
        ProxyType type;
        bool host;
        std::vector<std::string> names;
        const char* firstLabel;
    } cases[] = {
        {PROXY_TYPE_BASIC, false, {"proxyhostdata", "proxyuser", "proxypswd"}, "Proxy Credentials"},
        {PROXY_TYPE_NTLM, true, {"proxyhostdata", "proxyuser", "proxypswd", "proxyauthority"}, "Proxy Server:   p1"},
        {PROXY_TYPE_UNUSED, true, {}, nullptr},
        {PROXY_TYPE_NONE, true, {}, nullptr},
    };
    for (const auto& c : cases) {
        ProxyIfc proxy(c.type, true);
        if (c.host)
            proxy.m_host = "p1";
        proxy.setProxyAuthority("DOM");
        ConnectPromptInfo prompt("Connect");
        proxy.setConnectPromptInfo(prompt);
        std::list<std::string> names;
        prompt.getListPromptNames(names);
        // Streaming c.type into the failure message tells which case failed.
        EXPECT_EQ(c.names, std::vector<std::string>(names.begin(), names.end())) << c.type;
        EXPECT_EQ(ConnectPrompt_Proxy, prompt.getConnectPromptType());
        EXPECT_TRUE(prompt.isAgentRequest());
        if (c.firstLabel != nullptr) {
            EXPECT_EQ(c.firstLabel, entries(prompt).front().label);
        }
        // NTLM alone adds the authority entry, last, prefilled with the "DOM" set above.
        if (c.type == PROXY_TYPE_NTLM) {
            EXPECT_EQ("Domain/Authority:", entries(prompt).back().label);
            EXPECT_EQ("DOM", entries(prompt).back().value);
        }
    }
}

// With m_message unset the prompt keeps its own message; once m_message is set it is written into
// the prompt.
TEST_F(ProxyCredentials, PromptMessage)
{
    ProxyIfc proxy(PROXY_TYPE_BASIC, false);
    ConnectPromptInfo prompt("Connect");
    prompt.setMessage("Gateway says hello");
    proxy.setConnectPromptInfo(prompt);
    EXPECT_EQ("Gateway says hello", prompt.getMessage());

    proxy.m_message = "Agent message";
    ConnectPromptInfo fresh("Connect");
    proxy.setConnectPromptInfo(fresh);
    EXPECT_EQ("Agent message", fresh.getMessage());
}

// Answers are matched by entry name, in any order, and an unknown name such as "other" is skipped.
TEST_F(ProxyCredentials, AnswersReadBack)
{
    ProxyIfc proxy(PROXY_TYPE_NTLM, false);
    ConnectPromptInfo prompt("Connect");
    const std::map<std::string, std::string>& none = PromptEntryBase::EmptyLabelValues;
    prompt.addPromptEntry(new PromptEntry("proxyauthority", "", Prompt_Input, "DOM", none));
    prompt.addPromptEntry(new PromptEntry("other", "", Prompt_Input, "ignored", none));
    prompt.addPromptEntry(new PromptEntry("proxypswd", "", Prompt_Password, kSecret, none));
    prompt.addPromptEntry(new PromptEntry("proxyuser", "", Prompt_Input, "carol", none));
    proxy.transferFromConnectPromptInfo(prompt);
    EXPECT_EQ("carol", static_cast<const std::string&>(proxy.getProxyUser()));
    EXPECT_EQ(kSecret, static_cast<const std::string&>(proxy.getProxyPswd()));
    EXPECT_EQ("DOM", static_cast<const std::string&>(proxy.getProxyAuthority()));
}

// With a realm, the proxy type attribute is set (1 for NTLM here); with an empty realm it is left
// out entirely.
TEST_F(ProxyCredentials, DownloaderArguments)
{
    struct {
        const char* realm;
        bool typeSet;
    } cases[] = {{"", false}, {"corp", true}};
    for (const auto& c : cases) {
        ProxyIfc proxy(PROXY_TYPE_NTLM, false);
        proxy.m_host = "p1";
        proxy.m_port = "8080";
        proxy.m_realm = c.realm;
        proxy.setProxyUser("alice");
        proxy.setProxyPswd(kSecret);
        long rc = 0;
        CDnldrArgsTlv args(rc);
        ASSERT_EQ(0, rc);
        EXPECT_EQ(0, proxy.transferToDnldrArgsTlv(args));
        std::string text;
        EXPECT_EQ(0, args.GetProxyHost(text));
        EXPECT_EQ("p1", text);
        EXPECT_EQ(0, args.GetProxyPort(text));
        EXPECT_EQ("8080", text);
        EXPECT_EQ(0, args.GetProxyMessage(text));
        EXPECT_EQ("Please enter the requested proxy credentials.", text);
        EXPECT_EQ(0, args.GetProxyUser(text));
        EXPECT_EQ("alice", text);
        EXPECT_EQ(0, args.GetProxyPassword(text));
        EXPECT_EQ(kSecret, text);
        EXPECT_EQ(0, args.GetProxyAuthority(text));
        EXPECT_EQ("", text);
        // Preset to 99 so a successful read shows a value was actually written.
        unsigned short type = 99;
        EXPECT_EQ(c.typeSet, args.GetProxyType(type) == 0) << c.realm;
        if (c.typeSet) {
            EXPECT_EQ(1u, type);
        }
    }

    // A proxy with no host and no user leaves those attributes out, so reading them gives
    // TLV_ERROR_NO_ATTRIBUTE.
    ProxyIfc anonymous(PROXY_TYPE_BASIC, false);
    long rc = 0;
    CDnldrArgsTlv args(rc);
    EXPECT_EQ(0, anonymous.transferToDnldrArgsTlv(args));
    std::string text;
    EXPECT_EQ(static_cast<long>(TLV_ERROR_NO_ATTRIBUTE), args.GetProxyUser(text));
    EXPECT_EQ(static_cast<long>(TLV_ERROR_NO_ATTRIBUTE), args.GetProxyHost(text));
}

TEST_F(ProxyCredentials, StartParameters)
{
    // Cipher buffers are made under the fixture's key and copied, so they can be fed to the start
    // parameters as the agent would send them.
    ProxyIfc source(PROXY_TYPE_NTLM, false);
    source.setProxyUser("alice");
    source.setProxyPswd(kSecret);
    const std::vector<unsigned char> enUser = *source.getEncryptedProxyUser();
    const std::vector<unsigned char> enPswd = *source.getEncryptedProxyPswd();

    long rc = 0;
    // A request with an answer through the main message callback, as the agent link sends it.
    CStartParameters params(rc, reinterpret_cast<IIpcResponseCB*>(~uintptr_t(0)));
    ASSERT_EQ(0, rc);
    ProxyIfc target(PROXY_TYPE_BASIC, false);
    // With no proxy attributes present the transfer still returns 0 and leaves the host empty.
    EXPECT_EQ(0, target.transferFromStartParams(params));
    EXPECT_TRUE(target.m_host.empty());

    ASSERT_EQ(0u, params.SetProxyHost("p1"));
    ASSERT_EQ(0u, params.SetProxyPort("3128"));
    ASSERT_EQ(0u, params.SetProxyRealm("corp"));
    ASSERT_EQ(0u, params.SetProxyType(1));
    ASSERT_EQ(0u, params.SetProxyEnUser(static_cast<unsigned short>(enUser.size()), enUser.data()));
    ASSERT_EQ(0u, params.SetProxyEnPswd(static_cast<unsigned short>(enPswd.size()), enPswd.data()));
    // A plain user attribute is set too; the result "alice" shows the enciphered user takes
    // precedence over it.
    ASSERT_EQ(0u, params.SetProxyUser("plain-user-ignored"));
    ASSERT_EQ(0u, params.SetProxyAuthority("DOM"));
    EXPECT_EQ(0, target.transferFromStartParams(params));
    EXPECT_EQ("p1:3128", target.getProxyHostData());
    EXPECT_EQ("corp", target.m_realm);
    // Type 1 from the parameters becomes PROXY_TYPE_NTLM, and the message falls back to the
    // default text.
    EXPECT_EQ(PROXY_TYPE_NTLM, target.m_type);
    EXPECT_EQ("Please enter the requested proxy credentials.", target.m_message);
    EXPECT_EQ("alice", static_cast<const std::string&>(target.getProxyUser()));
    EXPECT_EQ(kSecret, static_cast<const std::string&>(target.getProxyPswd()));
    EXPECT_EQ("DOM", static_cast<const std::string&>(target.getProxyAuthority()));
}

// Drives the prompt, transfer, downloader and failed-decrypt paths with the log recording; none of
// that log text may contain the secret.
TEST_F(ProxyCredentials, SecretsNeverLogged)
{
    LogRecorder log;
    ProxyIfc proxy(PROXY_TYPE_NTLM, true);
    proxy.setProxyPswd(kSecret);
    ConnectPromptInfo prompt("Connect");
    proxy.setConnectPromptInfo(prompt);
    proxy.transferFromConnectPromptInfo(prompt);
    long rc = 0;
    CDnldrArgsTlv args(rc);
    proxy.setProxyUser("u");
    proxy.transferToDnldrArgsTlv(args);
    std::string clear;
    const std::vector<unsigned char>* bytes = proxy.getEncryptedProxyPswd();
    std::vector<unsigned char> damaged(*bytes);
    // Flipping all bits of the last byte spoils the cipher text so decryption fails, exercising
    // the error path and its logging.
    damaged.back() ^= 0xFF;
    EXPECT_NE(0, ProxyIfc::getUnencryptedProxyString(static_cast<unsigned int>(damaged.size()), damaged.data(), clear));
    EXPECT_FALSE(log.contains(kSecret));
}

// Without the key manager there is no data protection: the proxy is a plain
// description that stores no credentials.
TEST(ProxyWithoutCrypto, PlainDescription)
{
    // With no key manager the constructor logs an 'E' entry naming CDataCrypt; setProxyUser still
    // returns 0 but keeps nothing, and the enciphering calls return GLOBAL_ERROR_NOT_IMPLEMENTED,
    // clearing their target.
    LogRecorder log;
    ProxyIfc proxy(PROXY_TYPE_BASIC, false);
    EXPECT_TRUE(log.contains("CDataCrypt", 'E'));
    proxy.m_host = "p1";
    EXPECT_EQ(0, proxy.setProxyUser("alice"));
    EXPECT_TRUE(proxy.getProxyUser().empty());
    EXPECT_EQ(nullptr, proxy.getEncryptedProxyUser());
    std::vector<unsigned char> target{1, 2};
    EXPECT_EQ(static_cast<long>(GLOBAL_ERROR_NOT_IMPLEMENTED), proxy.setEncrypted("x", target));
    EXPECT_TRUE(target.empty());
    ProxyIfc::UnprotectedCredential out;
    EXPECT_EQ(static_cast<long>(GLOBAL_ERROR_NOT_IMPLEMENTED), proxy.getDecrypted({1, 2, 3}, out));
    std::string clear;
    const unsigned char bytes[] = {1};
    EXPECT_NE(0, ProxyIfc::getUnencryptedProxyString(1, bytes, clear));

    ConnectPromptInfo prompt("Connect");
    proxy.setConnectPromptInfo(prompt);
    // Three entries, as for BASIC with a host and no realm: host data, user and password.
    EXPECT_EQ(3u, prompt.countPromptEntry());
    ProxyIfc copy(proxy);
    EXPECT_EQ("p1", copy.getProxyHostData());
}

// data() is taken after shrinking the text from 100 characters to five, and all 100 bytes are
// checked, so wipe must also clear the earlier bytes beyond the current length.
TEST(ProxyWithoutCrypto, CredentialWipeCoversSpareCapacity)
{
    ProxyIfc::UnprotectedCredential text;
    text.assign(100, 'k');
    text.assign("short");
    const char* storage = text.data();
    text.wipe();
    EXPECT_TRUE(text.empty());
    for (size_t i = 0; i < 100; ++i)
        EXPECT_EQ('\0', storage[i]) << i;
}

}  // namespace
