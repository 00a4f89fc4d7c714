// A parsed HTTP response header: the status line's protocol name and code,
// the fields, and the questions the gateway exchange asks of a response
// (status class, cookies, redirect target, proxy challenge, content type,
// whether the responder is a secure gateway). Not thread-safe.
#pragma once

#include <list>
#include <string>

#include "CHttpHeader.h"

class CHttpHeaderResponse : public CHttpHeader {
public:
    CHttpHeaderResponse();
    ~CHttpHeaderResponse() override;

    // Parses the block: status line first, then the fields. False, nothing
    // changed, for an empty block or a status line without protocol or code.
    bool set(const std::string& block);

    // "HTTP" of "HTTP/1.1 200 OK": the first word up to its first "/".
    static std::string getHttpVersionFromLine(std::string line);
    // The text between the first and second blank of the trimmed line.
    static std::string getHttpResponseCodeFromLine(std::string line);

    const std::string& getVersion() const { return m_version; }
    const std::string& getResponseCode() const { return m_responseCode; }
    void setResponseCode(std::string code);

    // Same length as the code; a lower-case "x" matches any character.
    bool isResponseCode(std::string pattern) const;
    bool isRedirect() const;
    bool isRedirectFound() const;
    bool isNotFound() const;
    bool isOk() const;
    // Code 407 with at least one Proxy-Authenticate field.
    bool isProxyAuthRequest() const;

    std::list<std::string> getCookies() const;
    uint32_t getCookieCount() const;
    // Unique values; empty when absent or repeated.
    std::string getLocation() const;
    std::string getContentType() const;
    uint32_t getGenericFieldCount(const std::string& name) const;
    std::string getUniqueGenericFieldValue(const std::string& name) const;

    // Case-sensitive tests of the content type.
    bool isContentTypeText() const;
    bool isContentTypeHTML() const;
    bool isContentTypeXML() const;
    bool isContentTypePLAINTEXT() const;
    bool isContentTypePKCS12() const;

    // Proxy challenges; all empty unless isProxyAuthRequest().
    std::list<std::string> getProxyAuthStrings() const;
    // The first word of every challenge, duplicates included.
    std::list<std::string> getProxyAuthSchemes() const;
    // Parameters of the first challenge of the scheme that has any.
    std::string getProxyAuthParams(std::string scheme) const;
    // The last "realm=" value of those parameters, quotes kept as sent.
    std::string getProxyAuthRealm(std::string scheme) const;

    // Exactly one X-Kelvaro-Version field, or else exactly one
    // X-Aggregate-Auth field: the responder is a secure gateway.
    bool hasQuarnHeader() const;

private:
    bool contentTypeContains(const char* text) const;

    std::string m_version;
    std::string m_responseCode;
};
