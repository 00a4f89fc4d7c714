// Ordered list of networks (insertion order). The list owns its records:
// each is allocated when added and deleted when removed. Not locked: one
// thread at a time.
#pragma once

#include <list>
#include <string>

#include "AddrFamily.h"
#include "CIPAddr.h"
#include "CIPAddrList.h"
#include "NETWORK.h"

class CNetworkList {
public:
    CNetworkList() = default;
    CNetworkList(const CNetworkList& other);
    ~CNetworkList();
    // Resets this list and appends a deep copy of each record of other.
    CNetworkList& operator=(const CNetworkList& other);

    // Appends the network. An entry with the same address is not added
    // again: it takes the new mask when it is a strict subnet of the new
    // network, and NETWORKLIST_ERROR_ALREADY_IN_LIST is returned. The
    // split-exclude network (zero address, all-ones mask) is always appended.
    // NETWORKLIST_ERROR_IPADDR_AND_MASK_DIFF_TYPES when the families differ.
    unsigned long AddNetwork(const CIPAddr& address, const CIPAddr& mask);
    // The same from texts; address-setter failures are returned (logged).
    unsigned long AddNetwork(const char* address, const char* mask);
    // Each address as a host network (IPv6: its prefix length); entries
    // already held are skipped, conversion failures skipped with a warning;
    // the first other failure is returned.
    unsigned long AddAddressList(const CIPAddrList& addresses);
    // Removes every entry on the same network; 0 whether or not one was found.
    unsigned long RemoveNetwork(const CIPAddr& address, const CIPAddr& mask);
    unsigned long RemoveNetwork(const char* address, const char* mask);

    // An entry with an equal address and an equal mask.
    bool ContainsNetwork(const NETWORK& network) const;
    bool ContainsNetworkList(const CNetworkList& other) const;
    bool ContainsLocalLanSplitExcludeNetwork() const;
    // The record at the zero-based index (owned by the list), or null.
    NETWORK* GetNetworkFromList(unsigned int index) const;
    unsigned int GetCount() const { return static_cast<unsigned int>(m_networks.size()); }
    // By the family of the network's address: ADDR_FAMILY_ANY all,
    // IPv4 or IPv6 that family, ADDR_FAMILY_NONE nothing.
    unsigned int CountMatching(ADDR_FAMILY family) const;
    void ClearMatching(ADDR_FAMILY family);
    void ResetNetworkList();
    // removed is reset and receives the records of this list that
    // replacement does not contain; this list then takes over every record
    // of replacement, which ends empty. Records are moved, not copied.
    void ReplaceWith(CNetworkList& replacement, CNetworkList& removed);
    // Same count and each list contains the other.
    bool operator==(const CNetworkList& other) const;
    // "10.0.0.0/8, 192.168.1.5": the address text, and "/length" unless the
    // mask is full-length.
    std::string ToString() const;

    // Both networks of one family with the same mask and network part.
    static bool IsSameNet(const NETWORK& a, const NETWORK& b);
    // a lies strictly inside b.
    static bool IsSubnet(const NETWORK& a, const NETWORK& b);
    static bool IsSupernet(const NETWORK& a, const NETWORK& b);

private:
    std::list<NETWORK*> m_networks;
};
