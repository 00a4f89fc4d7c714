// Owner of the local security policy file "TivarelLocalPolicy.xml" in the
// install root: reads it into a LocalTQPolicyInfo record, keeps the FIPS mode
// fixed by the first successful load, and writes new files from
// abbreviation=value arguments.
//
// Counted singleton: every acquisition is given back with releaseInstance
// (CInstanceSmartPtr does so); the instance operations may run on any thread.
// Loading, generation and the element handlers take no lock: callers
// serialise them and every read of the record.
#pragma once

#include <list>
#include <map>
#include <string>

#include "LocalTQPolicyInfo.h"
#include "XmlMgr.h"

class CManualLock;

// One row of the settings table.
struct LocalPolicySetting {
    std::string elementName;
    bool insideUpdatePolicy;
    // Accepted generation values in their written form; empty accepts any.
    std::list<std::string> allowedValues;
};

class XmlLocalTQPolMgr : public XmlMgr {
public:
    static const char* const POLICY_FILE_NAME;  // "TivarelLocalPolicy.xml"

    // Creates the singleton with one acquisition, held by the caller; out is
    // null and the result XMLLOCALTQPOLMGR_ERROR_ALREADY_INITIALIZED when one
    // exists. Also connects the message catalogue to the policy.
    static unsigned long createSingletonInstance(XmlLocalTQPolMgr*& out);
    // The singleton with one more acquisition; null (nothing counted) when none.
    static XmlLocalTQPolMgr* acquireInstance();
    // Gives one acquisition back; the last one deletes the singleton. An
    // object that is not the singleton is deleted at once.
    void releaseInstance();
    static unsigned int GetAcquisitionCount();

    // A manager that is not the singleton (give it back with releaseInstance).
    XmlLocalTQPolMgr();
    XmlLocalTQPolMgr(const XmlLocalTQPolMgr&) = delete;
    XmlLocalTQPolMgr& operator=(const XmlLocalTQPolMgr&) = delete;

    // Resets the record and reads the file into it. 0 when the file was read
    // or is absent (defaults kept); the reader's code (logged) when it cannot
    // be parsed, the settings read before the failure staying in the record.
    // FIPS mode is that of the first successful load that found the file.
    unsigned long LoadLocalTivarelPolicy();
    // A regular file exists at the policy file's location; false when the
    // install root is unknown.
    bool LocalPolicyFileExists();
    // Whether the last successful load found a FIPS request that differs
    // from the fixed FIPS mode.
    bool IsFipsModeModifiedOnDisk() const;
    LocalTQPolicyInfo GetLocalPolicyInfo();
    void ResetLocalPolicyInfo();

    // The install root (ending with "/") and the file name; on failure the
    // code is logged and returned and fileName is left as it was.
    unsigned long GetLocalPolicyLocation(std::string& folder, std::string& fileName) const;
    // folder = the install root, ending with "/"; CSTORAGEPATH_ERROR_NO_INSTANCE
    // (logged, folder empty) without the storage-path singleton.
    unsigned long getLocalSecurityPolicyDir(std::string& folder) const;
    // The same folder; empty text (logged) on failure.
    std::string getLocalSecurityPolicyDir() const;

    // A copy of the settings table, keyed by abbreviation.
    std::map<std::string, LocalPolicySetting> GetPolicyTransTable();
    // True when the setting accepts any value, or when value equals one of its
    // values ignoring case; value then takes that entry's own spelling.
    bool valueIsAllowed(const LocalPolicySetting& setting, std::string& value) const;
    // Writes a new file from count abbreviation=value texts (null entries are
    // skipped; invalid ones logged and left out). Without overwrite an existing
    // file is kept and the answer is true. False for a null array, a negative
    // count or a failed write.
    bool GenerateLocalPolicy(char** arguments, int count, bool overwrite);
    // Writes the file (temporary file + rename) from the settings of the root
    // and of "UpdatePolicy", each element name -> value. False (logged) when
    // the install root is unknown or the write fails.
    bool writeLocalPolicy(const std::map<std::string, std::string>& rootSettings,
                          const std::map<std::string, std::string>& updatePolicySettings) const;

    // Element handlers, called by the XML reader during a load only.
    void addElement(const std::string& name) override;
    void endElement(const std::string& name) override;
    void setElementValue(const std::string& text) override;
    void addAttribute(const std::string& name, const std::string& value) override;

private:
    enum FipsLatch { FIPS_NOT_FIXED, FIPS_ENABLED, FIPS_DISABLED };

    ~XmlLocalTQPolMgr() override;
    static CManualLock& getLock();

    void initializePolicyMap();
    // Applies the whole text of the current element.
    void applyElementValue(const std::string& text);
    void applyPrefCachingList(const std::string& text);

    bool m_fipsRequested;
    FipsLatch m_fipsLatch;
    bool m_fipsModifiedOnDisk;
    std::string m_currentElement;
    bool m_inServerList;
    bool m_inUpdatePolicy;
    LocalTQPolicyInfo m_policyInfo;
    std::map<std::string, LocalPolicySetting> m_policyMap;
    // Text pieces of the current element, applied together at its end tag.
    std::string m_pendingText;
    bool m_hasPendingText;

    static XmlLocalTQPolMgr* sm_pInstance;
    static unsigned int sm_uiAcquisitionCount;
};
