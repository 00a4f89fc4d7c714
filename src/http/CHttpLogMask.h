// Texts of the HTTP exchange made fit for the log: the values of cookies,
// authorization headers and user names become "****", the rest stays as it
// is. Stateless; any thread.
#pragma once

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
};
