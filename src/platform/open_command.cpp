#include "open_command.h"

#include <strings.h>

const char* const OPEN_COMMAND_DIR = "/usr/bin";
const char* const OPEN_COMMAND_FILE = "xdg-open";

bool open_command_accepts(const char* address)
{
    if (address == nullptr) {
        return false;
    }
    // The lengths 7 and 8 cover each scheme with its "://".
    return strncasecmp(address, "http://", 7) == 0 || strncasecmp(address, "https://", 8) == 0;
}
