/*
 * Builds and reads the termination notice. A new notice is created with the file's fixed id and
 * type 3, and a received one is checked against the same pair. The reason code and delay limit
 * travel as attributes 1 and 2. The reason is held as a 16-bit basic item, and GetReasonCodeText
 * turns a code into its name through a table indexed by the code.
 */
#include "CTerminateTlv.h"

namespace {
const IPC_MESSAGE_ID kTerminateId = IPC_MESSAGE_ID_BAD_VPN_CONFIG;
const IPC_MESSAGE_TYPE kTerminateType = 3;

// Entry i is the name of REASON_CODE value i, so the order must follow the enum: 0 is UNKNOWN and
// 8 is USER_TUNNEL_STARTED.
const char* const kReasonTexts[] = {
    "UNKNOWN",         "SYSTEM_SHUTDOWN", "SERVICE_FAILURE", "SERVICE_STOPPED",     "USER_LOGOFF",
    "SOFTWARE_UPDATE", "SOFTWARE_UNINSTALL", "SBL_BYPASS",   "USER_TUNNEL_STARTED",
};
}  // namespace

CTerminateTlv::CTerminateTlv(long& result) : CIPCTLV(result, kTerminateId, kTerminateType) {}

CTerminateTlv::CTerminateTlv(long& result, CIpcMessage& message) : CIPCTLV(result, message)
{
    checkReceived(result, kTerminateId, kTerminateType);
}

CTerminateTlv::~CTerminateTlv() {}

const char* CTerminateTlv::GetReasonCodeText(REASON_CODE code)
{
    // The table has 9 entries, so codes 0 to 8 index it directly. Code 8 gives
    // "USER_TUNNEL_STARTED" and code 9 falls through to "UNLISTED". The enum is unsigned, so no
    // negative index can reach the table.
    if (code < sizeof(kReasonTexts) / sizeof(kReasonTexts[0])) {
        return kReasonTexts[code];
    }
    return "UNLISTED";
}

long CTerminateTlv::SetReasonCode(REASON_CODE code)
{
    // Only the low 16 bits are kept, so a code of 0x10001 is stored and read back as 1.
    return setBasicAttribute(ATTR_REASON_CODE, static_cast<unsigned short>(code));
}

long CTerminateTlv::GetReasonCode(REASON_CODE& code) const
{
    unsigned short value = 0;
    const long rc = GetInfoByType(ATTR_REASON_CODE, value, 0);
    if (rc == 0) {
        code = static_cast<REASON_CODE>(value);
    }
    return rc;
}

long CTerminateTlv::SetDelayLimit(unsigned long delay)
{
    return setNumberAttribute(ATTR_DELAY_LIMIT, delay);
}

long CTerminateTlv::GetDelayLimit(unsigned long& delay) const
{
    return getNumberAttribute(ATTR_DELAY_LIMIT, delay);
}
