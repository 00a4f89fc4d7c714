// Routing-table dump in the BSD routing-message layout, in place of the
// kernel's sysctl routing interface. Only the dump of cloned host routes is
// offered: {CTL_NET, PF_ROUTE, 0, 0, NET_RT_DUMP2, 0} yields one rt_msghdr2
// per route that the kernel caches for a single destination (the routes that
// carry a discovered path MTU, read through rtnetlink), each flagged
// RTF_WASCLONED and followed by its destination socket address in the BSD
// form (length byte, family byte with this system's AF_INET/AF_INET6 value,
// then the sockaddr_in/sockaddr_in6 fields), padded to 4 bytes.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#ifndef CTL_NET
#define CTL_NET 4
#endif
#ifndef NET_RT_DUMP2
#define NET_RT_DUMP2 7
#endif
#ifndef RTF_WASCLONED
#define RTF_WASCLONED 0x20000
#endif
#ifndef RTA_DST
#define RTA_DST 0x1
#endif
#ifndef RTM_GET2
#define RTM_GET2 0x14
#endif
#ifndef RTM_VERSION
#define RTM_VERSION 5
#endif

struct rt_metrics {
    uint32_t rmx_locks;
    uint32_t rmx_mtu;
    uint32_t rmx_hopcount;
    int32_t rmx_expire;
    uint32_t rmx_recvpipe;
    uint32_t rmx_sendpipe;
    uint32_t rmx_ssthresh;
    uint32_t rmx_rtt;
    uint32_t rmx_rttvar;
    uint32_t rmx_pksent;
    uint32_t rmx_state;
    uint32_t rmx_filler[3];
};

struct rt_msghdr2 {
    unsigned short rtm_msglen;  // whole message, header and addresses
    unsigned char rtm_version;
    unsigned char rtm_type;
    unsigned short rtm_index;   // interface index
    int rtm_flags;
    int rtm_addrs;              // bitmask of the socket addresses that follow
    int32_t rtm_refcnt;
    int rtm_parentflags;
    int rtm_reserved;
    int rtm_use;
    uint32_t rtm_inits;
    struct rt_metrics rtm_rmx;
};

// The routing dump: with oldp null, *oldlenp receives the size needed; else
// up to *oldlenp bytes are written and *oldlenp set to the bytes used.
// 0, or -1 with errno (EINVAL another name or a set attempt, ENOMEM buffer
// too small, or the netlink failure's errno). Waits for the kernel at most 2 s.
int sysctl(int* name, unsigned int namelen, void* oldp, size_t* oldlenp, void* newp, size_t newlen);

// Test seam: a fixed dump returned in place of the kernel's (copied); a null
// data pointer goes back to the kernel.
void _RouteDumpSetForTesting(const void* data, size_t length);
