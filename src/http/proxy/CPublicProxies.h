// The public proxies that the agent reports for the connection path, with
// an optional callback that overrules the determination's questions, and
// the reading of the proxy preferences. Same threading as
// CPublicProxiesCommon.
#pragma once

#include "CPublicProxiesCommon.h"

class IPublicProxiesCB;

class CPublicProxies : public CPublicProxiesCommon {
public:
    // Creates and registers the instance with one acquisition for the
    // caller. On failure (logged) the object is deleted, instance is null and
    // the failure returned. The callback is not owned.
    static unsigned long CreateSingletonInstance(CPublicProxies*& instance, IPublicProxiesCB* callback);
    // The registered instance with one more acquisition, or null (also when
    // it is not a CPublicProxies). Hold it in a CInstanceSmartPtr.
    static CPublicProxies* acquireInstance();

    ~CPublicProxies() override;

    // The callback's answer; true without one.
    bool IsProxyConnectionFeasible(const CIPAddr& address) override;
    // The callback's answer, else the "IPProtocolSupport" preference.
    unsigned long GetProxySupportedIPProtocols(ADDR_FAMILY& primary, ADDR_FAMILY& secondary) override;
    // The callback's answer, else GLOBAL_ERROR_NOT_IMPLEMENTED.
    long GetDnsServersForNameResolution(CIPAddrList& servers) override;

    // Settings from the "ProxySettings" and "PublicProxyServerAddress"
    // preferences (and the global file's proxy host and port).
    unsigned long ObtainProxySettings(bool flag);

private:
    CPublicProxies(long& rc, IPublicProxiesCB* callback);

    IPublicProxiesCB* m_pCallback;
};
