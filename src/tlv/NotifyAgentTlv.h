// Enrolment notice (id 31, type 7): the client asks the agent to enrol
// through a legacy SCEP host. No response is expected.
#pragma once

#include <string>

#include "CIPCTLV.h"

class NotifyAgentTlv : public CIPCTLV {
public:
    enum ATTRIBUTE : unsigned short {
        ATTR_SCEP_HOST_URL = 2,
    };

    // Sending forms: no response expected, a request answered through
    // `callback`, or the answer to `request`. TLV_ERROR_BAD_PARAMETER for an
    // id other than 31. Failures are logged.
    NotifyAgentTlv(long& result, IPC_MESSAGE_ID id);
    NotifyAgentTlv(long& result, IPC_MESSAGE_ID id, IIpcResponseCB* callback);
    NotifyAgentTlv(long& result, IPC_MESSAGE_ID id, CIpcResponseInfo& request);
    // A received notice; TLV_ERROR_BAD_PARAMETER unless `expected` and the
    // message's id are 31 and its type 7.
    NotifyAgentTlv(long& result, CIpcMessage& message, IPC_MESSAGE_ID expected);
    ~NotifyAgentTlv() override;

    // 0 for 31, TLV_ERROR_BAD_PARAMETER for any other id.
    static long validateMessageId(IPC_MESSAGE_ID id);

    // Replaces the URL; TLV_ERROR_MAX_VALUE_LEN_EXCEEDED for 65535
    // characters or more.
    long SetSCEPHostUrl(const std::string& url);
    // TLV_ERROR_NO_ATTRIBUTE (output unchanged) when missing.
    long GetSCEPHostUrl(std::string& url) const;

private:
    // Logs a failure of the base part, then checks and logs the id.
    void checkConstruction(long& result, IPC_MESSAGE_ID id);
};
