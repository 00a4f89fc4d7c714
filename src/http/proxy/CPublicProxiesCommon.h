// The process-wide proxy determination: the first object made registers
// itself and is handed out with a count of acquisitions; the last release
// deletes it. No lock: creation, use and release happen on one thread (the
// connection manager's).
#pragma once

#include <cstdint>

#include "CProxyCommonInfo.h"

class CPublicProxiesCommon : public CProxyCommonInfo {
public:
    // rc: 0 when registered (count 1), else
    // PUBLICPROXIES_ERROR_INSTANCE_ALREADY_EXISTS (not registered).
    explicit CPublicProxiesCommon(long& rc);
    ~CPublicProxiesCommon() override;

    // The registered instance with one more acquisition, or null.
    static CPublicProxiesCommon* acquireInstance();
    // One acquisition back; the last deletes the object. An unregistered
    // object is deleted at once.
    void releaseInstance();

protected:
    static CPublicProxiesCommon* sm_pInstance;
    static uint32_t sm_uiAcquisitionCount;
};
