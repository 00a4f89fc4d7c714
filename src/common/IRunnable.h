// Something a CThread can run.
#pragma once

class IRunnable {
public:
    // The work of the thread; its result becomes the thread's exit code.
    virtual long Run() = 0;
    virtual ~IRunnable() {}
    // A copy to be run on its own fire-and-forget thread, or null when the
    // class does not support it.
    virtual IRunnable* Clone() = 0;
    // Disposes of a clone once its fire-and-forget thread has run it.
    virtual void Destroy() = 0;
};
