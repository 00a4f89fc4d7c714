// The e-mail addresses, DNS names and IP addresses of a certificate's
// subjectAltName extension, each list in extension order. IP addresses are
// texts: IPv4 dotted decimal, IPv6 as eight upper-case groups, never "::".
#pragma once

#include <list>
#include <string>

class CSubjectAltName {
public:
    CSubjectAltName();
    virtual ~CSubjectAltName();

    void Clear();

    std::list<std::string> m_emailAddresses;
    std::list<std::string> m_dnsNames;
    std::list<std::string> m_ipAddresses;
};
