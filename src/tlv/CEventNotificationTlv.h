// Event notification (id 45, type 10): the agent reports a changed local
// policy file (with a restart reason) or changed profile files; the client
// API also builds "disconnected" events for its own notification thread.
#pragma once

#include "CIPCTLV.h"

class CEventNotificationTlv : public CIPCTLV {
public:
    enum ATTRIBUTE : unsigned short {
        ATTR_EVENT_CODE = 1,
        ATTR_SYSTEM_RESTART_REASON = 2,
    };

    // 1 local policy file changed, 2 profile files changed, 3 disconnected.
    enum EVENT_CODE : uint32_t {};
    // 0 no restart needed, 1 a system restart is required; others the agent's.
    enum SYSTEM_RESTART_REASON : uint32_t {};

    // An empty notification, expecting no response.
    explicit CEventNotificationTlv(long& result);
    // A received notification; TLV_ERROR_BAD_PARAMETER unless id 45, type 10.
    CEventNotificationTlv(long& result, CIpcMessage& message);
    ~CEventNotificationTlv() override;

    // Basic attributes (low 16 bits); getters write the output only when the
    // attribute was read, else TLV_ERROR_NO_ATTRIBUTE.
    long SetEventCode(EVENT_CODE code);
    long GetEventCode(EVENT_CODE& code) const;
    long SetSystemRestartReason(SYSTEM_RESTART_REASON reason);
    long GetSystemRestartReason(SYSTEM_RESTART_REASON& reason) const;

private:
    long getBasic(unsigned short type, uint32_t& value) const;
};
