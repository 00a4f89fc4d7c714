/*
 * Keeps one registered proxy determination in two static fields. The constructor registers only
 * the first object, with count 1. acquireInstance adds one per caller, and releaseInstance takes
 * one back and deletes the object at zero.
 */
#include "CPublicProxiesCommon.h"

#include "ReturnCodes.h"

CPublicProxiesCommon* CPublicProxiesCommon::sm_pInstance = nullptr;
uint32_t CPublicProxiesCommon::sm_uiAcquisitionCount = 0;

CPublicProxiesCommon::CPublicProxiesCommon(long& rc) : CProxyCommonInfo(rc)
{
    if (sm_pInstance == nullptr) {
        sm_pInstance = this;
        ++sm_uiAcquisitionCount;
        rc = 0;
    } else {
        rc = PUBLICPROXIES_ERROR_INSTANCE_ALREADY_EXISTS;
    }
}

CPublicProxiesCommon::~CPublicProxiesCommon()
{
    if (sm_pInstance == this) {
        sm_pInstance = nullptr;
        sm_uiAcquisitionCount = 0;
    }
    ClearProxyCredentials();
}

CPublicProxiesCommon* CPublicProxiesCommon::acquireInstance()
{
    if (sm_pInstance != nullptr) {
        ++sm_uiAcquisitionCount;
    }
    return sm_pInstance;
}

void CPublicProxiesCommon::releaseInstance()
{
    // An object that was never registered holds no acquisitions, so its single release deletes it.
    if (sm_pInstance != this) {
        delete this;
        return;
    }
    if (sm_uiAcquisitionCount > 0) {
        --sm_uiAcquisitionCount;
    }
    if (sm_uiAcquisitionCount == 0) {
        delete this;
    }
}
