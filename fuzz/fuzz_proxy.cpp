// links: vlmclient
// max-len: 2048
// Proxy strings as the proxy determination receives them: the input's first
// line is the system's proxy variable, its second line the bypass list
// variable, and the rest the override proxy string of the preferences. Both
// the override and the system settings are parsed into servers (no name is
// resolved) and checked against a gateway named with and without a domain.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "CHostLocator.h"
#include "CIPAddr.h"
#include "CProxyCommonInfo.h"

namespace {

class Determination : public CProxyCommonInfo {
public:
    explicit Determination(long& rc) : CProxyCommonInfo(rc) {}
    unsigned long GetProxySupportedIPProtocols(ADDR_FAMILY& primary, ADDR_FAMILY& secondary) override
    {
        primary = ADDR_FAMILY_IPV4;
        secondary = ADDR_FAMILY_IPV6;
        return 0;
    }
};

// Takes the text up to the next line end (or the end) off the front.
std::string takeLine(std::string& text)
{
    const size_t end = text.find('\n');
    std::string line = text.substr(0, end);
    text.erase(0, end == std::string::npos ? text.size() : end + 1);
    // Environment values end at the first NUL.
    return line.substr(0, line.find('\0'));
}

void walk(Determination& proxies)
{
    bool restart = true;
    for (int i = 0; i < 64 && proxies.NextProxyServer(restart); ++i)
        (void)proxies.GetCurProxyServer();
    (void)proxies.GetProxyServerList();
    proxies.ClearLocalProxyServers();
    proxies.ClearRemoteProxyServers();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    std::string rest(reinterpret_cast<const char*>(data), size);
    const std::string proxyVariable = takeLine(rest);
    const std::string bypassVariable = takeLine(rest);
    ::setenv("https_proxy", proxyVariable.c_str(), 1);
    ::setenv("no_proxy", bypassVariable.c_str(), 1);

    long rc = 0;
    CIPAddr loopback;
    loopback.setIPAddress("127.0.0.1");
    CHostLocator named(rc, "vpn.corp.example:8443", &loopback, nullptr, false, nullptr, ADDR_FAMILY_IPV4, 100);
    CHostLocator bare(rc, "intranet", nullptr, nullptr, false, nullptr, ADDR_FAMILY_IPV4, 100);

    Determination proxies(rc);
    if (proxies.ObtainProxySettings(rest, CProxyCommonInfo::PROXY_PREFERENCE_OVERRIDE, false) == 0) {
        (void)proxies.DetermineProxyServers(&named, false);
        walk(proxies);
    }
    for (const CHostLocator* gateway : {&named, &bare}) {
        if (proxies.ObtainProxySettings("", CProxyCommonInfo::PROXY_PREFERENCE_NATIVE, false) == 0) {
            (void)proxies.DetermineProxyServers(gateway, false);
            walk(proxies);
        }
    }
    std::string host;
    unsigned short port = 0;
    (void)proxies.getProxyNamePort(rest, host, port);
    std::string converted = bypassVariable;
    (void)proxies.convertNoProxyStringFormat(converted);
    return 0;
}
