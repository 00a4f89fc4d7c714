// The machine's interfaces, services, gateways, DNS configuration and path
// MTU. Callers make one object per question (on their own thread) and
// destroy it; with UseCachedAdapterAddresses one listing answers every
// question until ClearCachedAdapterAddresses. No locks.
#pragma once

#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CNetInterfaceBase.h"
#include "IDNSConfigSanitizer.h"
#include "SystemConfiguration.h"
#include "auto_cfref.h"
#include "route_sysctl.h"

class CNetInterface : public CNetInterfaceBase {
public:
    // One entry per interface address.
    struct IFACE {
        IFACE();
        std::string name;
        CIPAddr address;
        CIPAddr mask;
        CIPAddr destination;  // peer of a point-to-point interface
        uint64_t index;
        uint32_t flags;
        std::string macAddress;
        bool internalFamily;
        bool bridge;
        bool awdl;
        bool directLink;
        bool deviceTunnel;
        std::string delegate;
        bool physical;
    };
    // Properties of one interface read from the ifconfig listing.
    struct IFCONFIG_INFO {
        bool internalFamily = false;
        bool bridge = false;
        bool awdl = false;
        bool directLink = false;
        std::string delegate;
    };
    struct PPP_INTERFACE_INFO {
        CIPAddr local;
        CIPAddr destination;
    };

    // Result always 0; the sanitizer is kept, not used.
    CNetInterface(long& result, IDNSConfigSanitizer* sanitizer);
    ~CNetInterface() override;

    // Set once at start: the extended interface requests are made only when true.
    static bool sm_bMacOSSierraOrGreater;

    // gateway reset; 0 without a gateway for a link-local address; else the
    // router of the service carrying the address (0 and 0.0.0.0 when it has none).
    unsigned long GetGatewayAddress(const CIPAddr& local, CIPAddr& gateway) override;
    // server reset; NETINTERFACE_ERROR_NOT_IMPLEMENTED.
    unsigned long GetDhcpServerAddress(const CIPAddr& local, CIPAddr& server) override;
    // Mask of the record carrying the address; NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND.
    unsigned long GetAssociatedIPMask(const CIPAddr& address, CIPAddr& mask) override;
    // Name of the (non-loopback) interface carrying the address;
    // NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND, name untouched.
    unsigned long GetAssociatedInterfaceName(const CIPAddr& address, std::string& name) override;
    // Name of an index; NETINTERFACE_ERROR_UNEXPECTED (name empty) when none.
    unsigned long GetAssociatedInterfaceName(unsigned long index, std::string& name) const override;
    unsigned long EnumerateInterfaces(std::vector<CInterfaceInfo>& records, bool withDns, bool excludeLoopback,
                                      bool unused) override;
    void ClearCachedAdapterAddresses() override;
    // Sets IFF_UP of the interface (needs the privilege); 0 or NETINTERFACE_ERROR_UNEXPECTED.
    unsigned long EnableInterface(unsigned long index) const override;
    unsigned long DisableInterface(unsigned long index) const override;

    // Router of the global state of family 1 or 2; NETINTERFACE_ERROR_BAD_PARAMETER,
    // _GLOBAL_IP_CONFIG_NOT_FOUND, _GATEWAY_NOT_FOUND, _UNEXPECTED.
    virtual unsigned long GetPrimaryGatewayAddress(ADDR_FAMILY family, CIPAddr& gateway) const;
    // Index of the primary interface of family 1 or 2;
    // NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND when the name has no index.
    virtual unsigned long GetPrimaryInterfaceIndex(ADDR_FAMILY family, unsigned int& index);
    // Path MTU towards destination over the interface carrying local: the
    // cloned host route's MTU, else the interface MTU asked on socket.
    // mtu 0 on failure.
    virtual unsigned long GetPathMTU(const CIPAddr& local, const CIPAddr& destination, int socket, unsigned int& mtu);
    // New mutable string with the service identifier of the interface
    // carrying the address; NETINTERFACE_ERROR_SERVICE_ID_NOT_FOUND when none.
    virtual unsigned long GetServiceIdForInterface(const CIPAddr& address, auto_cfref<__CFString*>& serviceId);
    // The primary service of the IPv6 state (family 2) or IPv4 state (others), retained.
    virtual unsigned long GetPrimaryServiceID(ADDR_FAMILY family, auto_cfref<__CFString*>& serviceId);

    unsigned long createMacOsXServiceIdCopy(const __CFString* interfaceName, auto_cfref<__CFString*>& serviceId) const;
    unsigned long createMacOsXDnsKeyCopy(const __CFString* interfaceName, auto_cfref<__CFArray*>& keys) const;
    // Domain name (last key holding one wins) and up to 10 servers of the
    // family from each DNS key of the interface's service ("Global": the global state).
    unsigned long getDnsConfiguration(std::string& interfaceName, ADDR_FAMILY family, std::string& domainName,
                                      std::vector<CIPAddr>& servers) const;
    unsigned long getMacOsXGatewayAddress(const CIPAddr& local, CIPAddr& gateway);
    bool IsBackToMyMacEnabled();

    unsigned long getInterfaces(std::list<IFACE>& list, bool excludeLoopback);
    unsigned long getInterfacesInternal(std::list<IFACE>& list, bool excludeLoopback) const;
    static bool isLoopbackIf(const IFACE& entry);
    unsigned long getConcreteInterfaces(std::set<std::string>& names) const;
    unsigned long findInterfaceInfoViaIfconfig(std::map<std::string, IFCONFIG_INFO>& map) const;
    // Reads "/sbin/ifconfig -vv" output lines into the map; 0 or
    // NETINTERFACE_ERROR_UNEXPECTED (map empty) after an exception.
    static unsigned long parseIfconfigLines(const std::list<std::string>& lines,
                                            std::map<std::string, IFCONFIG_INFO>& map);
    void markXcodeDeviceTunInferfaces(std::list<IFACE>& list) const;
    unsigned long enumeratePPPInterfaces(std::vector<PPP_INTERFACE_INFO>& interfaces);
    unsigned long enableInterface(unsigned long index, bool up) const;

    unsigned long getPathMtuFromRouteTable(std::string& interfaceName, const CIPAddr& destination, unsigned int& mtu);
    unsigned long getDestAddrFromRouteMsg(rt_msghdr2& message, CIPAddr& destination);

private:
    std::list<IFACE> m_cachedInterfaces;
    IDNSConfigSanitizer* m_pDnsConfigSanitizer;
};
