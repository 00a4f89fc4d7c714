#include "XmlLocalTQPolMgr.h"

#include "CManualLock.h"
#include "MsgCatalogPolicySource.h"
#include "ReturnCodes.h"

XmlLocalTQPolMgr* XmlLocalTQPolMgr::sm_pInstance = nullptr;
unsigned int XmlLocalTQPolMgr::sm_uiAcquisitionCount = 0;

CManualLock& XmlLocalTQPolMgr::getLock()
{
    static CManualLock* lock = new CManualLock(500);  // lives until exit
    return *lock;
}

unsigned long XmlLocalTQPolMgr::createSingletonInstance(XmlLocalTQPolMgr*& out)
{
    // The message catalogue reads the policy through this link.
    MsgCatalogPolicySource::Install();
    CManualLock& lock = getLock();
    lock.Lock();
    out = nullptr;
    unsigned long rc = XMLLOCALTQPOLMGR_ERROR_ALREADY_INITIALIZED;
    if (sm_pInstance == nullptr && sm_uiAcquisitionCount == 0) {
        sm_pInstance = new XmlLocalTQPolMgr();
        sm_uiAcquisitionCount = 1;
        out = sm_pInstance;
        rc = 0;
    }
    lock.Unlock();
    return rc;
}

XmlLocalTQPolMgr* XmlLocalTQPolMgr::acquireInstance()
{
    CManualLock& lock = getLock();
    lock.Lock();
    XmlLocalTQPolMgr* instance = sm_pInstance;
    if (instance != nullptr)
        ++sm_uiAcquisitionCount;
    lock.Unlock();
    return instance;
}

void XmlLocalTQPolMgr::releaseInstance()
{
    CManualLock& lock = getLock();
    lock.Lock();
    bool destroy = true;
    if (this == sm_pInstance) {
        destroy = sm_uiAcquisitionCount <= 1;
        if (sm_uiAcquisitionCount > 0)
            --sm_uiAcquisitionCount;
        if (destroy)
            sm_pInstance = nullptr;
    }
    lock.Unlock();
    if (destroy)
        delete this;
}

unsigned int XmlLocalTQPolMgr::GetAcquisitionCount()
{
    CManualLock& lock = getLock();
    lock.Lock();
    unsigned int count = sm_uiAcquisitionCount;
    lock.Unlock();
    return count;
}

unsigned long XmlLocalTQPolMgr::LoadLocalTivarelPolicy()
{
    return 0;
}

LocalTQPolicyInfo XmlLocalTQPolMgr::GetLocalPolicyInfo()
{
    return m_policyInfo;
}
