/*
 * Builds and reads the event notification message; both constructors fix id and type through the
 * base, and the received form turns a mismatch into an error. Each attribute is a basic 16-bit
 * value written with setBasicAttribute and read back through getBasic.
 */
#include "CEventNotificationTlv.h"

namespace {
const IPC_MESSAGE_ID kEventNotificationId = IPC_MESSAGE_ID_EVENT_NOTIFICATION;
const IPC_MESSAGE_TYPE kEventNotificationType = 10;
}  // namespace

CEventNotificationTlv::CEventNotificationTlv(long& result) : CIPCTLV(result, kEventNotificationId, kEventNotificationType) {}

CEventNotificationTlv::CEventNotificationTlv(long& result, CIpcMessage& message) : CIPCTLV(result, message)
{
    // An earlier failure from the base constructor stays in result; only a successful parse can
    // become TLV_ERROR_BAD_PARAMETER.
    checkReceived(result, kEventNotificationId, kEventNotificationType);
}

CEventNotificationTlv::~CEventNotificationTlv() {}

long CEventNotificationTlv::getBasic(unsigned short type, uint32_t& value) const
{
    unsigned short basic = 0;
    // Reads the first occurrence; on failure value keeps what it held, so the caller's enum stays
    // unchanged.
    const long rc = GetInfoByType(type, basic, 0);
    if (rc == 0) {
        value = basic;
    }
    return rc;
}

long CEventNotificationTlv::SetEventCode(EVENT_CODE code)
{
    // Only the low 16 bits are stored: a code of 0x10001 reads back as 1.
    return setBasicAttribute(ATTR_EVENT_CODE, static_cast<unsigned short>(code));
}

long CEventNotificationTlv::GetEventCode(EVENT_CODE& code) const
{
    uint32_t value = 0;
    const long rc = getBasic(ATTR_EVENT_CODE, value);
    if (rc == 0) {
        code = static_cast<EVENT_CODE>(value);
    }
    return rc;
}

long CEventNotificationTlv::SetSystemRestartReason(SYSTEM_RESTART_REASON reason)
{
    return setBasicAttribute(ATTR_SYSTEM_RESTART_REASON, static_cast<unsigned short>(reason));
}

long CEventNotificationTlv::GetSystemRestartReason(SYSTEM_RESTART_REASON& reason) const
{
    uint32_t value = 0;
    const long rc = getBasic(ATTR_SYSTEM_RESTART_REASON, value);
    if (rc == 0) {
        reason = static_cast<SYSTEM_RESTART_REASON>(value);
    }
    return rc;
}
