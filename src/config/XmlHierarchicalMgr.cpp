/*
 * Receives the parser's start, text, attribute and end callbacks and turns them into one
 * XmlHierarchicalElement tree. m_current is the element being filled, and m_openElements stacks
 * its parents, so each end tag returns to the enclosing element. Look-ups and dumps go to the
 * root, while copies and comparisons use the element tree's deep operators.
 */
#include "XmlHierarchicalMgr.h"

#include "CAppLog.h"
#include "XmlParser.h"

namespace {

// Anything but the blanks and line ends that a document has between elements.
bool holdsContent(const std::string& text)
{
    // Text made only of these characters outside any element is dropped without a log.
    return text.find_first_not_of(" \t\n\r") != std::string::npos;
}

}  // namespace

XmlHierarchicalMgr::XmlHierarchicalMgr() : m_root(nullptr), m_current(nullptr) {}

XmlHierarchicalMgr::XmlHierarchicalMgr(long& result, const std::string& input, bool unused, bool isText)
    : m_root(nullptr), m_current(nullptr)
{
    XmlParser parser(this, true);
    // The second XmlParser argument turns white-space trimming on; parseXml reads input as text,
    // and parseFile opens it as a path.
    result = static_cast<long>(isText ? parser.parseXml(input, unused) : parser.parseFile(input, unused));
}

XmlHierarchicalMgr::XmlHierarchicalMgr(const XmlHierarchicalMgr& other) : m_root(nullptr), m_current(nullptr)
{
    *this = other;
}

XmlHierarchicalMgr::~XmlHierarchicalMgr()
{
    delete m_root;
}

void XmlHierarchicalMgr::addElement(const std::string& name)
{
    XmlHierarchicalElement* element = new XmlHierarchicalElement(name);
    if (m_current != nullptr) {
        m_current->addChildElement(element);
        // The parent is stacked before m_current moves to the new child, so endElement can restore
        // it.
        m_openElements.push_back(m_current);
    } else {
        // A new document: its root replaces the tree of an earlier one.
        delete m_root;
        m_root = element;
    }
    m_current = element;
}

void XmlHierarchicalMgr::endElement(const std::string&)
{
    // Example: for <a><b/></a>, the start of b stacks a, and the end of b pops a back as current.
    // The end of a then finds the stack empty and sets current to null, so the next start tag
    // begins a new document.
    if (!m_openElements.empty()) {
        m_current = m_openElements.back();
        m_openElements.pop_back();
    } else {
        m_current = nullptr;
    }
}

void XmlHierarchicalMgr::setElementValue(const std::string& text)
{
    // Text outside any element has nowhere to go and is dropped.
    if (m_current == nullptr) {
        if (holdsContent(text))
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Called when no element is set");
        return;
    }
    m_current->setElementValue(text);
}

void XmlHierarchicalMgr::addAttribute(const std::string& name, const std::string& value)
{
    if (m_current == nullptr) {
        if (holdsContent(name) || holdsContent(value))
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Called when no element is set");
        return;
    }
    m_current->addNVPair(name, value);
}

XmlHierarchicalElement* XmlHierarchicalMgr::getChild(const std::string& name, const std::string& attrName,
                                                     const std::string& attrValue) const
{
    return m_root != nullptr ? m_root->findChildElement(name, attrName, attrValue) : nullptr;
}

XmlHierarchicalElement* XmlHierarchicalMgr::getDescendant(const std::string& name, const std::string& attrName,
                                                          const std::string& attrValue) const
{
    return m_root != nullptr ? m_root->getDescendant(name, attrName, attrValue) : nullptr;
}

std::string XmlHierarchicalMgr::getDescendantValue(const std::string& name) const
{
    return m_root != nullptr ? m_root->getDescendantValue(name) : std::string();
}

void XmlHierarchicalMgr::dump(std::string& out) const
{
    dump(out, false);
}

void XmlHierarchicalMgr::dump(std::string& out, bool withholdValues) const
{
    out.clear();
    if (m_root != nullptr)
        m_root->dump(out, withholdValues);
}

XmlHierarchicalMgr& XmlHierarchicalMgr::operator=(const XmlHierarchicalMgr& other)
{
    if (this == &other)
        return *this;
    if (other.m_root == nullptr) {
        delete m_root;
        m_root = nullptr;
    } else {
        // An existing root object is reused and overwritten by the element's deep assignment,
        // which also deletes its old children.
        if (m_root == nullptr)
            m_root = new XmlHierarchicalElement(std::string());
        *m_root = *other.m_root;
    }
    // The old parse position may point into the replaced tree.
    m_openElements.clear();
    m_current = nullptr;
    return *this;
}

bool XmlHierarchicalMgr::operator==(const XmlHierarchicalMgr& other) const
{
    // A side without a document equals only another side without one.
    if (m_root == nullptr || other.m_root == nullptr)
        return m_root == other.m_root;
    return *m_root == *other.m_root;
}

bool XmlHierarchicalMgr::operator!=(const XmlHierarchicalMgr& other) const
{
    return !(*this == other);
}
