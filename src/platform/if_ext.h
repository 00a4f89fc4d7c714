// Extended interface requests (type, extended flags, delegate), which the
// Linux kernel does not offer, answered from /sys/class/net/<name>:
// a folder with a "bridge" entry is type 0xD1 (bridge), an Ethernet-like
// interface (ARPHRD type 1) is family 2 (Ethernet), others family 0; the
// subfamily, the extended flags and the delegate are always 0.
#pragma once

#include <net/if.h>

#include <cstdint>

#ifndef SIOCGIFTYPE
#define SIOCGIFTYPE 0xC020699FUL
#endif
#ifndef SIOCGIFEFLAGS
#define SIOCGIFEFLAGS 0xC020698EUL
#endif
#ifndef SIOCGIFDELEGATE
#define SIOCGIFDELEGATE 0xC020699DUL
#endif

#define IFT_BRIDGE 0xD1
#define IFRTYPE_FAMILY_ETHERNET 2

// ifr_name reads the name as in struct ifreq.
struct if_ext_req {
    union {
        char ifrn_name[IFNAMSIZ];
    } ifr_ifrn;
    union {
        struct {
            uint32_t ift_type;
            uint32_t ift_family;
            uint32_t ift_subfamily;
        } ifru_type;
        uint64_t ifru_eflags;
        uint32_t ifru_delegated;
    } ifr_ifru;
};
#define ifr_type ifr_ifru.ifru_type
#define ifr_eflags ifr_ifru.ifru_eflags
#define ifr_delegated ifr_ifru.ifru_delegated

// One of the three requests for the named interface; the socket is not used.
// 0, or -1 with errno (ENXIO no such interface, EINVAL another request).
int if_ext_ioctl(int socket, unsigned long request, if_ext_req* req);
