/*
 * Reads the machine ID directly from the platform serial-number reader.
 */
#include "MachineIDInfo.h"

#include "platform_serial.h"

bool MachineIDInfo::GetMachineID(std::string& id)
{
    return platform_serial_number_read(id);
}
