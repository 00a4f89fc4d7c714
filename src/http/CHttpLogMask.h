// Texts of the HTTP exchange made fit for the log: the values of cookies,
// authorization headers and user names become "****", the rest stays as it
// is; and libcurl's trace, logged in that form. Stateless; any thread.
#pragma once

#include <curl/curl.h>

#include <string>

class CHttpLogMask {
public:
    // Header text, one "Name: value" a line: the values of Cookie,
    // Set-Cookie, Authorization and Proxy-Authorization lines masked.
    static std::string HeaderText(const std::string& raw);
    // One informational line of libcurl: cookie values (`Added cookie
    // n="v" ...`, `[cookie: ...]`), authorization values and the user named
    // by "with user '...'" masked.
    static std::string CurlText(const std::string& line);
    // The trace callback (CURLOPT_DEBUGFUNCTION) of every libcurl handle of
    // the client: libcurl's informational lines, masked as CurlText does and
    // without user information in URLs, logged for "vpn_curl" at level 2;
    // other data is not logged. Returns 0.
    static int CurlTrace(CURL* handle, curl_infotype type, char* text, size_t size, void* user);
};
