// Fills a CSubjectAltName from a certificate; instantiated for OpenSSL's X509.
#pragma once

#include <openssl/x509.h>

#include "CSubjectAltName.h"

template <typename Context>
class CSubjectAltNameParser;

template <>
class CSubjectAltNameParser<X509> {
public:
    // Clears names and collects the extension's rfc822Name, dNSName and
    // iPAddress entries (texts up to their first NUL). IP entries of a length
    // other than 4 or 16 are logged and skipped. 0 also without the
    // extension; SUBJECTALTNAME_ERROR_BAD_PARAMETER for a null certificate
    // (names untouched).
    static unsigned long ParseContext(CSubjectAltName& names, const X509* certificate);
};
