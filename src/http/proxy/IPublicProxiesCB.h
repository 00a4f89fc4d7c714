// Lets an owner of the public proxies overrule the address-family,
// feasibility and DNS-server questions of the proxy determination.
#pragma once

#include "AddrFamily.h"

class CIPAddr;
class CIPAddrList;

class IPublicProxiesCB {
public:
    // DNS servers to resolve proxy names through; 0 or a return code.
    virtual unsigned long GetDnsServersForNameResolution(CIPAddrList& servers) = 0;
    // Whether a connection to the proxy address may be tried.
    virtual bool IsProxyConnectionFeasible(const CIPAddr& address) = 0;
    // Families the client may use; 0 or a return code.
    virtual unsigned long GetProxySupportedIPProtocols(ADDR_FAMILY& primary, ADDR_FAMILY& secondary) = 0;
    virtual ~IPublicProxiesCB() {}
};
