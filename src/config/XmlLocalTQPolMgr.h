// Process-wide owner of the local security policy file and its record.
// Counted singleton: every acquisition is given back with releaseInstance
// (CInstanceSmartPtr does so). The instance operations may run on any thread.
// Still missing: reading and generating the policy file (the record keeps
// its defaults), the file location and the FIPS latch.
#pragma once

#include "LocalTQPolicyInfo.h"

class CManualLock;

class XmlLocalTQPolMgr {
public:
    // Creates the singleton with one acquisition; out is null and the result
    // XMLLOCALTQPOLMGR_ERROR_ALREADY_INITIALIZED when one exists.
    static unsigned long createSingletonInstance(XmlLocalTQPolMgr*& out);
    // The singleton with one more acquisition; null (nothing counted) when none.
    static XmlLocalTQPolMgr* acquireInstance();
    // Gives one acquisition back; the last one deletes the singleton. An
    // object that is not the singleton is deleted at once.
    void releaseInstance();
    static unsigned int GetAcquisitionCount();

    // (Re)loads the policy file; a missing file keeps the defaults. Returns 0.
    unsigned long LoadLocalTivarelPolicy();
    // A copy of the record.
    LocalTQPolicyInfo GetLocalPolicyInfo();

    XmlLocalTQPolMgr(const XmlLocalTQPolMgr&) = delete;
    XmlLocalTQPolMgr& operator=(const XmlLocalTQPolMgr&) = delete;

private:
    XmlLocalTQPolMgr() = default;
    ~XmlLocalTQPolMgr() = default;
    static CManualLock& getLock();

    LocalTQPolicyInfo m_policyInfo;

    static XmlLocalTQPolMgr* sm_pInstance;
    static unsigned int sm_uiAcquisitionCount;
};
