// Decides whether a certificate names the server the client connected to:
// its subjectAltName DNS names and IP addresses or, without those, its
// subject commonNames, compared case-insensitively (ASCII), exact names
// first, then wildcard names. A wildcard name has one "*", directly before
// its first ".", and at least two "."; the "*" covers any run of characters.
//
// Stateless; callable from any thread. Results are CERTIFICATE_ codes.
#pragma once

#include <list>
#include <string>

class CSubjectAltName;

class CVerifyServerName {
public:
    // 0 when a candidate names serverName; VERIFY_NAME_FAILED (logged with
    // every candidate) when none does; BAD_PARAMETER for an empty server name
    // or no names at all. commonNames are candidates only when the
    // subjectAltName gives none.
    static unsigned long VerifyCertName(const std::string& serverName, const CSubjectAltName& subjectAltName,
                                        const std::list<std::string>& commonNames);
    // 0 when the wildcard name certName covers serverName; VERIFY_NAME_FAILED
    // when not or when certName is not an accepted wildcard form;
    // BAD_PARAMETER when certName is empty or has no "*".
    static unsigned long compareWildcardCertName(const std::string& serverName, const std::string& certName);
};
