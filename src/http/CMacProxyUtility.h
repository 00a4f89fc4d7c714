// Reads the system's proxy settings (SystemConfiguration) and turns the
// secure-web proxy into the proxy string and bypass list that the proxy
// determination parses. The settings are taken once, at construction: make
// a fresh object for each determination. One thread at a time.
#pragma once

#include <string>

#include "SystemConfiguration.h"

class CMacProxyUtility {
public:
    CMacProxyUtility();
    ~CMacProxyUtility();
    CMacProxyUtility(const CMacProxyUtility&) = delete;
    CMacProxyUtility& operator=(const CMacProxyUtility&) = delete;

    // The settings dictionary, owned by this object; null when the system gave none.
    CFDictionaryRef getSystemConfigurationStore() const { return m_pProxySettings; }

    // True when the key holds a number that is exactly 1.
    bool isMacProxySettingEnabled(const void* key) const;
    bool IsMacProxySettingFixedLocal() const;
    bool IsMacProxySettingAutodetect() const;
    bool IsMacProxySettingLocalPacFile() const;
    bool IsMacProxySettingRemotePacFile() const;
    // The auto-configuration URL, or "" when absent or not ASCII.
    std::string macGetPACUrl() const;

    // Sets proxyString to "https=<host>:<port>;" when an HTTPS proxy is
    // configured and appends the exceptions, blank-separated, to bypass.
    // Outputs stay as far as written on failure.
    unsigned long GetMacSystemProxyStrings(std::string& proxyString, std::string& bypass) const;

private:
    CFDictionaryRef m_pProxySettings;
};
