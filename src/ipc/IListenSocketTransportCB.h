// Owner of a listening socket transport: also hears of accepted connections.
#pragma once

#include "ISocketTransportCB.h"

class CAcceptedSocketInfo;

class IListenSocketTransportCB : public ISocketTransportCB {
public:
    ~IListenSocketTransportCB() override {}
    // One accepted connection (rc 0) or a failed accept (rc not 0, the
    // record's error holds the errno). Returning 0 for rc 0 takes the
    // descriptor; any other return makes the listener close it.
    virtual long OnSocketAcceptComplete(long rc, CAcceptedSocketInfo& accepted) = 0;
};
