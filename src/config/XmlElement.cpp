/*
 * Holds one element's name, text and attributes for a flat reader; appendElementValue adds a text
 * piece while setElementValue replaces the whole text, and attributes go through the held
 * NVAttributes.
 */
#include "XmlElement.h"

XmlElement::XmlElement(const std::string& name) : m_name(name) {}

XmlElement::~XmlElement() {}

void XmlElement::addNVPair(const std::string& name, const std::string& value)
{
    m_attributes.addNVPair(name, value);
}

std::string XmlElement::getElementName() const
{
    return m_name;
}

void XmlElement::setElementValue(const std::string& value)
{
    m_value = value;
}

void XmlElement::appendElementValue(const std::string& value)
{
    m_value.append(value);
}

std::string XmlElement::getElementValue() const
{
    return m_value;
}

NVAttributes& XmlElement::getElementAttributes()
{
    return m_attributes;
}
