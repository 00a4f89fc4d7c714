// The machine's identity: its platform serial number.
#pragma once

#include <string>

class MachineIDInfo {
public:
    // True with the serial number in id; false with id empty when the
    // machine does not report one.
    static bool GetMachineID(std::string& id);
};
