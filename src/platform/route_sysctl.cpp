// Routing dump of the cached (cloned) host routes through rtnetlink.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "route_sysctl.h"

namespace {

// Guards the test dump; g_testDumpSet tells a set but empty dump apart from none.
std::mutex g_testMutex;
bool g_testDumpSet = false;
std::vector<unsigned char> g_testDump;

// One BSD routing message for a cached route.
void appendMessage(std::vector<unsigned char>& out, int family, const void* dst, unsigned int oif, uint32_t mtu)
{
    // Sized for the larger sockaddr_in6 (28 bytes). In the BSD layout the IPv6 address sits at
    // offset 8, after length, family, port and flow info, and the IPv4 address sits at offset 4,
    // after length, family and port.
    unsigned char sa[28] = {};
    size_t saLen;
    if (family == AF_INET6) {
        saLen = 28;
        std::memcpy(sa + 8, dst, 16);
    } else {
        saLen = 16;
        std::memcpy(sa + 4, dst, 4);
    }
    sa[0] = static_cast<unsigned char>(saLen);
    sa[1] = static_cast<unsigned char>(family);
    rt_msghdr2 header{};
    // The address is padded to a multiple of 4 bytes, so 16 stays 16 and 28 stays 28, and the
    // message is the header plus 16 or 28 bytes.
    const size_t total = sizeof(header) + ((saLen + 3) & ~size_t(3));
    header.rtm_msglen = static_cast<unsigned short>(total);
    header.rtm_version = RTM_VERSION;
    header.rtm_type = RTM_GET2;
    header.rtm_index = static_cast<unsigned short>(oif);
    header.rtm_flags = RTF_WASCLONED | 0x1 /* up */ | 0x4 /* host */;
    header.rtm_addrs = RTA_DST;
    header.rtm_rmx.rmx_mtu = mtu;
    const size_t at = out.size();
    // resize zero-fills, so the padding and the unused sockaddr fields stay zero.
    out.resize(at + total, 0);
    std::memcpy(out.data() + at, &header, sizeof(header));
    std::memcpy(out.data() + at + sizeof(header), sa, saLen);
}

// Parses one RTM_NEWROUTE of a cloned-route dump.
void parseRoute(const nlmsghdr* nh, std::vector<unsigned char>& out)
{
    // A message too short to hold an rtmsg is skipped.
    if (nh->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) {
        return;
    }
    const rtmsg* rt = static_cast<const rtmsg*>(NLMSG_DATA(nh));
    // Only cloned IPv4 and IPv6 routes are kept.
    if (!(rt->rtm_flags & RTM_F_CLONED) || (rt->rtm_family != AF_INET && rt->rtm_family != AF_INET6)) {
        return;
    }
    const size_t addrLen = rt->rtm_family == AF_INET6 ? 16 : 4;
    const void* dst = nullptr;
    unsigned int oif = 0;
    uint32_t mtu = 0;
    // RTA_NEXT lowers remaining, and RTA_OK stops the walk at the end or at a cut-off attribute.
    int remaining = static_cast<int>(RTM_PAYLOAD(nh));
    for (const rtattr* a = RTM_RTA(rt); RTA_OK(a, remaining); a = RTA_NEXT(a, remaining)) {
        if (a->rta_type == RTA_DST && RTA_PAYLOAD(a) >= addrLen) {
            dst = RTA_DATA(a);
        } else if (a->rta_type == RTA_OIF && RTA_PAYLOAD(a) >= sizeof(uint32_t)) {
            std::memcpy(&oif, RTA_DATA(a), sizeof(oif));
        } else if (a->rta_type == RTA_METRICS) {
            int metricsLen = static_cast<int>(RTA_PAYLOAD(a));
            for (const rtattr* m = static_cast<const rtattr*>(RTA_DATA(a)); RTA_OK(m, metricsLen);
                 m = RTA_NEXT(m, metricsLen)) {
                if (m->rta_type == RTAX_MTU && RTA_PAYLOAD(m) >= sizeof(uint32_t)) {
                    std::memcpy(&mtu, RTA_DATA(m), sizeof(mtu));
                }
            }
        }
    }
    // A route with no destination or no MTU yields no message. dst points into the receive buffer,
    // and appendMessage copies it before the next recv reuses that buffer.
    if (dst != nullptr && mtu != 0) {
        appendMessage(out, rt->rtm_family, dst, oif, mtu);
    }
}

// Dumps one family's cached routes; 0 or an errno.
int dumpFamily(int family, std::vector<unsigned char>& out)
{
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        return errno;
    }
    // Each recv waits at most 2 s, and a timeout shows up as EAGAIN.
    timeval limit{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    struct {
        nlmsghdr nh;
        rtmsg rt;
    } request{};
    request.nh.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.nh.nlmsg_type = RTM_GETROUTE;
    request.nh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.nh.nlmsg_seq = 1;
    request.rt.rtm_family = static_cast<unsigned char>(family);
    // RTM_F_CLONED asks the kernel for its cached routes rather than the table.
    request.rt.rtm_flags = RTM_F_CLONED;
    int rc = 0;
    if (send(fd, &request, request.nh.nlmsg_len, 0) < 0) {
        rc = errno;
    }
    std::vector<char> buffer(32768);
    // When the send fails, the loop is skipped, but the socket is still closed below.
    bool done = rc != 0;
    while (!done) {
        ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
        if (got < 0) {
            // A timeout is reported as ETIMEDOUT.
            rc = errno == EAGAIN ? ETIMEDOUT : errno;
            break;
        }
        if (got == 0) {
            break;
        }
        int length = static_cast<int>(got);
        for (const nlmsghdr* nh = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(nh, length);
             nh = NLMSG_NEXT(nh, length)) {
            // NLMSG_DONE ends the dump; earlier recv calls may each carry several parts.
            if (nh->nlmsg_type == NLMSG_DONE) {
                done = true;
                break;
            }
            if (nh->nlmsg_type == NLMSG_ERROR) {
                const nlmsgerr* err = static_cast<const nlmsgerr*>(NLMSG_DATA(nh));
                // The kernel sends a negative errno, which is negated here. A short error message,
                // or one whose error is 0, becomes EIO.
                rc = nh->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && err->error != 0 ? -err->error : EIO;
                done = true;
                break;
            }
            if (nh->nlmsg_type == RTM_NEWROUTE) {
                parseRoute(nh, out);
            }
        }
    }
    close(fd);
    return rc;
}

}  // namespace

int sysctl(int* name, unsigned int namelen, void* oldp, size_t* oldlenp, void* newp, size_t newlen)
{
    // Only the read-only dump is accepted: six entries with CTL_NET, PF_ROUTE and NET_RT_DUMP2 at
    // index 4. Entries 2, 3 and 5 are not checked.
    if (name == nullptr || namelen != 6 || oldlenp == nullptr || newp != nullptr || newlen != 0 ||
        name[0] != CTL_NET || name[1] != PF_ROUTE || name[4] != NET_RT_DUMP2) {
        errno = EINVAL;
        return -1;
    }
    std::vector<unsigned char> dump;
    bool fromTest = false;
    {
        std::lock_guard<std::mutex> guard(g_testMutex);
        if (g_testDumpSet) {
            // Copied under the lock, so a test that changes the dump afterwards does not affect
            // this call.
            dump = g_testDump;
            fromTest = true;
        }
    }
    if (!fromTest) {
        // Both families go into one buffer, IPv4 messages first.
        for (int family : {AF_INET, AF_INET6}) {
            int rc = dumpFamily(family, dump);
            // EAFNOSUPPORT, a family the kernel lacks, is skipped. Any other error fails the call,
            // and messages already gathered are dropped.
            if (rc != 0 && rc != EAFNOSUPPORT) {
                errno = rc;
                return -1;
            }
        }
    }
    // The dump is rebuilt on each call, so a later call with a buffer of this size can get ENOMEM
    // if routes were added meanwhile.
    if (oldp == nullptr) {
        *oldlenp = dump.size();
        return 0;
    }
    // On ENOMEM nothing is written and *oldlenp keeps the caller's value.
    if (dump.size() > *oldlenp) {
        errno = ENOMEM;
        return -1;
    }
    if (!dump.empty()) {
        std::memcpy(oldp, dump.data(), dump.size());
    }
    *oldlenp = dump.size();
    return 0;
}

void _RouteDumpSetForTesting(const void* data, size_t length)
{
    std::lock_guard<std::mutex> guard(g_testMutex);
    // Null data selects the kernel; non-null data with length 0 sets an empty dump.
    g_testDumpSet = data != nullptr;
    // With null data the range is empty, so the stored copy is cleared.
    g_testDump.assign(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + (data ? length : 0));
}
