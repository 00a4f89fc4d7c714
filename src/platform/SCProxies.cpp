// System proxy settings from the environment variables that command-line
// programs here honour.
#include "SystemConfiguration.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "CFNumber.h"

namespace {

// The mutex guards the two values below. While g_overrideActive is set, SCDynamicStoreCopyProxies
// returns g_override, which may be null, and does not read the environment. g_override holds one
// retained reference of its own.
std::mutex g_overrideMutex;
bool g_overrideActive = false;
CFDictionaryRef g_override = nullptr;

// Clears the bytes of a text that may have held credentials.
void wipe(std::string& text)
{
    if (!text.empty()) {
        // The zeroing goes through a volatile pointer so that the stores cannot be dropped as dead
        // writes before clear() releases the text.
        volatile char* p = &text[0];
        for (size_t i = 0; i < text.size(); ++i) {
            p[i] = 0;
        }
    }
    text.clear();
}

const char* proxyEnvValue(const char* lower, const char* upper)
{
    // The lowercase name wins. If it is unset or set to an empty value, the uppercase name is
    // tried. An empty result from either is reported as null, so callers treat "" the same as
    // unset.
    const char* value = std::getenv(lower);
    if (value == nullptr || *value == '\0') {
        value = std::getenv(upper);
    }
    return (value != nullptr && *value != '\0') ? value : nullptr;
}

bool validHostChar(char c, bool bracketed)
{
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') {
        return true;
    }
    // Only a bracketed host, which is an IPv6 literal, may also contain ':' and a '%' zone
    // separator.
    return bracketed && (c == ':' || c == '%');
}

// Host and port of a proxy variable; false when the value is unusable.
bool parseProxyValue(const char* value, std::string& host, int& port)
{
    std::string text(value);
    bool secureScheme = false;
    size_t start = 0;
    size_t scheme = text.find("://");
    if (scheme != std::string::npos) {
        std::string name = text.substr(0, scheme);
        for (char& c : name) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        secureScheme = (name == "https");
        start = scheme + 3;
    }
    // The authority ends at the first '/', '?' or '#' after the scheme, or at the end of the
    // value.
    size_t end = text.find_first_of("/?#", start);
    if (end == std::string::npos) {
        end = text.size();
    }
    // Drop user information: everything up to the last '@' of the authority.
    size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
    // An '@' found before start lies outside the authority and is ignored.
    if (at != std::string::npos && at >= start) {
        start = at + 1;
    }
    std::string authority = text.substr(start, end - start);
    // The full value may carry a password, so this copy is zeroed. The authority kept has the user
    // information already removed.
    wipe(text);

    std::string portText;
    bool bracketed = false;
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string::npos) {
            return false;
        }
        host = authority.substr(1, close - 1);
        bracketed = true;
        if (close + 1 < authority.size()) {
            // After ']' only ":port" may follow. For example, "[::1]x" is rejected, while "[::1]"
            // keeps the default port.
            if (authority[close + 1] != ':') {
                return false;
            }
            portText = authority.substr(close + 2);
        }
    } else {
        // Without brackets the first ':' splits host from port. "h:80:1" leaves "80:1", which then
        // fails the digit check.
        size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string::npos) {
            portText = authority.substr(colon + 1);
        }
    }
    if (host.empty()) {
        return false;
    }
    for (char c : host) {
        if (!validHostChar(c, bracketed)) {
            return false;
        }
    }
    port = secureScheme ? 443 : 80;
    if (!portText.empty()) {
        // At most five digits are accepted, so the int cannot overflow. "00080" passes and gives
        // 80.
        if (portText.size() > 5) {
            return false;
        }
        int value = 0;
        for (char c : portText) {
            if (!std::isdigit(static_cast<unsigned char>(c))) {
                return false;
            }
            value = value * 10 + (c - '0');
        }
        // ":0" and ":70000" are rejected. An empty port text, as in "proxy:", keeps the default.
        if (value < 1 || value > 65535) {
            return false;
        }
        port = value;
    }
    return true;
}

std::string trimmed(const std::string& text)
{
    size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) {
        return std::string();
    }
    size_t e = text.find_last_not_of(" \t\r\n");
    return text.substr(b, e - b + 1);
}

void setString(CFMutableDictionaryRef dict, CFStringRef key, const std::string& value)
{
    CFStringRef s = CFStringCreateWithCString(nullptr, value.c_str(), kCFStringEncodingUTF8);
    if (s != nullptr) {
        CFDictionarySetValue(dict, key, s);
        CFRelease(s);
    }
}

void setNumber(CFMutableDictionaryRef dict, CFStringRef key, int value)
{
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
    CFDictionarySetValue(dict, key, n);
    CFRelease(n);
}

CFDictionaryRef proxiesFromEnvironment()
{
    // Only the HTTPS proxy and the exception list are filled in. The dictionary is created here,
    // and the caller owns its reference.
    CFMutableDictionaryRef dict =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);

    const char* proxy = proxyEnvValue("https_proxy", "HTTPS_PROXY");
    std::string host;
    int port = 0;
    if (proxy != nullptr && parseProxyValue(proxy, host, port)) {
        setNumber(dict, kSCPropNetProxiesHTTPSEnable, 1);
        setString(dict, kSCPropNetProxiesHTTPSProxy, host);
        setNumber(dict, kSCPropNetProxiesHTTPSPort, port);
    }

    const char* noProxy = proxyEnvValue("no_proxy", "NO_PROXY");
    if (noProxy != nullptr) {
        CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        std::string all(noProxy);
        size_t pos = 0;
        // Using <= lets the text after the last comma be examined. When no comma remains, comma
        // becomes size and pos passes the end. Example: "localhost, .example.com,," yields
        // "localhost" and "*.example.com", and the empty items are skipped.
        while (pos <= all.size()) {
            size_t comma = all.find(',', pos);
            if (comma == std::string::npos) {
                comma = all.size();
            }
            std::string item = trimmed(all.substr(pos, comma - pos));
            if (!item.empty()) {
                // A leading dot becomes a wildcard, so ".example.com" is stored as
                // "*.example.com".
                if (item[0] == '.') {
                    item.insert(0, "*");
                }
                CFStringRef s = CFStringCreateWithCString(nullptr, item.c_str(), kCFStringEncodingUTF8);
                if (s != nullptr) {
                    CFArrayAppendValue(list, s);
                    CFRelease(s);
                }
            }
            pos = comma + 1;
        }
        CFDictionarySetValue(dict, kSCPropNetProxiesExceptionsList, list);
        CFRelease(list);
    }
    return dict;
}

}  // namespace

CFDictionaryRef SCDynamicStoreCopyProxies(SCDynamicStoreRef)
{
    {
        std::lock_guard<std::mutex> guard(g_overrideMutex);
        if (g_overrideActive) {
            if (g_override != nullptr) {
                // Both return paths hand the caller one reference. The environment path creates a
                // fresh dictionary.
                CFRetain(g_override);
            }
            return g_override;
        }
    }
    return proxiesFromEnvironment();
}

void _SCDynamicStoreOverrideProxies(bool active, CFDictionaryRef proxies)
{
    std::lock_guard<std::mutex> guard(g_overrideMutex);
    // The new dictionary is retained before the old one is released, so passing the current
    // override again does not free it. Turning the override off drops the held reference and
    // stores null.
    if (proxies != nullptr && active) {
        CFRetain(proxies);
    }
    if (g_override != nullptr) {
        CFRelease(g_override);
    }
    g_overrideActive = active;
    g_override = active ? proxies : nullptr;
}
