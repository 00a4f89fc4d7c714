// Start-up of the keychain layer's certificate-library and crypto-provider
// modules, each counted, under one process-wide lock. The keychain store
// takes the certificate library in its constructor (StartAPI) and gives it
// back in its destructor (ShutdownAPI); the module handles are kept but
// nothing else uses them.
//
// Every operation returns 0 or the failing call's code unchanged (logged),
// and may be called from any thread.
#pragma once

#include <cstdint>

#include "CManualLock.h"
#include "Security.h"

class CMacCertUtils {
public:
    static unsigned long StartAPI();
    static unsigned long ShutdownAPI();
    static unsigned long StartCrypto();
    static unsigned long ShutdownCrypto();

    // Memory functions handed to the modules; the reference is ignored.
    static void* AppMalloc(uint32_t size, void* ref);
    static void AppFree(void* p, void* ref);
    static void* AppRealloc(void* p, uint32_t size, void* ref);
    static void* AppCalloc(uint32_t count, uint32_t size, void* ref);

    // Holder counts and handles, for tests.
    static uint32_t GetCLHandleCount();
    static uint32_t GetCSPHandleCount();
    static uint32_t GetCSSMCount();

private:
    static unsigned long startCSSM();
    static unsigned long shutdownCSSM();
    static unsigned long startCL();
    static unsigned long shutdownCL();
    static unsigned long startCSP();
    static unsigned long shutdownCSP();

    static CManualLock sm_staticDataLock;
    static uint32_t sm_uiCSSMCount;
    static CSSM_MODULE_HANDLE sm_hCL;
    static uint32_t sm_uiCLHandleCount;
    static CSSM_MODULE_HANDLE sm_hCSP;
    static uint32_t sm_uiCSPHandleCount;
    static const CSSM_VERSION sm_cssmVers;
    static const CSSM_GUID sm_cssmGuid;
    static const CSSM_API_MEMORY_FUNCS sm_memFuncs;
};
