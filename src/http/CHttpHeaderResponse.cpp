/*
 * Interprets an HTTP response header on top of the case-insensitive field map. set reads the
 * status line's protocol and code, hands the whole block to the base parser, and stores protocol
 * and code only after all three steps succeed. The other methods answer from the stored code and
 * fields. isResponseCode matches the code against patterns in which "x" is a wildcard, the
 * content-type tests search the unique Content-Type value, and the proxy-challenge helpers read
 * Proxy-Authenticate values only on a 407.
 */
#include "CHttpHeaderResponse.h"

namespace {
// Lookups lower-case these names, so the spelling here need not match what the server sends.
const char* const kSetCookie = "Set-cookie";
const char* const kLocation = "Location";
const char* const kProxyAuthenticate = "Proxy-Authenticate";
const char* const kContentType = "Content-Type";
const char* const kVersionField = "X-Kelvaro-Version";
const char* const kAggregateAuthField = "X-Aggregate-Auth";
const char* const kRealmPrefix = "realm=";

// Scheme (first word) and parameters (the rest after the first blank).
void splitChallenge(const std::string& value, std::string& scheme, std::string& params)
{
    // Only a space separates the parts. "Basic realm=x" gives scheme "Basic" and params "realm=x",
    // and "NTLM" alone gives empty params.
    const size_t blank = value.find(' ');
    if (blank == std::string::npos) {
        scheme = value;
        params.clear();
    } else {
        scheme = value.substr(0, blank);
        params = value.substr(blank + 1);
    }
}
}  // namespace

CHttpHeaderResponse::CHttpHeaderResponse() {}

CHttpHeaderResponse::~CHttpHeaderResponse() {}

std::string CHttpHeaderResponse::getHttpVersionFromLine(std::string line)
{
    TrimWhiteSpace(line);
    // A line without a blank yields the whole line as the word. "HTTP/1.1 200 OK" gives
    // "HTTP/1.1", then "HTTP".
    const std::string word = line.substr(0, line.find(' '));
    return word.substr(0, word.find('/'));
}

std::string CHttpHeaderResponse::getHttpResponseCodeFromLine(std::string line)
{
    TrimWhiteSpace(line);
    const size_t first = line.find(' ');
    if (first == std::string::npos)
        return std::string();
    const size_t second = line.find(' ', first + 1);
    // A status line with no reason phrase, such as "HTTP/1.1 204", still yields its code.
    if (second == std::string::npos)
        return line.substr(first + 1);
    return line.substr(first + 1, second - first - 1);
}

bool CHttpHeaderResponse::set(const std::string& block)
{
    if (block.empty())
        return false;
    // Without a newline, the whole block is the status line.
    const std::string statusLine = block.substr(0, block.find('\n'));
    std::string version = getHttpVersionFromLine(statusLine);
    if (version.empty())
        return false;
    std::string code = getHttpResponseCodeFromLine(statusLine);
    if (code.empty())
        return false;
    // The status line reaches the base parser as well; in its usual form it has no colon, so no
    // field comes of it.
    if (!CHttpHeader::set(block))
        return false;
    // Protocol and code are moved in only after the fields were replaced, so a failure at any
    // earlier step leaves the object as it was.
    m_version = std::move(version);
    m_responseCode = std::move(code);
    return true;
}

void CHttpHeaderResponse::setResponseCode(std::string code)
{
    m_responseCode = std::move(code);
}

bool CHttpHeaderResponse::isResponseCode(std::string pattern) const
{
    // Lengths must agree, so "3xx" never matches "30" or "3000". Example: code "302" against "3xx"
    // passes on '3' and skips both 'x's.
    if (pattern.size() != m_responseCode.size())
        return false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != 'x' && pattern[i] != m_responseCode[i])
            return false;
    }
    return true;
}

bool CHttpHeaderResponse::isRedirect() const
{
    return isResponseCode("3xx");
}

bool CHttpHeaderResponse::isRedirectFound() const
{
    return isResponseCode("302");
}

bool CHttpHeaderResponse::isNotFound() const
{
    return isResponseCode("404");
}

bool CHttpHeaderResponse::isOk() const
{
    return isResponseCode("200");
}

bool CHttpHeaderResponse::isProxyAuthRequest() const
{
    // The count is case-insensitive, because getFieldCount lower-cases the name.
    return isResponseCode("407") && getFieldCount(kProxyAuthenticate) > 0;
}

std::list<std::string> CHttpHeaderResponse::getCookies() const
{
    return getFieldValues(kSetCookie);
}

uint32_t CHttpHeaderResponse::getCookieCount() const
{
    return getFieldCount(kSetCookie);
}

std::string CHttpHeaderResponse::getLocation() const
{
    return getFieldValueUnique(kLocation);
}

std::string CHttpHeaderResponse::getContentType() const
{
    return getFieldValueUnique(kContentType);
}

uint32_t CHttpHeaderResponse::getGenericFieldCount(const std::string& name) const
{
    return getFieldCount(name);
}

std::string CHttpHeaderResponse::getUniqueGenericFieldValue(const std::string& name) const
{
    return getFieldValueUnique(name);
}

bool CHttpHeaderResponse::contentTypeContains(const char* text) const
{
    // An absent or repeated Content-Type gives an empty string, so every test below is false then.
    return getContentType().find(text) != std::string::npos;
}

bool CHttpHeaderResponse::isContentTypeText() const
{
    // Compares at most five characters, so a shorter value such as "text" compares unequal.
    return getContentType().compare(0, 5, "text/") == 0;
}

bool CHttpHeaderResponse::isContentTypeHTML() const
{
    return contentTypeContains("text/html");
}

bool CHttpHeaderResponse::isContentTypeXML() const
{
    return contentTypeContains("text/xml");
}

bool CHttpHeaderResponse::isContentTypePLAINTEXT() const
{
    return contentTypeContains("text/plain");
}

bool CHttpHeaderResponse::isContentTypePKCS12() const
{
    return contentTypeContains("application/x-pkcs12");
}

std::list<std::string> CHttpHeaderResponse::getProxyAuthStrings() const
{
    // A Proxy-Authenticate field on a response other than 407 is ignored here.
    if (!isProxyAuthRequest())
        return std::list<std::string>();
    return getFieldValues(kProxyAuthenticate);
}

std::list<std::string> CHttpHeaderResponse::getProxyAuthSchemes() const
{
    std::list<std::string> schemes;
    std::string scheme;
    std::string params;
    for (const std::string& value : getProxyAuthStrings()) {
        splitChallenge(value, scheme, params);
        schemes.push_back(scheme);
    }
    return schemes;
}

std::string CHttpHeaderResponse::getProxyAuthParams(std::string scheme) const
{
    std::string valueScheme;
    std::string params;
    for (const std::string& value : getProxyAuthStrings()) {
        splitChallenge(value, valueScheme, params);
        // Challenges without parameters are passed over. With the challenges "Basic" and "Basic
        // realm=x", the second one's "realm=x" is returned.
        if (valueScheme == scheme && !params.empty())
            return params;
    }
    return std::string();
}

std::string CHttpHeaderResponse::getProxyAuthRealm(std::string scheme) const
{
    const std::string params = getProxyAuthParams(scheme);
    std::string realm;
    size_t start = 0;
    // Walks the comma-separated parts; after the last part, start is one past the size, which ends
    // the loop. A part counts only when it begins exactly with "realm=", and an empty realm value
    // stops the walk, keeping any earlier one. Example: "realm=a,realm=b" yields "b".
    while (start <= params.size() && !params.empty()) {
        size_t end = params.find(',', start);
        if (end == std::string::npos)
            end = params.size();
        const std::string part = params.substr(start, end - start);
        start = end + 1;
        if (part.compare(0, 6, kRealmPrefix) != 0)
            continue;
        const std::string candidate = part.substr(6);
        if (candidate.empty())
            break;
        realm = candidate;
    }
    return realm;
}

bool CHttpHeaderResponse::hasQuarnHeader() const
{
    // Each field must appear exactly once; two copies of the first fall through to the test of the
    // second.
    if (getFieldCount(kVersionField) == 1)
        return true;
    return getFieldCount(kAggregateAuthField) == 1;
}
