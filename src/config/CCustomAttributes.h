// Read-only view over a copy of the gateway's "custom-attr" element: each
// direct child is one attribute (name = element name, value = its text).
// Answers a typed question per known attribute, using the first child of
// that name; an absent attribute gives the question's default. Built and
// used on one thread; no lock.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "AddrFamily.h"
#include "XmlHierarchicalElement.h"

class CCustomAttributes {
public:
    // Copies the element (the caller's may change or go at once) and logs
    // every attribute: known ones with their values, unknown ones with the
    // value withheld.
    explicit CCustomAttributes(const XmlHierarchicalElement& element);

    // Replaces the list's content by the attributes that take effect only
    // with the tunnel, in their fixed order.
    static void GetPostTunnelCustomAttributes(std::list<std::string>& names);

    bool isValidAttribute(const std::string& name) const;
    void initialize();
    void checkCustomAttributes() const;

    bool IsDeferredUpdateAllowed() const;
    std::string GetDeferredUpdateMinimumVersion() const;
    bool IsComplianceModuleDeferredUpdateAllowed() const;
    std::string GetComplianceModuleDeferredUpdateMinimumVersion() const;
    // True with seconds set when the timeout is a whole number 0 to 300;
    // otherwise false and seconds unchanged.
    bool IsDeferredUpdateAutoDismissEnabled(unsigned int& seconds) const;
    bool DeferUpdateOnAutoDismiss() const;
    bool IsSkipUpdateOnUnsupportedOS() const;
    bool IsCircumventHostFiltering() const;
    bool IsTunnelFromAnySource() const;
    bool IsSkipDhcpServerRoute() const;
    bool IsDSCPPreservationAllowed() const;
    std::string GetDynamicSplitExcludeDomains() const;
    std::string GetDynamicSplitIncludeDomains() const;
    bool IsBypassDstCnameCorrelation() const;
    std::string GetSplitDnsExcludeDomains() const;
    // Every "perapp" value in document order, line feeds removed.
    std::vector<std::string> GetPerAppPolicyBlob() const;
    bool IsMgmtTunnelAllAllowed() const;
    bool IsTunnelOptimizationsEnabled() const;
    bool IsOMtuCachingEnabled() const;
    // IPv6 and any read the IPv6 attribute; IPv4 and none the IPv4 one.
    bool BypassVirtualSubnetsOnly(ADDR_FAMILY family) const;
    bool UseLocalProfileAsAlternative() const;
    bool IsSplitTunnelUnrestrictedProxy() const;
    bool IsSplitExcludeFailover() const;
    bool IsSplitTunnelPublicDnsFailoverDisabled() const;

private:
    // The first child's text; false when there is no such child.
    bool getValue(const char* name, std::string& value) const;
    // Exactly "true" when present, else the default.
    bool isTrue(const char* name, bool absent) const;
    std::string getText(const char* name, const char* absent) const;

    XmlHierarchicalElement m_element;
    std::list<std::string> m_knownNames;
};
