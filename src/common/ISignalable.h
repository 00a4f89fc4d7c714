// Something that can be signalled from any thread.
#pragma once

class ISignalable {
public:
    virtual long Signal() = 0;
    virtual ~ISignalable() {}
};
