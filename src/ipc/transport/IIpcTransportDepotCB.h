// Owner of depot-side IPC transports.
#pragma once

#include "IIpcTransportBaseCB.h"

class IIpcTransportDepotCB : public IIpcTransportBaseCB {
public:
    ~IIpcTransportDepotCB() override {}
    // A client's message-type registration, to be answered with sendMessageTypes.
    virtual void OnNegotiateMessageTypesRequest(CIpcMessage& message, void* context) = 0;
};
