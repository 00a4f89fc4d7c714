// One host the client is about to reach: the URL it was given, its IPv4 and
// IPv6 addresses (given, literal or resolved through the system resolver),
// the address families the caller accepts, a time limit for name
// resolution and, for an address given with resolution asked, the name
// found by reverse look-up. A plain value: copyable, comparable, no locks;
// one thread at a time. Resolution blocks the calling thread.
#pragma once

#include <string>

#include "AddrFamily.h"
#include "CIPAddr.h"
#include "URL.h"

class IHostLocatorCB;

class CHostLocator {
public:
    enum HOST_KIND : unsigned {
        HOST_KIND_ADDRESS = 0,        // the URL's host is an address literal
        HOST_KIND_NAME = 1,           // a name (also an empty or cleared locator)
        HOST_KIND_REVERSE_NAME = 2,   // an address whose name was found by reverse look-up
    };
    static constexpr unsigned DEFAULT_TIME_LIMIT_MS = 5000;
    static constexpr unsigned short DEFAULT_PORT = 443;

    // Kind 1, zero addresses, empty URLs, family none, 5000 ms, no callback.
    CHostLocator();
    // Builds from a URL text. rc: 0, HOSTLOCATOR_ERROR_BAD_PARAMETER (no
    // text, an address argument of the wrong family, a literal of a family
    // not accepted) or the URL's parse failure. A name that does not resolve
    // still gives a usable locator with zero addresses. Addresses given for
    // a name are taken when their family is accepted; resolve asks for a
    // look-up of a name without addresses and, for a literal or a name
    // without '.', a reverse look-up.
    CHostLocator(long& rc, const char* text, const CIPAddr* ipv4, const CIPAddr* ipv6, bool resolve,
                 IHostLocatorCB* callback, ADDR_FAMILY family, unsigned long timeLimitMs);
    // The same with the URL's https text.
    CHostLocator(long& rc, const URL& url, const CIPAddr* ipv4, const CIPAddr* ipv6, bool resolve,
                 IHostLocatorCB* callback, ADDR_FAMILY family, unsigned long timeLimitMs);
    CHostLocator(const CHostLocator& other) = default;
    CHostLocator& operator=(const CHostLocator& other);
    ~CHostLocator() = default;

    // Equal kind, addresses, the three URLs, family and time limit (the
    // callback is not compared).
    bool operator==(const CHostLocator& other) const;
    bool operator!=(const CHostLocator& other) const { return !(*this == other); }

    // True when the text is no IPv4 or IPv6 address.
    static bool needToResolve(const std::string& host);
    // Resolves the location's host name for each accepted family; an
    // address that fails keeps its value. 0 when one look-up succeeded or
    // none was tried; else the last failure, or
    // HOSTLOCATOR_ERROR_DNS_TIME_LIMIT_EXCEEDED when the look-ups took
    // longer than the time limit (judged afterwards). A non-null callback
    // replaces the stored one.
    long ResolveHostname(IHostLocatorCB* callback);
    // The first address of the name through the system resolver; the time
    // limit takes no part. The resolver's failure, out untouched.
    long resolveHostName(const std::string& name, bool ipv6, unsigned timeLimitMs, CIPAddr& out);
    // HOSTLOCATOR_ERROR_NOT_IMPLEMENTED.
    long resolveHostNameAlt(const std::string& name, bool ipv6, unsigned timeLimitMs, CIPAddr& out);

    // The location URL's port as a number; 0 when it has none.
    unsigned short getPort() const;
    // Moves the location to the address (kind 0) with the port. On failure
    // (HOSTLOCATOR_ERROR_BAD_PARAMETER for a family not accepted, or the
    // URL's failure) the locator is left cleared.
    long SetLocation(const CIPAddr& address, unsigned short port);
    // Moves the location to the URL text; port only when the text has none,
    // except that an address literal is rebuilt with port. A name is
    // resolved (its failure only logged). Cleared on failure.
    long SetLocation(const std::string& text, unsigned short port);
    // Clears the location URL and both addresses; kind 1.
    void ClearLocation();
    // 0 or 2 clears the IPv6 address, 0 or 1 the IPv4 address.
    void ClearAddr(ADDR_FAMILY family);
    // Logs the resolved addresses of a name.
    void logResolutionResult() const;

    HOST_KIND getHostKind() const { return m_hostKind; }
    const CIPAddr& getIPv4Addr() const { return m_ipv4Addr; }
    const CIPAddr& getIPv6Addr() const { return m_ipv6Addr; }
    const URL& getLocationURL() const { return m_locationURL; }
    const URL& getConstructionURL() const { return m_constructionURL; }
    const URL& getSetLocationURL() const { return m_setLocationURL; }
    ADDR_FAMILY getAddrFamily() const { return m_addrFamily; }
    unsigned long getTimeLimitMs() const { return m_timeLimitMs; }
    IHostLocatorCB* getCallback() const { return m_callback; }

private:
    long buildHostLocator(const char* text, const CIPAddr* ipv4, const CIPAddr* ipv6, bool resolve,
                          IHostLocatorCB* callback, ADDR_FAMILY family, unsigned long timeLimitMs);
    bool acceptsIPv4() const { return m_addrFamily == ADDR_FAMILY_ANY || m_addrFamily == ADDR_FAMILY_IPV4; }
    bool acceptsIPv6() const { return m_addrFamily == ADDR_FAMILY_ANY || m_addrFamily == ADDR_FAMILY_IPV6; }
    bool accepts(const CIPAddr& address) const { return address.isIPv6() ? acceptsIPv6() : acceptsIPv4(); }
    void clearAddresses();

    HOST_KIND m_hostKind;
    CIPAddr m_ipv4Addr;
    CIPAddr m_ipv6Addr;
    URL m_locationURL;
    URL m_constructionURL;
    URL m_setLocationURL;
    ADDR_FAMILY m_addrFamily;
    unsigned long m_timeLimitMs;
    IHostLocatorCB* m_callback;

    static const CIPAddr sm_zeroAddr;
};
