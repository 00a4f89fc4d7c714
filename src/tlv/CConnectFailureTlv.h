// Connect failure (id 30, type 3): why the agent failed to connect.
#pragma once

#include "CIPCTLV.h"
#include "VpnAgentTypes.h"

class CConnectFailureTlv : public CIPCTLV {
public:
    enum ATTRIBUTE : unsigned short {
        ATTR_FAILURE_REASON = 1,
    };

    // A notice expecting no response.
    explicit CConnectFailureTlv(long& result);
    // A received notice; TLV_ERROR_BAD_PARAMETER unless id 30, type 3.
    CConnectFailureTlv(long& result, CIpcMessage& message);
    ~CConnectFailureTlv() override;

    long SetFailureReason(CONNECT_FAILURE_REASON reason);
    // TLV_ERROR_NO_ATTRIBUTE when absent, output unchanged.
    long GetFailureReason(CONNECT_FAILURE_REASON& reason) const;
};
