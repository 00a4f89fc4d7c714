// Parsed aggregate-authentication reply (root "config-auth") and the
// questions the connection manager asks about it. All queries are
// read-only and give empty text, null, false or an empty list without a
// root. One object per reply, on the connection-manager thread.
#pragma once

#include <list>
#include <string>

#include "XmlHierarchicalMgr.h"

class XmlAggAuthMgr : public XmlHierarchicalMgr {
public:
    // Empty tree; AggAuth::processXML parses into it.
    XmlAggAuthMgr();
    // Parses xml at once (white space kept); result is the parse's code.
    XmlAggAuthMgr(long& result, const std::string& xml, bool flag);
    ~XmlAggAuthMgr() override;

    // The top element, or null before a successful parse; owned by the tree.
    const XmlHierarchicalElement* getRoot() const { return m_root; }

    std::string getDocType() const;
    std::string getAggAuthVersion() const;
    // Direct children of the root, or null; owned by the tree.
    XmlHierarchicalElement* getAuthPart() const;
    XmlHierarchicalElement* getConfigPart() const;
    // First "custom-attr" below the first "opaque" anywhere below the root.
    XmlHierarchicalElement* getCustomPart() const;
    bool isCertRequired() const;
    bool isMultiCertAuthRequired() const;
    std::string getMultiCertStore() const;
    std::list<std::string> getMultiCertHashAlgorithm() const;
    bool isCriticalErrorReceived() const;
    bool isSCEPEnabled() const;
    bool isEnrollNowEnabled() const;
    bool isNoPkgPresent() const;
    std::string getCSPort() const;
    bool isProbixRequired() const;
    // Anywhere below the root; the caller wipes the copy.
    std::string getSessionToken() const;
    std::string getSessionId() const;

private:
    XmlHierarchicalElement* rootChild(const std::string& name) const;
};
