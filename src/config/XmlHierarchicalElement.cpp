/*
 * Each node owns its children through raw pointers, so deletion, copying and comparison all
 * recurse over m_children. The text lives in a SecureString, which is wiped on reset and
 * destruction, and attribute value copies that pass through local lists are wiped once used. A
 * parser builds a tree with addChildElement and setElementValue, and readers search it with
 * findChildElement and getDescendant.
 */
#include "XmlHierarchicalElement.h"

#include <algorithm>

XmlHierarchicalElement::XmlHierarchicalElement(const std::string& name) : m_name(name) {}

// The members start empty, so operator= has no old children to delete and builds the whole copy.
XmlHierarchicalElement::XmlHierarchicalElement(const XmlHierarchicalElement& other)
{
    *this = other;
}

XmlHierarchicalElement::~XmlHierarchicalElement()
{
    SecureString<std::string>::Reset(m_value);
    deleteChildElements();
}

void XmlHierarchicalElement::Clear()
{
    SecureString<std::string>::Reset(m_value);
    deleteChildElements();
}

void XmlHierarchicalElement::deleteChildElements()
{
    for (XmlHierarchicalElement* child : m_children)
        delete child;
    m_children.clear();
}

void XmlHierarchicalElement::deleteChildElements(const std::list<std::string>& names)
{
    // erase returns the next position, so the loop advances only when it keeps a child; a null
    // child is always kept.
    for (auto it = m_children.begin(); it != m_children.end();) {
        XmlHierarchicalElement* child = *it;
        if (child != nullptr && std::find(names.begin(), names.end(), child->m_name) != names.end()) {
            delete child;
            it = m_children.erase(it);
        } else {
            ++it;
        }
    }
}

void XmlHierarchicalElement::setElementValue(const std::string& text)
{
    // Appends rather than replaces, because a reader may deliver one element's text in several
    // pieces.
    m_value += text;
}

void XmlHierarchicalElement::resetElementValue(const std::string& text)
{
    m_value = SecureString<std::string>(text.c_str());
}

void XmlHierarchicalElement::addNVPair(const std::string& name, const std::string& value)
{
    m_attributes.addNVPair(name, value);
}

void XmlHierarchicalElement::addChildElement(XmlHierarchicalElement* child)
{
    if (child != nullptr)
        m_children.push_back(child);
}

XmlHierarchicalElement* XmlHierarchicalElement::findChildElement(const std::string& name, const std::string& attrName,
                                                                 const std::string& attrValue) const
{
    for (XmlHierarchicalElement* child : m_children) {
        if (child == nullptr || child->m_name != name)
            continue;
        if (attrName.empty())
            return child;
        // hasAttribute is checked first so that a child without the attribute never matches an
        // empty attrValue, since getAttributeValue gives empty text for an absent attribute.
        if (child->m_attributes.hasAttribute(attrName) && child->m_attributes.getAttributeValue(attrName) == attrValue)
            return child;
    }
    return nullptr;
}

std::string XmlHierarchicalElement::getAttribute(const std::string& name) const
{
    return m_attributes.getAttributeValue(name);
}

XmlHierarchicalElement* XmlHierarchicalElement::getDescendant(const std::string& name, const std::string& attrName,
                                                              const std::string& attrValue) const
{
    // Example: if child A has its own child named X and a later child C is named X, the search
    // returns C, because every direct child is tried before any subtree.
    XmlHierarchicalElement* found = findChildElement(name, attrName, attrValue);
    if (found != nullptr)
        return found;
    for (XmlHierarchicalElement* child : m_children) {
        if (child == nullptr)
            continue;
        found = child->getDescendant(name, attrName, attrValue);
        if (found != nullptr)
            return found;
    }
    return nullptr;
}

std::string XmlHierarchicalElement::getDescendantValue(const std::string& name) const
{
    const XmlHierarchicalElement* found = getDescendant(name, std::string(), std::string());
    // Copies the text out of the SecureString, so the result is a plain string that is not wiped.
    return found != nullptr ? std::string(found->m_value) : std::string();
}

void XmlHierarchicalElement::getAttributesList(std::list<std::pair<std::string, std::string>>& out) const
{
    std::list<std::string> names;
    m_attributes.getAttributeList(names);
    for (const std::string& name : names)
        out.emplace_back(name, m_attributes.getAttributeValue(name));
}

XmlHierarchicalElement& XmlHierarchicalElement::operator=(const XmlHierarchicalElement& other)
{
    // Without this guard, deleteChildElements below would delete the very children that are about
    // to be copied.
    if (this == &other)
        return *this;
    m_name.assign(other.m_name.c_str());
    m_value = other.m_value;  // wipes the old text, copies up to the first zero

    m_attributes.clear();
    // Attributes are copied through a local list so that each value copy can be wiped after it is
    // added.
    std::list<std::pair<std::string, std::string>> attributes;
    other.getAttributesList(attributes);
    for (auto& attribute : attributes) {
        m_attributes.addNVPair(attribute.first, attribute.second);
        SecureString<std::string>::Reset(attribute.second);
    }

    deleteChildElements();
    // Each child is deep-copied by the copy constructor, which recurses through operator= down the
    // subtree; null children of the other are not copied.
    for (const XmlHierarchicalElement* child : other.m_children) {
        if (child != nullptr)
            m_children.push_back(new XmlHierarchicalElement(*child));
    }
    return *this;
}

bool XmlHierarchicalElement::operator==(const XmlHierarchicalElement& other) const
{
    return m_name == other.m_name && static_cast<const std::string&>(m_value) == static_cast<const std::string&>(other.m_value) &&
           m_attributes == other.m_attributes && areChildElementsEqual(other);
}

bool XmlHierarchicalElement::operator!=(const XmlHierarchicalElement& other) const
{
    return !(*this == other);
}

bool XmlHierarchicalElement::areChildElementsEqual(const XmlHierarchicalElement& other) const
{
    // Equal sizes are checked first, so the loop can advance mine alongside theirs without passing
    // its end.
    if (m_children.size() != other.m_children.size())
        return false;
    auto mine = m_children.begin();
    for (auto theirs = other.m_children.begin(); theirs != other.m_children.end(); ++mine, ++theirs) {
        // Two null entries at the same position count as equal; a null against a node does not.
        if (*mine == nullptr || *theirs == nullptr) {
            if (*mine != *theirs)
                return false;
            continue;
        }
        if (**mine != **theirs)
            return false;
    }
    return true;
}

void XmlHierarchicalElement::dump(std::string& out) const
{
    dump(out, false);
}

void XmlHierarchicalElement::dump(std::string& out, bool withholdValues) const
{
    // Empty values stay empty even when withholding, so the dump still shows which values were
    // unset.
    auto shown = [withholdValues](const std::string& value) -> std::string {
        return withholdValues && !value.empty() ? std::string("<withheld>") : value;
    };
    // Example: element "a" with value "x" and attribute n=v gives "\na : x\n\t- n : v\n"; children
    // follow in the same layout with no extra indent.
    out.append("\n").append(m_name).append(" : ").append(shown(m_value)).append("\n");
    std::list<std::pair<std::string, std::string>> attributes;
    getAttributesList(attributes);
    for (auto& attribute : attributes) {
        out.append("\t- ").append(attribute.first).append(" : ").append(shown(attribute.second)).append("\n");
        SecureString<std::string>::Reset(attribute.second);
    }
    for (const XmlHierarchicalElement* child : m_children) {
        if (child != nullptr)
            child->dump(out, withholdValues);
    }
}
