// Acknowledgement (type 0) with one id of the set 3, 9, 12, 18: the agent's
// answer to pre-tunnel notifications and preference updates, and the depot's
// "no receiver can take this request" answer.
#pragma once

#include "CIPCTLV.h"

class CAcknowledge : public CIPCTLV {
public:
    enum ATTRIBUTE : unsigned short {
        ATTR_ACK_VALUE = 1,
        ATTR_SYSTEM_ERROR_VALUE = 2,
    };

    // Sending forms: a request, and the response to a received request.
    // TLV_ERROR_BAD_PARAMETER for an id outside the set.
    CAcknowledge(long& result, IPC_MESSAGE_ID id, IIpcResponseCB* callback);
    CAcknowledge(long& result, IPC_MESSAGE_ID id, CIpcResponseInfo& request);
    // A received acknowledgement; TLV_ERROR_BAD_PARAMETER unless its id is in
    // the set and equals `expected` and its type is 0.
    CAcknowledge(long& result, CIpcMessage& message, IPC_MESSAGE_ID expected);
    ~CAcknowledge() override;

    // 0 for 3, 9, 12 and 18; TLV_ERROR_BAD_PARAMETER for any other id.
    static long validateMessageId(IPC_MESSAGE_ID id);

    long setAckValue(const int& value);
    long getAckValue(int& value) const;
    long setSystemErrorValue(const unsigned int& value);
    long getSystemErrorValue(unsigned int& value) const;
};
