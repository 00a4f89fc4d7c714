// Closing notice (id 13, type 5): the last message a side sends on an IPC
// connection; normally a bare header.
#pragma once

#include "CIPCTLV.h"

class CIpcClosingTlv : public CIPCTLV {
public:
    enum ATTRIBUTE : unsigned short {
        ATTR_EXIT_STATUS = 1,
    };

    // A closing notice without attributes, expecting no response.
    explicit CIpcClosingTlv(long& result);
    // A received notice; TLV_ERROR_BAD_PARAMETER unless id 13, type 5.
    CIpcClosingTlv(long& result, CIpcMessage& message);
    ~CIpcClosingTlv() override;

    long SetExitStatus(int status);
    // TLV_ERROR_NO_ATTRIBUTE when absent, output unchanged.
    long GetExitStatus(int& status) const;
};
