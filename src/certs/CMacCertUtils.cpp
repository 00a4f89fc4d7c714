/*
 * Reference-counts the CSSM framework and the two modules it loads, the X.509 certificate library
 * and the crypto service provider, all under one static lock. Each public Start/Shutdown pair goes
 * to startCL/shutdownCL or startCSP/shutdownCSP. The first holder of a module initialises CSSM
 * through startCSSM, then loads and attaches the module. The last holder detaches it, unloads it
 * and releases its CSSM count. Each Start must be matched by one Shutdown of the same kind, and
 * the CSSM count rises once per module brought up, not once per holder.
 */
#include "CMacCertUtils.h"

#include <cstdlib>

#include "CAppLog.h"

#define LOG_RC_E(callee, rc) VLM_LOG_RC(Logging::IMPORTANCE_ERROR, (callee), static_cast<unsigned int>(rc))

// startCL and startCSP hold this lock while they call startCSSM, which takes it again, and the
// shutdown functions nest it the same way through shutdownCSSM.
CManualLock CMacCertUtils::sm_staticDataLock(500);
// The number of modules counted against CSSM_Init; CSSM_Terminate runs when it would drop below
// one.
uint32_t CMacCertUtils::sm_uiCSSMCount = 0;
CSSM_MODULE_HANDLE CMacCertUtils::sm_hCL = 0;
// The holders of the certificate library; sm_hCL is reset to 0 once the last holder's shutdown has
// detached it.
uint32_t CMacCertUtils::sm_uiCLHandleCount = 0;
CSSM_MODULE_HANDLE CMacCertUtils::sm_hCSP = 0;
uint32_t CMacCertUtils::sm_uiCSPHandleCount = 0;
const CSSM_VERSION CMacCertUtils::sm_cssmVers = {2, 0};
const CSSM_GUID CMacCertUtils::sm_cssmGuid = {0xFADE, 0, 0, {1, 2, 3, 4, 5, 6, 7, 0}};
// Handed to both module attaches, so the modules allocate through the C-heap wrappers below with a
// null allocation reference.
const CSSM_API_MEMORY_FUNCS CMacCertUtils::sm_memFuncs = {AppMalloc, AppFree, AppRealloc, AppCalloc, nullptr};

void* CMacCertUtils::AppMalloc(uint32_t size, void*)
{
    return std::malloc(size);
}

void CMacCertUtils::AppFree(void* p, void*)
{
    if (p != nullptr) {
        std::free(p);
    }
}

void* CMacCertUtils::AppRealloc(void* p, uint32_t size, void*)
{
    return std::realloc(p, size);
}

void* CMacCertUtils::AppCalloc(uint32_t count, uint32_t size, void*)
{
    return std::calloc(count, size);
}

unsigned long CMacCertUtils::StartAPI()
{
    return startCL();
}

unsigned long CMacCertUtils::ShutdownAPI()
{
    return shutdownCL();
}

unsigned long CMacCertUtils::StartCrypto()
{
    return startCSP();
}

unsigned long CMacCertUtils::ShutdownCrypto()
{
    return shutdownCSP();
}

uint32_t CMacCertUtils::GetCLHandleCount()
{
    CManualLockGuard hold(sm_staticDataLock);
    return sm_uiCLHandleCount;
}

uint32_t CMacCertUtils::GetCSPHandleCount()
{
    CManualLockGuard hold(sm_staticDataLock);
    return sm_uiCSPHandleCount;
}

uint32_t CMacCertUtils::GetCSSMCount()
{
    CManualLockGuard hold(sm_staticDataLock);
    return sm_uiCSSMCount;
}

// Only the first caller runs CSSM_Init, with process scope and no PVC checks; later callers only
// add one. A failed init leaves the count at 0, so the next call tries the init again.
unsigned long CMacCertUtils::startCSSM()
{
    CManualLockGuard hold(sm_staticDataLock);
    if (sm_uiCSSMCount == 0) {
        CSSM_PVC_MODE pvcPolicy = CSSM_PVC_NONE;
        CSSM_RETURN rc = CSSM_Init(&sm_cssmVers, CSSM_PRIVILEGE_SCOPE_PROCESS, &sm_cssmGuid, CSSM_KEY_HIERARCHY_NONE,
                                   &pvcPolicy, nullptr);
        if (rc != 0) {
            LOG_RC_E("CSSM_Init", rc);
            return static_cast<unsigned long>(rc);
        }
        sm_uiCSSMCount = 1;
        return 0;
    }
    ++sm_uiCSSMCount;
    return 0;
}

unsigned long CMacCertUtils::shutdownCSSM()
{
    CManualLockGuard hold(sm_staticDataLock);
    // A count of 0 or 1 terminates CSSM. If CSSM_Terminate fails, the count is left as it was.
    // With 3 holders, the first two calls decrement 3 to 2 and 2 to 1, and the third terminates
    // and drops the count to 0.
    if (sm_uiCSSMCount < 2) {
        CSSM_RETURN rc = CSSM_Terminate();
        if (rc != 0) {
            LOG_RC_E("CSSM_Terminate", rc);
            return static_cast<unsigned long>(rc);
        }
        // Keeps the unsigned count from wrapping below zero when nothing was held.
        if (sm_uiCSSMCount > 0) {
            --sm_uiCSSMCount;
        }
        return 0;
    }
    --sm_uiCSSMCount;
    return 0;
}

unsigned long CMacCertUtils::startCL()
{
    CManualLockGuard hold(sm_staticDataLock);
    // Later holders only add to the count, because the module is already attached.
    if (sm_uiCLHandleCount > 0) {
        ++sm_uiCLHandleCount;
        return 0;
    }
    unsigned long rc = startCSSM();
    if (rc != 0) {
        LOG_RC_E("startCSSM", rc);
        return rc;
    }
    // The module is loaded, then attached. The attach writes the module handle into sm_hCL.
    CSSM_RETURN crc = CSSM_ModuleLoad(&gGuidAppleX509CL, CSSM_KEY_HIERARCHY_NONE, nullptr, nullptr);
    if (crc != 0) {
        LOG_RC_E("CSSM_ModuleLoad(AppleCL)", crc);
        return static_cast<unsigned long>(crc);
    }
    crc = CSSM_ModuleAttach(&gGuidAppleX509CL, &sm_cssmVers, &sm_memFuncs, 0, CSSM_SERVICE_CL, 0,
                            CSSM_KEY_HIERARCHY_NONE, nullptr, 0, nullptr, &sm_hCL);
    if (crc != 0) {
        LOG_RC_E("CSSM_ModuleAttach(AppleCL)", crc);
        return static_cast<unsigned long>(crc);
    }
    // The subservice id is fetched only as a check that the new handle answers; its value is
    // discarded.
    CSSM_SUBSERVICE_UID uid;
    crc = CSSM_GetSubserviceUIDFromHandle(sm_hCL, &uid);
    if (crc != 0) {
        LOG_RC_E("CSSM_GetSubserviceUIDFromHandle(AppleCL)", crc);
        return static_cast<unsigned long>(crc);
    }
    // The count is set only after every step has succeeded, so a failed start leaves it at 0 and
    // the next StartAPI repeats the whole sequence.
    sm_uiCLHandleCount = 1;
    return 0;
}

unsigned long CMacCertUtils::shutdownCL()
{
    CManualLockGuard hold(sm_staticDataLock);
    // With two or more holders, one holder is dropped and the module stays attached.
    if (sm_uiCLHandleCount >= 2) {
        --sm_uiCLHandleCount;
        return 0;
    }
    // The last holder detaches, unloads and releases the CSSM count, in that order. A failure at
    // any step returns with the holder count unchanged.
    CSSM_RETURN crc = CSSM_ModuleDetach(sm_hCL);
    if (crc != 0) {
        LOG_RC_E("CSSM_ModuleDetach", crc);
        return static_cast<unsigned long>(crc);
    }
    sm_hCL = 0;
    crc = CSSM_ModuleUnload(&gGuidAppleX509CL, nullptr, nullptr);
    if (crc != 0) {
        LOG_RC_E("CSSM_ModuleUnload", crc);
        return static_cast<unsigned long>(crc);
    }
    unsigned long rc = shutdownCSSM();
    if (rc != 0) {
        LOG_RC_E("shutdownCSSM", rc);
        return rc;
    }
    if (sm_uiCLHandleCount > 0) {
        --sm_uiCLHandleCount;
    }
    return 0;
}

// The same sequence as startCL, for the crypto provider, but without the subservice check.
unsigned long CMacCertUtils::startCSP()
{
    CManualLockGuard hold(sm_staticDataLock);
    if (sm_uiCSPHandleCount > 0) {
        ++sm_uiCSPHandleCount;
        return 0;
    }
    unsigned long rc = startCSSM();
    if (rc != 0) {
        LOG_RC_E("startCSSM", rc);
        return rc;
    }
    CSSM_RETURN crc = CSSM_ModuleLoad(&gGuidAppleCSP, CSSM_KEY_HIERARCHY_NONE, nullptr, nullptr);
    if (crc != 0) {
        LOG_RC_E("CSSM_ModuleLoad", crc);
        return static_cast<unsigned long>(crc);
    }
    crc = CSSM_ModuleAttach(&gGuidAppleCSP, &sm_cssmVers, &sm_memFuncs, 0, CSSM_SERVICE_CSP, 0,
                            CSSM_KEY_HIERARCHY_NONE, nullptr, 0, nullptr, &sm_hCSP);
    if (crc != 0) {
        LOG_RC_E("CSSM_ModuleAttach", crc);
        return static_cast<unsigned long>(crc);
    }
    sm_uiCSPHandleCount = 1;
    return 0;
}

unsigned long CMacCertUtils::shutdownCSP()
{
    CManualLockGuard hold(sm_staticDataLock);
    // Mirrors shutdownCL, except that sm_hCSP is reset only after the CSSM count has been
    // released.
    if (sm_uiCSPHandleCount >= 2) {
        --sm_uiCSPHandleCount;
        return 0;
    }
    CSSM_RETURN crc = CSSM_ModuleDetach(sm_hCSP);
    if (crc != 0) {
        LOG_RC_E("CSSM_ModuleDetach", crc);
        return static_cast<unsigned long>(crc);
    }
    crc = CSSM_ModuleUnload(&gGuidAppleCSP, nullptr, nullptr);
    if (crc != 0) {
        LOG_RC_E("CSSM_ModuleUnload", crc);
        return static_cast<unsigned long>(crc);
    }
    unsigned long rc = shutdownCSSM();
    if (rc != 0) {
        LOG_RC_E("shutdownCSSM", rc);
        return rc;
    }
    sm_hCSP = 0;
    if (sm_uiCSPHandleCount > 0) {
        --sm_uiCSPHandleCount;
    }
    return 0;
}
