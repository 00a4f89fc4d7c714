// Owner of a client-side IPC transport.
#pragma once

#include <string>

#include "IIpcTransportBaseCB.h"

class IIpcTransportCB : public IIpcTransportBaseCB {
public:
    ~IIpcTransportCB() override {}
    // The depot's answer to negotiateMessageTypes (rc 0), or a read failure
    // while the answer was awaited (rc not 0, bitmap 0).
    virtual void OnNegotiateMessageTypesComplete(long rc, unsigned grantedBitmap, std::string& applicationName,
                                                 unsigned activeClientPolicy, unsigned numSameAppRegistrations,
                                                 void* context) = 0;
    // The depot's notice about another application's registration.
    virtual void OnOtherApplicationNegotiation(unsigned bitmap, std::string& applicationName, void* context) = 0;
};
