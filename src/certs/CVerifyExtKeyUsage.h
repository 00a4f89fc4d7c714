// Extended-key-usage filters: a comma-separated list of dotted object
// identifiers (any item holding a ".") or names of sm_NameToOidTable,
// compared exactly. Unknown names become empty entries that neither satisfy
// nor fail a filter. Stateless; any thread.
#pragma once

#include <list>
#include <string>

class CVerifyExtKeyUsage {
public:
    struct NameToOid {
        const char* name;
        const char* oid;
    };
    static const NameToOid sm_NameToOidTable[11];

    // 0 when every entry of the filter is among certificateUsages. Empty
    // filter: CERTIFICATE_ERROR_BAD_PARAMETER; empty certificate list:
    // CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND; an entry missing:
    // CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED.
    static unsigned long Verify(std::string filter, const std::list<std::string>& certificateUsages);
    // As Verify, but one entry present suffices; a filter with no usable
    // entry fails with CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED.
    static unsigned long VerifyMatchOne(std::string filter, const std::list<std::string>& certificateUsages);
    // The identifiers of the non-empty items in filter order (empty for unknown names).
    static unsigned long parseEKUs(std::string filter, std::list<std::string>& entries);
    // One item to its identifier; an unknown name gives 0 and an empty identifier.
    static unsigned long getEKUObjFromStr(std::string item, std::string& identifier);
    // True when every non-empty entry is among certificateUsages.
    static bool compareEKUs(const std::list<std::string>& entries, const std::list<std::string>& certificateUsages);
    // True when entry is among certificateUsages.
    static bool compareEKU(const std::string& entry, const std::list<std::string>& certificateUsages);
};
