// Local LAN question (id 7, type 12): the agent asks whether local LAN access
// is wanted; the client answers with a response carrying the flag.
#pragma once

#include "CIPCTLV.h"

class CLocalLAN : public CIPCTLV {
public:
    enum ATTRIBUTE : unsigned short {
        ATTR_LOCAL_LAN_FLAG = 1,
    };

    // A request answered through `callback` (not null).
    CLocalLAN(long& result, IIpcResponseCB* callback);
    // The answer to a received request.
    CLocalLAN(long& result, CIpcResponseInfo& request);
    // A received question; TLV_ERROR_BAD_PARAMETER unless id 7, type 12.
    CLocalLAN(long& result, CIpcMessage& message);
    ~CLocalLAN() override;

    // Basic attribute 1: 1 when local LAN access is wanted (replaces a flag
    // already present).
    long SetLocalLANFlag(bool wanted) { return setBasicAttribute(ATTR_LOCAL_LAN_FLAG, wanted ? 1 : 0); }
};
