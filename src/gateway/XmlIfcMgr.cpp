/*
 * Collects elements as the reader reports them. Each start appends a new XmlElement to the list
 * and makes it current; text and attributes go to the current element, and any end tag clears it.
 * The list owns the elements until deleteXmlElements or the destructor.
 */
#include "XmlIfcMgr.h"

#include "CAppLog.h"

namespace {
bool isBlank(const std::string& text)
{
    // An empty string counts as blank.
    return text.find_first_not_of(" \t\n\r") == std::string::npos;
}
}  // namespace

XmlIfcMgr::XmlIfcMgr() : m_current(nullptr) {}

XmlIfcMgr::~XmlIfcMgr()
{
    deleteXmlElements();
}

void XmlIfcMgr::addElement(const std::string& name)
{
    setNewElement(name);
}

void XmlIfcMgr::setNewElement(const std::string& name)
{
    XmlElement* element = new XmlElement(name);
    m_elements.push_back(element);
    m_current = element;
}

// Because of this, text after a nested end tag is dropped: in <a>x<b/>y</a>, a gets "x" and "y" is
// lost.
void XmlIfcMgr::endElement(const std::string&)
{
    m_current = nullptr;
}

void XmlIfcMgr::setElementValue(const std::string& text)
{
    if (m_current == nullptr) {
        if (!isBlank(text)) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Called when no element is set");
        }
        return;
    }
    m_current->appendElementValue(text);
}

void XmlIfcMgr::addAttribute(const std::string& name, const std::string& value)
{
    if (m_current == nullptr) {
        if (!isBlank(name) || !isBlank(value)) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Called when no element is set");
        }
        return;
    }
    m_current->addNVPair(name, value);
}

std::list<XmlElement*>& XmlIfcMgr::getElementList()
{
    return m_elements;
}

void XmlIfcMgr::deleteXmlElements()
{
    for (XmlElement* element : m_elements) {
        delete element;
    }
    m_elements.clear();
    m_current = nullptr;
}
