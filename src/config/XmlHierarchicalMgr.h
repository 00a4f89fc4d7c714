// Builds one element tree from an XML document (white-space trimming on)
// and answers look-ups below its root. Not thread-safe; the owner locks.
#pragma once

#include <deque>
#include <string>

#include "XmlHierarchicalElement.h"
#include "XmlMgr.h"

class XmlHierarchicalMgr : public XmlMgr {
public:
    // No document.
    XmlHierarchicalMgr();
    // Parses input (XML text when isText, else a file path) into the tree;
    // result is the parse's return code. The tree keeps what was read even
    // when the parse fails. The first bool is not used.
    XmlHierarchicalMgr(long& result, const std::string& input, bool unused, bool isText);
    XmlHierarchicalMgr(const XmlHierarchicalMgr& other);
    // Deletes the whole tree.
    ~XmlHierarchicalMgr() override;

    void addElement(const std::string& name) override;
    void endElement(const std::string& name) override;
    void setElementValue(const std::string& text) override;
    void addAttribute(const std::string& name, const std::string& value) override;

    // Searches below the root (the root itself never matches); null or
    // empty text without a document. Results belong to the tree.
    XmlHierarchicalElement* getChild(const std::string& name, const std::string& attrName,
                                     const std::string& attrValue) const;
    XmlHierarchicalElement* getDescendant(const std::string& name, const std::string& attrName,
                                          const std::string& attrValue) const;
    std::string getDescendantValue(const std::string& name) const;

    // Replaces out by the root's dump (empty without a document). The dump
    // holds values in clear text; withholdValues gives the form to log.
    void dump(std::string& out) const;
    void dump(std::string& out, bool withholdValues) const;

    // Copies the other's document (not the parse position).
    XmlHierarchicalMgr& operator=(const XmlHierarchicalMgr& other);
    // Equal when both have no document or their roots compare equal.
    bool operator==(const XmlHierarchicalMgr& other) const;
    bool operator!=(const XmlHierarchicalMgr& other) const;

protected:
    std::deque<XmlHierarchicalElement*> m_openElements;  // parents of m_current, innermost last; not owned
    XmlHierarchicalElement* m_root;                      // owned; null before the first start tag
    XmlHierarchicalElement* m_current;                   // element being filled, or null
};
