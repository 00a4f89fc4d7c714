// Platform-neutral questions about the machine's network interfaces. Every
// query lists the interfaces afresh through the virtual EnumerateInterfaces
// (unless the implementation caches) and searches the records; nothing is
// kept between calls. One thread per object; no locks.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "AddrFamily.h"
#include "CIPAddr.h"
#include "CIPAddrList.h"

class CNetInterfaceBase {
public:
    // One record per interface address.
    class CInterfaceInfo {
    public:
        CInterfaceInfo();
        CIPAddr address;
        std::string dnsDomainName;        // filled only when DNS data is asked for
        std::vector<CIPAddr> dnsServers;  // idem, configuration order
        bool enabled;
        std::string macAddress;           // "00-1a-..." or empty
        uint64_t ipv4Index;               // interface index of an IPv4 record, else 0
        uint64_t ipv6Index;               // interface index of an IPv6 record, else 0
        uint32_t prefixLength;
        char name[260];                   // BSD name, NUL-terminated
        bool pointToPoint;
        bool physical;
        bool internalFamily;
        bool bridge;
        bool awdl;
        bool directLink;
        bool deviceTunnel;
    };

    CNetInterfaceBase();
    virtual ~CNetInterfaceBase();

    virtual unsigned long GetGatewayAddress(const CIPAddr& local, CIPAddr& gateway) = 0;
    // NETINTERFACE_ERROR_NOT_IMPLEMENTED.
    virtual unsigned long GetDhcpServerAddress(const CIPAddr& local, CIPAddr& server);
    // NETINTERFACE_ERROR_NOT_IMPLEMENTED.
    virtual unsigned long GetPhysicalOrDhcpEnabledAdapterNames(std::vector<std::string>& names);
    virtual unsigned long GetAssociatedIPMask(const CIPAddr& address, CIPAddr& mask) = 0;
    virtual unsigned long GetAssociatedInterfaceName(const CIPAddr& address, std::string& name) = 0;
    // NETINTERFACE_ERROR_NOT_IMPLEMENTED.
    virtual unsigned long GetAssociatedInterfaceName(unsigned long index, std::string& name) const;
    // Empties records and fills one per address of every interface that is up
    // and running, in the system's order; withDns adds DNS domain and servers;
    // excludeLoopback leaves loopback interfaces out; the last flag is ignored.
    // 0 or a failure code.
    virtual unsigned long EnumerateInterfaces(std::vector<CInterfaceInfo>& records, bool withDns,
                                              bool excludeLoopback, bool unused) = 0;
    // Every interface address (duplicates skipped); 0 or the enumeration's code.
    virtual unsigned long EnumerateInterfaceAddr(CIPAddrList& list);
    // Index of every physical interface; 0 or the enumeration's code.
    virtual unsigned long EnumeratePhysicalInterfaceIndexes(std::set<unsigned int>& indexes);
    // DNS servers of the address's family of the first record with the
    // address; 0 also when none; NETINTERFACE_ERROR_IF_ENUM_FAILED.
    virtual unsigned long GetDnsServers(const CIPAddr& address, std::vector<CIPAddr>& servers);
    // The same for every record whose address is listed, duplicates kept;
    // 0 or the enumeration's code.
    virtual unsigned long GetDnsServers(const CIPAddrList& addresses, std::vector<CIPAddr>& servers);
    // Whether a (non-loopback) interface carries the address; false on failure.
    virtual bool IsValidInterface(const CIPAddr& address);
    // Every value set to whether its key is an interface address; true when
    // all are; false on failure (all values false).
    virtual bool AreValidInterfaces(std::map<CIPAddr, bool>& addresses);
    // Addresses of the interface index of the family (0 both, 3 none).
    virtual unsigned long GetAdapterAddresses(unsigned int index, ADDR_FAMILY family, CIPAddrList& list);
    // Index of the interface carrying the address;
    // NETINTERFACE_ERROR_INTERFACE_NOT_AVAILABLE when none carries it.
    virtual unsigned long GetIndex(const CIPAddr& address, unsigned int& index);
    // Name and index of the interface carrying 127.0.0.1;
    // NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND when none.
    virtual unsigned long GetLoopbackInfo(unsigned int& index, std::string& name);
    // Records with DNS data, without IPv6 link-local ones when asked.
    virtual unsigned long EnumerateActiveInterfaces(std::vector<CInterfaceInfo>& records, bool skipLinkLocalIPv6);
    // Lets the implementation answer several questions from one listing.
    virtual void UseCachedAdapterAddresses();
    virtual void ClearCachedAdapterAddresses();
    virtual unsigned long EnableInterface(unsigned long index) const = 0;
    virtual unsigned long DisableInterface(unsigned long index) const = 0;

    // True for the site-local DNS server addresses fec0:0:0:ffff::1 to ::3.
    static bool IsOSGeneratedDnsServer(const CIPAddr& address);
    // Lower-case hexadecimal pairs joined by "-".
    void convertMacCharArrayToTstring(const unsigned char* bytes, unsigned int count, std::string& text) const;

protected:
    bool m_bUseCachedAdapterAddresses;
};
