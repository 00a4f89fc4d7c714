// Termination notice (id 8, type 3): the agent tells an application that the
// service is going away or that the application is to exit.
#pragma once

#include "CIPCTLV.h"

class CTerminateTlv : public CIPCTLV {
public:
    enum ATTRIBUTE : unsigned short {
        ATTR_REASON_CODE = 1,
        ATTR_DELAY_LIMIT = 2,
    };

    enum REASON_CODE : uint32_t {
        UNKNOWN = 0,
        SYSTEM_SHUTDOWN = 1,
        SERVICE_FAILURE = 2,
        SERVICE_STOPPED = 3,
        USER_LOGOFF = 4,
        SOFTWARE_UPDATE = 5,
        SOFTWARE_UNINSTALL = 6,
        SBL_BYPASS = 7,
        USER_TUNNEL_STARTED = 8,
    };

    // A notice expecting no response.
    explicit CTerminateTlv(long& result);
    // A received notice; TLV_ERROR_BAD_PARAMETER unless id 8, type 3.
    CTerminateTlv(long& result, CIpcMessage& message);
    ~CTerminateTlv() override;

    // The code's name; "UNLISTED" for any other value. Static text.
    static const char* GetReasonCodeText(REASON_CODE code);

    // Stores the code's low 16 bits as a basic attribute.
    long SetReasonCode(REASON_CODE code);
    // Writes the output only when the attribute was read.
    long GetReasonCode(REASON_CODE& code) const;
    long SetDelayLimit(unsigned long delay);
    long GetDelayLimit(unsigned long& delay) const;
};
