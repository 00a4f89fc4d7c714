// Session command from the client to the agent (type 6): the id is the
// command, CMD_RESETSTATS (10) or CMD_DISCONNECT (11); no attributes.
#pragma once

#include "CIPCTLV.h"

class CSessionCommandTlv : public CIPCTLV {
public:
    // A command expecting no response; TLV_ERROR_BAD_PARAMETER for another id.
    CSessionCommandTlv(long& result, IPC_MESSAGE_ID id);
    // A received command; TLV_ERROR_BAD_PARAMETER unless its id is `expected`
    // (10 or 11) and its type 6.
    CSessionCommandTlv(long& result, CIpcMessage& message, IPC_MESSAGE_ID expected);
    ~CSessionCommandTlv() override;

    // 0 for 10 and 11, TLV_ERROR_BAD_PARAMETER for any other id.
    static long validateMessageId(IPC_MESSAGE_ID id);
};
