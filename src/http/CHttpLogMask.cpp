/*
 * Masks secrets in text before it reaches the log. HeaderText works line by line on a header block
 * and replaces the value of any line whose lower-cased name is one of four credential headers.
 * CurlText works on one libcurl info line. It masks a quoted user name, values after "cookie:" or
 * "authorization:", and name=value pairs that follow the word "cookie". CurlTrace is the libcurl
 * debug callback that passes informational lines through CurlText before logging them.
 */
#include "CHttpLogMask.h"

#include "CAppLog.h"
#include "CStringUtils.h"

namespace {

const char kMasked[] = "****";

// Replaces, in text, every value that follows one of the header names
// (lower case, with their colon) up to the end of its line or bracket.
void maskHeaderValues(std::string& text, const char* const* names, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const std::string name = names[i];
        size_t from = 0;
        for (;;) {
            // The lower-cased copy is rebuilt on every pass, because each replacement changes the
            // text's length and positions.
            const size_t at = CStringUtils::toLower(text).find(name, from);
            if (at == std::string::npos)
                break;
            const size_t start = at + name.size();
            // The value runs to the first ']' or line break, so a bracketed field keeps its
            // closing bracket.
            size_t end = text.find_first_of("]\r\n", start);
            if (end == std::string::npos)
                end = text.size();
            text.replace(start, end - start, std::string(" ") + kMasked);
            // The search resumes after the inserted " ****". sizeof(kMasked) is 5, so from becomes
            // start plus 5, and the mask itself is never matched again.
            from = start + 1 + sizeof(kMasked) - 1;
        }
    }
}

const char* const kSecretHeaders[] = {"cookie:", "authorization:"};

}  // namespace

std::string CHttpLogMask::HeaderText(const std::string& raw)
{
    std::string out;
    size_t start = 0;
    while (start < raw.size()) {
        size_t end = raw.find('\n', start);
        if (end == std::string::npos)
            end = raw.size();
        std::string line = raw.substr(start, end - start);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            const std::string name = CStringUtils::toLower(line.substr(0, colon));
            // Names are compared lower-cased but untrimmed; the part before the colon is kept as
            // it was sent.
            if (name == "set-cookie" || name == "cookie" || name == "authorization" || name == "proxy-authorization")
                line = line.substr(0, colon + 1) + " " + kMasked;
        }
        out += line;
        if (end < raw.size())
            out += '\n';
        start = end + 1;
    }
    return out;
}

std::string CHttpLogMask::CurlText(const std::string& line)
{
    std::string out = line;
    // "... auth using Basic with user 'name'"
    const std::string user = "with user '";
    size_t at = out.find(user);
    if (at != std::string::npos) {
        const size_t start = at + user.size();
        size_t end = out.find('\'', start);
        if (end == std::string::npos)
            end = out.size();
        out.replace(start, end - start, kMasked);
    }
    // Header lines and fields: "Set-Cookie: ...", "[cookie: ...]", "[authorization: ...]".
    maskHeaderValues(out, kSecretHeaders, sizeof(kSecretHeaders) / sizeof(kSecretHeaders[0]));
    // The cookie engine's lines: `Added cookie name="value" for domain ...`.
    at = CStringUtils::toLower(out).find("cookie");
    if (at == std::string::npos)
        return out;
    // Every '=' after the first "cookie" has its value masked. A quoted value loses what lies
    // between its quotes; an unquoted one runs to a blank, ';', ',', ']' or line break. Empty
    // values stay as they are.
    for (size_t equals = out.find('=', at); equals != std::string::npos; equals = out.find('=', equals + 1)) {
        size_t start = equals + 1;
        size_t end;
        if (start < out.size() && out[start] == '"') {
            ++start;
            end = out.find('"', start);
        } else {
            end = out.find_first_of(" \t;,]\r\n", start);
        }
        if (end == std::string::npos)
            end = out.size();
        if (end > start)
            out.replace(start, end - start, kMasked);
        // The next search starts one past the mask, which holds no '='.
        equals = start;
    }
    return out;
}

int CHttpLogMask::CurlTrace(CURL*, curl_infotype type, char* text, size_t size, void*)
{
    // Header and data types are not logged here, and libcurl requires this callback to return 0 in
    // every case.
    if (type != CURLINFO_TEXT || text == nullptr)
        return 0;
    // An empty component means level-2 logging is off for the curl component, so the line is
    // dropped before any masking work.
    const std::string component = CAppLog::IsLogVerboseMessage(kCurlComponent, 2);
    if (component.empty())
        return 0;
    std::string line(text, size);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    // libcurl names the cookies it stores with their values, and the user of
    // an authentication: masked, as the logged headers are.
    CAppLog::LogVerboseMessage(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_INFO, component, 2, "%s",
                               CStringUtils::removeUserInfo(CurlText(line)).c_str());
    return 0;
}
