// Whether IPv6 is turned off, read from the kernel's switches.
#include "platform_ipv6.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace {

const char* const DEFAULT_IPV6_CONF_FOLDER = "/proc/sys/net/ipv6/conf";

// The folder of the switches, set by the test seam.
struct Ipv6ConfFolder {
    std::mutex lock;
    std::string path = DEFAULT_IPV6_CONF_FOLDER;
};

Ipv6ConfFolder& ipv6ConfFolder()
{
    static Ipv6ConfFolder folder;
    return folder;
}

// True when the file opens and its first character is '1'.
bool fileSaysOne(const char* path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char first = 0;
    ssize_t n = read(fd, &first, 1);
    close(fd);
    return n == 1 && first == '1';
}

}  // namespace

bool platform_ipv6_disabled()
{
    Ipv6ConfFolder& conf = ipv6ConfFolder();
    std::unique_lock<std::mutex> guard(conf.lock);
    const std::string folder = conf.path;
    guard.unlock();
    static const char* const kSwitches[] = {"/all/disable_ipv6", "/default/disable_ipv6"};
    for (const char* name : kSwitches) {
        if (fileSaysOne((folder + name).c_str())) {
            return true;
        }
    }
    return false;
}

void platform_ipv6_set_conf_folder(const char* folder)
{
    Ipv6ConfFolder& conf = ipv6ConfFolder();
    std::lock_guard<std::mutex> guard(conf.lock);
    conf.path = folder != nullptr ? folder : DEFAULT_IPV6_CONF_FOLDER;
}
