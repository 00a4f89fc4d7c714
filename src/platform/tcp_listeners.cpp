#include "tcp_listeners.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

const char* const kProcNetPath = "/proc/net/";
std::string g_procNetPath = kProcNetPath;

// Loopback or unspecified local address of a socket-table row, as the
// kernel prints it: each 32-bit word of the address in host order, %08X.
bool isLocalListenAddress(const std::string& hex)
{
    if (hex.size() == 8) {
        in_addr address;
        address.s_addr = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
        const uint32_t host = ntohl(address.s_addr);
        return host == INADDR_ANY || (host >> 24) == 127;
    }
    if (hex.size() == 32) {
        in6_addr address;
        for (int word = 0; word < 4; ++word) {
            const uint32_t value = static_cast<uint32_t>(std::stoul(hex.substr(word * 8, 8), nullptr, 16));
            std::memcpy(&address.s6_addr[word * 4], &value, 4);
        }
        if (IN6_IS_ADDR_UNSPECIFIED(&address) || IN6_IS_ADDR_LOOPBACK(&address))
            return true;
        if (IN6_IS_ADDR_V4MAPPED(&address))
            return address.s6_addr[12] == 127;
        return false;
    }
    return false;
}

// Owners of the listening sockets on a local address at port in one table.
void readListenerOwners(const std::string& path, unsigned short port, std::vector<uid_t>& owners)
{
    std::ifstream table(path);
    std::string line;
    if (!std::getline(table, line))
        return;  // missing table or no heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        unsigned long uid = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid))
            continue;
        if (state != "0A")  // LISTEN
            continue;
        const size_t colon = local.find(':');
        if (colon == std::string::npos)
            continue;
        try {
            const unsigned long rowPort = std::stoul(local.substr(colon + 1), nullptr, 16);
            if (rowPort != port || !isLocalListenAddress(local.substr(0, colon)))
                continue;
        } catch (const std::exception&) {
            continue;
        }
        owners.push_back(static_cast<uid_t>(uid));
    }
}

// Loopback or unspecified local address of a socket-diagnostics record.
bool isLocalListenAddress(int family, const uint32_t (&words)[4])
{
    if (family == AF_INET) {
        const uint32_t host = ntohl(words[0]);
        return host == INADDR_ANY || (host >> 24) == 127;
    }
    in6_addr address;
    std::memcpy(address.s6_addr, words, sizeof address.s6_addr);
    if (IN6_IS_ADDR_UNSPECIFIED(&address) || IN6_IS_ADDR_LOOPBACK(&address))
        return true;
    if (IN6_IS_ADDR_V4MAPPED(&address))
        return address.s6_addr[12] == 127;
    return false;
}

// Owners of the TCP listeners of one address family at port, asked of the
// kernel's socket-diagnostics interface. Only the listening sockets are
// dumped, which spares the walk over every connection that reading the
// /proc tables costs. False when the kernel gives no complete answer.
bool dumpListenerOwners(int fd, int family, unsigned short port, std::vector<uid_t>& owners)
{
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query;
    std::memset(&query, 0, sizeof query);
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    query.header.nlmsg_seq = static_cast<uint32_t>(family);
    query.request.sdiag_family = static_cast<uint8_t>(family);
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = 1u << TCP_LISTEN;
    sockaddr_nl kernel;
    std::memset(&kernel, 0, sizeof kernel);
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof query))
        return false;

    alignas(nlmsghdr) char buffer[32768];  // the kernel's largest dump part
    for (;;) {
        iovec part = {buffer, sizeof buffer};
        msghdr message;
        std::memset(&message, 0, sizeof message);
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        const ssize_t length = recvmsg(fd, &message, 0);
        if (length <= 0 || (message.msg_flags & MSG_TRUNC) != 0)
            return false;
        int left = static_cast<int>(length);
        for (const nlmsghdr* header = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_seq != query.header.nlmsg_seq)
                continue;
            if (header->nlmsg_type == NLMSG_DONE)
                return true;
            if (header->nlmsg_type == NLMSG_ERROR)
                return false;
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                continue;
            const inet_diag_msg* record = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            if (record->idiag_state != TCP_LISTEN || ntohs(record->id.idiag_sport) != port ||
                !isLocalListenAddress(record->idiag_family, record->id.idiag_src))
                continue;
            owners.push_back(static_cast<uid_t>(record->idiag_uid));
        }
    }
}

// The same answer as the /proc tables, from the socket-diagnostics interface;
// false (owners untouched) when that interface cannot be used.
bool queryListenerOwners(unsigned short port, std::vector<uid_t>& owners)
{
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return false;
    std::vector<uid_t> found;
    // A kernel without IPv6 answers the IPv6 dump with an error; it then
    // has no IPv6 listener either.
    const bool ok = dumpListenerOwners(fd, AF_INET, port, found);
    if (ok)
        dumpListenerOwners(fd, AF_INET6, port, found);
    close(fd);
    if (ok)
        owners.insert(owners.end(), found.begin(), found.end());
    return ok;
}

}  // namespace

// The kernel's answer first; the tables when it gives none or a test folder is set.
std::vector<uid_t> tcp_listener_owners(unsigned short port)
{
    std::vector<uid_t> owners;
    // Tests hand in their own tables through a folder of their own.
    if (g_procNetPath == kProcNetPath && queryListenerOwners(port, owners))
        return owners;
    readListenerOwners(g_procNetPath + "tcp", port, owners);
    readListenerOwners(g_procNetPath + "tcp6", port, owners);
    return owners;
}

// Keeps the folder with a trailing '/', as the table paths above append to it.
void tcp_listeners_set_tables_folder(const std::string& folder)
{
    g_procNetPath = folder.empty() ? kProcNetPath : folder;
    if (g_procNetPath.back() != '/')
        g_procNetPath += '/';
}
