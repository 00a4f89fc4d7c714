/*
 * Reads the machine's serial number from a DMI file. The file's path lives in a function-local
 * static that tests can replace, and one mutex guards that path between the setter and readers.
 */
#include "platform_serial.h"

#include <cstdio>
#include <mutex>

namespace {

const char* const DEFAULT_SERIAL_PATH = "/sys/class/dmi/id/product_serial";

std::mutex& pathLock()
{
    static std::mutex lock;
    return lock;
}

std::string& serialPath()
{
    static std::string path = DEFAULT_SERIAL_PATH;
    return path;
}

}  // namespace

bool platform_serial_number_read(std::string& out)
{
    out.clear();
    std::string path;
    {
        std::lock_guard<std::mutex> guard(pathLock());
        // The path is copied under the lock, so the file is opened and read without holding it.
        path = serialPath();
    }
    FILE* file = fopen(path.c_str(), "re");
    if (file == nullptr) {
        return false;
    }
    char buffer[256];
    // At most 256 bytes are read, and longer contents are cut there.
    size_t got = fread(buffer, 1, sizeof(buffer), file);
    fclose(file);
    std::string serial(buffer, got);
    size_t end = serial.find_last_not_of(" \t\r\n");
    serial.erase(end == std::string::npos ? 0 : end + 1);
    // Contents that are all white space, or that hold a zero byte, count as no serial number.
    if (serial.empty() || serial.find('\0') != std::string::npos) {
        return false;
    }
    out = serial;
    return true;
}

void platform_serial_number_set_path(const char* path)
{
    std::lock_guard<std::mutex> guard(pathLock());
    serialPath() = path != nullptr ? path : DEFAULT_SERIAL_PATH;
}
