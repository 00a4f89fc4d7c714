// The client's second HTTP(S) client: one request at a time to one host,
// reporting status, response headers and, on request, the body.
// CHttpSessionCurl implements it; results are HTTP_SESSION_ codes, 0 on
// success. One thread at a time per session.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// 4 switches the session's own server-certificate check off; any other value
// is handed to the creator's verification callback, which gives it meaning.
typedef uint32_t HTTP_CERT_TRUST_MODE;
// Option numbers 4 to 46 (CHttpSessionCurl::TranslateSessionOptions).
typedef uint32_t HTTP_SESSION_OPTIONS;
// 0x01 lets the connection be reused; 0x10 stops redirects being followed.
typedef uint32_t HTTP_SESSION_REQUEST_FLAGS;
// 1 POST, anything else GET.
typedef uint32_t HTTP_SESSION_VERB;
// 0 response code, 1 content length, 2 "Location", 3 all header lines, 4 not implemented.
typedef uint32_t HTTP_SESSION_QUERY_TYPE;

enum : uint32_t {
    HTTP_CERT_TRUST_MODE_NO_CHECK = 4,
    HTTP_SESSION_REQUEST_FLAG_KEEP_ALIVE = 0x01,
    HTTP_SESSION_REQUEST_FLAG_NO_REDIRECT = 0x10,
    HTTP_SESSION_VERB_GET = 0,
    HTTP_SESSION_VERB_POST = 1,
    HTTP_SESSION_QUERY_STATUS_CODE = 0,
    HTTP_SESSION_QUERY_CONTENT_LENGTH = 1,
    HTTP_SESSION_QUERY_LOCATION = 2,
    HTTP_SESSION_QUERY_RAW_HEADERS = 3,
    HTTP_SESSION_QUERY_OTHER = 4,
};

class IHttpSession {
public:
    virtual ~IHttpSession() {}

    virtual long OpenRequest(const std::string& url, HTTP_SESSION_REQUEST_FLAGS flags, void* ignored,
                             HTTP_SESSION_VERB verb) = 0;
    virtual void CloseRequest() = 0;
    virtual long SetRequestHeader(const std::string& name, const std::string& value) = 0;
    virtual void SetDownloadToBuffer(bool toBuffer) = 0;
    virtual long SendRequest(unsigned int& curlError, bool retry, void* data, unsigned int length,
                             void* ignored) = 0;
    virtual long QueryOption(void* handle, unsigned int& curlError, HTTP_SESSION_OPTIONS option, void* buffer,
                             unsigned int* size) = 0;
    virtual long SetOption(const void* handle, unsigned int& curlError, HTTP_SESSION_OPTIONS option, ...) = 0;
    virtual long HttpQueryHeaders(unsigned int& curlError, HTTP_SESSION_QUERY_TYPE type, void* buffer,
                                  unsigned int* size, unsigned int* ignored) = 0;
    virtual long GetServerCert(unsigned int& curlError, void* buffer, unsigned int* size) = 0;
    virtual long GetServerCertThumbprint(std::string& thumbprint) = 0;
    virtual long GetProxyServer(char* buffer, unsigned long& size) = 0;
    virtual long GetProxyUser(char* buffer, unsigned long& size) = 0;
    virtual long GetProxyPassword(char* buffer, unsigned long& size) = 0;
    virtual long GetProxyAuthority(char* buffer, unsigned long& size) = 0;
    virtual long GetStatusCode(unsigned int& curlError, unsigned int* status) = 0;
    virtual long GetContentLength(unsigned int& curlError, unsigned int* length) = 0;
    virtual long GetResponseHeaders(unsigned int& curlError, std::string& headers) = 0;
    virtual bool HandleError(unsigned int curlResult, long& ignored) = 0;
    virtual long ReadFile(unsigned char* buffer, unsigned int size, unsigned int* read) = 0;
    virtual long WriteFile(unsigned char* buffer, unsigned int size, unsigned int* written) = 0;
    virtual long SetDestinationFileHandle(void* file) = 0;
    virtual void GetDownloadedFile(std::vector<unsigned char>& body) = 0;
};
