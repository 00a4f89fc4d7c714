// What an ApiThread runs. Stopping run() is the implementer's own business.
#pragma once

class ApiRunnable {
public:
    virtual ~ApiRunnable() {}
    virtual void run() = 0;
};
