// Link-layer entries of the interface list, read from packet-socket addresses.
#include "link_address.h"

#include <linux/if_packet.h>

#include <cstring>

// Copies a packet-socket address's interface index and hardware bytes into the caller's record.
bool link_address_read(const struct sockaddr* address, link_address* out)
{
    if (address == nullptr || out == nullptr || address->sa_family != AF_PACKET) {
        return false;
    }
    const sockaddr_ll* link = reinterpret_cast<const sockaddr_ll*>(address);
    std::memset(out, 0, sizeof(*out));
    out->index = static_cast<unsigned int>(link->sll_ifindex);
    // Clamped to the array: a 6-byte address keeps 6 bytes, a 20-byte one keeps 8.
    out->length = link->sll_halen < sizeof(out->bytes) ? link->sll_halen : sizeof(out->bytes);
    std::memcpy(out->bytes, link->sll_addr, out->length);
    return true;
}
