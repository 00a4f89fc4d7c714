/*
 * Creates or checks session commands that carry no attributes, where the id is the command itself;
 * validateMessageId decides which ids are allowed.
 */
#include "CSessionCommandTlv.h"

namespace {
const IPC_MESSAGE_TYPE kSessionCommandType = 6;
}  // namespace

CSessionCommandTlv::CSessionCommandTlv(long& result, IPC_MESSAGE_ID id) : CIPCTLV(result, id, kSessionCommandType)
{
    // The id is checked only when the base succeeded, so a base failure code is not overwritten.
    if (result == 0) {
        result = validateMessageId(id);
    }
}

CSessionCommandTlv::CSessionCommandTlv(long& result, CIpcMessage& message, IPC_MESSAGE_ID expected)
    : CIPCTLV(result, message)
{
    // The expected id must itself be a command id before the received message is compared with it.
    if (result == 0 && validateMessageId(expected) != 0) {
        result = TLV_ERROR_BAD_PARAMETER;
    }
    checkReceived(result, expected, kSessionCommandType);
}

CSessionCommandTlv::~CSessionCommandTlv() {}

long CSessionCommandTlv::validateMessageId(IPC_MESSAGE_ID id)
{
    return id == IPC_MESSAGE_ID_CMD_RESETSTATS || id == IPC_MESSAGE_ID_CMD_DISCONNECT ? 0 : TLV_ERROR_BAD_PARAMETER;
}
