/*
 * Answers questions about a parsed aggregate-authentication reply by looking up elements in the
 * tree the base class keeps under m_root. The document, auth, config, certificate and error
 * queries use rootChild and look only at the root's direct children. The SCEP, enroll, package,
 * port, token and session queries search every level through the base class's descendant lookups.
 * For the boolean flags, finding the element is enough.
 */
#include "XmlAggAuthMgr.h"

#include "XmlParser.h"

XmlAggAuthMgr::XmlAggAuthMgr() {}

XmlAggAuthMgr::XmlAggAuthMgr(long& result, const std::string& xml, bool flag)
{
    // The parser is given this object as its target, and the parse's return code is passed back
    // through result without being checked here.
    XmlParser parser(this, false);
    result = static_cast<long>(parser.parseXml(xml, flag));
}

XmlAggAuthMgr::~XmlAggAuthMgr() {}

XmlHierarchicalElement* XmlAggAuthMgr::rootChild(const std::string& name) const
{
    return m_root != nullptr ? m_root->findChildElement(name, "", "") : nullptr;
}

std::string XmlAggAuthMgr::getDocType() const
{
    return m_root != nullptr ? m_root->getAttribute("type") : std::string();
}

std::string XmlAggAuthMgr::getAggAuthVersion() const
{
    return m_root != nullptr ? m_root->getAttribute("aggregate-auth-version") : std::string();
}

XmlHierarchicalElement* XmlAggAuthMgr::getAuthPart() const
{
    return rootChild("auth");
}

XmlHierarchicalElement* XmlAggAuthMgr::getConfigPart() const
{
    return rootChild("config");
}

XmlHierarchicalElement* XmlAggAuthMgr::getCustomPart() const
{
    // The opaque element may sit at any depth; only the first one found is searched for
    // custom-attr.
    const XmlHierarchicalElement* opaque = getDescendant("opaque", "", "");
    return opaque != nullptr ? opaque->getDescendant("custom-attr", "", "") : nullptr;
}

bool XmlAggAuthMgr::isCertRequired() const
{
    return rootChild("client-cert-request") != nullptr;
}

bool XmlAggAuthMgr::isMultiCertAuthRequired() const
{
    return rootChild("multiple-client-cert-request") != nullptr;
}

std::string XmlAggAuthMgr::getMultiCertStore() const
{
    const XmlHierarchicalElement* request = rootChild("multiple-client-cert-request");
    return request != nullptr ? request->getAttribute("cert-store") : std::string();
}

std::list<std::string> XmlAggAuthMgr::getMultiCertHashAlgorithm() const
{
    std::list<std::string> algorithms;
    const XmlHierarchicalElement* request = rootChild("multiple-client-cert-request");
    if (request != nullptr) {
        // Keeps document order and duplicates and skips other children, so two hash-algorithm
        // children with the same text give two list entries.
        for (const XmlHierarchicalElement* child : request->getChildElements()) {
            if (child->getElementName() == "hash-algorithm") {
                algorithms.push_back(child->getElementValue());
            }
        }
    }
    return algorithms;
}

bool XmlAggAuthMgr::isCriticalErrorReceived() const
{
    return rootChild("error") != nullptr;
}

bool XmlAggAuthMgr::isSCEPEnabled() const
{
    // The comparison is exact and case-sensitive: a scep value of "Enabled" or " enabled" gives
    // false.
    return getDescendantValue("scep") == "enabled";
}

bool XmlAggAuthMgr::isEnrollNowEnabled() const
{
    return getDescendant("enrollnow", "", "") != nullptr;
}

bool XmlAggAuthMgr::isNoPkgPresent() const
{
    return getDescendant("nopkg", "", "") != nullptr;
}

std::string XmlAggAuthMgr::getCSPort() const
{
    return getDescendantValue("csport");
}

bool XmlAggAuthMgr::isProbixRequired() const
{
    // Any non-empty text counts, whatever it says; an empty probix-token element reads as not
    // required.
    return !getDescendantValue("probix-token").empty();
}

std::string XmlAggAuthMgr::getSessionToken() const
{
    return getDescendantValue("session-token");
}

std::string XmlAggAuthMgr::getSessionId() const
{
    return getDescendantValue("session-id");
}
