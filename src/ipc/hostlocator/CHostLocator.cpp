/*
 * Turns URL text or an address into a locator: the parsed location URL plus at most one IPv4 and
 * one IPv6 address, kept only for the accepted families. buildHostLocator and both SetLocation
 * overloads first reset or parse m_locationURL. They then either parse an address literal or
 * resolve a name through ResolveHostname, which calls resolveHostName once per accepted family,
 * IPv4 first. m_constructionURL and m_setLocationURL are copies of m_locationURL taken after
 * parsing, so a later reverse look-up that writes a name into the location host leaves them
 * holding the host as parsed. Every failure return of SetLocation ends in ClearLocation.
 */
#include "CHostLocator.h"

#include <cstdlib>

#include "CAppLog.h"
#include "CStringUtils.h"
#include "CIPAddrList.h"
#include "CSocketSupportBase.h"
#include "CTimeVal.h"
#include "ReturnCodes.h"

namespace {
const char kNoIPv4[] = "CHostLocator not configured to support IPv4 addresses";
const char kNoIPv6[] = "CHostLocator not configured to support IPv6 addresses";

uint64_t locatorMonotonicMs()
{
    CTimeVal now = CTimeVal::MonotonicNow();
    // Example: tv_sec 12 and tv_usec 345678 give 12345 ms; only differences between two readings
    // are used.
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_usec) / 1000u;
}

void logFamilyNotAccepted(const CIPAddr& address, Logging::DebugImportance importance)
{
    VLM_LOG_DEBUG(importance, "%s", address.isIPv6() ? kNoIPv6 : kNoIPv4);
}

// URL text of an address: IPv6 in brackets.
std::string addressURLText(const CIPAddr& address)
{
    // The brackets let setURL split off a port cleanly and avoid its refusal of unbracketed
    // literals such as "2001:db8::1:2".
    const std::string text = address.getIPAddrStr();
    return address.isIPv6() ? "[" + text + "]" : text;
}
}  // namespace

// A default-constructed address, copied into m_ipv4Addr and m_ipv6Addr whenever they are cleared.
const CIPAddr CHostLocator::sm_zeroAddr;

CHostLocator::CHostLocator()
    : m_hostKind(HOST_KIND_NAME), m_addrFamily(ADDR_FAMILY_NONE), m_timeLimitMs(DEFAULT_TIME_LIMIT_MS),
      m_callback(nullptr)
{
}

CHostLocator::CHostLocator(long& rc, const char* text, const CIPAddr* ipv4, const CIPAddr* ipv6, bool resolve,
                           IHostLocatorCB* callback, ADDR_FAMILY family, unsigned long timeLimitMs)
    : CHostLocator()
{
    // Fields already hold the delegated defaults, so an early argument failure leaves them; a
    // failed URL parse leaves family, time limit and callback already set.
    rc = buildHostLocator(text, ipv4, ipv6, resolve, callback, family, timeLimitMs);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CHostLocator::buildHostLocator", static_cast<unsigned int>(rc));
}

CHostLocator::CHostLocator(long& rc, const URL& url, const CIPAddr* ipv4, const CIPAddr* ipv6, bool resolve,
                           IHostLocatorCB* callback, ADDR_FAMILY family, unsigned long timeLimitMs)
    : CHostLocator(rc, url.getURL(URL::PROTOCOL_HTTPS).c_str(), ipv4, ipv6, resolve, callback, family, timeLimitMs)
{
}

CHostLocator& CHostLocator::operator=(const CHostLocator& other)
{
    if (this == &other)
        return *this;
    m_hostKind = other.m_hostKind;
    m_ipv4Addr = other.m_ipv4Addr;
    m_ipv6Addr = other.m_ipv6Addr;
    m_locationURL = other.m_locationURL;
    m_constructionURL = other.m_constructionURL;
    m_setLocationURL = other.m_setLocationURL;
    m_addrFamily = other.m_addrFamily;
    m_timeLimitMs = other.m_timeLimitMs;
    m_callback = other.m_callback;
    return *this;
}

bool CHostLocator::operator==(const CHostLocator& other) const
{
    return m_hostKind == other.m_hostKind && m_ipv4Addr == other.m_ipv4Addr && m_ipv6Addr == other.m_ipv6Addr &&
           m_locationURL == other.m_locationURL && m_constructionURL == other.m_constructionURL &&
           m_setLocationURL == other.m_setLocationURL && m_addrFamily == other.m_addrFamily &&
           m_timeLimitMs == other.m_timeLimitMs;
}

bool CHostLocator::needToResolve(const std::string& host)
{
    return !CIPAddr::IsIPv6Address(host.c_str()) && !CIPAddr::IsIPv4Address(host.c_str());
}

long CHostLocator::buildHostLocator(const char* text, const CIPAddr* ipv4, const CIPAddr* ipv6, bool resolve,
                                    IHostLocatorCB* callback, ADDR_FAMILY family, unsigned long timeLimitMs)
{
    if (text == nullptr || *text == '\0') {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid URL.");
        return HOSTLOCATOR_ERROR_BAD_PARAMETER;
    }
    if ((ipv4 != nullptr && ipv4->isIPv6()) || (ipv6 != nullptr && ipv6->isIPv4())) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid IP address family.");
        return HOSTLOCATOR_ERROR_BAD_PARAMETER;
    }
    m_hostKind = HOST_KIND_NAME;
    m_addrFamily = family;
    m_timeLimitMs = timeLimitMs;
    m_callback = callback;

    long rc = static_cast<long>(m_locationURL.setURL(text));
    if (rc != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "URL::setURL", static_cast<unsigned int>(rc),
                       "Failed to parse URL %s", CStringUtils::removeUserInfo(text).c_str());
        return rc;
    }
    // A URL without a port gets 443 here, so getPort and the reverse look-up below see a port.
    if (m_locationURL.m_port.empty())
        m_locationURL.setPort(DEFAULT_PORT);

    const std::string host = m_locationURL.m_host;
    if (needToResolve(host)) {
        m_hostKind = HOST_KIND_NAME;
        // Given addresses are taken only for a name, only when non-zero and only for an accepted
        // family; for a literal host they are ignored.
        if (ipv4 != nullptr && !ipv4->isZero()) {
            if (acceptsIPv4())
                m_ipv4Addr = *ipv4;
            else
                logFamilyNotAccepted(*ipv4, Logging::IMPORTANCE_WARNING);
        }
        if (ipv6 != nullptr && !ipv6->isZero()) {
            if (acceptsIPv6())
                m_ipv6Addr = *ipv6;
            else
                logFamilyNotAccepted(*ipv6, Logging::IMPORTANCE_WARNING);
        }
        // Resolution runs only when no usable address was given, and its failure is only logged:
        // the build still returns 0, with zero addresses.
        if (resolve && m_ipv4Addr.isZero() && m_ipv6Addr.isZero()) {
            long resolveRc = ResolveHostname(nullptr);
            if (resolveRc != 0)
                VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "CHostLocator::ResolveHostname",
                           static_cast<unsigned int>(resolveRc));
        }
    } else {
        // Kind 0 is set before the family check, so a literal of a refused family fails with the
        // kind already changed.
        CIPAddr literal(rc, host.c_str());
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CIPAddr", static_cast<unsigned int>(rc));
            return rc;
        }
        m_hostKind = HOST_KIND_ADDRESS;
        if (!accepts(literal)) {
            logFamilyNotAccepted(literal, Logging::IMPORTANCE_ERROR);
            return HOSTLOCATOR_ERROR_BAD_PARAMETER;
        }
        (literal.isIPv6() ? m_ipv6Addr : m_ipv4Addr) = literal;
    }
    // Both copies are taken before the reverse look-up below, so they keep the host as parsed,
    // while m_locationURL may get the name that is found.
    m_constructionURL = m_locationURL;
    m_setLocationURL = m_locationURL;

    const bool known = !m_ipv4Addr.isZero() || !m_ipv6Addr.isZero();
    // A reverse look-up is done only for an address literal or a dotless name such as "vpn" that
    // has an address; the IPv4 address is preferred.
    if (resolve && known && (m_hostKind == HOST_KIND_ADDRESS || host.find('.') == std::string::npos)) {
        const CIPAddr& address = m_ipv4Addr.isZero() ? m_ipv6Addr : m_ipv4Addr;
        std::string name;
        unsigned long lookupRc = CSocketSupportBase::getHostName(address, getPort(), name);
        if (lookupRc != 0) {
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_WARNING, "CSocketSupport::getHostName",
                           static_cast<unsigned int>(lookupRc), "failed to resolve IP address %s",
                           address.getIPAddrStr());
        } else {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "FQDN: %s", name.c_str());
            m_locationURL.m_host = name;
            // On success the found name becomes the host that later resolution uses, and the kind
            // becomes 2; on failure the kind stays 0 or 1.
            m_hostKind = HOST_KIND_REVERSE_NAME;
        }
    }
    return 0;
}

long CHostLocator::ResolveHostname(IHostLocatorCB* callback)
{
    const std::string host = m_locationURL.m_host;
    // A literal host returns 0 at once, leaving addresses and callback untouched.
    if (!needToResolve(host))
        return 0;
    if (callback != nullptr)
        m_callback = callback;
    const uint64_t start = locatorMonotonicMs();

    // Look-ups run in a fixed order, IPv4 then IPv6; a failing family keeps its previous address,
    // so an old value can survive a failed refresh.
    bool tried = false, resolved = false;
    long lastRc = 0;
    struct Lookup {
        bool accepted;
        bool ipv6;
        CIPAddr* target;
        const char* text;
    } lookups[] = {
        {acceptsIPv4(), false, &m_ipv4Addr, "failed to resolve host name %s to IPv4 address"},
        {acceptsIPv6(), true, &m_ipv6Addr, "failed to resolve host name %s to IPv6 address"},
    };
    for (const Lookup& lookup : lookups) {
        if (!lookup.accepted)
            continue;
        tried = true;
        CIPAddr address;
        long rc = resolveHostName(host, lookup.ipv6, static_cast<unsigned>(m_timeLimitMs), address);
        if (rc == 0) {
            *lookup.target = address;
            resolved = true;
        } else {
            lastRc = rc;
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_WARNING, "CHostLocator::resolveHostName", static_cast<unsigned int>(rc),
                           lookup.text, CStringUtils::removeUserInfo(host).c_str());
        }
    }
    // With no family accepted (ADDR_FAMILY_NONE, the default), nothing is tried and 0 comes back.
    if (resolved || !tried) {
        logResolutionResult();
        return 0;
    }
    // Example with the 5000 ms default: if both look-ups fail after 5200 ms in total, the result
    // is the time-limit code; after 3000 ms it is the IPv6 failure, when both families were tried.
    if (locatorMonotonicMs() - start > m_timeLimitMs) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Failed to resolve host %s after more than %u ms",
                      CStringUtils::removeUserInfo(host).c_str(),
                      static_cast<unsigned>(m_timeLimitMs));
        return HOSTLOCATOR_ERROR_DNS_TIME_LIMIT_EXCEEDED;
    }
    return lastRc;
}

long CHostLocator::resolveHostName(const std::string& name, bool ipv6, unsigned, CIPAddr& out)
{
    long rc = static_cast<long>(CSocketSupportBase::getHostIPAddrByName(name.c_str(), out, ipv6));
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "CSocketSupport::getHostIPAddrByName", static_cast<unsigned int>(rc));
    return rc;
}

long CHostLocator::resolveHostNameAlt(const std::string&, bool, unsigned, CIPAddr&)
{
    return HOSTLOCATOR_ERROR_NOT_IMPLEMENTED;
}

unsigned short CHostLocator::getPort() const
{
    if (m_locationURL.m_port.empty())
        return 0;
    // Port text set through setURL or setPort reads as 0 to 65535, so the cast keeps it: "8443"
    // gives 8443.
    return static_cast<unsigned short>(std::atoi(m_locationURL.m_port.c_str()));
}

void CHostLocator::clearAddresses()
{
    m_ipv4Addr = sm_zeroAddr;
    m_ipv6Addr = sm_zeroAddr;
}

void CHostLocator::ClearLocation()
{
    m_locationURL.clear();
    clearAddresses();
    m_hostKind = HOST_KIND_NAME;
}

void CHostLocator::ClearAddr(ADDR_FAMILY family)
{
    // ADDR_FAMILY_NONE, or any other value, clears neither address.
    if (family == ADDR_FAMILY_ANY || family == ADDR_FAMILY_IPV6)
        m_ipv6Addr = sm_zeroAddr;
    if (family == ADDR_FAMILY_ANY || family == ADDR_FAMILY_IPV4)
        m_ipv4Addr = sm_zeroAddr;
}

long CHostLocator::SetLocation(const CIPAddr& address, unsigned short port)
{
    m_locationURL.clear();
    clearAddresses();
    m_hostKind = HOST_KIND_ADDRESS;
    // The family test uses m_addrFamily, so a default-constructed locator (family none) refuses
    // every address.
    if (!accepts(address)) {
        logFamilyNotAccepted(address, Logging::IMPORTANCE_ERROR);
        ClearLocation();
        return HOSTLOCATOR_ERROR_BAD_PARAMETER;
    }
    (address.isIPv6() ? m_ipv6Addr : m_ipv4Addr) = address;
    // The address is stored first. The rebuilt URL has no scheme, so its protocol is
    // PROTOCOL_UNSPECIFIED, and setPort writes the port even when it is 0.
    long rc = static_cast<long>(m_locationURL.setURL(addressURLText(address)));
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "URL::setURL", static_cast<unsigned int>(rc));
        ClearLocation();
        return rc;
    }
    m_locationURL.setPort(port);
    m_setLocationURL = m_locationURL;
    return 0;
}

long CHostLocator::SetLocation(const std::string& text, unsigned short port)
{
    ClearLocation();
    long rc = static_cast<long>(m_locationURL.setURL(text));
    if (rc != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "URL::setURL", static_cast<unsigned int>(rc),
                       "Failed to parse URL %s", CStringUtils::removeUserInfo(text).c_str());
        ClearLocation();
        return rc;
    }
    if (m_locationURL.m_port.empty())
        m_locationURL.setPort(port);
    // This copy is taken before resolution; for a literal, the inner SetLocation overwrites it.
    m_setLocationURL = m_locationURL;

    const std::string host = m_locationURL.m_host;
    if (needToResolve(host)) {
        // A name that fails to resolve still returns 0, with zero addresses and its URL kept.
        long resolveRc = ResolveHostname(nullptr);
        if (resolveRc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "CHostLocator::ResolveHostname",
                       static_cast<unsigned int>(resolveRc));
        return 0;
    }
    CIPAddr address(rc, host.c_str());
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CIPAddr", static_cast<unsigned int>(rc));
    } else if ((rc = SetLocation(address, port)) != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CHostLocator::SetLocation", static_cast<unsigned int>(rc));
    }
    if (rc != 0)
        ClearLocation();
    return rc;
}

void CHostLocator::logResolutionResult() const
{
    // Only address-literal locators are skipped; nothing is logged when both addresses are zero.
    if (m_hostKind == HOST_KIND_ADDRESS)
        return;
    CIPAddrList list;
    if (!m_ipv4Addr.isZero())
        list.AddAddress(m_ipv4Addr);
    if (!m_ipv6Addr.isZero())
        list.AddAddress(m_ipv6Addr);
    if (list.empty())
        return;
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Host %s has been resolved to IP address%s %s",
                  CStringUtils::removeUserInfo(m_locationURL.m_host).c_str(), list.size() >= 2 ? "es" : "", list.GetAddrListString().c_str());
}
