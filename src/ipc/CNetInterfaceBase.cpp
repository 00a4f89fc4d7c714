/*
 * Answers the platform-neutral interface questions on top of the virtual EnumerateInterfaces. Each
 * query builds a fresh record list through listRecords, which logs a failure and passes its code
 * back, then scans the records for addresses, indexes or DNS servers. Methods a platform may not
 * support return NETINTERFACE_ERROR_NOT_IMPLEMENTED by default. The caching flag is set false by
 * the constructor and true by UseCachedAdapterAddresses, but nothing here reads it. Two small
 * helpers stand apart from the listing: the OS-generated DNS server check and MAC byte formatting.
 */
#include "CNetInterfaceBase.h"

#include <cstdio>
#include <cstring>

#include "CAppLog.h"
#include "ReturnCodes.h"

namespace {

// The record's index of its address's family.
unsigned int recordIndex(const CNetInterfaceBase::CInterfaceInfo& record)
{
    // An IPv6 record yields ipv6Index and any other record yields ipv4Index; the 64-bit value is
    // narrowed to unsigned int.
    return static_cast<unsigned int>(record.address.isIPv6() ? record.ipv6Index : record.ipv4Index);
}

void appendServersOfFamily(const CNetInterfaceBase::CInterfaceInfo& record, std::vector<CIPAddr>& servers)
{
    for (const CIPAddr& server : record.dnsServers) {
        if (server.isIPv6() == record.address.isIPv6()) {
            servers.push_back(server);
        }
    }
}

// A fresh listing; a failure is logged here and returned.
unsigned long listRecords(CNetInterfaceBase& net, std::vector<CNetInterfaceBase::CInterfaceInfo>& records,
                          bool withDns, bool excludeLoopback)
{
    // Always passes true as the last argument.
    unsigned long rc = net.EnumerateInterfaces(records, withDns, excludeLoopback, true);
    if (rc != 0) {
        VLM_LOG_RC('E', "CNetInterfaceBase::EnumerateInterfaces", rc);
    }
    return rc;
}

}  // namespace

CNetInterfaceBase::CInterfaceInfo::CInterfaceInfo()
    : enabled(false), ipv4Index(0), ipv6Index(0), prefixLength(0), pointToPoint(false), physical(false),
      internalFamily(false), bridge(false), awdl(false), directLink(false), deviceTunnel(false)
{
    // Zero-filling keeps name NUL-terminated before any interface name is copied in.
    std::memset(name, 0, sizeof(name));
}

CNetInterfaceBase::CNetInterfaceBase() : m_bUseCachedAdapterAddresses(false) {}

CNetInterfaceBase::~CNetInterfaceBase() = default;

unsigned long CNetInterfaceBase::GetDhcpServerAddress(const CIPAddr&, CIPAddr&)
{
    return NETINTERFACE_ERROR_NOT_IMPLEMENTED;
}

unsigned long CNetInterfaceBase::GetPhysicalOrDhcpEnabledAdapterNames(std::vector<std::string>&)
{
    return NETINTERFACE_ERROR_NOT_IMPLEMENTED;
}

unsigned long CNetInterfaceBase::GetAssociatedInterfaceName(unsigned long, std::string&) const
{
    return NETINTERFACE_ERROR_NOT_IMPLEMENTED;
}

unsigned long CNetInterfaceBase::EnumerateInterfaceAddr(CIPAddrList& list)
{
    // Reset before enumerating, so a failed listing leaves the caller with an empty list.
    list = CIPAddrList();
    std::vector<CInterfaceInfo> records;
    // Loopback is excluded and DNS data is not fetched, so loopback addresses never appear in the
    // list.
    unsigned long rc = listRecords(*this, records, false, true);
    if (rc != 0) {
        return rc;
    }
    for (const CInterfaceInfo& record : records) {
        list.AddAddress(record.address);
    }
    return 0;
}

unsigned long CNetInterfaceBase::EnumeratePhysicalInterfaceIndexes(std::set<unsigned int>& indexes)
{
    indexes.clear();
    std::vector<CInterfaceInfo> records;
    unsigned long rc = listRecords(*this, records, false, true);
    if (rc != 0) {
        return rc;
    }
    for (const CInterfaceInfo& record : records) {
        if (record.physical) {
            // The set drops repeats, so two addresses on one physical interface give a single
            // index.
            indexes.insert(recordIndex(record));
        }
    }
    return 0;
}

unsigned long CNetInterfaceBase::GetDnsServers(const CIPAddr& address, std::vector<CIPAddr>& servers)
{
    servers.clear();
    std::vector<CInterfaceInfo> records;
    // Unlike the list overload, any enumeration failure is reported as
    // NETINTERFACE_ERROR_IF_ENUM_FAILED rather than the enumeration's own code.
    if (listRecords(*this, records, true, true) != 0) {
        return NETINTERFACE_ERROR_IF_ENUM_FAILED;
    }
    for (const CInterfaceInfo& record : records) {
        if (record.address == address) {
            appendServersOfFamily(record, servers);
            // Only the first record with the address counts; with no match, servers stays empty
            // and 0 is returned.
            break;
        }
    }
    return 0;
}

unsigned long CNetInterfaceBase::GetDnsServers(const CIPAddrList& addresses, std::vector<CIPAddr>& servers)
{
    servers.clear();
    std::vector<CInterfaceInfo> records;
    unsigned long rc = listRecords(*this, records, true, true);
    if (rc != 0) {
        return rc;
    }
    for (const CInterfaceInfo& record : records) {
        // Every matching record contributes, so servers shared by two listed addresses appear
        // twice.
        if (addresses.Contains(record.address)) {
            appendServersOfFamily(record, servers);
        }
    }
    return 0;
}

bool CNetInterfaceBase::IsValidInterface(const CIPAddr& address)
{
    std::vector<CInterfaceInfo> records;
    if (listRecords(*this, records, false, true) != 0) {
        return false;
    }
    for (const CInterfaceInfo& record : records) {
        if (record.address == address) {
            return true;
        }
    }
    return false;
}

bool CNetInterfaceBase::AreValidInterfaces(std::map<CIPAddr, bool>& addresses)
{
    // All values are cleared before enumerating, so a failed listing returns false with every
    // value false.
    for (auto& entry : addresses) {
        entry.second = false;
    }
    std::vector<CInterfaceInfo> records;
    if (listRecords(*this, records, false, true) != 0) {
        return false;
    }
    bool all = true;
    for (auto& entry : addresses) {
        for (const CInterfaceInfo& record : records) {
            if (record.address == entry.first) {
                entry.second = true;
                break;
            }
        }
        // With an empty map, all stays true and the method returns true.
        all = all && entry.second;
    }
    return all;
}

unsigned long CNetInterfaceBase::GetAdapterAddresses(unsigned int index, ADDR_FAMILY family, CIPAddrList& list)
{
    list = CIPAddrList();
    std::vector<CInterfaceInfo> records;
    unsigned long rc = listRecords(*this, records, false, true);
    if (rc != 0) {
        return rc;
    }
    // ADDR_FAMILY_ANY sets both flags; any family other than ANY, IPv4 or IPv6 matches nothing,
    // giving an empty list and 0.
    const bool wantV4 = family == ADDR_FAMILY_ANY || family == ADDR_FAMILY_IPV4;
    const bool wantV6 = family == ADDR_FAMILY_ANY || family == ADDR_FAMILY_IPV6;
    for (const CInterfaceInfo& record : records) {
        if ((record.address.isIPv4() && wantV4 && record.ipv4Index == index) ||
            (record.address.isIPv6() && wantV6 && record.ipv6Index == index)) {
            list.AddAddress(record.address);
        }
    }
    return 0;
}

unsigned long CNetInterfaceBase::GetIndex(const CIPAddr& address, unsigned int& index)
{
    std::vector<CInterfaceInfo> records;
    unsigned long rc = listRecords(*this, records, false, true);
    if (rc != 0) {
        return rc;
    }
    for (const CInterfaceInfo& record : records) {
        if (record.address == address) {
            // The index is chosen by the queried address's family, the same rule recordIndex
            // applies.
            index = address.isIPv6() ? static_cast<unsigned int>(record.ipv6Index)
                                     : static_cast<unsigned int>(record.ipv4Index);
            return 0;
        }
    }
    return NETINTERFACE_ERROR_INTERFACE_NOT_AVAILABLE;
}

unsigned long CNetInterfaceBase::GetLoopbackInfo(unsigned int& index, std::string& name)
{
    std::vector<CInterfaceInfo> records;
    unsigned long rc = listRecords(*this, records, false, false);
    if (rc != 0) {
        return rc;
    }
    long addrRc = 0;
    // Only the IPv4 loopback address is matched, so an interface carrying only ::1 gives
    // NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND.
    const CIPAddr loopback(addrRc, "127.0.0.1");
    for (const CInterfaceInfo& record : records) {
        if (record.address == loopback) {
            name = record.name;
            index = static_cast<unsigned int>(record.ipv4Index);
            return 0;
        }
    }
    return NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND;
}

unsigned long CNetInterfaceBase::EnumerateActiveInterfaces(std::vector<CInterfaceInfo>& records, bool skipLinkLocalIPv6)
{
    records.clear();
    std::vector<CInterfaceInfo> all;
    unsigned long rc = listRecords(*this, all, true, true);
    if (rc != 0) {
        return rc;
    }
    for (const CInterfaceInfo& record : all) {
        // A record is dropped only when the flag is set and it is an IPv6 link-local address; IPv4
        // link-local records are kept.
        if (skipLinkLocalIPv6 && record.address.isIPv6() && record.address.IsLinkLocalAddress()) {
            continue;
        }
        records.push_back(record);
    }
    return 0;
}

void CNetInterfaceBase::UseCachedAdapterAddresses()
{
    m_bUseCachedAdapterAddresses = true;
}

// The base class keeps no cache, so there is nothing to clear.
void CNetInterfaceBase::ClearCachedAdapterAddresses() {}

bool CNetInterfaceBase::IsOSGeneratedDnsServer(const CIPAddr& address)
{
    if (address.isIPv4()) {
        return false;
    }
    // The strings are parsed on every call; if one fails to parse, the failure is logged and the
    // search ends with false.
    static const char* const kSiteLocalServers[] = {"fec0:0:0:ffff::1", "fec0:0:0:ffff::2", "fec0:0:0:ffff::3"};
    for (const char* text : kSiteLocalServers) {
        long rc = 0;
        CIPAddr server(rc, text);
        if (rc != 0) {
            VLM_LOG_RC('E', "CIPAddr", static_cast<unsigned int>(rc));
            return false;
        }
        if (address == server) {
            return true;
        }
    }
    return false;
}

void CNetInterfaceBase::convertMacCharArrayToTstring(const unsigned char* bytes, unsigned int count,
                                                     std::string& text) const
{
    text.clear();
    // A null bytes pointer yields empty text; for example, {0x00, 0x1A, 0xFF} with count 3 gives
    // "00-1a-ff".
    for (unsigned int i = 0; bytes != nullptr && i < count; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof(pair), "%02x", bytes[i]);
        // The dash goes before every pair except the first, so no dash leads or trails.
        if (i != 0) {
            text += '-';
        }
        text += pair;
    }
}
