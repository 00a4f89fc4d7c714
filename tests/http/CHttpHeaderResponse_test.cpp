/*
 * Exercises how CHttpHeader turns a raw header block into named fields, and how
 * CHttpHeaderResponse adds a status line and typed accessors on top of them. Text goes in through
 * set() or addField(), and every check then reads it back by field name. The expectations show
 * that names match without regard to case while values keep their case. A refused set() leaves the
 * earlier fields and status in place, and an accepted one replaces them. Each test builds its own
 * object, so no state is shared between tests.
 */
#include <gtest/gtest.h>

#include <list>
#include <string>

#include "CHttpHeader.h"
#include "CHttpHeaderResponse.h"

namespace {

// Expected value lists, written in the order the matching fields appear in the block.
typedef std::list<std::string> Texts;

// One block mixes well-formed fields with lines that must be dropped: those with no colon, an
// empty name, or a value that is empty after trimming.
TEST(HttpHeaderParse, LinesNamesAndValues)
{
    CHttpHeader header;
    // set() still returns true although several lines are dropped. The last line parses without a
    // trailing CRLF, and a value keeps every colon after the first one, as in "2:with:colons".
    EXPECT_TRUE(header.set("CONTENT-TYPE:  text/html \r\n"
                           "x-a: 1\r\n"
                           "\r\n"
                           "no colon here\r\n"
                           ":\r\n"
                           ": value only\r\n"
                           "name only:   \r\n"
                           "X-A:2:with:colons\r\n"
                           "\tTabbed: t\r\n"
                           "x-a: 3"));
    EXPECT_EQ("text/html", header.getFieldValueUnique("Content-Type"));
    EXPECT_EQ(1u, header.getFieldCount("content-type"));
    EXPECT_EQ((Texts{"1", "2:with:colons", "3"}), header.getFieldValues("X-a"));
    // With three x-a fields there is no single value, so the unique lookup yields an empty string
    // rather than any one of them.
    EXPECT_EQ("", header.getFieldValueUnique("x-a"));
    // The leading tab stays part of the field name, because trimming removes only spaces and
    // carriage returns, so the lookup must include the tab.
    EXPECT_EQ("t", header.getFieldValueUnique("\ttabbed"));
    EXPECT_EQ("", header.getFieldValueUnique(""));
    EXPECT_TRUE(header.getFieldValues("").empty());
    EXPECT_EQ(0u, header.getFieldCount("name only"));
    EXPECT_EQ(0u, header.getFieldCount(""));
}

// Bare LF line ends are accepted. An empty block is refused and leaves the stored fields
// untouched, while a non-empty block with no valid field is accepted and empties the header.
TEST(HttpHeaderParse, SetReplacesAndEmptyBlockKeeps)
{
    CHttpHeader header;
    ASSERT_TRUE(header.set("A: 1\nB: 2\n"));
    EXPECT_FALSE(header.set(""));
    EXPECT_EQ("1", header.getFieldValueUnique("a"));
    EXPECT_TRUE(header.set("no fields\r\n"));
    EXPECT_TRUE(header.empty());
}

// Only ' ' and '\r' are stripped, from both ends. Tabs are kept, and text made only of those two
// characters becomes empty.
TEST(HttpHeaderParse, TrimOnlySpacesAndCarriageReturns)
{
    struct {
        const char* in;
        const char* out;
    } cases[] = {{"  a b \r\r", "a b"}, {"\ta\t", "\ta\t"}, {" \r ", ""}, {"", ""}};
    for (const auto& c : cases) {
        std::string text = c.in;
        CHttpHeader::TrimWhiteSpace(text);
        EXPECT_EQ(c.out, text);
    }
}

TEST(HttpHeaderEdit, AddAndRemove)
{
    CHttpHeader header;
    EXPECT_TRUE(header.addField(" Via ", " p1 "));
    // "VIA" matches the trimmed " Via " already stored, so a second value is appended under the
    // same field.
    EXPECT_TRUE(header.addField("VIA", "p2"));
    EXPECT_FALSE(header.addField("  ", "v"));
    EXPECT_FALSE(header.addField("n", " \r"));
    // The single-string form splits at the first colon only, so the port in "gw1:443" stays in the
    // value. Name and value are trimmed as with the two-argument form.
    EXPECT_TRUE(header.addField(std::string(" Host: gw1:443 \r")));
    EXPECT_FALSE(header.addField(std::string("nothing")));
    EXPECT_FALSE(header.addField(std::string(":")));
    EXPECT_EQ((Texts{"p1", "p2"}), header.getFieldValues("via"));
    EXPECT_EQ("gw1:443", header.getFieldValueUnique("host"));
    // removeField trims its argument too: " " becomes an empty name and fails, while " VIA"
    // removes both via values at once.
    EXPECT_FALSE(header.removeField(" "));
    EXPECT_FALSE(header.removeField("absent"));
    EXPECT_TRUE(header.removeField(" VIA"));
    EXPECT_EQ(0u, header.getFieldCount("via"));
    header.clear();
    EXPECT_TRUE(header.empty());
}

// One status-line case: whether set() should accept it, and the version and code read afterwards,
// both empty when it is refused.
struct StatusCase {
    const char* line;
    bool accepted;
    const char* version;
    const char* code;
};

// getVersion() gives only the protocol token before any slash. The refused lines have no code, two
// spaces leaving an empty code, no token before the slash, or a trailing space with no code.
TEST(HttpResponseStatus, StatusLines)
{
    const StatusCase cases[] = {
        {"HTTP/1.1 200 OK", true, "HTTP", "200"},
        {"  HTTP/1.0 404\r", true, "HTTP", "404"},
        {"ICY 200 OK", true, "ICY", "200"},
        {"HTTP/1.1", false, "", ""},
        {"HTTP/1.1  200", false, "", ""},
        {"/1.1 200 OK", false, "", ""},
        {"HTTP/1.1 ", false, "", ""},
    };
    for (const auto& c : cases) {
        CHttpHeaderResponse response;
        EXPECT_EQ(c.accepted, response.set(std::string(c.line) + "\r\nA: b\r\n")) << c.line;
        EXPECT_EQ(c.version, response.getVersion()) << c.line;
        EXPECT_EQ(c.code, response.getResponseCode()) << c.line;
        // A refused status line leaves the response empty, even though the field after it is well
        // formed.
        EXPECT_EQ(c.accepted, !response.empty()) << c.line;
    }
}

// Neither an empty block nor one with a bad status line may overwrite the stored 302 response or
// its Location.
TEST(HttpResponseStatus, RefusedBlockKeepsPreviousResponse)
{
    CHttpHeaderResponse response;
    ASSERT_TRUE(response.set("HTTP/1.1 302 Found\r\nLocation: /next\r\n\r\n"));
    EXPECT_FALSE(response.set(""));
    EXPECT_FALSE(response.set("HTTP/1.1\r\nLocation: /other\r\n"));
    EXPECT_EQ("302", response.getResponseCode());
    EXPECT_EQ("/next", response.getLocation());
}

// A cut-off field name without a colon is dropped. A cut-off value is kept as received and no
// longer counts as HTML.
TEST(HttpResponseStatus, TruncatedBlock)
{
    CHttpHeaderResponse response;
    EXPECT_TRUE(response.set("HTTP/1.1 200 OK\r\nContent-Ty"));
    EXPECT_TRUE(response.isOk());
    EXPECT_EQ(0u, response.getGenericFieldCount("content-ty"));
    EXPECT_TRUE(response.set("HTTP/1.1 200 OK\r\nContent-Type: text/ht"));
    EXPECT_EQ("text/ht", response.getContentType());
    EXPECT_FALSE(response.isContentTypeHTML());
}

TEST(HttpResponseStatus, CodeClasses)
{
    CHttpHeaderResponse response;
    ASSERT_TRUE(response.set("HTTP/1.1 302 Found\r\nLocation: /next\r\n\r\n"));
    EXPECT_TRUE(response.isRedirect());
    EXPECT_TRUE(response.isRedirectFound());
    EXPECT_FALSE(response.isOk());
    EXPECT_EQ("/next", response.getLocation());
    // The two Location fields differ only in case, so they count as one repeated field and
    // getLocation() yields an empty string.
    ASSERT_TRUE(response.set("HTTP/1.1 301 Moved\r\nLocation: /a\r\nlocation: /b\r\n"));
    EXPECT_TRUE(response.isRedirect());
    EXPECT_FALSE(response.isRedirectFound());
    EXPECT_EQ("", response.getLocation());

    response.setResponseCode("404");
    EXPECT_TRUE(response.isNotFound());
    // A lower-case 'x' in the pattern matches any digit at that place and an upper-case 'X' does
    // not. The pattern length must equal the code's, so "40" and "4044" both fail against "404".
    EXPECT_TRUE(response.isResponseCode("4x4"));
    EXPECT_FALSE(response.isResponseCode("4X4"));
    EXPECT_FALSE(response.isResponseCode("40"));
    EXPECT_FALSE(response.isResponseCode("4044"));
}

// Only the field name is matched without regard to case: "text/HTML" is text but not HTML, and
// "TEXT/plain" matches no type. Parameters after ';' do not stop the HTML match.
TEST(HttpResponseFields, ContentTypes)
{
    struct {
        const char* type;
        bool text, html, xml, plain, pkcs12;
    } cases[] = {
        {"text/html; charset=utf-8", true, true, false, false, false},
        {"text/HTML", true, false, false, false, false},
        {"text/xml", true, false, true, false, false},
        {"text/plain", true, false, false, true, false},
        {"application/x-pkcs12", false, false, false, false, true},
        {"TEXT/plain", false, false, false, false, false},
    };
    for (const auto& c : cases) {
        CHttpHeaderResponse response;
        ASSERT_TRUE(response.set(std::string("HTTP/1.1 200 OK\r\ncontent-TYPE: ") + c.type + "\r\n\r\n"));
        EXPECT_EQ(c.text, response.isContentTypeText()) << c.type;
        EXPECT_EQ(c.html, response.isContentTypeHTML()) << c.type;
        EXPECT_EQ(c.xml, response.isContentTypeXML()) << c.type;
        EXPECT_EQ(c.plain, response.isContentTypePLAINTEXT()) << c.type;
        EXPECT_EQ(c.pkcs12, response.isContentTypePKCS12()) << c.type;
    }
}

// Every Set-Cookie field counts whatever the case of its name. Values keep their parameters, and
// the list follows the order received.
TEST(HttpResponseFields, CookiesInOrderReceived)
{
    CHttpHeaderResponse response;
    ASSERT_TRUE(response.set("HTTP/1.1 200 OK\r\n"
                             "Set-Cookie: a=1\r\n"
                             "Other: x\r\n"
                             "SET-COOKIE: b=2; path=/\r\n"
                             "set-cookie: c=3\r\n"));
    EXPECT_EQ((Texts{"a=1", "b=2; path=/", "c=3"}), response.getCookies());
    EXPECT_EQ(3u, response.getCookieCount());
}

TEST(HttpResponseProxy, Challenges)
{
    const std::string challenges = "Proxy-Authenticate: NTLM\r\nProxy-Authenticate: Basic realm=\"corp\"\r\n\r\n";
    CHttpHeaderResponse response;
    // For a 407 with two challenges, the strings are whole field values and the scheme is the
    // first word. The params are the rest after the scheme, and the realm is the text after
    // "realm=", quotes included.
    ASSERT_TRUE(response.set("HTTP/1.1 407 Proxy Authentication Required\r\n" + challenges));
    EXPECT_TRUE(response.isProxyAuthRequest());
    EXPECT_EQ((Texts{"NTLM", "Basic realm=\"corp\""}), response.getProxyAuthStrings());
    EXPECT_EQ((Texts{"NTLM", "Basic"}), response.getProxyAuthSchemes());
    EXPECT_EQ("realm=\"corp\"", response.getProxyAuthParams("Basic"));
    EXPECT_EQ("\"corp\"", response.getProxyAuthRealm("Basic"));
    EXPECT_EQ("", response.getProxyAuthRealm("NTLM"));
    // Scheme names given to the accessors are matched with case, unlike field names.
    EXPECT_EQ("", response.getProxyAuthParams("basic"));

    // The same challenges under a 401 yield nothing, so these accessors depend on the 407 code.
    ASSERT_TRUE(response.set("HTTP/1.1 401 Unauthorized\r\n" + challenges));
    EXPECT_FALSE(response.isProxyAuthRequest());
    EXPECT_TRUE(response.getProxyAuthSchemes().empty());
    EXPECT_EQ("", response.getProxyAuthParams("Basic"));
    EXPECT_EQ("", response.getProxyAuthRealm("Basic"));

    ASSERT_TRUE(response.set("HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"));
    EXPECT_FALSE(response.isProxyAuthRequest());
}

// A parameterless Basic challenge comes first, yet each expected realm comes from the second
// challenge's parameters. A realm entry must start the text or follow a comma directly, and its
// key is matched with case. A later entry replaces an earlier one ("b"), a trailing comma does no
// harm, and "realm=a,realm=,realm=c" is expected to give "a".
TEST(HttpResponseProxy, RealmParts)
{
    struct {
        const char* params;
        const char* realm;
    } cases[] = {
        {"charset=UTF-8, realm=x", ""},
        {"realm=a,realm=b", "b"},
        {"realm=a,realm=,realm=c", "a"},
        {"realm=a,", "a"},
        {"charset=UTF-8,realm=\"x y\"", "\"x y\""},
        {"Realm=a", ""},
    };
    for (const auto& c : cases) {
        CHttpHeaderResponse response;
        ASSERT_TRUE(response.set(std::string("HTTP/1.1 407 P\r\nProxy-Authenticate: Basic\r\n"
                                             "Proxy-Authenticate: Basic ") +
                                 c.params + "\r\n"));
        EXPECT_EQ(c.realm, response.getProxyAuthRealm("Basic")) << c.params;
    }
}

// hasQuarnHeader() is true when either X-Kelvaro-Version or x-aggregate-auth appears exactly once.
// A repeated field does not qualify on its own, but the other field can still make the result
// true, as in the 2/1 and 1/2 cases.
TEST(HttpResponseGateway, QuarnHeader)
{
    struct {
        int versions;
        int aggregate;
        bool expected;
    } cases[] = {{1, 0, true}, {2, 0, false}, {2, 1, true}, {0, 1, true}, {0, 2, false}, {0, 0, false}, {1, 2, true}};
    for (const auto& c : cases) {
        std::string block = "HTTP/1.1 200 OK\r\n";
        for (int i = 0; i < c.versions; ++i)
            block += "X-Kelvaro-Version: 1\r\n";
        for (int i = 0; i < c.aggregate; ++i)
            block += "x-aggregate-auth: 1\r\n";
        CHttpHeaderResponse response;
        ASSERT_TRUE(response.set(block));
        EXPECT_EQ(c.expected, response.hasQuarnHeader()) << c.versions << "/" << c.aggregate;
    }
}

}  // namespace
