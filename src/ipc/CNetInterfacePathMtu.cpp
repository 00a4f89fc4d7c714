// Path MTU: the cloned host route's MTU from the routing dump, else the
// interface MTU.
#include "CNetInterface.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "CAppLog.h"
#include "CNetInterfacePrivate.h"
#include "ReturnCodes.h"
#include "route_sysctl.h"

using CNetInterfacePrivate::setRequestName;

// Finds the interface that holds the local address, then looks in the routing dump for a cloned
// host route to destination on that interface. When there is no such route it falls back to the
// interface MTU, read through SIOCGIFMTU on the given socket. For example, a cloned route to the
// destination over the same interface with an MTU of 1400 gives 1400; with no such route the
// interface's own MTU, such as 1500, is used. mtu is 0 whenever an error is returned.
unsigned long CNetInterface::GetPathMTU(const CIPAddr& local, const CIPAddr& destination, int socket, unsigned int& mtu)
{
    mtu = 0;
    std::string name;
    unsigned long rc = GetAssociatedInterfaceName(local, name);
    if (rc != 0) {
        VLM_LOG_RC('E', "CNetInterface::GetAssociatedInterfaceName", rc);
        return rc;
    }
    rc = getPathMtuFromRouteTable(name, destination, mtu);
    if (rc == 0) {
        return 0;
    }
    // getIPAddrStr keeps its text in the object: copy one before asking the other.
    const std::string localText = local.getIPAddrStr();
    VLM_LOG_RC_MSG('W', "CNetInterface::getPathMtuFromRouteTable", rc, "Failed to get path MTU from route table [%s -> %s]",
                   localText.c_str(), destination.getIPAddrStr());
    ifreq request{};
    setRequestName(request.ifr_name, name);
    if (ioctl(socket, SIOCGIFMTU, &request) != 0) {
        int err = errno;
        VLM_LOG_RC_MSG('E', "ioctl (SIOCGIFMTU)", err, "errno=%d, %s", err, strerror(err));
        mtu = 0;
        return NETINTERFACE_ERROR_GETADAPTERINFO_FAILED;
    }
    mtu = static_cast<unsigned int>(request.ifr_mtu);
    return 0;
}

unsigned long CNetInterface::getPathMtuFromRouteTable(std::string& interfaceName, const CIPAddr& destination,
                                                      unsigned int& mtu)
{
    mtu = 0;
    // Dumps the route table for every family (the zero after the protocol) as rt_msghdr2 messages.
    // The first sysctl call only sizes the dump. The second fills the buffer and lowers needed to
    // the bytes actually written, and it fails if the table grew past that size in between.
    int mib[6] = {CTL_NET, PF_ROUTE, 0, 0, NET_RT_DUMP2, 0};
    size_t needed = 0;
    if (sysctl(mib, 6, nullptr, &needed, nullptr, 0) != 0) {
        int err = errno;
        VLM_LOG_RC_MSG('E', "::sysctl", err, "errno=%d, %s", err, strerror(err));
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    if (needed == 0) {
        VLM_LOG_DEBUG('E', "No routes found");
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    std::vector<unsigned char> buffer(needed);
    if (sysctl(mib, 6, buffer.data(), &needed, nullptr, 0) != 0) {
        int err = errno;
        VLM_LOG_RC_MSG('E', "::sysctl", err, "errno=%d, %s", err, strerror(err));
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    if (needed == 0) {
        VLM_LOG_DEBUG('E', "No routes found");
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    const int wantedFamily = destination.isIPv6() ? AF_INET6 : AF_INET;
    size_t offset = 0;
    // A message is used only when its header and first address lie inside the
    // dump; a length below the header would never advance and ends the walk.
    while (offset + sizeof(rt_msghdr2) + 2 <= needed) {
        rt_msghdr2 message;
        std::memcpy(&message, buffer.data() + offset, sizeof(message));
        const size_t length = message.rtm_msglen;
        if (length < sizeof(rt_msghdr2) + 2 || offset + length > needed) {
            break;
        }
        const unsigned char* firstAddress = buffer.data() + offset + sizeof(rt_msghdr2);
        // In a socket address, the byte after the length byte is the family. RTA_DST is the lowest
        // address bit, so when it is set the first address is the destination.
        if ((message.rtm_flags & RTF_WASCLONED) && firstAddress[1] == wantedFamily && (message.rtm_addrs & RTA_DST)) {
            // getDestAddrFromRouteMsg reads the addresses behind the header up to rtm_msglen, so
            // it gets a copy of exactly this message in its own allocation.
            std::vector<unsigned char> copy(buffer.begin() + offset, buffer.begin() + offset + length);
            CIPAddr routeDestination;
            unsigned long rc = getDestAddrFromRouteMsg(*reinterpret_cast<rt_msghdr2*>(copy.data()), routeDestination);
            if (rc != 0) {
                VLM_LOG_RC('W', "CNetInterface::getDestAddrFromRouteMsg", rc);
            } else if (routeDestination == destination) {
                char name[IF_NAMESIZE] = {};
                // Only a route leaving through the local address's interface counts; an index with
                // no name is skipped.
                if (if_indextoname(message.rtm_index, name) != nullptr && interfaceName == name) {
                    mtu = message.rtm_rmx.rmx_mtu;
                    return 0;
                }
            }
        }
        offset += length;
    }
    // With no match, GetPathMTU uses the interface MTU instead.
    return NETINTERFACE_ERROR_UNEXPECTED;
}

unsigned long CNetInterface::getDestAddrFromRouteMsg(rt_msghdr2& message, CIPAddr& destination)
{
    destination.clearIPAddress();
    if (!(message.rtm_addrs & RTA_DST)) {
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    // The message must hold the whole socket address its length byte claims.
    const unsigned char* address = reinterpret_cast<const unsigned char*>(&message + 1);
    // These are the bytes after the header; the count is 0 when the message is no longer than the
    // header, and that case fails below.
    const size_t available = message.rtm_msglen > sizeof(rt_msghdr2) ? message.rtm_msglen - sizeof(rt_msghdr2) : 0;
    const size_t addressLength = available > 0 ? address[0] : 0;
    if (addressLength == 0 || addressLength > available) {
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    // The length byte is at most 255, so the copy always fits, and bytes past the copied length
    // stay zero.
    unsigned char storage[256] = {};
    std::memcpy(storage, address, addressLength);
    // The address sits at byte 8 of a sockaddr_in6 and at byte 4 of a sockaddr_in; any family
    // other than AF_INET6 is read as IPv4.
    unsigned long rc = storage[1] == AF_INET6 ? destination.setIPAddress(storage + 8, 16)
                                               : destination.setIPAddress(storage + 4, 4);
    if (rc != 0) {
        VLM_LOG_RC('E', "CIPAddr::setIPAddress", rc);
    }
    return rc;
}
