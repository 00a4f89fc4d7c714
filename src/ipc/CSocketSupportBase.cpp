/*
 * Wraps the resolver and socket calls that convert between text, host names and socket addresses,
 * and finds the local source address used towards a destination. Every helper is static and keeps
 * no state. Each getaddrinfo answer is held by an AddrInfoList, so it is freed on every return
 * path. Failures are logged with the code of the failing call and mapped to a socket-support code.
 * The start and stop hooks run from the constructor and destructor but do nothing here.
 */
#include "CSocketSupportBase.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "CAppLog.h"
#include "CIPAddr.h"
#include "ReturnCodes.h"

namespace {

// Owns a getaddrinfo answer list.
struct AddrInfoList {
    // The destructor frees the list on every early return in resolveAddress and
    // getHostIPAddrByName. The null check covers a look-up that produced no list.
    addrinfo* head = nullptr;
    ~AddrInfoList()
    {
        if (head != nullptr) {
            freeaddrinfo(head);
        }
    }
};

bool isIPv4Mapped(const sockaddr* address)
{
    // Only an AF_INET6 address is copied into a sockaddr_in6, so an IPv4 answer is never read as
    // the larger structure.
    if (address->sa_family != AF_INET6) {
        return false;
    }
    sockaddr_in6 v6;
    memcpy(&v6, address, sizeof(v6));
    return IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr);
}

}  // namespace

CSocketSupportBase::CSocketSupportBase(long& rc)
{
    // The hooks return 0 here, so rc ends as 0 and nothing is logged.
    rc = static_cast<long>(startSocketSupport());
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CSocketSupport::startSocketSupport", static_cast<unsigned int>(rc));
    }
}

CSocketSupportBase::~CSocketSupportBase()
{
    stopSocketSupport();
}

unsigned long CSocketSupportBase::startSocketSupport()
{
    return 0;
}

unsigned long CSocketSupportBase::startSocketSupport(unsigned short)
{
    return 0;
}

unsigned long CSocketSupportBase::stopSocketSupport()
{
    return 0;
}

unsigned long CSocketSupportBase::stringToAddress(const char* text, in_addr& out)
{
    if (text == nullptr) {
        return SOCKETSUPPORT_ERROR_BAD_PARAMETER;
    }
    out.s_addr = inet_addr(text);
    return 0;
}

unsigned long CSocketSupportBase::stringFromAddress(const sockaddr_storage& address, std::string& out)
{
    // 46 bytes hold the longest numeric IPv6 text together with its terminator.
    char buffer[46] = {};
    // Any family other than AF_INET6 is passed on as IPv4 with the sockaddr_in length, so
    // getnameinfo gets a family that matches the length it is given.
    socklen_t length = address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    sockaddr_storage copy = address;
    if (copy.ss_family != AF_INET6) {
        copy.ss_family = AF_INET;
    }
    // NI_NUMERICHOST asks for digits only, so no DNS look-up takes place.
    int rc = getnameinfo(reinterpret_cast<const sockaddr*>(&copy), length, buffer, sizeof(buffer), nullptr, 0,
                         NI_NUMERICHOST);
    if (rc != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "getnameinfo", static_cast<unsigned int>(rc), "%s",
                       gai_strerror(rc));
        return SOCKETSUPPORT_ERROR_GETNAMEINFO;
    }
    out = buffer;
    return 0;
}

unsigned long CSocketSupportBase::resolveAddress(const char* text, unsigned short port, sockaddr_storage& out,
                                                 int family, int socketType, int protocol)
{
    if (text == nullptr || *text == '\0') {
        return SOCKETSUPPORT_ERROR_BAD_PARAMETER;
    }
    addrinfo hints = {};
    hints.ai_family = family;
    hints.ai_socktype = socketType;
    hints.ai_protocol = protocol;
    AddrInfoList answers;
    // No service is passed, so the answer carries port 0 and the port is written afterwards.
    int rc = getaddrinfo(text, nullptr, &hints, &answers.head);
    if (rc != 0 || answers.head == nullptr || answers.head->ai_addr == nullptr) {
        // With EAI_SYSTEM the detail is in errno, which is logged in place of the resolver code.
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "getaddrinfo", static_cast<unsigned int>(rc == EAI_SYSTEM ? errno : rc),
                       "%s", rc != 0 ? gai_strerror(rc) : "no address");
        return SOCKETSUPPORT_ERROR_GETADDRINFO;
    }
    const addrinfo* first = answers.head;
    // Bounds the copy: no more than the storage size, so memcpy stays inside result, and at least
    // a sockaddr_in, so bytes 2 and 3 hold a port.
    if (first->ai_addrlen > sizeof(sockaddr_storage) || first->ai_addrlen < sizeof(sockaddr_in)) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "getaddrinfo", 0, "unexpected address length %u",
                       static_cast<unsigned int>(first->ai_addrlen));
        return SOCKETSUPPORT_ERROR_GETADDRINFO;
    }
    // Zeroed so that any bytes beyond the answer's length are zero in out.
    sockaddr_storage result = {};
    memcpy(&result, first->ai_addr, first->ai_addrlen);
    // The port sits at bytes 2-3 for both families.
    uint16_t networkPort = htons(port);
    memcpy(reinterpret_cast<unsigned char*>(&result) + 2, &networkPort, sizeof(networkPort));
    out = result;
    return 0;
}

unsigned long CSocketSupportBase::getHostIPAddrByName(const char* name, CIPAddr& out, bool ipv6)
{
    if (name == nullptr || *name == '\0') {
        return SOCKETSUPPORT_ERROR_BAD_PARAMETER;
    }
    addrinfo hints = {};
    // Only the family is hinted, so a name may return several entries; only the first is used.
    hints.ai_family = ipv6 ? AF_INET6 : AF_INET;
    AddrInfoList answers;
    int rc = getaddrinfo(name, nullptr, &hints, &answers.head);
    if (rc != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_WARNING, "::getaddrinfo", static_cast<unsigned int>(rc), "%d: %s", rc,
                       gai_strerror(rc));
        return SOCKETSUPPORT_ERROR_GETADDRINFO;
    }
    if (answers.head == nullptr || answers.head->ai_addr == nullptr) {
        return SOCKETSUPPORT_ERROR_NULL_POINTER;
    }
    const sockaddr* first = answers.head->ai_addr;
    // Applies only when IPv6 was asked for. The mapped copy exists just to print the address in
    // the log.
    if (ipv6 && isIPv4Mapped(first)) {
        CIPAddr mapped;
        mapped.setIPAddress(*first);
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Host %s resolved to unacceptable IPv4-mapped IPv6 address %s", name,
                      mapped.getIPAddrStr());
        return SOCKETSUPPORT_ERROR_GETADDRINFO;
    }
    unsigned long result = out.setIPAddress(*first);
    if (result != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CIPAddr::setIPAddress", static_cast<unsigned int>(result));
    }
    return result;
}

unsigned long CSocketSupportBase::getHostIPAddrByName(const char*, std::vector<CIPAddr>&, bool)
{
    return SOCKETSUPPORT_ERROR_NOT_IMPLEMENTED;
}

unsigned long CSocketSupportBase::getHostName(std::string& out)
{
    char buffer[256] = {};
    // The buffer is zeroed and its last byte is held back, so the text stays terminated even if
    // gethostname truncates without a terminator.
    if (gethostname(buffer, sizeof(buffer) - 1) != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "gethostname", static_cast<unsigned int>(errno));
        return SOCKETSUPPORT_ERROR_GETHOSTNAME;
    }
    out = buffer;
    return 0;
}

unsigned long CSocketSupportBase::getHostName(const CIPAddr& address, unsigned short port, std::string& out)
{
    sockaddr_storage storage;
    // The address helper fills the storage and returns the length that matches its family, which
    // getnameinfo needs.
    socklen_t length = static_cast<socklen_t>(address.getSocketStorageAddr(storage));
    uint16_t networkPort = htons(port);
    // Writes the port into bytes 2 and 3, the same place resolveAddress uses, in network byte
    // order.
    memcpy(reinterpret_cast<unsigned char*>(&storage) + 2, &networkPort, sizeof(networkPort));
    char host[1025] = {};
    // NI_NAMEREQD makes getnameinfo fail when no name exists, instead of returning the numeric
    // address.
    int rc = getnameinfo(reinterpret_cast<const sockaddr*>(&storage), length, host, sizeof(host), nullptr, 0,
                         NI_NAMEREQD);
    if (rc != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_WARNING, "getnameinfo", static_cast<unsigned int>(rc), "%s",
                       gai_strerror(rc));
        return SOCKETSUPPORT_ERROR_GETNAMEINFO;
    }
    if (host[0] == '\0') {
        return SOCKETSUPPORT_ERROR_EMPTY_HOSTNAME;
    }
    out = host;
    return 0;
}

unsigned long CSocketSupportBase::DetermineSourceAddress(const CIPAddr& destination, CIPAddr& source)
{
    // Cleared first, so source holds the default value whenever a later step fails.
    source.clearIPAddress();
    int family = destination.isIPv6() ? AF_INET6 : AF_INET;
    // Connecting a UDP socket sends nothing. It only makes the system choose a route and a local
    // address, which getsockname then reads.
    int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "::socket", static_cast<unsigned int>(errno));
        return SOCKETSUPPORT_ERROR_SOCKET;
    }
    unsigned long result = 0;
    sockaddr_storage remote;
    socklen_t remoteLength = static_cast<socklen_t>(destination.getSocketStorageAddr(remote));
    sockaddr_storage local = {};
    socklen_t localLength = sizeof(local);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&remote), remoteLength) != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "::connect", static_cast<unsigned int>(errno));
        result = SOCKETSUPPORT_ERROR_CONNECT;
    } else if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "::getsockname", static_cast<unsigned int>(errno));
        result = SOCKETSUPPORT_ERROR_GETSOCKNAME;
    } else {
        result = source.setIPAddress(*reinterpret_cast<const sockaddr*>(&local));
        if (result != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CIPAddr::setIPAddress", static_cast<unsigned int>(result));
        }
    }
    // Once the socket exists it is closed on every path, whether or not the steps above succeeded.
    close(fd);
    return result;
}
