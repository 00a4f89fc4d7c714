/*
 * Matches a server name against a certificate's names in two passes. The first pass compares names
 * exactly over one candidate list and sets wildcard names aside. The second pass tests those
 * wildcard names through compareWildcardCertName. VerifyCertName picks the candidates, and when
 * nothing matches it logs every candidate.
 */
#include "CVerifyServerName.h"

#include "CAppLog.h"
#include "CIPAddr.h"
#include "CStringUtils.h"
#include "CSubjectAltName.h"
#include "ReturnCodes.h"

unsigned long CVerifyServerName::VerifyCertName(const std::string& serverName, const CSubjectAltName& subjectAltName,
                                                const std::list<std::string>& commonNames)
{
    if (serverName.empty()) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (subjectAltName.m_dnsNames.empty() && subjectAltName.m_ipAddresses.empty() && commonNames.empty()) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }

    std::list<std::string> candidates;
    long rc = 0;
    // The subjectAltName IP addresses become candidates only when serverName itself parses as an
    // IP address. The DNS names are appended after them in every case.
    CIPAddr address(rc, serverName.c_str());
    if (rc == 0) {
        candidates = subjectAltName.m_ipAddresses;
    }
    candidates.insert(candidates.end(), subjectAltName.m_dnsNames.begin(), subjectAltName.m_dnsNames.end());
    if (candidates.empty()) {
        // Common names are used only when the subjectAltName gave no candidate for this server
        // name, for example a host name checked against a certificate whose subjectAltNames are
        // all IP addresses.
        candidates = commonNames;
    }

    const std::string server = CStringUtils::toLower(serverName);
    std::list<std::string> wildcards;
    for (const std::string& candidate : candidates) {
        std::string name = CStringUtils::toLower(candidate);
        // Names holding "*" never match exactly. They wait until every plain name has been tried.
        if (name.find('*') != std::string::npos) {
            wildcards.push_back(name);
        } else if (name == server) {
            return 0;
        }
    }
    for (const std::string& wildcard : wildcards) {
        unsigned long result = compareWildcardCertName(serverName, wildcard);
        if (result == 0) {
            return 0;
        }
        // Any code other than a plain mismatch stops the search and is returned unchanged.
        if (result != CERTIFICATE_ERROR_VERIFY_NAME_FAILED) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCapiCertUtils::matchCertName", static_cast<unsigned int>(result));
            return result;
        }
    }

    std::string text = "Server Name:\n" + serverName + "\n";
    text += commonNames.empty() ? "Subject Alternate Name(s):\n" : "Common Name(s):\n";
    bool first = true;
    for (const std::string& candidate : candidates) {
        text += first ? candidate : ", " + candidate;
        first = false;
    }
    VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Certificate name verification has failed.\n\n%s", text.c_str());
    return CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
}

unsigned long CVerifyServerName::compareWildcardCertName(const std::string& serverName, const std::string& certName)
{
    const std::string server = CStringUtils::toLower(serverName);
    const std::string name = CStringUtils::toLower(certName);
    size_t star = name.find('*');
    if (name.empty() || star == std::string::npos) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (name.find('*', star + 1) != std::string::npos) {
        return CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
    }
    size_t dot = name.find('.');
    // The "*" must sit right before the first "." and a second "." must follow it. "*.example.com"
    // and "w*.example.com" pass; "*.com" (one dot) and "w*w.example.com" (star not next to the
    // dot) fail.
    if (dot == std::string::npos || name.find('.', dot + 1) == std::string::npos || star + 1 != dot) {
        return CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
    }
    // Both strings are lowercased above, so the wildcard comparison ignores ASCII case whatever
    // the caller passes.
    return CStringUtils::compareWithWildStr(server, name) ? 0 : CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
}
