/*
 * Reads the custom attributes of one configuration XML element, where each child element is a
 * named attribute and its text is the value. The constructor copies the element, fills the list of
 * known names, and logs every child, withholding the values of unknown ones. Each accessor looks
 * up one child by name through getValue. It turns the text into a bool, a text or a number, with a
 * per-attribute default when the child is absent.
 */
#include "CCustomAttributes.h"

#include <algorithm>
#include <cstdint>
#include <sstream>

#include "CAppLog.h"

namespace {

const char kDeferredUpdateAllowed[] = "DeferredUpdateAllowed";
const char kDeferredUpdateMinimumVersion[] = "DeferredUpdateMinimumVersion";
const char kComplianceDeferredUpdateAllowed[] = "DeferredUpdateAllowed_ComplianceModule";
const char kComplianceDeferredUpdateMinimumVersion[] = "DeferredUpdateMinimumVersion_ComplianceModule";
const char kDeferredUpdateDismissTimeout[] = "DeferredUpdateDismissTimeout";
const char kDeferredUpdateDismissResponse[] = "DeferredUpdateDismissResponse";
const char kSkipUpdateOnUnsupportedOS[] = "SkipUpdateOnUnsupportedOS";
const char kCircumventHostFiltering[] = "circumvent-host-filtering";
const char kTunnelFromAnySource[] = "tunnel-from-any-source";
const char kNoDhcpServerRoute[] = "no-dhcp-server-route";
const char kDSCPPreservationAllowed[] = "DSCPPreservationAllowed";
const char kDynamicSplitExcludeDomains[] = "dynamic-split-exclude-domains";
const char kDynamicSplitIncludeDomains[] = "dynamic-split-include-domains";
const char kBypassDstCnameCorrelation[] = "BypassDstCnameCorrelation";
const char kSplitDnsExcludeDomains[] = "split-dns-exclude-domains";
const char kPerApp[] = "perapp";
const char kManagementTunnelAllAllowed[] = "ManagementTunnelAllAllowed";
const char kTunnelOptimizationsEnabled[] = "TunnelOptimizationsEnabled";
const char kOMtuCachingEnabled[] = "OMtuCachingEnabled";
const char kBypassVirtualSubnetsOnlyV4[] = "BypassVirtualSubnetsOnlyV4";
const char kBypassVirtualSubnetsOnlyV6[] = "BypassVirtualSubnetsOnlyV6";
const char kUseLocalProfileAsAlternative[] = "UseLocalProfileAsAlternative";
const char kSplitTunnelUnrestrictedProxy[] = "SplitTunnelUnrestrictedProxy";
const char kSplitExcludeFailoverEnabled[] = "SplitExcludeFailoverEnabled";
const char kNoSplitTunnelPublicDnsFailover[] = "NoSplitTunnelPublicDnsFailover";

// These are the names isValidAttribute accepts. A name missing here still works through its
// accessor, but the constructor logs it as unknown.
const char* const kKnownNames[] = {
    kDeferredUpdateAllowed,         kDeferredUpdateMinimumVersion,   kComplianceDeferredUpdateAllowed,
    kComplianceDeferredUpdateMinimumVersion, kDeferredUpdateDismissTimeout, kDeferredUpdateDismissResponse,
    kSkipUpdateOnUnsupportedOS,     kCircumventHostFiltering,        kTunnelFromAnySource,
    kNoDhcpServerRoute,             kDSCPPreservationAllowed,        kDynamicSplitExcludeDomains,
    kDynamicSplitIncludeDomains,    kBypassDstCnameCorrelation,      kSplitDnsExcludeDomains,
    kPerApp,                        kManagementTunnelAllAllowed,     kTunnelOptimizationsEnabled,
    kOMtuCachingEnabled,            kBypassVirtualSubnetsOnlyV4,     kBypassVirtualSubnetsOnlyV6,
    kUseLocalProfileAsAlternative,  kSplitTunnelUnrestrictedProxy,   kSplitExcludeFailoverEnabled,
    kNoSplitTunnelPublicDnsFailover,
};

// Names returned by GetPostTunnelCustomAttributes; each also appears in kKnownNames.
const char* const kPostTunnelNames[] = {
    kCircumventHostFiltering,     kTunnelFromAnySource,        kNoDhcpServerRoute,
    kDSCPPreservationAllowed,     kDynamicSplitExcludeDomains, kDynamicSplitIncludeDomains,
    kBypassDstCnameCorrelation,   kSplitDnsExcludeDomains,     kPerApp,
    kManagementTunnelAllAllowed,  kOMtuCachingEnabled,         kSplitTunnelUnrestrictedProxy,
    kSplitExcludeFailoverEnabled, kNoSplitTunnelPublicDnsFailover, kBypassVirtualSubnetsOnlyV4,
    kBypassVirtualSubnetsOnlyV6,
};

// Upper limit, in seconds, for DeferredUpdateDismissTimeout.
const unsigned int kMaxDismissTimeout = 300;

}  // namespace

CCustomAttributes::CCustomAttributes(const XmlHierarchicalElement& element) : m_element(std::string())
{
    m_element = element;
    // initialize has to run before checkCustomAttributes, because the check consults m_knownNames.
    initialize();
    checkCustomAttributes();
}

void CCustomAttributes::GetPostTunnelCustomAttributes(std::list<std::string>& names)
{
    // Replaces whatever names held with the fixed list.
    names.assign(std::begin(kPostTunnelNames), std::end(kPostTunnelNames));
}

bool CCustomAttributes::isValidAttribute(const std::string& name) const
{
    // An exact, case-sensitive match against the 25 known names.
    return std::find(m_knownNames.begin(), m_knownNames.end(), name) != m_knownNames.end();
}

void CCustomAttributes::initialize()
{
    m_knownNames.assign(std::begin(kKnownNames), std::end(kKnownNames));
}

void CCustomAttributes::checkCustomAttributes() const
{
    // Each child is logged once, at construction; null children are skipped.
    for (const XmlHierarchicalElement* child : m_element.getChildElements()) {
        if (child == nullptr)
            continue;
        const std::string& name = child->getElementName();
        if (isValidAttribute(name)) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Found custom attribute %s=%s", name.c_str(),
                          child->getElementValue().c_str());
        } else {
            // What an attribute this client does not know holds cannot be
            // judged; it may be a secret meant for another component.
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Ignoring unknown custom attribute %s=%s", name.c_str(),
                          child->getElementValue().empty() ? "" : "<withheld>");
        }
    }
}

bool CCustomAttributes::getValue(const char* name, std::string& value) const
{
    // When the child is absent, the function returns false and leaves value untouched.
    const XmlHierarchicalElement* child = m_element.findChildElement(name, std::string(), std::string());
    if (child == nullptr)
        return false;
    value = child->getElementValue();
    return true;
}

bool CCustomAttributes::isTrue(const char* name, bool absent) const
{
    std::string value;
    // Only the exact text "true" counts, so "True" or "1" read as false. The default applies only
    // when the child is absent.
    return getValue(name, value) ? value == "true" : absent;
}

std::string CCustomAttributes::getText(const char* name, const char* absent) const
{
    std::string value;
    // An empty value counts as absent and yields the default.
    if (!getValue(name, value) || value.empty())
        return absent;
    return value;
}

bool CCustomAttributes::IsDeferredUpdateAllowed() const
{
    return isTrue(kDeferredUpdateAllowed, false);
}

std::string CCustomAttributes::GetDeferredUpdateMinimumVersion() const
{
    // This default has three parts; the compliance module's default below has four.
    return getText(kDeferredUpdateMinimumVersion, "0.0.0");
}

bool CCustomAttributes::IsComplianceModuleDeferredUpdateAllowed() const
{
    return isTrue(kComplianceDeferredUpdateAllowed, false);
}

std::string CCustomAttributes::GetComplianceModuleDeferredUpdateMinimumVersion() const
{
    return getText(kComplianceDeferredUpdateMinimumVersion, "0.0.0.0");
}

bool CCustomAttributes::IsDeferredUpdateAutoDismissEnabled(unsigned int& seconds) const
{
    std::string value;
    if (!getValue(kDeferredUpdateDismissTimeout, value))
        return false;
    // The whole text must be one integer: "30" passes, while "30s" fails the eof check and ""
    // fails to parse.
    std::istringstream in(value);
    int number = 0;
    in >> number;
    if (in.fail() || !in.eof())
        return false;
    // A negative number wraps to a large unsigned value, so "-5" is also refused by the 300 limit;
    // only 0 to 300 are accepted.
    const uint32_t asUnsigned = static_cast<uint32_t>(number);
    if (asUnsigned > kMaxDismissTimeout)
        return false;
    seconds = asUnsigned;
    return true;
}

bool CCustomAttributes::DeferUpdateOnAutoDismiss() const
{
    std::string value;
    // Only "defer" selects deferring; any other response, or none, gives false.
    return getValue(kDeferredUpdateDismissResponse, value) && value == "defer";
}

bool CCustomAttributes::IsSkipUpdateOnUnsupportedOS() const
{
    std::string value;
    // Defaults to true. Only an explicit "false" turns it off, unlike the isTrue accessors.
    return !getValue(kSkipUpdateOnUnsupportedOS, value) || value != "false";
}

bool CCustomAttributes::IsCircumventHostFiltering() const
{
    return isTrue(kCircumventHostFiltering, false);
}

bool CCustomAttributes::IsTunnelFromAnySource() const
{
    return isTrue(kTunnelFromAnySource, false);
}

bool CCustomAttributes::IsSkipDhcpServerRoute() const
{
    return isTrue(kNoDhcpServerRoute, false);
}

bool CCustomAttributes::IsDSCPPreservationAllowed() const
{
    // Allowed when absent, but present with any text other than "true", it is off.
    return isTrue(kDSCPPreservationAllowed, true);
}

std::string CCustomAttributes::GetDynamicSplitExcludeDomains() const
{
    return getText(kDynamicSplitExcludeDomains, "");
}

std::string CCustomAttributes::GetDynamicSplitIncludeDomains() const
{
    return getText(kDynamicSplitIncludeDomains, "");
}

bool CCustomAttributes::IsBypassDstCnameCorrelation() const
{
    return isTrue(kBypassDstCnameCorrelation, false);
}

std::string CCustomAttributes::GetSplitDnsExcludeDomains() const
{
    return getText(kSplitDnsExcludeDomains, "");
}

std::vector<std::string> CCustomAttributes::GetPerAppPolicyBlob() const
{
    std::vector<std::string> blobs;
    // Collects every perapp child, keeping duplicates, in the order getChildElements returns them.
    for (const XmlHierarchicalElement* child : m_element.getChildElements()) {
        if (child == nullptr || child->getElementName() != kPerApp)
            continue;
        std::string blob = child->getElementValue();
        // Newlines are removed so that a blob wrapped over several lines is joined; other
        // whitespace is kept.
        blob.erase(std::remove(blob.begin(), blob.end(), '\n'), blob.end());
        blobs.push_back(blob);
    }
    return blobs;
}

bool CCustomAttributes::IsMgmtTunnelAllAllowed() const
{
    return isTrue(kManagementTunnelAllAllowed, false);
}

bool CCustomAttributes::IsTunnelOptimizationsEnabled() const
{
    // Enabled when the attribute is absent.
    return isTrue(kTunnelOptimizationsEnabled, true);
}

bool CCustomAttributes::IsOMtuCachingEnabled() const
{
    return isTrue(kOMtuCachingEnabled, false);
}

bool CCustomAttributes::BypassVirtualSubnetsOnly(ADDR_FAMILY family) const
{
    // ADDR_FAMILY_ANY is treated as IPv6; every other family reads the V4 attribute.
    const bool v6 = family == ADDR_FAMILY_IPV6 || family == ADDR_FAMILY_ANY;
    return isTrue(v6 ? kBypassVirtualSubnetsOnlyV6 : kBypassVirtualSubnetsOnlyV4, false);
}

bool CCustomAttributes::UseLocalProfileAsAlternative() const
{
    return isTrue(kUseLocalProfileAsAlternative, false);
}

bool CCustomAttributes::IsSplitTunnelUnrestrictedProxy() const
{
    return isTrue(kSplitTunnelUnrestrictedProxy, false);
}

bool CCustomAttributes::IsSplitExcludeFailover() const
{
    return isTrue(kSplitExcludeFailoverEnabled, false);
}

bool CCustomAttributes::IsSplitTunnelPublicDnsFailoverDisabled() const
{
    // The attribute names the negation, so "true" means the public DNS failover is disabled.
    return isTrue(kNoSplitTunnelPublicDnsFailover, false);
}
