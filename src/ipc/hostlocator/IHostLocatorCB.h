// Source of the DNS servers a host locator could resolve its name through.
#pragma once

class CIPAddrList;

class IHostLocatorCB {
public:
    // Fills servers; 0 or a return code.
    virtual long GetDnsServersForNameResolution(CIPAddrList& servers) = 0;
    virtual ~IHostLocatorCB() {}
};
