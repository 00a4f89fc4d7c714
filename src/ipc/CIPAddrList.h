// Ordered list of addresses (insertion order), holding copies. Not locked:
// one thread at a time.
#pragma once

#include <string>
#include <vector>

#include "AddrFamily.h"
#include "CIPAddr.h"

class CIPAddrList {
public:
    CIPAddrList() = default;
    CIPAddrList(const CIPAddrList& other) = default;
    // Empties this list and appends a copy of each element of other in order.
    CIPAddrList& operator=(const CIPAddrList& other);

    // Appends a copy; IPADDRLIST_ERROR_ALREADY_IN_LIST (list unchanged) when
    // an equal address is held.
    unsigned long AddAddress(const CIPAddr& address);
    // Equality by CIPAddr::operator== (IPv6 includes the prefix length).
    bool Contains(const CIPAddr& address) const;
    // Every element of other is held; an empty other is contained.
    bool Contains(const CIPAddrList& other) const;
    // Removes every equal element, keeping the order of the rest.
    void RemoveAddress(const CIPAddr& address);
    void RemoveAddressList(const CIPAddrList& other);
    // ADDR_FAMILY_ANY: all, IPv4 or IPv6: that family, ADDR_FAMILY_NONE: nothing.
    void ClearMatching(ADDR_FAMILY family);
    unsigned int CountMatching(ADDR_FAMILY family) const;
    // Same count and each list contains the other (order ignored).
    bool operator==(const CIPAddrList& other) const;
    // The elements' texts joined by ", "; empty for an empty list.
    std::string GetAddrListString() const;
    // added: elements of other missing here; removed: elements here missing
    // in other; each in list order without repeats. Both are emptied first.
    void GetDifferences(const CIPAddrList& other, CIPAddrList& added, CIPAddrList& removed) const;

    size_t size() const { return m_addresses.size(); }
    bool empty() const { return m_addresses.empty(); }
    const CIPAddr& operator[](size_t index) const { return m_addresses[index]; }
    std::vector<CIPAddr>::const_iterator begin() const { return m_addresses.begin(); }
    std::vector<CIPAddr>::const_iterator end() const { return m_addresses.end(); }

private:
    std::vector<CIPAddr> m_addresses;
};
