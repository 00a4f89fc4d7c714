// Command from the agent to the client API (type 12): initiate a connection
// (20), select a host (22, answered with the selected host) or warn of an
// expiring certificate (34, carrying its thumbprint).
#pragma once

#include <string>

#include "CIPCTLV.h"

class CApiCommandTlv : public CIPCTLV {
public:
    enum ATTRIBUTE : unsigned short {
        ATTR_STRING_PARAM = 1,
    };

    // Sending forms: no response expected, a request answered through
    // `callback`, or the answer to `request`. TLV_ERROR_BAD_PARAMETER for an
    // id other than 20, 22 or 34.
    CApiCommandTlv(long& result, IPC_MESSAGE_ID id);
    CApiCommandTlv(long& result, IPC_MESSAGE_ID id, IIpcResponseCB* callback);
    CApiCommandTlv(long& result, IPC_MESSAGE_ID id, CIpcResponseInfo& request);
    // A received command; TLV_ERROR_BAD_PARAMETER unless its id is `expected`
    // (20, 22 or 34) and its type 12.
    CApiCommandTlv(long& result, CIpcMessage& message, IPC_MESSAGE_ID expected);
    ~CApiCommandTlv() override;

    // 0 for 20, 22 and 34, TLV_ERROR_BAD_PARAMETER for any other id.
    static long validateMessageId(IPC_MESSAGE_ID id);

    // Replaces the parameter; TLV_ERROR_MAX_VALUE_LEN_EXCEEDED for 65535
    // characters or more.
    long SetStringParam(const std::string& param);
    // TLV_ERROR_NO_ATTRIBUTE (output unchanged) when missing.
    long GetStringParam(std::string& param) const;
};
