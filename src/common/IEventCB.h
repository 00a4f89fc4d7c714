// Callback object of a CCEvent, called on the reactor's thread when it fires.
#pragma once

class IEventCB {
public:
    virtual void OnEventSignaled(void* context, unsigned long value) = 0;
    virtual ~IEventCB() {}
};
