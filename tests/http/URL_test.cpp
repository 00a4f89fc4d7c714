#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "ReturnCodes.h"
#include "URL.h"
#include "support/LogRecorder.h"

namespace {

struct ParseCase {
    const char* text;
    unsigned long rc;
    URL::URL_PROTOCOL protocol;
    const char* host;
    const char* port;
    const char* location;
};

void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

class UrlParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(UrlParse, Fields)
{
    const ParseCase& c = GetParam();
    URL url;
    EXPECT_EQ(c.rc, url.setURL(c.text));
    EXPECT_EQ(c.protocol, url.m_protocol);
    EXPECT_EQ(c.host, url.m_host);
    EXPECT_EQ(c.port, url.m_port);
    EXPECT_EQ(c.location, url.m_location);
}

const URL::URL_PROTOCOL kHttp = URL::PROTOCOL_HTTP;
const URL::URL_PROTOCOL kHttps = URL::PROTOCOL_HTTPS;
const URL::URL_PROTOCOL kNoScheme = URL::PROTOCOL_UNSPECIFIED;
const URL::URL_PROTOCOL kNone = URL::PROTOCOL_NONE;

INSTANTIATE_TEST_SUITE_P(
    Table, UrlParse,
    ::testing::Values(
        ParseCase{"https://gw1:8443/group?x=1", 0, kHttps, "gw1", "8443", "/group?x=1"},
        ParseCase{"https://gw1", 0, kHttps, "gw1", "", ""},
        ParseCase{"gw1:444/a", 0, kNoScheme, "gw1", "444", "/a"},
        ParseCase{"HTTPS://Gw1/", 0, kHttps, "Gw1", "", "/"},
        ParseCase{"http://gw1/a#frag", 0, kHttp, "gw1", "", "/a#frag"},
        ParseCase{"ldap://dir:389/o=x", 0, URL::PROTOCOL_LDAP, "dir", "389", "/o=x"},
        ParseCase{"file://host/tmp/x", 0, URL::PROTOCOL_FILE, "host", "", "/tmp/x"},
        ParseCase{"ftp://gw1/", URL_ERROR_BAD_PROTOCOL, kNone, "", "", ""},
        ParseCase{"https://", URL_ERROR_BAD_URL, kHttps, "", "", ""},
        ParseCase{"", URL_ERROR_BAD_URL, kNoScheme, "", "", ""},
        ParseCase{"https:///path", URL_ERROR_BAD_URL, kHttps, "", "", "/path"},
        ParseCase{"https://?x=1", URL_ERROR_BAD_URL, kHttps, "", "", ""},
        ParseCase{"https://gw1?x=1", 0, kHttps, "gw1", "", ""},
        ParseCase{"https://gw1?x=/y", 0, kHttps, "gw1", "", "/y"},
        // IPv6 hosts
        ParseCase{"https://[fe80::1]:8443/", 0, kHttps, "fe80::1", "8443", "/"},
        ParseCase{"https://[fe80::1]/", 0, kHttps, "fe80::1", "", "/"},
        ParseCase{"https://fe80::1/", 0, kHttps, "fe80::1", "", "/"},
        ParseCase{"https://1:2:3:4:5:6:7:8/", 0, kHttps, "1:2:3:4:5:6:7:8", "", "/"},
        ParseCase{"https://fe80::1:8443/", URL_ERROR_BAD_URL, kHttps, "", "", "/"},
        ParseCase{"https://[gw1]/", URL_ERROR_BAD_URL, kHttps, "", "", "/"},
        ParseCase{"https://[::1]x/", URL_ERROR_BAD_URL, kHttps, "", "", "/"},
        ParseCase{"https://x[::1]:1/", URL_ERROR_BAD_URL, kHttps, "", "", "/"},
        ParseCase{"https://[::1]:abc/", URL_ERROR_BAD_URL_PORT, kHttps, "", "", "/"},
        // ports
        ParseCase{"https://gw1:0/", 0, kHttps, "gw1", "0", "/"},
        ParseCase{"https://gw1:65535/", 0, kHttps, "gw1", "65535", "/"},
        ParseCase{"https://gw1:443abc/", 0, kHttps, "gw1", "443abc", "/"},
        ParseCase{"https://gw1:/", URL_ERROR_BAD_URL_PORT, kHttps, "", "", "/"},
        ParseCase{"https://gw1:00/", URL_ERROR_BAD_URL_PORT, kHttps, "", "", "/"},
        ParseCase{"https://gw1:65536/", URL_ERROR_BAD_URL_PORT, kHttps, "", "", "/"},
        ParseCase{"https://gw1:-1/", URL_ERROR_BAD_URL_PORT, kHttps, "", "", "/"},
        ParseCase{"https://gw1:abc/", URL_ERROR_BAD_URL_PORT, kHttps, "", "", "/"},
        ParseCase{"https://gw1:99999999999999999999999/", URL_ERROR_BAD_URL_PORT, kHttps, "", "", "/"},
        ParseCase{"https://:443/", URL_ERROR_BAD_URL, kHttps, "", "", "/"}));

TEST(UrlParseLog, FailuresLogTheirReason)
{
    LogRecorder log;
    URL url;
    url.setURL("ftp://gw1/");
    EXPECT_TRUE(log.contains("Unknown protocol", 'E'));
    url.setURL("https://fe80::1:8443/");
    EXPECT_TRUE(log.contains("Ambiguous host part in URL https://fe80::1:8443/"));
    url.setURL("https://[gw1]/");
    EXPECT_TRUE(log.contains("Expected IPv6 address between brackets in URL https://[gw1]/"));
    log.clear();
    url.setURL("https://[::1]x/");
    EXPECT_FALSE(log.contains("URL"));

    long rc = 0;
    URL bad(rc, "https://gw1:abc/");
    EXPECT_EQ(static_cast<long>(URL_ERROR_BAD_URL_PORT), rc);
    EXPECT_TRUE(log.contains("parameter=https://gw1:abc/"));
}

TEST(UrlParseLog, PeerTextIsNotAFormat)
{
    LogRecorder log;
    long rc = 0;
    URL bad(rc, "https://[%s%n%s]/");
    EXPECT_EQ(static_cast<long>(URL_ERROR_BAD_URL), rc);
    EXPECT_TRUE(log.contains("[%s%n%s]"));
}

TEST(UrlEdit, BarePathReplacesOnlyTheLocation)
{
    URL url("https://gw1:8443/a");
    EXPECT_EQ(0u, url.setURL("/b?c=1"));
    EXPECT_EQ("https://gw1:8443/b?c=1", url.getStoredURL());
}

TEST(UrlEdit, FailedParseLeavesNoOldHost)
{
    URL url("https://gw1/a");
    EXPECT_NE(0u, url.setURL("ftp://gw2/"));
    EXPECT_EQ(URL::PROTOCOL_NONE, url.m_protocol);
    EXPECT_TRUE(url.m_host.empty());
    EXPECT_EQ("", url.getURL(URL::PROTOCOL_HTTPS));
}

TEST(UrlEdit, SetLocation)
{
    struct {
        const char* current;
        const char* given;
        const char* expected;
    } cases[] = {
        {"", "x", "/x"},
        {"noslash", "x", "/x"},
        {"/a/b.html", "c.html", "/a/c.html"},
        {"/a/", "c", "/a/c"},
        {"/a/b", "/z", "/z"},
        {"/a/b?q=/r", "c", "/a/b?q=/c"},
    };
    for (const auto& c : cases) {
        URL url;
        url.m_location = c.current;
        url.setLocation(c.given);
        EXPECT_EQ(c.expected, url.m_location) << c.current << " + " << c.given;
    }
}

TEST(UrlEdit, SetPortAndClear)
{
    URL url("https://gw1:1/x");
    url.setPort(0);
    EXPECT_EQ("0", url.m_port);
    url.setPort(8443);
    EXPECT_EQ("https://gw1:8443/x", url.getNetworkLocation());
    url.clear();
    EXPECT_EQ(URL::PROTOCOL_NONE, url.m_protocol);
    EXPECT_TRUE(url.m_host.empty() && url.m_port.empty() && url.m_location.empty());
}

TEST(UrlText, Forms)
{
    URL noScheme("gw1:444/a");
    EXPECT_EQ("https://gw1:444/a", noScheme.getURL(URL::PROTOCOL_HTTPS));
    EXPECT_EQ("gw1:444/a", noScheme.getNetworkLocation());

    URL upper("HTTPS://Gw1/Path");
    EXPECT_EQ("https://gw1/Path", upper.getNormalizedURL(URL::PROTOCOL_HTTPS));
    EXPECT_EQ("https://gw1/Path", upper.getNormalizedStoredURL());
    EXPECT_EQ("https://Gw1/Path", upper.getStoredURL());
    EXPECT_EQ("http://Gw1", upper.getHostURL(URL::PROTOCOL_HTTP));
    EXPECT_EQ("", upper.getHostURL(URL::PROTOCOL_NONE));

    URL v6("https://[fe80::1]:8443/");
    EXPECT_EQ("[fe80::1]", v6.getHostFragment());
    EXPECT_EQ("https://[fe80::1]:8443/", v6.getStoredURL());
    EXPECT_EQ("[fe80::1]:8443", v6.getHostAndPort(false));

    EXPECT_EQ("gw1:443", URL("https://gw1/").getHostAndPort(true));
    EXPECT_EQ("gw1:80", URL("http://gw1/").getHostAndPort(true));
    EXPECT_EQ("gw1", URL("file://gw1/").getHostAndPort(true));
    EXPECT_EQ("gw1", URL("gw1/").getHostAndPort(true));
    EXPECT_EQ("gw1", URL("https://gw1/").getHostAndPort(false));

    EXPECT_EQ("", URL().getURL(URL::PROTOCOL_HTTPS));
    EXPECT_EQ("/", URL().m_location);
}

TEST(UrlText, ProtocolTables)
{
    EXPECT_EQ(URL::PROTOCOL_HTTPS, URL::MapStringToProtocol("HTTPS://"));
    EXPECT_EQ(URL::PROTOCOL_UNSPECIFIED, URL::MapStringToProtocol(""));
    EXPECT_EQ(URL::PROTOCOL_NONE, URL::MapStringToProtocol("https"));
    EXPECT_EQ("ldap://", URL::MapProtocolToString(URL::PROTOCOL_LDAP));
    LogRecorder log;
    EXPECT_EQ("", URL::MapProtocolToString(static_cast<URL::URL_PROTOCOL>(6)));
    EXPECT_TRUE(log.contains("Invalid protocol 6", 'E'));
}

TEST(UrlCompare, HostCaseOnly)
{
    EXPECT_TRUE(URL("https://GW1/a") == URL("https://gw1/a"));
    EXPECT_FALSE(URL("https://gw1/A") == URL("https://gw1/a"));
    EXPECT_FALSE(URL("http://gw1/a") == URL("https://gw1/a"));
    EXPECT_FALSE(URL("https://gw1:1/a") == URL("https://gw1/a"));
    EXPECT_FALSE(URL("https://gw1/a") == URL("https://gw12/a"));
    URL copy;
    copy = URL("https://gw1:8/a");
    EXPECT_TRUE(copy == URL("https://gw1:8/a"));
}

}  // namespace

TEST(URLLogging, ATextThatFailsToParseIsLoggedWithoutItsUserPart)
{
    LogRecorder log;
    long rc = 0;
    URL url(rc, "https://alice:s3cret@[zz::1:bad/");
    EXPECT_NE(0, rc);
    EXPECT_TRUE(log.contains("[zz::1:bad/"));
    EXPECT_FALSE(log.contains("s3cret"));
    EXPECT_FALSE(log.contains("alice"));
}
