// The machine's serial number, read here from the firmware's DMI table
// (/sys/class/dmi/id/product_serial), in place of the I/O registry property.
#pragma once

#include <string>

// True with the serial number (trailing white space removed); false with an
// empty string when the file cannot be read or holds no serial number.
bool platform_serial_number_read(std::string& out);

// Test seam: reads the serial number from path instead (null restores the default).
void platform_serial_number_set_path(const char* path);
