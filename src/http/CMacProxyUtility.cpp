/*
 * Reads the system proxy dictionary copied in the constructor and answers questions about it:
 * whether a flag key holds the number 1, which kind of auto-configuration is on, what the
 * auto-configuration URL is, and what the HTTPS proxy and its exceptions come to as text. Two
 * helpers in the anonymous namespace check the CF type of each value before converting it. A
 * missing or wrongly typed value therefore becomes false or an empty result rather than a cast to
 * the wrong type. Every query reads only m_pProxySettings, which the destructor releases.
 */
#include "CMacProxyUtility.h"

#include <vector>

#include "CAppLog.h"
#include "CFNumber.h"
#include "ReturnCodes.h"

namespace {

// UTF-8 (or other encoding) text of a CF string; false when it is none or cannot be converted.
bool cfText(const void* value, CFStringEncoding encoding, std::string& out)
{
    // The type is checked first because dictionary values are untyped; a number or array found
    // where text is expected is refused here rather than cast.
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) {
        return false;
    }
    CFStringRef s = static_cast<CFStringRef>(value);
    // This is the largest byte count the encoding can need, plus one for the terminating NUL. On
    // overflow the call gives kCFNotFound (-1), which the +1 turns into 0 and the next test
    // rejects.
    CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), encoding) + 1;
    if (size <= 0) {
        return false;
    }
    std::vector<char> buffer(static_cast<size_t>(size), '\0');
    if (!CFStringGetCString(s, buffer.data(), size, encoding)) {
        return false;
    }
    // Copying stops at the first NUL, so the text ends where the converted string does, not at the
    // end of the oversized buffer.
    out.assign(buffer.data());
    return true;
}

bool cfInt32(const void* value, int32_t& out)
{
    if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID()) {
        return false;
    }
    // CFNumberGetValue reports false when the stored number does not fit a signed 32-bit value
    // exactly, so such a value counts as not convertible.
    return CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &out);
}

}  // namespace

// SCDynamicStoreCopyProxies follows the Copy rule, so the dictionary belongs to this object and is
// released in the destructor; it may be null, which every query checks first.
CMacProxyUtility::CMacProxyUtility() : m_pProxySettings(SCDynamicStoreCopyProxies(nullptr)) {}

CMacProxyUtility::~CMacProxyUtility()
{
    if (m_pProxySettings != nullptr) {
        CFRelease(m_pProxySettings);
    }
}

bool CMacProxyUtility::isMacProxySettingEnabled(const void* key) const
{
    if (m_pProxySettings == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "CMacProxyUtility::isMacProxySettingDetect failed to acquire instance of system settings dictionary");
        return false;
    }
    if (key == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "CMacProxyUtility::isMacProxySettingDetect parameter key should not be NULL");
        return false;
    }
    const void* value = CFDictionaryGetValue(m_pProxySettings, key);
    if (value == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "CMacProxyUtility::isMacProxySettingDetect cfnrKeyVal was null.");
        return false;
    }
    int32_t number = 0;
    // Only a CFNumber equal to 1 counts as enabled; 0, any other number, or a value of another CF
    // type such as a CFBoolean all give false.
    return cfInt32(value, number) && number == 1;
}

bool CMacProxyUtility::IsMacProxySettingFixedLocal() const
{
    return isMacProxySettingEnabled(kSCPropNetProxiesHTTPSEnable);
}

bool CMacProxyUtility::IsMacProxySettingAutodetect() const
{
    return isMacProxySettingEnabled(kSCPropNetProxiesProxyAutoDiscoveryEnable);
}

bool CMacProxyUtility::IsMacProxySettingLocalPacFile() const
{
    return isMacProxySettingEnabled(kSCPropNetProxiesProxyAutoConfigEnable) && macGetPACUrl().rfind("file://", 0) == 0;
}

bool CMacProxyUtility::IsMacProxySettingRemotePacFile() const
{
    // With the flag on, exactly one of the local and remote checks is true; a missing or
    // unconvertible URL comes back as "" and so counts as remote.
    return isMacProxySettingEnabled(kSCPropNetProxiesProxyAutoConfigEnable) && macGetPACUrl().rfind("file://", 0) != 0;
}

std::string CMacProxyUtility::macGetPACUrl() const
{
    if (m_pProxySettings == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "CMacProxyUtility::macGetPACUrl failed to acquire instance of system settings dictionary");
        return std::string();
    }
    const void* value = CFDictionaryGetValue(m_pProxySettings, kSCPropNetProxiesProxyAutoConfigURLString);
    if (value == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                      "CMacProxyUtility::macGetPACUrl Failed to extract PAC url from system configuration");
        return std::string();
    }
    std::string url;
    // ASCII conversion fails for a URL containing non-ASCII characters, which then gives "" just
    // like a missing key.
    if (!cfText(value, kCFStringEncodingASCII, url)) {
        return std::string();
    }
    return url;
}

unsigned long CMacProxyUtility::GetMacSystemProxyStrings(std::string& proxyString, std::string& bypass) const
{
    if (m_pProxySettings == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "CMacProxyUtility::GetMacSystemProxyStrings failed to acquire instance of system settings dictionary");
        return MACPROXYUTILITY_ERROR_SYS_CONF_FAILED;
    }
    const void* host = CFDictionaryGetValue(m_pProxySettings, kSCPropNetProxiesHTTPSProxy);
    const void* port = CFDictionaryGetValue(m_pProxySettings, kSCPropNetProxiesHTTPSPort);
    // The proxy string is built only when both host and port are present; with either missing,
    // proxyString keeps whatever the caller passed in.
    if (host != nullptr && port != nullptr) {
        std::string hostText;
        if (!cfText(host, kCFStringEncodingUTF8, hostText)) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                          "CMacProxyUtility::GetMacSystemProxyStrings failed to extract HTTPS proxy string.");
            return MACPROXYUTILITY_ERROR_NO_PROXY_STRING;
        }
        int32_t portNumber = 0;
        if (!cfInt32(port, portNumber)) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                          "CMacProxyUtility::GetMacSystemProxyStrings failed to extract proxy port.");
            return MACPROXYUTILITY_ERROR_NO_PROXY_PORT;
        }
        // An IPv6 address goes in brackets, or its port could not be told apart.
        if (hostText.find(':') != std::string::npos && hostText[0] != '[') {
            hostText = "[" + hostText + "]";
        }
        // Example: host fe80::1 with port 8080 gives "https=[fe80::1]:8080;", and host proxy.local
        // with port 3128 gives "https=proxy.local:3128;".
        proxyString = "https=" + hostText + ":" + std::to_string(portNumber) + ";";
    }
    // With no proxy string the exceptions are not read, and bypass is left untouched.
    if (proxyString.empty()) {
        return 0;
    }
    const void* exceptions = CFDictionaryGetValue(m_pProxySettings, kSCPropNetProxiesExceptionsList);
    // A missing exceptions value, or one that is not an array, is ignored and the call still
    // returns 0.
    if (exceptions != nullptr && CFGetTypeID(exceptions) == CFArrayGetTypeID()) {
        CFArrayRef list = static_cast<CFArrayRef>(exceptions);
        for (CFIndex i = 0; i < CFArrayGetCount(list); ++i) {
            std::string entry;
            if (!cfText(CFArrayGetValueAtIndex(list, i), kCFStringEncodingUTF8, entry)) {
                VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                              "CMacProxyUtility::GetMacSystemProxyStrings failed to extract proxy bypass strings.");
                return MACPROXYUTILITY_ERROR_NO_PROXY_BYPASS;
            }
            if (i > 0) {
                bypass += " ";
            }
            bypass += entry;
        }
    }
    return 0;
}
