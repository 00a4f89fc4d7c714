// Callback object of a CTimer, called on the reactor's thread when it expires.
#pragma once

class ITimerCB {
public:
    virtual void OnTimerExpired(void* context, unsigned long timerId) = 0;
    virtual ~ITimerCB() {}
};
