/*
 * Tests CCustomAttributes: each getter's answer when its attribute is absent, how attribute text
 * becomes a boolean, number, version, domain text or blob list, and what construction logs. A view
 * comes either from XmlHierarchicalMgr parsing a wrapped XML string (viewOf) or from an element
 * built in memory (elementWith) when the text must reach the view exactly as written. Each test
 * and each table row builds its own view, so no state passes between cases, and a LogRecorder is
 * created before the view whose messages it checks.
 */
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CCustomAttributes.h"
#include "XmlHierarchicalMgr.h"
#include "support/LogRecorder.h"

namespace {

// Builds the view over the custom-attr element of a gateway configuration
// holding the given children.
std::unique_ptr<CCustomAttributes> viewOf(const std::string& children)
{
    // result starts at -1, so the next check fails unless the manager's constructor reports 0
    // through this out parameter.
    long result = -1;
    XmlHierarchicalMgr mgr(result, "<config><opaque><custom-attr>" + children + "</custom-attr></opaque></config>",
                           false, true);
    EXPECT_EQ(0, result);
    // The view built from this element outlives mgr, so it cannot rely on mgr's storage;
    // ViewOwnsItsCopy checks the same from the other side.
    const XmlHierarchicalElement* element = mgr.getDescendant("custom-attr", "", "");
    EXPECT_NE(nullptr, element);
    return std::unique_ptr<CCustomAttributes>(new CCustomAttributes(*element));
}

// Builds the element without the XML reader: one child per pair, in order, with duplicates and
// unknown names kept and each text set verbatim.
XmlHierarchicalElement elementWith(const std::vector<std::pair<std::string, std::string>>& children)
{
    XmlHierarchicalElement element("custom-attr");
    for (const auto& entry : children) {
        XmlHierarchicalElement* child = new XmlHierarchicalElement(entry.first);
        child->setElementValue(entry.second);
        element.addChildElement(child);
    }
    return element;
}

TEST(CCustomAttributes, AbsentAttributesGiveTheirDefaultsSilently)
{
    LogRecorder log;
    auto view = viewOf("");
    EXPECT_FALSE(log.contains("custom attribute"));
    EXPECT_FALSE(view->IsDeferredUpdateAllowed());
    EXPECT_EQ("0.0.0", view->GetDeferredUpdateMinimumVersion());
    EXPECT_FALSE(view->IsComplianceModuleDeferredUpdateAllowed());
    EXPECT_EQ("0.0.0.0", view->GetComplianceModuleDeferredUpdateMinimumVersion());
    // 77 is a sentinel: when auto-dismiss is disabled the out argument must come back unchanged.
    unsigned int seconds = 77;
    EXPECT_FALSE(view->IsDeferredUpdateAutoDismissEnabled(seconds));
    EXPECT_EQ(77u, seconds);
    EXPECT_FALSE(view->DeferUpdateOnAutoDismiss());
    // Only three answers default to true: SkipUpdateOnUnsupportedOS, DSCPPreservationAllowed and
    // TunnelOptimizationsEnabled.
    EXPECT_TRUE(view->IsSkipUpdateOnUnsupportedOS());
    EXPECT_FALSE(view->IsCircumventHostFiltering());
    EXPECT_FALSE(view->IsTunnelFromAnySource());
    EXPECT_FALSE(view->IsSkipDhcpServerRoute());
    EXPECT_TRUE(view->IsDSCPPreservationAllowed());
    EXPECT_EQ("", view->GetDynamicSplitExcludeDomains());
    EXPECT_EQ("", view->GetDynamicSplitIncludeDomains());
    EXPECT_FALSE(view->IsBypassDstCnameCorrelation());
    EXPECT_EQ("", view->GetSplitDnsExcludeDomains());
    EXPECT_TRUE(view->GetPerAppPolicyBlob().empty());
    EXPECT_FALSE(view->IsMgmtTunnelAllAllowed());
    EXPECT_TRUE(view->IsTunnelOptimizationsEnabled());
    EXPECT_FALSE(view->IsOMtuCachingEnabled());
    EXPECT_FALSE(view->BypassVirtualSubnetsOnly(ADDR_FAMILY_IPV4));
    EXPECT_FALSE(view->BypassVirtualSubnetsOnly(ADDR_FAMILY_IPV6));
    EXPECT_FALSE(view->UseLocalProfileAsAlternative());
    EXPECT_FALSE(view->IsSplitTunnelUnrestrictedProxy());
    EXPECT_FALSE(view->IsSplitExcludeFailover());
    EXPECT_FALSE(view->IsSplitTunnelPublicDnsFailoverDisabled());
}

TEST(CCustomAttributes, BooleanTextsCompareExactly)
{
    // Each row holds an attribute name, its text, the expected answer and a pointer to the const
    // getter that gives it.
    struct Case {
        const char* name;
        const char* text;
        bool answer;
        bool (CCustomAttributes::*question)() const;
    } cases[] = {
        {"DSCPPreservationAllowed", "TRUE", false, &CCustomAttributes::IsDSCPPreservationAllowed},
        {"DSCPPreservationAllowed", "true", true, &CCustomAttributes::IsDSCPPreservationAllowed},
        {"TunnelOptimizationsEnabled", "", false, &CCustomAttributes::IsTunnelOptimizationsEnabled},
        {"SkipUpdateOnUnsupportedOS", "no", true, &CCustomAttributes::IsSkipUpdateOnUnsupportedOS},
        {"SkipUpdateOnUnsupportedOS", "", true, &CCustomAttributes::IsSkipUpdateOnUnsupportedOS},
        {"SkipUpdateOnUnsupportedOS", "false", false, &CCustomAttributes::IsSkipUpdateOnUnsupportedOS},
        {"DeferredUpdateAllowed", "true", true, &CCustomAttributes::IsDeferredUpdateAllowed},
        {"DeferredUpdateAllowed", "yes", false, &CCustomAttributes::IsDeferredUpdateAllowed},
        {"DeferredUpdateDismissResponse", "defer", true, &CCustomAttributes::DeferUpdateOnAutoDismiss},
        {"DeferredUpdateDismissResponse", "Defer", false, &CCustomAttributes::DeferUpdateOnAutoDismiss},
        {"circumvent-host-filtering", "true", true, &CCustomAttributes::IsCircumventHostFiltering},
        {"no-dhcp-server-route", "true", true, &CCustomAttributes::IsSkipDhcpServerRoute},
        {"NoSplitTunnelPublicDnsFailover", "true", true, &CCustomAttributes::IsSplitTunnelPublicDnsFailoverDisabled},
        {"SplitExcludeFailoverEnabled", "true", true, &CCustomAttributes::IsSplitExcludeFailover},
    };
    // Matching is exact and case-sensitive: DSCPPreservationAllowed turns false for "TRUE",
    // SkipUpdateOnUnsupportedOS stays true unless the text is exactly "false", and only lowercase
    // "defer" defers.
    for (const Case& c : cases) {
        auto view = viewOf(std::string("<") + c.name + ">" + c.text + "</" + c.name + ">");
        EXPECT_EQ(c.answer, ((*view).*(c.question))()) << c.name << "=" << c.text;
    }
}

TEST(CCustomAttributes, FirstOccurrenceWins)
{
    // Of two children with the same name, the first decides, so the later true is ignored.
    auto view = viewOf("<UseLocalProfileAsAlternative>false</UseLocalProfileAsAlternative>"
                       "<UseLocalProfileAsAlternative>true</UseLocalProfileAsAlternative>");
    EXPECT_FALSE(view->UseLocalProfileAsAlternative());
}

TEST(CCustomAttributes, VersionsAndDomainTexts)
{
    auto view = viewOf("<DeferredUpdateMinimumVersion></DeferredUpdateMinimumVersion>"
                       "<DeferredUpdateMinimumVersion_ComplianceModule>4.3.2.1</DeferredUpdateMinimumVersion_ComplianceModule>"
                       "<split-dns-exclude-domains>a.example, b.example</split-dns-exclude-domains>");
    // An empty version gives the same "0.0.0" as an absent one; the other texts come back
    // verbatim, and the domain list is not split at its comma.
    EXPECT_EQ("0.0.0", view->GetDeferredUpdateMinimumVersion());
    EXPECT_EQ("4.3.2.1", view->GetComplianceModuleDeferredUpdateMinimumVersion());
    EXPECT_EQ("a.example, b.example", view->GetSplitDnsExcludeDomains());
}

TEST(CCustomAttributes, AutoDismissTimeout)
{
    struct Case {
        const char* text;
        bool enabled;
        unsigned int seconds;
    } cases[] = {
        {"0", true, 0}, {"300", true, 300}, {" 42", true, 42}, {"+7", true, 7}, {"301", false, 9},
        {"-5", false, 9}, {"ten", false, 9}, {"", false, 9}, {"5s", false, 9}, {"5 ", false, 9},
        {"99999999999", false, 9},
    };
    // Only whole decimal numbers from 0 to 300 are accepted, with an optional leading blank or
    // plus: " 42" gives 42. "301", "-5", "5s", "5 ", "" and "99999999999" are refused and leave
    // seconds at 9.
    for (const Case& c : cases) {
        // Built directly: the reader would trim the blanks away.
        CCustomAttributes view(elementWith({{"DeferredUpdateDismissTimeout", c.text}}));
        unsigned int seconds = 9;
        EXPECT_EQ(c.enabled, view.IsDeferredUpdateAutoDismissEnabled(seconds)) << "'" << c.text << "'";
        EXPECT_EQ(c.seconds, seconds) << "'" << c.text << "'";
    }
}

TEST(CCustomAttributes, PerAppBlobsInOrderWithoutLineFeeds)
{
    // Only perapp children are collected, in order; line feeds are dropped but carriage returns
    // stay, so "c\r\nd" becomes "c\rd".
    CCustomAttributes view(elementWith({{"perapp", "a\nb\n"}, {"other", "x"}, {"perapp", "c\r\nd"}, {"perapp", "e"}}));
    EXPECT_EQ((std::vector<std::string>{"ab", "c\rd", "e"}), view.GetPerAppPolicyBlob());
}

TEST(CCustomAttributes, VirtualSubnetsByFamily)
{
    auto v4 = viewOf("<BypassVirtualSubnetsOnlyV4>true</BypassVirtualSubnetsOnlyV4>");
    auto v6 = viewOf("<BypassVirtualSubnetsOnlyV6>true</BypassVirtualSubnetsOnlyV6>");
    // The V4 attribute also answers for ADDR_FAMILY_NONE but not ADDR_FAMILY_ANY, while the V6
    // attribute answers for ADDR_FAMILY_ANY.
    EXPECT_TRUE(v4->BypassVirtualSubnetsOnly(ADDR_FAMILY_IPV4));
    EXPECT_TRUE(v4->BypassVirtualSubnetsOnly(ADDR_FAMILY_NONE));
    EXPECT_FALSE(v4->BypassVirtualSubnetsOnly(ADDR_FAMILY_ANY));
    EXPECT_TRUE(v6->BypassVirtualSubnetsOnly(ADDR_FAMILY_IPV6));
    EXPECT_TRUE(v6->BypassVirtualSubnetsOnly(ADDR_FAMILY_ANY));
    EXPECT_FALSE(v6->BypassVirtualSubnetsOnly(ADDR_FAMILY_IPV4));
}

TEST(CCustomAttributes, LogsKnownValuesAndWithholdsUnknownOnes)
{
    LogRecorder log;
    auto view = viewOf("<colour>token-abc123</colour><OMtuCachingEnabled>true</OMtuCachingEnabled>");
    // A known attribute is logged at info level with its value; an unknown one is logged as a
    // warning by name only, and its value never reaches the log.
    EXPECT_TRUE(log.contains("Found custom attribute OMtuCachingEnabled=true", 'I'));
    EXPECT_TRUE(log.contains("Ignoring unknown custom attribute colour=", 'W'));
    EXPECT_FALSE(log.contains("token-abc123"));
    EXPECT_TRUE(view->IsOMtuCachingEnabled());
    EXPECT_FALSE(view->isValidAttribute("colour"));
    EXPECT_TRUE(view->isValidAttribute("perapp"));
    EXPECT_FALSE(view->isValidAttribute("PerApp"));
}

TEST(CCustomAttributes, ViewOwnsItsCopy)
{
    XmlHierarchicalElement element = elementWith({{"OMtuCachingEnabled", "true"}});
    CCustomAttributes view(element);
    // Clearing the source after construction leaves the answer unchanged, so the view holds its
    // own copy.
    element.Clear();
    EXPECT_TRUE(view.IsOMtuCachingEnabled());
}

TEST(CCustomAttributes, PostTunnelNamesReplaceTheList)
{
    std::list<std::string> names{"stale"};
    // The earlier content is discarded; exactly 16 names come back.
    CCustomAttributes::GetPostTunnelCustomAttributes(names);
    ASSERT_EQ(16u, names.size());
    EXPECT_EQ("circumvent-host-filtering", names.front());
    EXPECT_EQ("BypassVirtualSubnetsOnlyV6", names.back());
    for (const char* excluded : {"stale", "TunnelOptimizationsEnabled", "SkipUpdateOnUnsupportedOS",
                                 "UseLocalProfileAsAlternative", "DeferredUpdateAllowed"})
        EXPECT_EQ(0, std::count(names.begin(), names.end(), excluded)) << excluded;
}

}  // namespace
