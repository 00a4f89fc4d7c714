// Extended interface requests answered from the interface folder.
#include "if_ext.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "SystemConfiguration.h"

// Answers the three extended requests by checking that the named interface's folder exists under
// the network folder, then filling a zeroed reply from its files.
int if_ext_ioctl(int, unsigned long request, if_ext_req* req)
{
    if (req == nullptr) {
        errno = EFAULT;
        return -1;
    }
    const std::string name(req->ifr_name, strnlen(req->ifr_name, sizeof(req->ifr_name)));
    const std::string folder = _SCSysClassNetPath() + "/" + name;
    struct stat info;
    // An empty name would point at the folder itself and a '/' could leave it, so both count as no
    // such interface.
    if (name.empty() || name.find('/') != std::string::npos || stat(folder.c_str(), &info) != 0) {
        errno = ENXIO;
        return -1;
    }
    std::memset(&req->ifr_ifru, 0, sizeof(req->ifr_ifru));
    switch (request) {
    case SIOCGIFTYPE: {
        unsigned int arpType = 0;
        std::ifstream typeFile(folder + "/type");
        // A missing or unreadable type file leaves arpType 0, which gives family 0.
        typeFile >> arpType;
        if (stat((folder + "/bridge").c_str(), &info) == 0) {
            req->ifr_type.ift_type = IFT_BRIDGE;
        }
        req->ifr_type.ift_family = arpType == 1 ? IFRTYPE_FAMILY_ETHERNET : 0;
        return 0;
    }
    // The zeroed union is already the answer: no extended flags, no delegate.
    case SIOCGIFEFLAGS:
    case SIOCGIFDELEGATE:
        return 0;
    default:
        errno = EINVAL;
        return -1;
    }
}
