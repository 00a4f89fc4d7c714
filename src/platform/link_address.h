// The link-layer entries of the interface list (getifaddrs): on Linux the
// packet-socket addresses that carry each interface's hardware address.
#pragma once

#include <sys/socket.h>

#include <cstddef>

struct link_address {
    unsigned int index;        // interface index
    unsigned char bytes[8];    // hardware address, length bytes used
    size_t length;             // 0 to 8 (a longer address is cut to 8)
};

// Fills out from an entry's address when it is a link-layer one; false (out
// untouched) for a null address or any other family.
bool link_address_read(const struct sockaddr* address, link_address* out);
