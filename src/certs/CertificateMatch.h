// The certificate-matching criteria of a client profile's "CertificateMatch"
// section, fed by the client-initialization settings with the element
// events of the section. Still missing: the criteria themselves (key usage,
// extended key usage, distinguished-name and template rules); the events
// are accepted and dropped.
#pragma once

#include <string>

class CertificateMatch {
public:
    // Empty criteria.
    CertificateMatch();
    virtual ~CertificateMatch();

    // Start tag of an element inside the section.
    void setActiveElement(const std::string& name);
    // Attribute of the current element.
    void setAttribute(const std::string& name, const std::string& value);
    // Text of the current element.
    void setActiveElementValue(const std::string& value);
    // End tag of an element inside the section (not the section's own).
    void setEndElement(const std::string& name);
};
