/*
 * Tests how AggAuth::processXML reads gateway XML replies into two places: a fresh XmlAggAuthMgr
 * per call and the state the AggAuth keeps across calls (opaque, auth form, session,
 * configuration). Each test feeds a document, checks the return code, then reads values from both
 * objects. With true as the last argument, post-tunnel custom attributes are left out of the kept
 * configuration; with false they stay. Rejected documents leave the session and configuration
 * empty. Later documents replace the saved opaque and form only when their type and is-for match,
 * and a LogRecorder checks that session secrets and passwords stay out of the log.
 */
#include <gtest/gtest.h>

#include "AggAuth.h"
#include "AggAuthXml.h"
#include "GatewayTestEnv.h"
#include "ReturnCodes.h"
#include "XmlAggAuthMgr.h"
#include "XmlIfcMgr.h"
#include "support/LogRecorder.h"

namespace {

// An auth-request with a group list, as a gateway sends it.
const char kGroupListRequest[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<config-auth client=\"vpn\" type=\"auth-request\" aggregate-auth-version=\"2\">\n"
    "<opaque is-for=\"sg\">\n<tunnel-group>Staff</tunnel-group>\n<config-hash>1595829378234</config-hash>\n</opaque>\n"
    "<auth id=\"main\">\n<title>Login</title>\n<message>Please enter your username and password.</message>\n"
    "<form>\n<input type=\"text\" name=\"username\" label=\"Username:\"></input>\n"
    "<input type=\"password\" name=\"password\" label=\"Password:\"></input>\n"
    "<select name=\"group_list\" label=\"GROUP:\">\n<option selected=\"true\">Staff</option>\n"
    "<option>Contractors</option>\n</select>\n</form>\n</auth>\n"
    "<client-cert-request/>\n"
    "<multiple-client-cert-request cert-store=\"machine\"><hash-algorithm>sha256</hash-algorithm>"
    "<other>x</other><hash-algorithm>sha384</hash-algorithm></multiple-client-cert-request>\n"
    "</config-auth>\n";

// A complete reply with session token and configuration.
const char kComplete[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<config-auth client=\"vpn\" type=\"complete\" aggregate-auth-version=\"2\">\n"
    "<session-id>32768</session-id>\n<session-token>5E8C7B1D@32768@F00D</session-token>\n"
    "<auth id=\"success\">\n<message id=\"0\" param1=\"\" param2=\"\"></message>\n</auth>\n"
    "<capabilities><crypto-supported>ssl-dhe</crypto-supported></capabilities>\n"
    "<config client=\"vpn\" type=\"private\">\n<vpn-base-config><server-cert-hash>AB12</server-cert-hash>"
    "<pkgversion>5.1.2.42</pkgversion><scep>enabled</scep><csport>8443</csport></vpn-base-config>\n"
    "<opaque is-for=\"vpn-client\"><custom-attr><perapp>secret-perapp</perapp>"
    "<UseLocalProfileAsAlternative>true</UseLocalProfileAsAlternative><DSCPPreservationAllowed>true"
    "</DSCPPreservationAllowed></custom-attr></opaque>\n</config>\n"
    "</config-auth>\n";

// Adds nothing to GatewayDocTest; it only gives these tests their own name.
class AggAuthReplyTest : public GatewayDocTest {};

TEST_F(AggAuthReplyTest, AuthRequestWithGroupListSavesOpaqueAndForm)
{
    AggAuth aggAuth;
    XmlAggAuthMgr manager;
    ASSERT_EQ(aggAuth.processXML(kGroupListRequest, manager, true), 0u);

    EXPECT_EQ(manager.getDocType(), "auth-request");
    EXPECT_EQ(manager.getAggAuthVersion(), "2");
    EXPECT_TRUE(manager.isCertRequired());
    // Only the hash-algorithm children are collected, in document order. The <other> element
    // between them is skipped, which leaves {"sha256", "sha384"}.
    EXPECT_TRUE(manager.isMultiCertAuthRequired());
    EXPECT_EQ(manager.getMultiCertStore(), "machine");
    EXPECT_EQ(manager.getMultiCertHashAlgorithm(), (std::list<std::string>{"sha256", "sha384"}));
    EXPECT_FALSE(manager.isCriticalErrorReceived());
    EXPECT_FALSE(manager.isProbixRequired());

    EXPECT_EQ(aggAuth.getOpaque().getAttribute("is-for"), "sg");
    EXPECT_EQ(aggAuth.getOpaque().getDescendantValue("tunnel-group"), "Staff");
    EXPECT_EQ(aggAuth.getAuthPart().getAttribute("id"), "main");
    ASSERT_NE(manager.getAuthPart(), nullptr);
    // The manager's auth part is compared by value with the one the AggAuth saved.
    EXPECT_EQ(*manager.getAuthPart(), aggAuth.getAuthPart());

    // The form reaches the form reader flat, in document order.
    XmlIfcMgr form;
    // Flattening yields nine elements in document order, so index 6 is the select and index 7 is
    // its first option, "Staff".
    ElemToFlatList(aggAuth.getAuthPart(), form);
    std::vector<std::string> names;
    for (XmlElement* element : form.getElementList()) {
        names.push_back(element->getElementName());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"auth", "title", "message", "form", "input", "input", "select",
                                               "option", "option"}));
    const XmlElement* select = *std::next(form.getElementList().begin(), 6);
    EXPECT_EQ(const_cast<XmlElement*>(select)->getElementAttributes().getAttributeValue("label"), "GROUP:");
    const XmlElement* option = *std::next(form.getElementList().begin(), 7);
    EXPECT_EQ(option->getElementValue(), "Staff");
}

TEST_F(AggAuthReplyTest, CompleteKeepsSessionVersionAndConfigWithoutPostTunnelAttributes)
{
    AggAuth aggAuth;
    XmlAggAuthMgr manager;
    ASSERT_EQ(aggAuth.processXML(kComplete, manager, true), 0u);

    EXPECT_EQ(static_cast<const std::string&>(aggAuth.getSessionToken()), "5E8C7B1D@32768@F00D");
    EXPECT_EQ(static_cast<const std::string&>(aggAuth.getSessionId()), "32768");
    EXPECT_EQ(aggAuth.getAvailableVersion(), "5.1.2.42");
    EXPECT_TRUE(manager.isSCEPEnabled());
    EXPECT_EQ(manager.getCSPort(), "8443");
    EXPECT_FALSE(manager.isNoPkgPresent());
    EXPECT_EQ(manager.getSessionToken(), "5E8C7B1D@32768@F00D");

    // Of the three custom-attr children, dropping post-tunnel attributes keeps only
    // UseLocalProfileAsAlternative. perapp and DSCPPreservationAllowed are removed.
    const XmlHierarchicalElement* custom = aggAuth.getCustomPart();
    ASSERT_NE(custom, nullptr);
    ASSERT_EQ(custom->getChildElements().size(), 1u);
    EXPECT_EQ(custom->getChildElements().front()->getElementName(), "UseLocalProfileAsAlternative");

    const std::string config = aggAuth.getConfigStr();
    // rfind(..., 0) == 0 is a starts-with test: the config string begins with a newline followed
    // by the config open tag.
    EXPECT_EQ(config.rfind("\n<config client=\"vpn\" type=\"private\">", 0), 0u) << config;
    // The dropped perapp element, and its value, are absent from the kept config string, while
    // server-cert-hash remains.
    EXPECT_EQ(config.find("perapp"), std::string::npos);
    EXPECT_NE(config.find("<server-cert-hash>AB12</server-cert-hash>"), std::string::npos);

    // A later complete without session elements keeps the session.
    XmlAggAuthMgr second;
    // This session-token sits under <x>, not directly under the root. The AggAuth keeps its
    // earlier token, while the new manager still reports "N".
    ASSERT_EQ(aggAuth.processXML("<config-auth type=\"complete\"><x><session-token>N</session-token></x>"
                                 "</config-auth>",
                                 second, true),
              0u);
    EXPECT_EQ(static_cast<const std::string&>(aggAuth.getSessionToken()), "5E8C7B1D@32768@F00D");
    EXPECT_EQ(second.getSessionToken(), "N");
    EXPECT_EQ(aggAuth.getAvailableVersion(), "");
}

TEST_F(AggAuthReplyTest, PostTunnelAttributesStayWhenNotAskedToDrop)
{
    AggAuth aggAuth;
    XmlAggAuthMgr manager;
    // With false, all three custom-attr children stay, and the config part is still found.
    ASSERT_EQ(aggAuth.processXML(kComplete, manager, false), 0u);
    ASSERT_NE(aggAuth.getCustomPart(), nullptr);
    EXPECT_EQ(aggAuth.getCustomPart()->getChildElements().size(), 3u);
    EXPECT_EQ(aggAuth.getConfigPart().getElementName(), "config");
}

TEST_F(AggAuthReplyTest, RejectedRepliesChangeNothing)
{
    struct Case {
        const char* reply;
        unsigned long expected;
        const char* logged;
    };
    // The cases are: empty input (nothing logged), a truncated document, an empty type, a wrong
    // root name, and a type containing format directives. The last must be logged verbatim as
    // text.
    const Case cases[] = {
        {"", AGGAUTH_ERROR_NOTHING_TO_PARSE, nullptr},
        {"<config-auth type=\"complete\"><session-token>X", AGGAUTH_ERROR_FAILED_TO_PARSE_XML,
         "Unable to process response from Gateway."},
        {"<config-auth type=\"\"><session-token>X</session-token></config-auth>", AGGAUTH_ERROR_UNKNOWN_XML_DOCUMENT,
         "Received unknown xml document format"},
        {"<config-auth-x type=\"complete\"><session-token>X</session-token></config-auth-x>",
         AGGAUTH_ERROR_UNKNOWN_XML_DOCUMENT, "Received unknown xml document format"},
        {"<config-auth type=\"%s%n\"><session-token>X</session-token></config-auth>",
         AGGAUTH_ERROR_UNSUPPORTED_AGGR_AUTH_MSG_TYPE, "Received xml document of unsupported type: %s%n"},
    };
    for (const Case& c : cases) {
        AggAuth aggAuth;
        XmlAggAuthMgr manager;
        // A recorder is created per case, so each case checks only its own log entries.
        LogRecorder log;
        EXPECT_EQ(aggAuth.processXML(c.reply, manager, true), c.expected) << c.reply;
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.contains(c.logged, 'E')) << c.reply;
        }
        // Whatever the rejection, no session token or configuration string is kept.
        EXPECT_EQ(static_cast<const std::string&>(aggAuth.getSessionToken()), "");
        EXPECT_EQ(aggAuth.getConfigStr(), "");
    }
}

TEST_F(AggAuthReplyTest, OpaqueAndFormAreReplacedOnlyByMatchingParts)
{
    AggAuth aggAuth;
    XmlAggAuthMgr first;
    ASSERT_EQ(aggAuth.processXML(kGroupListRequest, first, true), 0u);
    // A copy is taken so that each later reply can be compared with the opaque saved from the
    // first request.
    const XmlHierarchicalElement savedOpaque = aggAuth.getOpaque();

    // Each reply is accepted, but none may replace the saved parts. "hello" and "auth-pending" are
    // not auth-request, "SG" differs in case from "sg", and the third opaque has no is-for.
    const char* replies[] = {
        "<config-auth type=\"hello\"><opaque is-for=\"sg\"><a>1</a></opaque><auth id=\"x\"/></config-auth>",
        "<config-auth type=\"auth-request\"><opaque is-for=\"SG\"><a>2</a></opaque></config-auth>",
        "<config-auth type=\"auth-request\"><opaque><a>3</a></opaque></config-auth>",
        "<config-auth type=\"auth-pending\"><opaque is-for=\"sg\"><a>4</a></opaque></config-auth>",
    };
    for (const char* reply : replies) {
        XmlAggAuthMgr manager;
        EXPECT_EQ(aggAuth.processXML(reply, manager, true), 0u) << reply;
        EXPECT_EQ(aggAuth.getOpaque(), savedOpaque) << reply;
        EXPECT_EQ(aggAuth.getAuthPart().getAttribute("id"), "main") << reply;
    }
}

TEST_F(AggAuthReplyTest, ErrorReplyAndQueriesWithoutADocument)
{
    AggAuth aggAuth;
    XmlAggAuthMgr manager;
    // The error element marks a critical error. "Enabled" with a capital letter does not count as
    // enabled SCEP, unlike "enabled" in kComplete. The flags come from enrollnow, nopkg and
    // probix-token, and since there is no auth element, the auth part stays null.
    ASSERT_EQ(aggAuth.processXML("<config-auth type=\"auth-request\"><error id=\"13\">Login denied.</error>"
                                 "<scep>Enabled</scep><enrollnow/><nopkg/><probix-token>PX</probix-token>"
                                 "</config-auth>",
                                 manager, true),
              0u);
    EXPECT_TRUE(manager.isCriticalErrorReceived());
    EXPECT_FALSE(manager.isSCEPEnabled());
    EXPECT_TRUE(manager.isEnrollNowEnabled());
    EXPECT_TRUE(manager.isNoPkgPresent());
    EXPECT_TRUE(manager.isProbixRequired());
    EXPECT_EQ(manager.getAuthPart(), nullptr);

    // A manager that never parsed a document answers every query with an empty value or null.
    XmlAggAuthMgr empty;
    EXPECT_EQ(empty.getDocType(), "");
    EXPECT_EQ(empty.getConfigPart(), nullptr);
    EXPECT_EQ(empty.getCustomPart(), nullptr);
    EXPECT_FALSE(empty.isCertRequired());
    EXPECT_TRUE(empty.getMultiCertHashAlgorithm().empty());
    EXPECT_EQ(empty.getMultiCertStore(), "");
}

TEST_F(AggAuthReplyTest, ParsingConstructorKeepsWhiteSpace)
{
    long result = -1;
    // With false as the last argument, the type attribute and session-id keep their surrounding
    // spaces.
    XmlAggAuthMgr manager(result, "<config-auth type=\" complete \"><session-id> 7 </session-id></config-auth>", false);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(manager.getDocType(), " complete ");
    EXPECT_EQ(manager.getSessionId(), " 7 ");
}

TEST_F(AggAuthReplyTest, SessionSecretsStayOutOfTheLog)
{
    LogRecorder log;
    AggAuth aggAuth;
    XmlAggAuthMgr manager;
    ASSERT_EQ(aggAuth.processXML(kComplete, manager, true), 0u);
    SecureString<std::string> reply;
    // The built reply and the logout are discarded; these calls only exercise the paths that might
    // log the password or the token.
    aggAuth.CreateAuthReplyXML({{"username", "alice"}, {"password", "Pa55-word"}}, reply, nullptr);
    aggAuth.CreateLogoutXML("user");
    XmlAggAuthMgr bad;
    // The rejected "bogus" reply carries the real token, so the unsupported-type error path must
    // not log it either.
    aggAuth.processXML("<config-auth type=\"bogus\"><session-token>5E8C7B1D@32768@F00D</session-token></config-auth>",
                       bad, true);
    EXPECT_FALSE(log.contains("5E8C7B1D"));
    EXPECT_FALSE(log.contains("Pa55-word"));

    // Mask removes the token from the text and shows the session-id as four asterisks.
    const std::string masked = AggAuth::Mask(kComplete);
    EXPECT_EQ(masked.find("5E8C7B1D"), std::string::npos);
    EXPECT_NE(masked.find("<session-id>****</session-id>"), std::string::npos);
}

}  // namespace
