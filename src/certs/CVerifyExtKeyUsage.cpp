/*
 * Turns an extended-key-usage filter into object-identifier strings and checks them against the
 * usages read from a certificate. parseEKUs splits the filter and maps each item through
 * getEKUObjFromStr. prepareEKUCheck validates the arguments and runs that parse for both checks:
 * in Verify every entry must be found, and in VerifyMatchOne one found entry is enough. Both
 * checks go through compareEKU, an exact string match, and nothing is kept between calls.
 */
#include "CVerifyExtKeyUsage.h"

#include "CAppLog.h"
#include "CertFilterItems.h"
#include "ReturnCodes.h"

// Short names accepted in a filter, with the dotted identifiers they map to. Lookup is by exact,
// case-sensitive name, so "ServerAuth" is not found.
const CVerifyExtKeyUsage::NameToOid CVerifyExtKeyUsage::sm_NameToOidTable[11] = {
    {"serverAuth", "1.3.6.1.5.5.7.3.1"},
    {"clientAuth", "1.3.6.1.5.5.7.3.2"},
    {"codeSign", "1.3.6.1.5.5.7.3.3"},
    {"emailProtect", "1.3.6.1.5.5.7.3.4"},
    {"ipsecEndSystem", "1.3.6.1.5.5.7.3.5"},
    {"ipsecTunnel", "1.3.6.1.5.5.7.3.6"},
    {"ipsecUser", "1.3.6.1.5.5.7.3.7"},
    {"timeStamp", "1.3.6.1.5.5.7.3.8"},
    {"OCSPSign", "1.3.6.1.5.5.7.3.9"},
    {"dvcs", "1.3.6.1.5.5.7.3.10"},
    {"ikeIntermediate", "1.3.6.1.5.5.8.2.2"},
};

unsigned long CVerifyExtKeyUsage::getEKUObjFromStr(std::string item, std::string& identifier)
{
    identifier.clear();
    if (item.empty()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Extended Key Usage is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // Any item containing a dot is taken as an identifier already and copied unchanged without a
    // table lookup. For example, "1.2.3" yields "1.2.3", and it is not checked further.
    if (item.find('.') != std::string::npos) {
        identifier = item;
        return 0;
    }
    // A name such as "clientAuth" yields "1.3.6.1.5.5.7.3.2". A name not in the table leaves
    // identifier empty and still returns 0.
    for (const NameToOid& row : sm_NameToOidTable) {
        if (item == row.name) {
            identifier = row.oid;
            break;
        }
    }
    return 0;
}

unsigned long CVerifyExtKeyUsage::parseEKUs(std::string filter, std::list<std::string>& entries)
{
    // entries is emptied first, so results never pile up across calls.
    entries.clear();
    if (filter.empty()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Extended Key usage is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    for (const std::string& item : SplitCertFilterItems(filter)) {
        // Items that split out empty are skipped rather than treated as errors, so they add no
        // entry.
        if (item.empty()) {
            continue;
        }
        std::string identifier;
        unsigned long rc = getEKUObjFromStr(item, identifier);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CVerifyExtKeyUsage::getEKUObjFromStr", rc);
            return rc;
        }
        entries.push_back(identifier);
    }
    return 0;
}

bool CVerifyExtKeyUsage::compareEKU(const std::string& entry, const std::list<std::string>& certificateUsages)
{
    for (const std::string& usage : certificateUsages) {
        // An empty certificate usage is skipped, so it can never match any entry.
        if (usage.empty()) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Cert EKU object is empty");
            continue;
        }
        if (usage == entry) {
            return true;
        }
    }
    return false;
}

bool CVerifyExtKeyUsage::compareEKUs(const std::list<std::string>& entries,
                                     const std::list<std::string>& certificateUsages)
{
    for (const std::string& entry : entries) {
        // Empty entries come from unknown names and are skipped. With entries {"", "1.2.3"}, only
        // "1.2.3" has to be present.
        if (entry.empty()) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Test EKU object is empty");
            continue;
        }
        if (!compareEKU(entry, certificateUsages)) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "EKU not found in certificate: %s", entry.c_str());
            return false;
        }
    }
    return true;
}

// Steps shared by both modes: argument checks and the parse.
static unsigned long prepareEKUCheck(const std::string& filter, const std::list<std::string>& certificateUsages,
                                     std::list<std::string>& entries)
{
    // The filter is checked before the certificate list, so an empty filter reports
    // CERTIFICATE_ERROR_BAD_PARAMETER even when the certificate has no usages either.
    if (filter.empty()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Extended Key Usage is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (certificateUsages.empty()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "No extended key usage");
        return CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND;
    }
    unsigned long rc = CVerifyExtKeyUsage::parseEKUs(filter, entries);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CVerifyExtKeyUsage::parseEKU", rc);
    }
    return rc;
}

unsigned long CVerifyExtKeyUsage::Verify(std::string filter, const std::list<std::string>& certificateUsages)
{
    std::list<std::string> entries;
    unsigned long rc = prepareEKUCheck(filter, certificateUsages, entries);
    if (rc != 0) {
        return rc;
    }
    if (!compareEKUs(entries, certificateUsages)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Extended key usage verification failed");
        return CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED;
    }
    return 0;
}

unsigned long CVerifyExtKeyUsage::VerifyMatchOne(std::string filter, const std::list<std::string>& certificateUsages)
{
    std::list<std::string> entries;
    unsigned long rc = prepareEKUCheck(filter, certificateUsages, entries);
    if (rc != 0) {
        return rc;
    }
    // Stops at the first entry found in the certificate, in filter order. The failure log below
    // repeats the raw filter text, not the parsed identifiers.
    for (const std::string& entry : entries) {
        if (entry.empty()) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Test EKU object is empty");
            continue;
        }
        if (compareEKU(entry, certificateUsages)) {
            return 0;
        }
    }
    VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                  "Unable to find any of the following extended key usages in the certificate: %s", filter.c_str());
    return CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED;
}
