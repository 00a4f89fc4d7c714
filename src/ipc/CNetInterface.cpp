// Interface listing: getifaddrs and kernel interface requests (the ifconfig
// fall-back is in CNetInterfaceIfconfig.cpp); the records the rest of the
// client asks for; turning an interface on and off.
#include "CNetInterface.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "CAppLog.h"
#include "CNetInterfacePrivate.h"
#include "OsVersion.h"
#include "ReturnCodes.h"
#include "SafeStringFunctions.h"
#include "if_ext.h"
#include "link_address.h"

using CNetInterfacePrivate::setRequestName;

// Evaluated once at static initialisation. When it is false, the extended per-interface requests
// and the ifconfig fall-back are skipped, and those IFACE fields stay false.
bool CNetInterface::sm_bMacOSSierraOrGreater = IsOS_MacOSX_10_12_OrGreater();

namespace {

// Closes the socket when the scope ends, so every early return in the functions below releases it;
// a negative descriptor is left alone.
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

}  // namespace

// All flags and indexes start at zero or false; the string and address members take their own
// defaults.
CNetInterface::IFACE::IFACE()
    : index(0), flags(0), internalFamily(false), bridge(false), awdl(false), directLink(false), deviceTunnel(false),
      physical(false)
{
}

// Construction cannot fail here: result is always set to 0.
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
    // Only cache mode has anything to drop; without it, getInterfaces never fills the cache.
    if (m_bUseCachedAdapterAddresses) {
        m_cachedInterfaces.clear();
    }
}

bool CNetInterface::isLoopbackIf(const IFACE& entry)
{
    return (entry.flags & IFF_LOOPBACK) != 0;
}

// In cache mode the cache is filled once with loopback entries included. That lets one cache serve
// callers with either excludeLoopback value, since filtering happens on the copy.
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
    // A failed fill leaves the cache empty, because getInterfacesInternal fails only before adding
    // entries, so the next call retries.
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

// Walks the getifaddrs list twice. The first pass collects link-layer addresses by name. The
// second builds one IFACE per up-and-running IPv4 or IPv6 address and adds extended flags, mask,
// point-to-point destination and MAC. The single AF_INET socket serves every request, including
// those for IPv6 entries.
unsigned long CNetInterface::getInterfacesInternal(std::list<IFACE>& list, bool excludeLoopback) const
{
    list.clear();
    ifaddrs* addresses = nullptr;
    if (getifaddrs(&addresses) != 0) {
        int err = errno;
        VLM_LOG_RC_MSG('E', "getifaddrs", err, "errno=%s", strerror(err));
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    // Frees the getifaddrs list on every return; it is declared before the socket closer, so it
    // runs after it.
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
    // This socket only probes IPv6 support and is closed at once; if it cannot be opened, AF_INET6
    // entries are skipped.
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
        // At most six bytes are copied, and a shorter link address leaves the tail zero: length 4
        // gives two trailing zero bytes. A later entry for the same name overwrites the earlier
        // text.
        std::memcpy(mac, link.bytes, link.length < 6 ? link.length : 6);
        convertMacCharArrayToTstring(mac, 6, macByName[entry->ifa_name]);
    }

    std::set<std::string> concrete;
    // Names known to SystemConfiguration; an interface is marked physical only when it appears
    // here.
    getConcreteInterfaces(concrete);

    // Once the ifconfig map is read successfully, every later entry takes its extended fields from
    // it instead of the requests. If reading it fails, the next entry tries the requests again.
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
        // Both IFF_UP and IFF_RUNNING are required: an interface that is up but not running is
        // dropped, as is loopback when excluded.
        if ((excludeLoopback && (entry->ifa_flags & IFF_LOOPBACK)) ||
            (entry->ifa_flags & (IFF_UP | IFF_RUNNING)) != (IFF_UP | IFF_RUNNING)) {
            continue;
        }
        IFACE iface;
        // Each address gives its own record, so an interface with one IPv4 and one IPv6 address
        // appears twice with the same name and index.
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
                // All three requests must succeed before any field is set; the four booleans are
                // then decided by the numeric family, subfamily, type and flag tests as written.
                if (failed == nullptr) {
                    const uint32_t ifFamily = typeReq.ifr_type.ift_family;
                    const uint32_t subfamily = typeReq.ifr_type.ift_subfamily;
                    iface.internalFamily = ifFamily == 2 && subfamily == 6;
                    iface.bridge = typeReq.ifr_type.ift_type == 0xD1;
                    iface.awdl = (eflagsReq.ifr_eflags & 0x100000) != 0;
                    iface.directLink = ifFamily == 2 && subfamily == 1 && (eflagsReq.ifr_eflags & 0x20000000) != 0;
                    char delegateName[IF_NAMESIZE] = {};
                    // The delegate name stays empty when no delegate index is set or the index
                    // does not resolve; markXcodeDeviceTunInferfaces relies on that.
                    if (delegateReq.ifr_delegated != 0 && if_indextoname(delegateReq.ifr_delegated, delegateName)) {
                        iface.delegate = delegateName;
                    }
                } else {
                    int err = errno;
                    VLM_LOG_RC_MSG('E', failed, err, "if=%s, errno=%s - retrying via ifconfig", entry->ifa_name,
                                   strerror(err));
                    // If the map is read, the block below fills this same entry, so it still gets
                    // its extended fields.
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
                // A name absent from the map keeps the default false and empty fields.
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

        // Only point-to-point entries with a real destination family get a destination, and an
        // unparsable destination drops the whole entry.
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
            // IPv4 masks come from the kernel request rather than ifa_netmask, and a failing
            // request drops the entry. IPv6 masks use ifa_netmask directly.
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
        // Physical means not loopback, not point-to-point, listed by SystemConfiguration and not
        // of the internal family, all four at once.
        iface.physical = !(iface.flags & (IFF_LOOPBACK | IFF_POINTOPOINT)) && concrete.count(iface.name) != 0 &&
                         !iface.internalFamily;
        list.push_back(iface);
    }
    // This runs after the list is complete because a delegate may appear later in the list than
    // the interface naming it.
    markXcodeDeviceTunInferfaces(list);
    return 0;
}

unsigned long CNetInterface::getConcreteInterfaces(std::set<std::string>& names) const
{
    names.clear();
    // auto_cfref releases the copied array on return. Names needing more than 15 characters, or
    // that are not ASCII, fail conversion and are skipped; the result is always 0.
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

void CNetInterface::markXcodeDeviceTunInferfaces(std::list<IFACE>& list) const
{
    // An entry is marked as a device tunnel when its delegate, found in the same list, has awdl or
    // directLink set. Only the first record with that name is checked, and a delegate absent from
    // the list, for example because it is down, marks nothing.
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

// The unnamed last flag is ignored. enabled is always true because only up-and-running interfaces
// reach the list, and the prefix length is computed from the stored mask bytes according to the
// address family.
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
        // A DNS lookup failure is only logged as a warning; the record is still added.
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
    // Loopback is excluded, so a loopback address yields NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND.
    // The first record with an equal address wins, and its mask is rebuilt from the stored prefix
    // length rather than copied.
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
    // Same search as GetAssociatedIPMask: loopback is excluded and the first equal address
    // decides.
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
    // An index above 32 bits is rejected before the narrowing cast could truncate it; otherwise
    // 0x100000001 would name interface 1.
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
    // Loopback is excluded, and only point-to-point entries whose destination is not zero are
    // reported.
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

// Reads the interface's flags, changes only IFF_UP and writes them back, so every other flag is
// kept. The index must resolve to a name, and the socket closer covers every return.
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
