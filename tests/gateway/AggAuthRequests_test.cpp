/*
 * Tests AggAuth, which reads gateway replies through processXML and builds the client's outgoing
 * config-auth requests: init, certificate failure, auth-reply, auth-poll, logout, config-request
 * and ack. A parsed reply leaves state behind, such as the session token and id, the opaque block,
 * the form id and the chosen group. Later builders write that state back into their requests or
 * clear it, so most tests feed a reply first and then compare the built text with headV1 or
 * headV2, capabilities and tail. The remaining tests cover which answers survive into a request,
 * the credential rules picked by the saved form's id, and Mask, which hides session secrets in
 * logged text.
 */
#include <gtest/gtest.h>

#include "AggAuth.h"
#include "CCertificateInfoTlv.h"
#include "GatewayTestEnv.h"
#include "ReturnCodes.h"
#include "XmlAggAuthMgr.h"
#include "support/LogRecorder.h"

namespace {

// A version-2 "complete" reply carrying a session id, a session token, a success banner and a
// server certificate hash; feeding it stores the token that the init and logout tests read back.
const char kCompleteRequest[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<config-auth client=\"vpn\" type=\"complete\" aggregate-auth-version=\"2\">\n"
    "<session-id>12345</session-id>\n<session-token>TOKEN-SECRET@ABC</session-token>\n"
    "<auth id=\"success\"><banner>Welcome</banner></auth>\n"
    "<config client=\"vpn\" type=\"private\"><vpn-base-config><server-cert-hash>AB12</server-cert-hash>"
    "</vpn-base-config></config>\n</config-auth>\n";

// An auth-request whose opaque block is marked for the gateway (is-for="sg") and whose form has
// the id "main"; the opaque block is what later requests must echo back.
const char kAuthRequestWithOpaque[] =
    "<config-auth client=\"vpn\" type=\"auth-request\" aggregate-auth-version=\"2\">"
    "<opaque is-for=\"sg\"><tunnel-group>Staff</tunnel-group><auth-handle>42</auth-handle></opaque>"
    "<auth id=\"main\"><form><input type=\"text\" name=\"username\" label=\"Username:\"/></form></auth>"
    "</config-auth>";

// The exact layout in which AggAuth writes a saved opaque block back: a newline before opaque and
// before tunnel-group, but none before auth-handle. Tests splice it into expected strings
// verbatim, so any layout change breaks them all.
const char kOpaqueText[] = "\n<opaque is-for=\"sg\">\n<tunnel-group>Staff</tunnel-group>\n<auth-handle>42</auth-handle></opaque>";

// ASSERT inside a void helper returns only from the helper, so a parse failure is reported but the
// calling test keeps running on an unfed object.
void feed(AggAuth& aggAuth, const char* reply)
{
    XmlAggAuthMgr manager;
    ASSERT_EQ(aggAuth.processXML(reply, manager, true), 0u);
}

// Views the SecureString as its underlying std::string, returning a copy that gtest can compare
// and print on failure.
std::string text(const SecureString<std::string>& document)
{
    return static_cast<const std::string&>(document);
}

class AggAuthRequestTest : public GatewayDocTest {};

TEST_F(AggAuthRequestTest, InitCarriesGroupsAndCapabilitiesAndStartsANewSession)
{
    AggAuth aggAuth;
    feed(aggAuth, kCompleteRequest);
    ASSERT_EQ(text(aggAuth.getSessionToken()), "TOKEN-SECRET@ABC");

    // Both group parameters are set, so the v2 init carries group-select and group-access before
    // the capabilities block.
    aggAuth.SetInitXMLParameters("Staff", "https://vpn.example.test/staff");
    EXPECT_EQ(text(aggAuth.CreateInitXML(std::string("2"))),
              headV2("init") + "\n<group-select>Staff</group-select>"
                               "\n<group-access>https://vpn.example.test/staff</group-access>" +
                  capabilities(true) + tail());
    // The token stored from the complete reply is gone: building an init clears the session token
    // and id, so it starts a new session.
    EXPECT_EQ(text(aggAuth.getSessionToken()), "");
    EXPECT_EQ(text(aggAuth.getSessionId()), "");
    EXPECT_EQ(aggAuth.GetAggAuthVersion(), AGGAUTH_VERSION_2);

    // Any text other than "2" selects version 1, and the stored version follows.
    aggAuth.SetInitXMLParameters("", "");
    // The trailing space makes "2 " differ from "2", so version 1 is chosen; empty group
    // parameters produce no group elements.
    EXPECT_EQ(text(aggAuth.CreateInitXML(std::string("2 "))), headV1("init") + tail());
    // The previous call stored version 1, so the cached-version builder also emits a v1 head.
    EXPECT_EQ(text(aggAuth.CreateInitXMLusingCachedAggAuthVersion()), headV1("init") + tail());
}

TEST_F(AggAuthRequestTest, OpaqueIsSentBackWhereTheDocumentCallsForIt)
{
    AggAuth fresh;
    // Nothing saved yet: init, certificate failure and logout carry none;
    // auth-reply and auth-poll always carry one.
    EXPECT_EQ(text(fresh.CreateInitXML(AGGAUTH_VERSION_1)), headV1("init") + tail());
    EXPECT_EQ(text(fresh.CreateCertFailXML()), headV1("init") + "\n<client-cert-fail></client-cert-fail>" + tail());
    // With no saved state, auth-poll still writes empty session-token, session-id and opaque
    // elements, then the three sso values inside auth; the empty answer list adds nothing after
    // them.
    EXPECT_EQ(text(fresh.CreateAuthPollXML("s", "h", "sha256", {})),
              headV1("auth-poll") +
                  "\n<session-token></session-token>\n<session-id></session-id>\n<opaque></opaque>"
                  "\n<auth>\n<sso-session>s</sso-session>\n<sso-session-hash>h</sso-session-hash>"
                  "\n<sso-hash-method>sha256</sso-hash-method></auth>" +
                  tail());

    AggAuth aggAuth;
    feed(aggAuth, kAuthRequestWithOpaque);
    aggAuth.SetInitXMLParameters("Staff", "");
    // After the opaque reply, certificate failure puts the saved opaque first, then
    // client-cert-fail, then the group set just before.
    EXPECT_EQ(text(aggAuth.CreateCertFailXML()), headV1("init") + kOpaqueText +
                                                     "\n<client-cert-fail></client-cert-fail>"
                                                     "\n<group-select>Staff</group-select>" +
                                                     tail());
    EXPECT_EQ(text(aggAuth.CreateInitXML(AGGAUTH_VERSION_1)),
              headV1("init") + kOpaqueText + "\n<group-select>Staff</group-select>" + tail());
}

TEST_F(AggAuthRequestTest, AuthReplyMapsAnswersAndMovesGroupAndPostureTokenOut)
{
    AggAuth aggAuth;
    feed(aggAuth, kAuthRequestWithOpaque);
    // Expected mapping: username, secondary_username and custom_field keep their names; the
    // password containing & and < goes into CDATA; "answer" is written as a second, plain password
    // element; group_list becomes group-select and probix-token moves after auth; verify_password
    // and net_access are not written.
    const AggAuth::AnswerList answers = {
        {"username", "alice"},        {"password", "s3cret&<"},    {"group_list", "Staff"},
        {"probix-token", "PT-1"},     {"verify_password", "x"},    {"answer", "42"},
        {"secondary_username", "bob"}, {"custom_field", "v"},      {"net_access", "y"},
    };
    // Starting from "stale" shows that the builder replaces the document instead of appending to
    // it.
    SecureString<std::string> document("stale");
    aggAuth.CreateAuthReplyXML(answers, document, nullptr);
    EXPECT_EQ(text(document), headV1("auth-reply") +
                                  "\n<session-token></session-token>\n<session-id></session-id>" + kOpaqueText +
                                  "\n<auth>\n<username>alice</username>\n<password><![CDATA[s3cret&<]]></password>"
                                  "\n<password>42</password>\n<secondary_username>bob</secondary_username>"
                                  "\n<custom_field>v</custom_field></auth>\n<probix-token>PT-1</probix-token>"
                                  "\n<group-select>Staff</group-select>" +
                                  tail());
    // The group answer is also kept as the group for later requests.
    EXPECT_EQ(aggAuth.getGroupSelect(), "Staff");

    // Without a group answer the group is forgotten: the next init has none.
    aggAuth.CreateAuthReplyXML({{"username", "alice"}}, document, nullptr);
    EXPECT_EQ(aggAuth.getGroupSelect(), "");
    EXPECT_EQ(text(aggAuth.CreateInitXML(AGGAUTH_VERSION_1)).find("group-select"), std::string::npos);
}

TEST_F(AggAuthRequestTest, AuthPollWritesAnswersUnderTheirOwnNames)
{
    AggAuth aggAuth;
    // Here the answers are given straight to auth-poll without any reply fed first.
    const std::string poll = text(aggAuth.CreateAuthPollXML(
        "c2Vzc2lvbg==", "aGFzaA==", "sha256", {{"username", "alice"}, {"group_list", "G"}, {"probix-token", "P"}}));
    // username is written inside auth, after the sso elements; probix-token and group-select
    // follow auth, as in auth-reply.
    EXPECT_NE(poll.find("<sso-hash-method>sha256</sso-hash-method>\n<username>alice</username></auth>"
                        "\n<probix-token>P</probix-token>\n<group-select>G</group-select>\n</config-auth>"),
              std::string::npos);
    EXPECT_EQ(aggAuth.getGroupSelect(), "G");
}

// Field names come from the gateway's form; one that is no XML name would
// make the request malformed (or add elements of its own), so that answer
// is left out and the rest is sent.
TEST_F(AggAuthRequestTest, AnswersUnderNamesThatAreNoXmlNamesAreLeftOut)
{
    AggAuth aggAuth;
    // Expected outcome: comma, angle brackets, an empty name, a leading digit and non-ASCII bytes
    // all disqualify a name, while dots, hyphens, underscores and later digits are allowed.
    const AggAuth::AnswerList answers = {
        {"username", "alice"}, {"p,ssword", "x"},      {"a><injected/><b", "y"}, {"", "z"},
        {"1st", "w"},          {"na\xc3\xafve", "v"}, {"x.y-z_1", "kept"},
    };
    SecureString<std::string> reply;
    aggAuth.CreateAuthReplyXML(answers, reply, nullptr);
    const std::string poll = text(aggAuth.CreateAuthPollXML("s", "h", "sha256", answers));
    for (const std::string& document : {text(reply), poll}) {
        long result = 0;
        // Parsing the built text again with result 0 proves the request is still well-formed after
        // the bad names were dropped.
        XmlAggAuthMgr reread(result, document, false);
        EXPECT_EQ(result, 0) << document;
        EXPECT_NE(document.find("<username>alice</username>"), std::string::npos) << document;
        EXPECT_NE(document.find("<x.y-z_1>kept</x.y-z_1>"), std::string::npos) << document;
        // "\xc3\xaf" looks for the raw non-ASCII bytes anywhere in the text, not only in an
        // element name.
        for (const char* dropped : {"p,ssword", "injected", "1st", "\xc3\xaf"})
            EXPECT_EQ(document.find(dropped), std::string::npos) << dropped << " in " << document;
    }
}

TEST_F(AggAuthRequestTest, LogoutEndsTheSession)
{
    AggAuth aggAuth;
    // The opaque reply comes first; the complete reply fed after it does not drop the saved
    // opaque, which the logout text still carries.
    feed(aggAuth, kAuthRequestWithOpaque);
    feed(aggAuth, kCompleteRequest);
    // Logout order: reason, session token, session id, then the saved opaque.
    EXPECT_EQ(text(aggAuth.CreateLogoutXML("user")),
              headV1("logout") +
                  "\n<logout-reason>user</logout-reason>\n<session-token>TOKEN-SECRET@ABC</session-token>"
                  "\n<session-id>12345</session-id>" +
                  kOpaqueText + tail());
    // Logout clears the session token and the available version, and resets the opaque to an empty
    // element.
    EXPECT_EQ(text(aggAuth.getSessionToken()), "");
    EXPECT_EQ(aggAuth.getAvailableVersion(), "");
    EXPECT_EQ(aggAuth.getOpaque(), XmlHierarchicalElement("opaque"));

    // No session: neither session element, and no opaque after the reset.
    EXPECT_EQ(text(aggAuth.CreateLogoutXML("idle")),
              headV1("logout") + "\n<logout-reason>idle</logout-reason>" + tail());
}

TEST_F(AggAuthRequestTest, ConfigRequestAndAck)
{
    AggAuth aggAuth;
    // The token and id passed in are stored, not just written, as the two getters show.
    EXPECT_EQ(text(aggAuth.CreateConfigRequestXML("T", "I")),
              headV1("config-request") + "\n<session-token>T</session-token>\n<session-id>I</session-id>" + tail());
    EXPECT_EQ(text(aggAuth.getSessionToken()), "T");
    EXPECT_EQ(text(aggAuth.getSessionId()), "I");
    EXPECT_EQ(text(aggAuth.CreateAckXML()), headV1("ack") + tail());
    // An ack leaves the session token untouched.
    EXPECT_EQ(text(aggAuth.getSessionToken()), "T");
}

TEST_F(AggAuthRequestTest, ClientCertChainsAtVersionTwoOnly)
{
    CCertificateInfoTlv complete;
    complete.SetCertStoreMultiCertAuth("user");
    complete.SetCertBase64("MIIB");
    complete.SetCertFormat("pkcs7");
    complete.SetCertAuthSignatureBase64("SIG=");
    complete.SetCertAuthSignatureHashAlg("sha256");
    CCertificateInfoTlv viaProtocol;
    viaProtocol.SetCertStoreMultiCertAuth("machine");
    viaProtocol.SetCertExchangedViaProtocol(true);
    CCertificateInfoTlv noFormat;
    noFormat.SetCertStoreMultiCertAuth("user");
    noFormat.SetCertBase64("MIIB");
    CCertificateInfoTlv noStore;
    noStore.SetCertExchangedViaProtocol(true);
    // Expected at version 2: the null entry is skipped; noFormat and noStore are dropped, each
    // with a logged error; viaProtocol and complete are written in list order.
    const AggAuth::CertInfoList records = {&viaProtocol, nullptr, &noFormat, &noStore, &complete};

    AggAuth aggAuth;
    SecureString<std::string> document;
    aggAuth.CreateAuthReplyXML({}, document, &records);
    // At the default version 1, no certificate chain is written at all.
    EXPECT_EQ(text(document).find("client-cert-chain"), std::string::npos);

    aggAuth.SetAggAuthVersion(AGGAUTH_VERSION_2);
    // The recorder is created just before the version-2 call so it captures that call's errors.
    LogRecorder log;
    aggAuth.CreateAuthReplyXML({}, document, &records);
    // The machine chain is directly followed by the complete user chain, which proves the user
    // record without a format produced no chain.
    EXPECT_NE(text(document).find("\n<auth>\n<client-cert-chain cert-store=\"machine\">"
                                  "\n<client-cert-sent-via-protocol></client-cert-sent-via-protocol>"
                                  "</client-cert-chain>\n<client-cert-chain cert-store=\"user\">"
                                  "\n<client-cert cert-format=\"pkcs7\">MIIB</client-cert>"
                                  "\n<client-cert-auth-signature hash-algorithm-chosen=\"sha256\">SIG="
                                  "</client-cert-auth-signature></client-cert-chain></auth>"),
              std::string::npos)
        << text(document);
    EXPECT_TRUE(log.contains("cert-format attribute is required for the client-cert", 'E'));
    EXPECT_TRUE(log.contains("cert-store attribute is required for the client-cert-chain.", 'E'));
}

TEST_F(AggAuthRequestTest, CredentialRulesOfTheSavedForm)
{
    struct Case {
        const char* form;
        AggAuth::AnswerList answers;
        unsigned long expected;
        const char* logged;
    };
    // The form id saved from the reply selects the rules. password_* forms compare new_password
    // with verify_password and check the length against password_min. userpin compares pin with
    // verify_pin; pin_type 0 allows digits only and 1 allows ASCII digits and letters; pin_min and
    // pin_max bound the length. An empty answer list passes, and the "main" form has no rules.
    const Case cases[] = {
        {"password_expiring", {}, 0, nullptr},
        {"password_expiring", {{"new_password", "abc"}, {"verify_password", "abc"}, {"password_min", "8"}},
         AGGAUTH_ERROR_PASSWORD_TOO_SHORT, "The new password is too short"},
        {"password_new", {{"new_password", "abcdefgh"}, {"verify_password", "abcdefgx"}},
         AGGAUTH_ERROR_PASSWORDS_DONT_MATCH, "Passwords do not match."},
        {"password_new", {}, 0, nullptr},
        {"password_new", {{"new_password", "abcdefgh"}, {"verify_password", "abcdefgh"}, {"password_min", "8"}}, 0,
         nullptr},
        {"userpin", {{"pin", "123a"}, {"verify_pin", "123a"}, {"pin_type", "0"}, {"pin_min", "4"}, {"pin_max", "8"}},
         AGGAUTH_ERROR_PIN_INVALID_CHARACTERS, "The pin can contain digits only."},
        {"userpin", {{"pin", "123a"}, {"verify_pin", "123a"}, {"pin_type", "1"}, {"pin_min", "4"}, {"pin_max", "8"}},
         0, nullptr},
        {"userpin", {{"pin", "12-a"}, {"verify_pin", "12-a"}, {"pin_type", "1"}},
         AGGAUTH_ERROR_PIN_INVALID_CHARACTERS, "The pin can contain only digits and letters."},
        {"userpin", {{"pin", "12\xc3\xa9"}, {"verify_pin", "12\xc3\xa9"}, {"pin_type", "1"}},
         AGGAUTH_ERROR_PIN_INVALID_CHARACTERS, nullptr},
        {"userpin", {{"pin", "1234"}, {"verify_pin", "1235"}}, AGGAUTH_ERROR_PINS_DONT_MATCH, "Pins do not match."},
        {"userpin", {{"pin", "123"}, {"verify_pin", "123"}, {"pin_min", "4"}}, AGGAUTH_ERROR_PIN_TOO_SHORT,
         "The new pin is too short"},
        {"userpin", {{"pin", "123456789"}, {"verify_pin", "123456789"}, {"pin_max", "8"}},
         AGGAUTH_ERROR_PIN_TOO_LONG, "The new pin is too long"},
        // No maximum given: no upper limit.
        {"userpin", {{"pin", "123456789"}, {"verify_pin", "123456789"}, {"pin_type", "2"}}, 0, nullptr},
        // The later of two answers of one name counts.
        {"userpin", {{"pin", "1"}, {"pin", "12"}, {"verify_pin", "12"}}, 0, nullptr},
        {"main", {{"new_password", "a"}, {"verify_password", "b"}}, 0, nullptr},
    };
    for (const Case& c : cases) {
        AggAuth aggAuth;
        // A minimal auth-request whose auth id names the case's form.
        const std::string reply = std::string("<config-auth type=\"auth-request\"><auth id=\"") + c.form +
                                  "\"><form/></auth></config-auth>";
        feed(aggAuth, reply.c_str());
        // One recorder per case, so a logged message cannot leak from one case into the next.
        LogRecorder log;
        EXPECT_EQ(aggAuth.verifyCredentials(c.answers), c.expected) << c.form;
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.contains(c.logged, 'E')) << c.logged;
        }
    }
}

TEST(AggAuthMaskTest, SessionSecretsAreHiddenEverywhere)
{
    struct Case {
        const char* input;
        const char* expected;
    };
    // Expected: the content of every session-token and session-id element becomes ****, attributes
    // are kept, an unclosed element is masked to the end of the text, and the elements
    // session-tokens, an empty session-id and password are left as they are.
    const Case cases[] = {
        {"<a><session-token>T1</session-token><session-id>I1</session-id></a>",
         "<a><session-token>****</session-token><session-id>****</session-id></a>"},
        {"<session-token>T1</session-token><x/><session-token>T2</session-token>",
         "<session-token>****</session-token><x/><session-token>****</session-token>"},
        {"<session-token kind=\"x\">T1</session-token>", "<session-token kind=\"x\">****</session-token>"},
        {"<session-token>T1 and the rest", "<session-token>****"},
        {"<session-tokens>keep</session-tokens><session-id/>", "<session-tokens>keep</session-tokens><session-id/>"},
        {"<password>not a session secret</password>", "<password>not a session secret</password>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AggAuth::Mask(c.input), c.expected) << c.input;
    }
}

}  // namespace
