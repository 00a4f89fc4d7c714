// A flat XML element: name, text and attributes, as a gateway form reader
// collects them. The text is a plain string, not wiped.
#pragma once

#include <string>

#include "NVAttributes.h"

class XmlElement {
public:
    explicit XmlElement(const std::string& name);
    virtual ~XmlElement();

    // Adds or replaces an attribute (user-override flag set).
    void addNVPair(const std::string& name, const std::string& value);
    std::string getElementName() const;
    void setElementValue(const std::string& value);
    void appendElementValue(const std::string& value);
    std::string getElementValue() const;
    NVAttributes& getElementAttributes();

private:
    std::string m_name;
    std::string m_value;
    NVAttributes m_attributes;
};
