// Interface listing: getifaddrs, kernel interface requests and the ifconfig
// fall-back; the records the rest of the client asks for.
#include "CNetInterface.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "CAppLog.h"
#include "CCommandShell.h"
#include "OsVersion.h"
#include "ReturnCodes.h"
#include "SafeStringFunctions.h"
#include "if_ext.h"
#include "link_address.h"

bool CNetInterface::sm_bMacOSSierraOrGreater = IsOS_MacOSX_10_12_OrGreater();

namespace {

// Copies an interface name into a request, at most 15 characters.
void setRequestName(char (&field)[IFNAMSIZ], const std::string& name)
{
    std::memset(field, 0, sizeof(field));
    safe_strlcpyA(field, name.c_str(), sizeof(field));
}

class SocketCloser {
public:
    explicit SocketCloser(int fd) : m_fd(fd) {}
    ~SocketCloser()
    {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }

private:
    int m_fd;
};


// Pieces of the "ifconfig -vv" lines the listing reads; each reads the line
// from its start, the way the ifconfig output is laid out.
bool isIfconfigSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isIfconfigDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isIfconfigHexDigit(char c)
{
    return isIfconfigDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isIfconfigNameChar(char c)
{
    return isIfconfigDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// End of the run of characters from pos on that pred accepts.
size_t ifconfigRunEnd(const std::string& line, size_t pos, bool (*pred)(char))
{
    while (pos < line.size() && pred(line[pos]))
        ++pos;
    return pos;
}

// At pos: one or more spaces, then word. The position after the word, or npos.
size_t ifconfigSpacedWord(const std::string& line, size_t pos, const char* word)
{
    const size_t start = ifconfigRunEnd(line, pos, isIfconfigSpace);
    if (start == pos || line.compare(start, std::strlen(word), word) != 0)
        return std::string::npos;
    return start + std::strlen(word);
}

// At pos: one or more spaces, then a run that pred accepts, kept in value.
// The position after the run, or npos.
size_t ifconfigSpacedRun(const std::string& line, size_t pos, bool (*pred)(char), std::string& value)
{
    const size_t start = ifconfigRunEnd(line, pos, isIfconfigSpace);
    const size_t end = ifconfigRunEnd(line, start, pred);
    if (start == pos || end == start)
        return std::string::npos;
    value = line.substr(start, end - start);
    return end;
}

// "<name>: ..." starts the block of an interface.
bool readIfconfigHeader(const std::string& line, std::string& name)
{
    const size_t end = ifconfigRunEnd(line, 0, isIfconfigNameChar);
    if (end == 0 || end + 1 >= line.size() || line[end] != ':' || !isIfconfigSpace(line[end + 1]))
        return false;
    name = line.substr(0, end);
    return true;
}

// "<spaces>eflags=<digits><FLAG,FLAG>": the text between the angle brackets,
// on one line.
bool readIfconfigEflags(const std::string& line, std::string& flags)
{
    const size_t digits = ifconfigSpacedWord(line, 0, "eflags=");
    if (digits == std::string::npos)
        return false;
    const size_t open = ifconfigRunEnd(line, digits, isIfconfigDigit);
    if (open == digits || open >= line.size() || line[open] != '<')
        return false;
    const size_t close = line.find('>', open + 1);
    if (close == std::string::npos)
        return false;
    const std::string inner = line.substr(open + 1, close - open - 1);
    if (inner.find_first_of("\r\n") != std::string::npos)
        return false;
    flags = inner;
    return true;
}

// At pos: "0x<hex>[)] family: <digits> subfamily: <digits>".
bool readIfconfigTypeValues(const std::string& line, size_t pos, std::string& type, std::string& family,
                            std::string& subfamily)
{
    if (line.compare(pos, 2, "0x") != 0)
        return false;
    const size_t hexEnd = ifconfigRunEnd(line, pos + 2, isIfconfigHexDigit);
    if (hexEnd == pos + 2)
        return false;
    size_t next = hexEnd;
    if (next < line.size() && line[next] == ')')
        ++next;
    std::string familyText;
    std::string subfamilyText;
    next = ifconfigSpacedWord(line, next, "family:");
    if (next != std::string::npos)
        next = ifconfigSpacedRun(line, next, isIfconfigDigit, familyText);
    if (next != std::string::npos)
        next = ifconfigSpacedWord(line, next, "subfamily:");
    if (next != std::string::npos)
        next = ifconfigSpacedRun(line, next, isIfconfigDigit, subfamilyText);
    if (next == std::string::npos)
        return false;
    type = line.substr(pos, hexEnd - pos);
    family = familyText;
    subfamily = subfamilyText;
    return true;
}

// "<spaces>type: <description> (0x<hex>) family: <n> subfamily: <n>". The
// description runs to the first "(" at most; the value after that "(" is
// taken when it fits, else the last "0x" value before it that does.
bool readIfconfigType(const std::string& line, std::string& type, std::string& family, std::string& subfamily)
{
    const size_t start = ifconfigSpacedWord(line, 0, "type:");
    if (start == std::string::npos)
        return false;
    const size_t paren = line.find('(', start);
    const size_t limit = paren == std::string::npos ? line.size() : paren;
    if (limit == start)
        return false;
    if (paren != std::string::npos && readIfconfigTypeValues(line, paren + 1, type, family, subfamily))
        return true;
    for (size_t pos = limit - 1; pos > start; --pos) {
        if (readIfconfigTypeValues(line, pos, type, family, subfamily))
            return true;
    }
    return false;
}

// "<spaces>effective interface: <name>": the interface this one delegates to.
bool readIfconfigDelegate(const std::string& line, std::string& name)
{
    size_t next = ifconfigSpacedWord(line, 0, "effective");
    if (next != std::string::npos)
        next = ifconfigSpacedWord(line, next, "interface:");
    if (next == std::string::npos)
        return false;
    return ifconfigSpacedRun(line, next, isIfconfigNameChar, name) != std::string::npos;
}

}  // namespace

CNetInterface::IFACE::IFACE()
    : index(0), flags(0), internalFamily(false), bridge(false), awdl(false), directLink(false), deviceTunnel(false),
      physical(false)
{
}

CNetInterface::CNetInterface(long& result, IDNSConfigSanitizer* sanitizer) : m_pDnsConfigSanitizer(sanitizer)
{
    result = 0;
}

CNetInterface::~CNetInterface()
{
    m_cachedInterfaces.clear();
}

void CNetInterface::ClearCachedAdapterAddresses()
{
    if (m_bUseCachedAdapterAddresses) {
        m_cachedInterfaces.clear();
    }
}

bool CNetInterface::isLoopbackIf(const IFACE& entry)
{
    return (entry.flags & IFF_LOOPBACK) != 0;
}

unsigned long CNetInterface::getInterfaces(std::list<IFACE>& list, bool excludeLoopback)
{
    list.clear();
    if (!m_bUseCachedAdapterAddresses) {
        unsigned long rc = getInterfacesInternal(list, excludeLoopback);
        if (rc != 0) {
            VLM_LOG_RC('E', "CNetInterface::getInterfacesInternal", rc);
        }
        return rc;
    }
    if (m_cachedInterfaces.empty()) {
        unsigned long rc = getInterfacesInternal(m_cachedInterfaces, false);
        if (rc != 0) {
            VLM_LOG_RC('E', "CNetInterface::getInterfacesInternal", rc);
            return rc;
        }
    }
    list = m_cachedInterfaces;
    if (excludeLoopback) {
        list.remove_if(isLoopbackIf);
    }
    return 0;
}

unsigned long CNetInterface::getInterfacesInternal(std::list<IFACE>& list, bool excludeLoopback) const
{
    list.clear();
    ifaddrs* addresses = nullptr;
    if (getifaddrs(&addresses) != 0) {
        int err = errno;
        VLM_LOG_RC_MSG('E', "getifaddrs", err, "errno=%s", strerror(err));
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    struct Releaser {
        ifaddrs* list;
        ~Releaser() { freeifaddrs(list); }
    } releaser{addresses};

    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        int err = errno;
        VLM_LOG_RC_MSG('E', "socket AF_INET", err, "errno=%s", strerror(err));
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    SocketCloser closer(sock);
    bool withIPv6 = false;
    int sock6 = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock6 >= 0) {
        withIPv6 = true;
        close(sock6);
    }

    // Link-layer addresses by interface name; only the bytes the record holds.
    std::map<std::string, std::string> macByName;
    for (const ifaddrs* entry = addresses; entry != nullptr; entry = entry->ifa_next) {
        link_address link;
        if (!link_address_read(entry->ifa_addr, &link) || entry->ifa_name == nullptr) {
            continue;
        }
        unsigned char mac[6] = {};
        std::memcpy(mac, link.bytes, link.length < 6 ? link.length : 6);
        convertMacCharArrayToTstring(mac, 6, macByName[entry->ifa_name]);
    }

    std::set<std::string> concrete;
    getConcreteInterfaces(concrete);

    bool viaIfconfig = false;
    std::map<std::string, IFCONFIG_INFO> ifconfigMap;
    for (const ifaddrs* entry = addresses; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr || entry->ifa_name == nullptr) {
            continue;
        }
        const int family = entry->ifa_addr->sa_family;
        if (family != AF_INET && !(family == AF_INET6 && withIPv6)) {
            continue;
        }
        if ((excludeLoopback && (entry->ifa_flags & IFF_LOOPBACK)) ||
            (entry->ifa_flags & (IFF_UP | IFF_RUNNING)) != (IFF_UP | IFF_RUNNING)) {
            continue;
        }
        IFACE iface;
        iface.index = if_nametoindex(entry->ifa_name);
        iface.name = entry->ifa_name;
        iface.flags = entry->ifa_flags;
        if (iface.address.setIPAddress(*entry->ifa_addr) != 0) {
            VLM_LOG_DEBUG('W', "invalid address for interface %s", entry->ifa_name);
            continue;
        }

        if (sm_bMacOSSierraOrGreater) {
            if (!viaIfconfig) {
                if_ext_req typeReq{}, eflagsReq{}, delegateReq{};
                setRequestName(typeReq.ifr_ifrn.ifrn_name, iface.name);
                setRequestName(eflagsReq.ifr_ifrn.ifrn_name, iface.name);
                setRequestName(delegateReq.ifr_ifrn.ifrn_name, iface.name);
                const char* failed = nullptr;
                if (if_ext_ioctl(sock, SIOCGIFTYPE, &typeReq) != 0) {
                    failed = "sock SIOCGIFTYPE";
                } else if (if_ext_ioctl(sock, SIOCGIFEFLAGS, &eflagsReq) != 0) {
                    failed = "sock SIOCGIFEFLAGS";
                } else if (if_ext_ioctl(sock, SIOCGIFDELEGATE, &delegateReq) != 0) {
                    failed = "sock SIOCGIFDELEGATE";
                }
                if (failed == nullptr) {
                    const uint32_t ifFamily = typeReq.ifr_type.ift_family;
                    const uint32_t subfamily = typeReq.ifr_type.ift_subfamily;
                    iface.internalFamily = ifFamily == 2 && subfamily == 6;
                    iface.bridge = typeReq.ifr_type.ift_type == 0xD1;
                    iface.awdl = (eflagsReq.ifr_eflags & 0x100000) != 0;
                    iface.directLink = ifFamily == 2 && subfamily == 1 && (eflagsReq.ifr_eflags & 0x20000000) != 0;
                    char delegateName[IF_NAMESIZE] = {};
                    if (delegateReq.ifr_delegated != 0 && if_indextoname(delegateReq.ifr_delegated, delegateName)) {
                        iface.delegate = delegateName;
                    }
                } else {
                    int err = errno;
                    VLM_LOG_RC_MSG('E', failed, err, "if=%s, errno=%s - retrying via ifconfig", entry->ifa_name,
                                   strerror(err));
                    unsigned long rc = findInterfaceInfoViaIfconfig(ifconfigMap);
                    if (rc != 0) {
                        VLM_LOG_RC('E', "CNetInterface::ifconfigMap", rc);
                    } else {
                        viaIfconfig = true;
                    }
                }
            }
            if (viaIfconfig) {
                auto found = ifconfigMap.find(iface.name);
                if (found == ifconfigMap.end()) {
                    VLM_LOG_DEBUG('W', "No info found for interface \u200b%s via ifconfig", entry->ifa_name);
                } else {
                    iface.internalFamily = found->second.internalFamily;
                    iface.bridge = found->second.bridge;
                    iface.awdl = found->second.awdl;
                    iface.directLink = found->second.directLink;
                    iface.delegate = found->second.delegate;
                }
            }
        }

        if ((entry->ifa_flags & IFF_POINTOPOINT) && entry->ifa_dstaddr != nullptr &&
            entry->ifa_dstaddr->sa_family != AF_UNSPEC) {
            if (iface.destination.setIPAddress(*entry->ifa_dstaddr) != 0) {
                VLM_LOG_DEBUG('W', "invalid PPP destination address for interface %s address %s", entry->ifa_name,
                              iface.address.getIPAddrStr());
                continue;
            }
        }

        unsigned long maskRc = 0;
        if (family == AF_INET) {
            ifreq request{};
            setRequestName(request.ifr_name, iface.name);
            if (ioctl(sock, SIOCGIFNETMASK, &request) != 0) {
                int err = errno;
                VLM_LOG_RC_MSG('W', "ioctl SIOCGIFNETMASK", err, "failed to retrieve mask for interface %s (address %s): %s",
                               entry->ifa_name, iface.address.getIPAddrStr(), strerror(err));
                continue;
            }
            const sockaddr_in* maskAddr = reinterpret_cast<const sockaddr_in*>(&request.ifr_netmask);
            maskRc = iface.mask.setIPAddress(&maskAddr->sin_addr, 4);
        } else {
            maskRc = iface.mask.setIPAddress(*entry->ifa_netmask);
        }
        if (maskRc != 0) {
            VLM_LOG_DEBUG('W', "invalid mask for interface %s address %s", entry->ifa_name, iface.address.getIPAddrStr());
            continue;
        }

        auto mac = macByName.find(iface.name);
        if (mac != macByName.end()) {
            iface.macAddress = mac->second;
        }
        iface.physical = !(iface.flags & (IFF_LOOPBACK | IFF_POINTOPOINT)) && concrete.count(iface.name) != 0 &&
                         !iface.internalFamily;
        list.push_back(iface);
    }
    markXcodeDeviceTunInferfaces(list);
    return 0;
}

unsigned long CNetInterface::getConcreteInterfaces(std::set<std::string>& names) const
{
    names.clear();
    auto_cfref<CFArrayRef> all(SCNetworkInterfaceCopyAll());
    for (CFIndex i = 0; i < CFArrayGetCount(all); ++i) {
        SCNetworkInterfaceRef interface = static_cast<SCNetworkInterfaceRef>(CFArrayGetValueAtIndex(all, i));
        char name[16] = {};
        if (!CFStringGetCString(SCNetworkInterfaceGetBSDName(interface), name, sizeof(name), kCFStringEncodingASCII)) {
            VLM_LOG_DEBUG('E', "Unable to convert interface to C string");
            continue;
        }
        names.insert(name);
    }
    return 0;
}

unsigned long CNetInterface::findInterfaceInfoViaIfconfig(std::map<std::string, IFCONFIG_INFO>& map) const
{
    map.clear();
    std::list<std::string> lines;
    CCommandShell shell("/sbin/ifconfig -vv");
    unsigned long rc = shell.Execute(lines);
    if (rc != 0) {
        VLM_LOG_RC('E', "CCommandShell::Execute", rc);
        return rc;
    }
    return parseIfconfigLines(lines, map);
}

unsigned long CNetInterface::parseIfconfigLines(const std::list<std::string>& lines,
                                                std::map<std::string, IFCONFIG_INFO>& map)
{
    map.clear();
    try {
        std::string current;
        bool awdlSeen = false;
        bool directLinkSeen = false;
        for (const std::string& line : lines) {
            std::string name;
            if (readIfconfigHeader(line, name)) {
                current = name;
                awdlSeen = false;
                directLinkSeen = false;
                continue;
            }
            if (current.empty()) {
                continue;
            }
            std::string flags;
            if (readIfconfigEflags(line, flags)) {
                if (flags.find("AWDL") != std::string::npos) {
                    awdlSeen = true;
                    continue;
                }
                if (flags.find("DIRECTLINK") != std::string::npos) {
                    directLinkSeen = true;
                    continue;
                }
            }
            std::string typeText;
            std::string familyText;
            std::string subfamilyText;
            if (readIfconfigType(line, typeText, familyText, subfamilyText)) {
                const unsigned long typeValue = std::stoul(typeText, nullptr, 16);
                const unsigned long ifFamily = std::stoul(familyText, nullptr, 10);
                const unsigned long subfamily = std::stoul(subfamilyText, nullptr, 10);
                IFCONFIG_INFO& info = map[current];
                info.internalFamily = ifFamily == 2 && subfamily == 6;
                info.bridge = typeValue == 0xD1;
                info.awdl = awdlSeen;
                info.directLink = directLinkSeen && ifFamily == 2 && subfamily == 1;
                info.delegate.clear();
                continue;
            }
            if (readIfconfigDelegate(line, name)) {
                map[current].delegate = name;
                current.clear();
            }
        }
    } catch (const std::exception& e) {
        VLM_LOG_DEBUG('E', "Exception caught: %s", e.what());
        map.clear();
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    return 0;
}

void CNetInterface::markXcodeDeviceTunInferfaces(std::list<IFACE>& list) const
{
    for (IFACE& entry : list) {
        if (entry.delegate.empty()) {
            continue;
        }
        for (const IFACE& other : list) {
            if (other.name == entry.delegate) {
                if (other.awdl || other.directLink) {
                    entry.deviceTunnel = true;
                }
                break;
            }
        }
    }
}

unsigned long CNetInterface::EnumerateInterfaces(std::vector<CInterfaceInfo>& records, bool withDns,
                                                 bool excludeLoopback, bool)
{
    records.clear();
    std::list<IFACE> list;
    unsigned long rc = getInterfaces(list, excludeLoopback);
    if (rc != 0) {
        VLM_LOG_RC('E', "CNetInterface::getInterfaces", rc);
        return rc;
    }
    for (const IFACE& entry : list) {
        CInterfaceInfo record;
        record.address = entry.address;
        safe_strlcpyA(record.name, entry.name.c_str(), sizeof(record.name));
        record.macAddress = entry.macAddress;
        record.enabled = true;
        if (entry.address.isIPv6()) {
            record.ipv6Index = entry.index;
            in6_addr mask;
            std::memcpy(&mask, entry.mask.getAddressBytes(), sizeof(mask));
            record.prefixLength = CIPAddr::ConvertIPv6MaskToPrefixLength(mask);
        } else {
            record.ipv4Index = entry.index;
            uint32_t mask;
            std::memcpy(&mask, entry.mask.getAddressBytes(), sizeof(mask));
            record.prefixLength = CIPAddr::ConvertIPv4MaskToPrefixLength(mask);
        }
        record.pointToPoint = (entry.flags & IFF_POINTOPOINT) != 0;
        record.physical = entry.physical;
        record.internalFamily = entry.internalFamily;
        record.bridge = entry.bridge;
        record.awdl = entry.awdl;
        record.directLink = entry.directLink;
        record.deviceTunnel = entry.deviceTunnel;
        if (withDns) {
            std::string name = entry.name;
            unsigned long dnsRc = getDnsConfiguration(name, ADDR_FAMILY_ANY, record.dnsDomainName, record.dnsServers);
            if (dnsRc != 0) {
                VLM_LOG_RC_MSG('W', "CNetInterface::getDnsConfiguration", static_cast<unsigned int>(dnsRc), "%s",
                               entry.name.c_str());
            }
        }
        records.push_back(record);
    }
    return 0;
}

unsigned long CNetInterface::GetAssociatedIPMask(const CIPAddr& address, CIPAddr& mask)
{
    std::vector<CInterfaceInfo> records;
    unsigned long rc = EnumerateInterfaces(records, false, true, true);
    if (rc != 0) {
        VLM_LOG_RC('E', "CNetInterface::EnumerateInterfaces", rc);
        return rc;
    }
    for (const CInterfaceInfo& record : records) {
        if (record.address != address) {
            continue;
        }
        if (address.isIPv6()) {
            const in6_addr bytes = CIPAddr::ConvertPrefixLengthToIPv6Mask(record.prefixLength);
            rc = mask.setIPAddress(&bytes, 16);
        } else {
            const unsigned int word = CIPAddr::ConvertPrefixLengthToIPv4Mask(record.prefixLength);
            rc = mask.setIPAddress(&word, 4);
        }
        if (rc != 0) {
            VLM_LOG_RC('E', "CIPAddr::setIPAddress", rc);
        }
        return rc;
    }
    return NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND;
}

unsigned long CNetInterface::GetAssociatedInterfaceName(const CIPAddr& address, std::string& name)
{
    std::vector<CInterfaceInfo> records;
    unsigned long rc = EnumerateInterfaces(records, false, true, true);
    if (rc != 0) {
        VLM_LOG_RC('E', "CNetInterface::EnumerateInterfaces", rc);
        return rc;
    }
    for (const CInterfaceInfo& record : records) {
        if (record.address == address) {
            name = record.name;
            return 0;
        }
    }
    return NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND;
}

unsigned long CNetInterface::GetAssociatedInterfaceName(unsigned long index, std::string& name) const
{
    name.clear();
    char buffer[IF_NAMESIZE] = {};
    if (index > 0xFFFFFFFFUL || if_indextoname(static_cast<unsigned int>(index), buffer) == nullptr) {
        int err = errno;
        VLM_LOG_RC_MSG('E', "::if_indextoname", err, "%lu", index);
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    name = buffer;
    return 0;
}

unsigned long CNetInterface::enumeratePPPInterfaces(std::vector<PPP_INTERFACE_INFO>& interfaces)
{
    interfaces.clear();
    std::list<IFACE> list;
    unsigned long rc = getInterfaces(list, true);
    if (rc != 0) {
        VLM_LOG_RC('E', "CNetInterface::getInterfaces", rc);
        return rc;
    }
    for (const IFACE& entry : list) {
        if ((entry.flags & IFF_POINTOPOINT) && !entry.destination.isZero()) {
            interfaces.push_back(PPP_INTERFACE_INFO{entry.address, entry.destination});
        }
    }
    return 0;
}

unsigned long CNetInterface::EnableInterface(unsigned long index) const
{
    return enableInterface(index, true);
}

unsigned long CNetInterface::DisableInterface(unsigned long index) const
{
    return enableInterface(index, false);
}

unsigned long CNetInterface::enableInterface(unsigned long index, bool up) const
{
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        int err = errno;
        VLM_LOG_RC_MSG('E', "socket AF_INET", err, "failed to create AF_INET socket: %s", strerror(err));
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    SocketCloser closer(sock);
    std::string name;
    unsigned long rc = GetAssociatedInterfaceName(index, name);
    if (rc != 0) {
        VLM_LOG_RC('E', "CNetInterface::GetAssociatedInterfaceName", rc);
        return rc;
    }
    ifreq request{};
    setRequestName(request.ifr_name, name);
    if (ioctl(sock, SIOCGIFFLAGS, &request) != 0) {
        int err = errno;
        VLM_LOG_RC_MSG('E', "ioctl SIOCGIFFLAGS", err, "ioctl SIOCSIFFLAGS for interface %s failed: %s", name.c_str(),
                       strerror(err));
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    if (up) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    } else {
        request.ifr_flags = static_cast<short>(request.ifr_flags & ~IFF_UP);
    }
    if (ioctl(sock, SIOCSIFFLAGS, &request) != 0) {
        int err = errno;
        VLM_LOG_RC_MSG('E', "ioctl SIOCGIFFLAGS", err, "ioctl SIOCSIFFLAGS for interface %s failed: %s", name.c_str(),
                       strerror(err));
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    return 0;
}

// ---- Network services, gateways and DNS configuration (dynamic store) ----

namespace {

const CFIndex kMaxDnsServersPerKey = 10;

SCDynamicStoreRef openStore()
{
    return SCDynamicStoreCreate(nullptr, CFSTR("com.quarn.tivarel"), nullptr, nullptr);
}

// The string property of a dictionary, or null.
CFStringRef stringProperty(CFPropertyListRef dict, CFStringRef key)
{
    if (dict == nullptr || CFGetTypeID(dict) != CFDictionaryGetTypeID()) {
        return nullptr;
    }
    CFTypeRef value = CFDictionaryGetValue(static_cast<CFDictionaryRef>(dict), key);
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) {
        return nullptr;
    }
    return static_cast<CFStringRef>(value);
}

// The key without prefix and suffix when the value's property names the interface.
bool serviceIdFromKey(SCDynamicStoreRef store, CFStringRef key, CFStringRef property, CFStringRef interfaceName,
                      const std::string& prefix, const std::string& suffix, std::string& id)
{
    auto_cfref<CFPropertyListRef> value(SCDynamicStoreCopyValue(store, key));
    CFStringRef name = stringProperty(value, property);
    if (name == nullptr || CFStringCompare(name, interfaceName, 0) != kCFCompareEqualTo) {
        return false;
    }
    char keyText[256] = {};
    if (!CFStringGetCString(key, keyText, sizeof(keyText), kCFStringEncodingUTF8)) {
        return false;
    }
    const std::string text = keyText;
    if (text.size() < prefix.size() + suffix.size()) {
        return false;
    }
    id = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
    return true;
}

// Reads the global IPv4 or IPv6 state; 0, NETINTERFACE_ERROR_UNEXPECTED when
// the store cannot be opened (logged) or NETINTERFACE_ERROR_GLOBAL_IP_CONFIG_NOT_FOUND
// when there is no such state (not logged).
unsigned long copyGlobalState(bool v6, auto_cfref<CFPropertyListRef>& state)
{
    auto_cfref<SCDynamicStoreRef> store(openStore());
    if (store.get() == nullptr) {
        VLM_LOG_DEBUG('E', "SCDynamicStoreCreate failed");
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    auto_cfref<CFStringRef> key(SCDynamicStoreKeyCreateNetworkGlobalEntity(nullptr, kSCDynamicStoreDomainState,
                                                                           v6 ? kSCEntNetIPv6 : kSCEntNetIPv4));
    state.reset(SCDynamicStoreCopyValue(store, key));
    return state.get() == nullptr ? NETINTERFACE_ERROR_GLOBAL_IP_CONFIG_NOT_FOUND : 0;
}

// Sets a router text of the store into the address; conversionFailure is
// logged when the text is not ASCII of at most 63 characters.
unsigned long setRouterAddress(CFStringRef router, CIPAddr& address, const char* conversionFailure)
{
    char text[64] = {};
    if (!CFStringGetCString(router, text, sizeof(text), kCFStringEncodingASCII)) {
        VLM_LOG_DEBUG('E', "%s", conversionFailure);
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    unsigned long rc = address.setIPAddress(text);
    if (rc != 0) {
        VLM_LOG_RC('E', "CIPAddr::setIPAddress", rc);
    }
    return rc;
}

}  // namespace

unsigned long CNetInterface::createMacOsXServiceIdCopy(const __CFString* interfaceName,
                                                       auto_cfref<__CFString*>& serviceId) const
{
    if (interfaceName == nullptr || serviceId.get() == nullptr) {
        VLM_LOG_RC('E', "CNetInterface::createMacOsXServiceIdCopy", NETINTERFACE_ERROR_BAD_PARAMETER);
        return NETINTERFACE_ERROR_BAD_PARAMETER;
    }
    CFMutableStringRef out = serviceId.get();
    CFStringReplaceAll(out, CFSTR(""));

    auto_cfref<SCDynamicStoreRef> store(openStore());
    if (store.get() == nullptr) {
        VLM_LOG_RC('E', "SCDynamicStoreCreate", NETINTERFACE_ERROR_NULL_POINTER);
        return NETINTERFACE_ERROR_NULL_POINTER;
    }
    struct Search {
        const char* pattern;
        CFStringRef property;
        const char* prefix;
        const char* suffix;
    };
    const Search searches[] = {
        {"Setup:/Network/Service/.*/Interface", kSCPropNetInterfaceDeviceName, "Setup:/Network/Service/", "/Interface"},
        {"State:/Network/Service/.*/IPv4", kSCPropInterfaceName, "State:/Network/Service/", "/IPv4"},
    };
    for (const Search& search : searches) {
        auto_cfref<CFStringRef> pattern(CFStringCreateWithCString(nullptr, search.pattern, kCFStringEncodingUTF8));
        auto_cfref<CFArrayRef> keys(SCDynamicStoreCopyKeyList(store, pattern));
        for (CFIndex i = 0; i < CFArrayGetCount(keys); ++i) {
            CFStringRef key = static_cast<CFStringRef>(CFArrayGetValueAtIndex(keys, i));
            std::string id;
            if (serviceIdFromKey(store, key, search.property, interfaceName, search.prefix, search.suffix, id)) {
                CFStringAppendCString(out, id.c_str(), kCFStringEncodingUTF8);
                return 0;
            }
        }
    }
    return 0;
}

unsigned long CNetInterface::GetServiceIdForInterface(const CIPAddr& address, auto_cfref<__CFString*>& serviceId)
{
    serviceId.release();
    std::string name;
    unsigned long rc = GetAssociatedInterfaceName(address, name);
    if (rc != 0) {
        VLM_LOG_RC('E', "CNetInterface::GetAssociatedInterfaceName", rc);
        return rc;
    }
    auto_cfref<CFStringRef> cfName(CFStringCreateWithCString(nullptr, name.c_str(), kCFStringEncodingUTF8));
    if (cfName.get() == nullptr) {
        VLM_LOG_RC('E', "CFStringCreateWithCString", NETINTERFACE_ERROR_MEMALLOC_FAILED);
        return NETINTERFACE_ERROR_MEMALLOC_FAILED;
    }
    serviceId.reset(CFStringCreateMutable(nullptr, 0));
    if (serviceId.get() == nullptr) {
        VLM_LOG_RC('E', "CFStringCreateMutable", NETINTERFACE_ERROR_MEMALLOC_FAILED);
        return NETINTERFACE_ERROR_MEMALLOC_FAILED;
    }
    rc = createMacOsXServiceIdCopy(cfName, serviceId);
    if (rc != 0) {
        VLM_LOG_RC('E', "CNetInterface::createMacOsXServiceIdCopy", rc);
        return rc;
    }
    if (CFStringGetLength(serviceId) == 0) {
        return NETINTERFACE_ERROR_SERVICE_ID_NOT_FOUND;
    }
    return 0;
}

unsigned long CNetInterface::GetPrimaryServiceID(ADDR_FAMILY family, auto_cfref<__CFString*>& serviceId)
{
    serviceId.release();
    const char* familyText = family == ADDR_FAMILY_IPV6 ? "IPv6" : "IPv4";
    auto_cfref<SCDynamicStoreRef> store(openStore());
    if (store.get() == nullptr) {
        VLM_LOG_DEBUG('E', "SCDynamicStoreCreate failed");
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    auto_cfref<CFStringRef> key(SCDynamicStoreKeyCreateNetworkGlobalEntity(
        nullptr, kSCDynamicStoreDomainState, family == ADDR_FAMILY_IPV6 ? kSCEntNetIPv6 : kSCEntNetIPv4));
    if (key.get() == nullptr) {
        VLM_LOG_DEBUG('E', "Unable to create store key to access global %s information", familyText);
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    auto_cfref<CFPropertyListRef> state(SCDynamicStoreCopyValue(store, key));
    if (state.get() == nullptr) {
        VLM_LOG_DEBUG('E', "Unable to get global %s information", familyText);
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    CFStringRef primary = stringProperty(state, kSCDynamicStorePropNetPrimaryService);
    if (primary == nullptr) {
        VLM_LOG_DEBUG('E', "Failed to get the primary service ID for %s", familyText);
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    // The holder takes the property with a count of its own.
    serviceId.reset(const_cast<CFMutableStringRef>(static_cast<CFStringRef>(CFRetain(primary))));
    return 0;
}

unsigned long CNetInterface::createMacOsXDnsKeyCopy(const __CFString* interfaceName, auto_cfref<__CFArray*>& keys) const
{
    if (interfaceName == nullptr || keys.get() == nullptr) {
        VLM_LOG_RC('E', "CNetInterface::createMacOsXDnsKeyCopy", NETINTERFACE_ERROR_BAD_PARAMETER);
        return NETINTERFACE_ERROR_BAD_PARAMETER;
    }
    CFArrayRemoveAllValues(keys);
    if (CFStringCompare(interfaceName, CFSTR("Global"), 0) == kCFCompareEqualTo) {
        CFArrayAppendValue(keys, CFSTR("State:/Network/Global/DNS"));
        return 0;
    }
    auto_cfref<CFMutableStringRef> serviceId(CFStringCreateMutable(nullptr, 0));
    if (serviceId.get() == nullptr) {
        VLM_LOG_RC('E', "CFStringCreateMutable", NETINTERFACE_ERROR_NULL_POINTER);
        return NETINTERFACE_ERROR_NULL_POINTER;
    }
    unsigned long rc = createMacOsXServiceIdCopy(interfaceName, serviceId);
    if (rc != 0) {
        VLM_LOG_RC('E', "if_create_macosx_service_id_copy", rc);
        return rc;
    }
    if (CFStringGetLength(serviceId) == 0) {
        return 0;
    }
    auto_cfref<CFMutableStringRef> pattern(CFStringCreateMutable(nullptr, 0));
    if (pattern.get() == nullptr) {
        VLM_LOG_RC('E', "CFStringCreateMutable", NETINTERFACE_ERROR_NULL_POINTER);
        return NETINTERFACE_ERROR_NULL_POINTER;
    }
    CFStringAppend(pattern, CFSTR(".*:/Network/Service/"));
    CFStringAppend(pattern, serviceId);
    CFStringAppend(pattern, CFSTR("/DNS"));
    auto_cfref<SCDynamicStoreRef> store(openStore());
    if (store.get() == nullptr) {
        VLM_LOG_RC('E', "SCDynamicStoreCreate", NETINTERFACE_ERROR_NULL_POINTER);
        return NETINTERFACE_ERROR_NULL_POINTER;
    }
    auto_cfref<CFArrayRef> found(SCDynamicStoreCopyKeyList(store, pattern));
    if (found.get() == nullptr) {
        VLM_LOG_RC('E', "SCDynamicStoreCopyKeyList", NETINTERFACE_ERROR_UNEXPECTED);
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    CFArrayAppendArray(keys, found, CFRangeMake(0, CFArrayGetCount(found)));
    return 0;
}

unsigned long CNetInterface::getDnsConfiguration(std::string& interfaceName, ADDR_FAMILY family,
                                                 std::string& domainName, std::vector<CIPAddr>& servers) const
{
    domainName.clear();
    servers.clear();
    auto_cfref<CFStringRef> cfName(CFStringCreateWithCString(nullptr, interfaceName.c_str(), kCFStringEncodingUTF8));
    auto_cfref<CFMutableArrayRef> keys(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    if (cfName.get() == nullptr || keys.get() == nullptr) {
        VLM_LOG_RC('E', cfName.get() == nullptr ? "CFStringCreateWithCString" : "CFArrayCreateMutable",
                   NETINTERFACE_ERROR_NULL_POINTER);
        return NETINTERFACE_ERROR_NULL_POINTER;
    }
    unsigned long rc = createMacOsXDnsKeyCopy(cfName, keys);
    if (rc != 0) {
        VLM_LOG_RC('E', "if_create_macosx_dns_key_copy", rc);
        return rc;
    }
    if (CFArrayGetCount(keys) == 0) {
        return 0;
    }
    auto_cfref<SCDynamicStoreRef> store(openStore());
    if (store.get() == nullptr) {
        VLM_LOG_RC('E', "SCDynamicStoreCreate", NETINTERFACE_ERROR_NULL_POINTER);
        return NETINTERFACE_ERROR_NULL_POINTER;
    }
    for (CFIndex k = 0; k < CFArrayGetCount(keys); ++k) {
        CFStringRef key = static_cast<CFStringRef>(CFArrayGetValueAtIndex(keys, k));
        auto_cfref<CFPropertyListRef> value(SCDynamicStoreCopyValue(store, key));
        if (value.get() == nullptr || CFGetTypeID(value) != CFDictionaryGetTypeID()) {
            VLM_LOG_RC('E', "SCDynamicStoreCopyValue", NETINTERFACE_ERROR_NULL_POINTER);
            return NETINTERFACE_ERROR_NULL_POINTER;
        }
        CFDictionaryRef dict = static_cast<CFDictionaryRef>(value.get());
        CFStringRef domain = stringProperty(dict, kSCPropNetDNSDomainName);
        if (domain != nullptr) {
            char text[256] = {};
            if (CFStringGetCString(domain, text, sizeof(text), kCFStringEncodingASCII)) {
                domainName = text;
            } else {
                VLM_LOG_RC('E', "CFStringGetCString", NETINTERFACE_ERROR_UNEXPECTED);
            }
        }
        CFTypeRef list = CFDictionaryGetValue(dict, kSCPropNetDNSServerAddresses);
        if (list == nullptr || CFGetTypeID(list) != CFArrayGetTypeID()) {
            continue;
        }
        auto_cfref<CFArrayRef> copy(CFArrayCreateCopy(nullptr, static_cast<CFArrayRef>(list)));
        if (copy.get() == nullptr) {
            VLM_LOG_RC('E', "CFArrayCreateCopy", NETINTERFACE_ERROR_MEMALLOC_FAILED);
            return NETINTERFACE_ERROR_MEMALLOC_FAILED;
        }
        CFIndex count = CFArrayGetCount(copy);
        if (count >= kMaxDnsServersPerKey) {
            VLM_LOG_DEBUG('W', "Maximum number of DNS servers exceeded");
            count = kMaxDnsServersPerKey;
        }
        for (CFIndex i = 0; i < count; ++i) {
            CFTypeRef entry = CFArrayGetValueAtIndex(copy, i);
            char text[64] = {};
            if (entry == nullptr || CFGetTypeID(entry) != CFStringGetTypeID() ||
                !CFStringGetCString(static_cast<CFStringRef>(entry), text, sizeof(text), kCFStringEncodingASCII)) {
                VLM_LOG_RC('E', "CFStringGetCString", NETINTERFACE_ERROR_UNKNOWN);
                return NETINTERFACE_ERROR_UNKNOWN;
            }
            CIPAddr server;
            unsigned long addrRc = server.setIPAddress(text);
            if (addrRc != 0) {
                VLM_LOG_RC_MSG('E', "CIPAddr", static_cast<unsigned int>(addrRc), "Invalid DNS Server: %s", text);
                return addrRc;
            }
            if (family == ADDR_FAMILY_ANY || (family == ADDR_FAMILY_IPV4 && server.isIPv4()) ||
                (family == ADDR_FAMILY_IPV6 && server.isIPv6())) {
                servers.push_back(server);
            }
        }
    }
    return 0;
}

unsigned long CNetInterface::GetGatewayAddress(const CIPAddr& local, CIPAddr& gateway)
{
    gateway.clearIPAddress();
    if (local.IsLinkLocalAddress()) {
        return 0;
    }
    return getMacOsXGatewayAddress(local, gateway);
}

unsigned long CNetInterface::getMacOsXGatewayAddress(const CIPAddr& local, CIPAddr& gateway)
{
    gateway.clearIPAddress();
    // The service identifier of the interface carrying the address; the
    // failures are logged there.
    auto_cfref<CFMutableStringRef> serviceId;
    unsigned long rc = GetServiceIdForInterface(local, serviceId);
    if (rc != 0) {
        return rc;
    }
    auto_cfref<CFMutableStringRef> key(CFStringCreateMutable(nullptr, 0));
    if (key.get() == nullptr) {
        VLM_LOG_DEBUG('E', "CFStringCreateMutable failed");
        return NETINTERFACE_ERROR_NULL_POINTER;
    }
    CFStringAppend(key, CFSTR("State:/Network/Service/"));
    CFStringAppend(key, serviceId);
    CFStringAppend(key, local.isIPv6() ? CFSTR("/IPv6") : CFSTR("/IPv4"));
    auto_cfref<SCDynamicStoreRef> store(openStore());
    if (store.get() == nullptr) {
        VLM_LOG_DEBUG('E', "SCDynamicStoreCreate failed");
        return NETINTERFACE_ERROR_NULL_POINTER;
    }
    auto_cfref<CFPropertyListRef> state(SCDynamicStoreCopyValue(store, key));
    if (state.get() == nullptr) {
        VLM_LOG_DEBUG('E', "SCDynamicStoreCopyValue failed");
        return NETINTERFACE_ERROR_NULL_POINTER;
    }
    CFStringRef router = stringProperty(state, local.isIPv6() ? kSCPropNetIPv6Router : kSCPropNetIPv4Router);
    if (router == nullptr) {
        return 0;
    }
    return setRouterAddress(router, gateway, "Unable to convert default gateway to C string");
}

unsigned long CNetInterface::GetPrimaryGatewayAddress(ADDR_FAMILY family, CIPAddr& gateway) const
{
    gateway.clearIPAddress();
    if (family != ADDR_FAMILY_IPV4 && family != ADDR_FAMILY_IPV6) {
        return NETINTERFACE_ERROR_BAD_PARAMETER;
    }
    const bool v6 = family == ADDR_FAMILY_IPV6;
    auto_cfref<CFPropertyListRef> state;
    unsigned long rc = copyGlobalState(v6, state);
    if (rc == NETINTERFACE_ERROR_GLOBAL_IP_CONFIG_NOT_FOUND) {
        VLM_LOG_DEBUG('W', "Unable to get global IPv%c information from system configuration [error %d].",
                      v6 ? '6' : '4', SCError());
    }
    if (rc != 0) {
        return rc;
    }
    CFStringRef router = stringProperty(state, v6 ? kSCPropNetIPv6Router : kSCPropNetIPv4Router);
    if (router == nullptr) {
        return NETINTERFACE_ERROR_GATEWAY_NOT_FOUND;
    }
    return setRouterAddress(router, gateway, "Unable to convert primary gateway to C string");
}

unsigned long CNetInterface::GetPrimaryInterfaceIndex(ADDR_FAMILY family, unsigned int& index)
{
    if (family != ADDR_FAMILY_IPV4 && family != ADDR_FAMILY_IPV6) {
        return NETINTERFACE_ERROR_BAD_PARAMETER;
    }
    const bool v6 = family == ADDR_FAMILY_IPV6;
    auto_cfref<CFPropertyListRef> state;
    unsigned long rc = copyGlobalState(v6, state);
    if (rc != 0) {
        return rc;
    }
    CFStringRef primary = stringProperty(state, kSCDynamicStorePropNetPrimaryInterface);
    if (primary == nullptr) {
        VLM_LOG_DEBUG('E', "Could not find the IPv%c primary interface", v6 ? '6' : '4');
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    char name[64] = {};
    if (!CFStringGetCString(primary, name, sizeof(name), kCFStringEncodingASCII)) {
        VLM_LOG_DEBUG('E', "Unable to convert primary interface to C string");
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    index = if_nametoindex(name);
    return index == 0 ? NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND : 0;
}

bool CNetInterface::IsBackToMyMacEnabled()
{
    auto_cfref<CFMutableStringRef> key(CFStringCreateMutable(nullptr, 0));
    if (key.get() == nullptr) {
        VLM_LOG_DEBUG('E', "CFStringCreateMutable failed");
        return false;
    }
    CFStringAppend(key, CFSTR("State:/Network/BackToMyMac"));
    auto_cfref<SCDynamicStoreRef> store(openStore());
    if (store.get() == nullptr) {
        VLM_LOG_DEBUG('E', "SCDynamicStoreCreate failed");
        return false;
    }
    auto_cfref<CFPropertyListRef> value(SCDynamicStoreCopyValue(store, key));
    return value.get() != nullptr && CFGetTypeID(value) == CFDictionaryGetTypeID() &&
           CFDictionaryGetCount(static_cast<CFDictionaryRef>(value.get())) > 0;
}

unsigned long CNetInterface::GetDhcpServerAddress(const CIPAddr&, CIPAddr& server)
{
    server.clearIPAddress();
    return NETINTERFACE_ERROR_NOT_IMPLEMENTED;
}

// ---- Path MTU ----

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
        if ((message.rtm_flags & RTF_WASCLONED) && firstAddress[1] == wantedFamily && (message.rtm_addrs & RTA_DST)) {
            std::vector<unsigned char> copy(buffer.begin() + offset, buffer.begin() + offset + length);
            CIPAddr routeDestination;
            unsigned long rc = getDestAddrFromRouteMsg(*reinterpret_cast<rt_msghdr2*>(copy.data()), routeDestination);
            if (rc != 0) {
                VLM_LOG_RC('W', "CNetInterface::getDestAddrFromRouteMsg", rc);
            } else if (routeDestination == destination) {
                char name[IF_NAMESIZE] = {};
                if (if_indextoname(message.rtm_index, name) != nullptr && interfaceName == name) {
                    mtu = message.rtm_rmx.rmx_mtu;
                    return 0;
                }
            }
        }
        offset += length;
    }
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
    const size_t available = message.rtm_msglen > sizeof(rt_msghdr2) ? message.rtm_msglen - sizeof(rt_msghdr2) : 0;
    const size_t addressLength = available > 0 ? address[0] : 0;
    if (addressLength == 0 || addressLength > available) {
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    unsigned char storage[256] = {};
    std::memcpy(storage, address, addressLength);
    unsigned long rc = storage[1] == AF_INET6 ? destination.setIPAddress(storage + 8, 16)
                                               : destination.setIPAddress(storage + 4, 4);
    if (rc != 0) {
        VLM_LOG_RC('E', "CIPAddr::setIPAddress", rc);
    }
    return rc;
}
