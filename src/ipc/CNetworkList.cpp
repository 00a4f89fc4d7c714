/*
 * Keeps an insertion-ordered list of IP networks (an address plus a mask) that it owns, and
 * answers set questions about them. Each record is allocated on add or copy and deleted on
 * removal, reset, ClearMatching or destruction, while ReplaceWith moves records between lists by
 * splicing. AddNetwork merges a new network into an entry with the same address, and RemoveNetwork
 * matches by network part through IsSameNet. ContainsNetwork and equality compare exact address
 * and mask. The byte helpers at the top compare 4 or 16 bytes and rely on their callers having
 * already checked that the families match.
 */
#include "CNetworkList.h"

#include <cstring>

#include "CAppLog.h"
#include "CIPAddrUtil.h"
#include "ReturnCodes.h"

namespace {

// Number of bytes the mask helpers compare: 16 for IPv6 and 4 otherwise.
unsigned int familyLength(const CIPAddr& a)
{
    return a.isIPv6() ? 16u : 4u;
}

// Only the length of a's family is compared, so callers must check first that both addresses share
// a family; IsSameNet does this through consistentFamilies.
bool sameBytes(const CIPAddr& a, const CIPAddr& b)
{
    return memcmp(a.getAddressBytes(), b.getAddressBytes(), familyLength(a)) == 0;
}

// Address and mask of each network share a family, and the two networks too.
bool consistentFamilies(const NETWORK& a, const NETWORK& b)
{
    // Each mask is first matched to its own address, so comparing the two addresses' families then
    // covers all four values.
    return a.address.isIPv6() == a.mask.isIPv6() && b.address.isIPv6() == b.mask.isIPv6() &&
           a.address.isIPv6() == b.address.isIPv6();
}

// (x AND mask) equals (y AND mask) over the family's bytes.
bool equalUnderMask(const CIPAddr& x, const CIPAddr& y, const CIPAddr& mask)
{
    const unsigned char* xb = x.getAddressBytes();
    const unsigned char* yb = y.getAddressBytes();
    const unsigned char* mb = mask.getAddressBytes();
    for (unsigned int i = 0; i < familyLength(x); ++i) {
        if (((xb[i] ^ yb[i]) & mb[i]) != 0) {
            return false;
        }
    }
    return true;
}

bool networkMatchesFamily(const NETWORK& network, ADDR_FAMILY family)
{
    // ADDR_FAMILY_NONE and any other value fall to default and match nothing.
    switch (family) {
    case ADDR_FAMILY_ANY:
        return true;
    case ADDR_FAMILY_IPV4:
        return network.address.isIPv4();
    case ADDR_FAMILY_IPV6:
        return network.address.isIPv6();
    default:
        return false;
    }
}

// The zero address with an all-ones mask is the split-exclude form. AddNetwork appends it without
// merging and never treats it as an existing match.
bool isSplitExcludeForm(const NETWORK& network)
{
    return network.address.isZero() && network.mask.isOnes();
}

}  // namespace

// m_networks starts empty, so the reset inside operator= frees nothing and the copy is a deep copy
// of other's records.
CNetworkList::CNetworkList(const CNetworkList& other)
{
    *this = other;
}

CNetworkList::~CNetworkList()
{
    // Deletes every owned record, so any pointer taken from GetNetworkFromList must not be used
    // after destruction.
    ResetNetworkList();
}

CNetworkList& CNetworkList::operator=(const CNetworkList& other)
{
    // Without this check, self-assignment would delete the records before they could be copied.
    if (this != &other) {
        ResetNetworkList();
        for (const NETWORK* network : other.m_networks) {
            m_networks.push_back(new NETWORK(*network));
        }
    }
    return *this;
}

unsigned long CNetworkList::AddNetwork(const CIPAddr& address, const CIPAddr& mask)
{
    // An address and a mask of different families are refused before any byte comparison.
    if (address.isIPv6() != mask.isIPv6()) {
        return NETWORKLIST_ERROR_IPADDR_AND_MASK_DIFF_TYPES;
    }
    NETWORK given;
    given.address = address;
    given.mask = mask;
    if (!isSplitExcludeForm(given)) {
        for (NETWORK* entry : m_networks) {
            if (isSplitExcludeForm(*entry) || !(entry->address == address)) {
                continue;
            }
            if (IsSubnet(*entry, given)) {
                entry->mask = mask;
            }
            return NETWORKLIST_ERROR_ALREADY_IN_LIST;
        }
    }
    // The list owns this heap copy until it is removed or reset, or the list is destroyed.
    m_networks.push_back(new NETWORK(given));
    return 0;
}

unsigned long CNetworkList::AddNetwork(const char* address, const char* mask)
{
    CIPAddr networkAddress;
    CIPAddr networkMask;
    // The mask is parsed only if the address parsed. Either failure is logged and returned before
    // the list is touched.
    unsigned long rc = networkAddress.setIPAddress(address);
    if (rc == 0) {
        rc = networkMask.setIPAddress(mask);
    }
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CIPAddr::setIPAddress", static_cast<unsigned int>(rc));
        return rc;
    }
    rc = AddNetwork(networkAddress, networkMask);
    // ALREADY_IN_LIST is a normal result of merging, so it is returned without an error log.
    if (rc != 0 && rc != NETWORKLIST_ERROR_ALREADY_IN_LIST) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CNetworkList::AddNetwork", static_cast<unsigned int>(rc));
    }
    return rc;
}

unsigned long CNetworkList::AddAddressList(const CIPAddrList& addresses)
{
    for (const CIPAddr& address : addresses) {
        NETWORK network;
        // A failed conversion skips only that address; the loop goes on with the next one.
        unsigned long rc = CIPAddrUtil::ConvertAddressToNetwork(address, network);
        if (rc != 0) {
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_WARNING, "CIPAddrUtil::ConvertAddressToNetwork",
                           static_cast<unsigned int>(rc), "failed to convert address %s", address.getIPAddrStr());
            continue;
        }
        rc = AddNetwork(network.address, network.mask);
        // The first real failure stops the loop, and any networks added before it stay in the
        // list.
        if (rc != 0 && rc != NETWORKLIST_ERROR_ALREADY_IN_LIST) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CNetworkList::AddNetwork", static_cast<unsigned int>(rc));
            return rc;
        }
    }
    return 0;
}

unsigned long CNetworkList::RemoveNetwork(const CIPAddr& address, const CIPAddr& mask)
{
    if (address.isIPv6() != mask.isIPv6()) {
        return NETWORKLIST_ERROR_IPADDR_AND_MASK_DIFF_TYPES;
    }
    NETWORK given;
    given.address = address;
    given.mask = mask;
    for (auto it = m_networks.begin(); it != m_networks.end();) {
        if (IsSameNet(**it, given)) {
            delete *it;
            it = m_networks.erase(it);
        } else {
            ++it;
        }
    }
    return 0;
}

unsigned long CNetworkList::RemoveNetwork(const char* address, const char* mask)
{
    CIPAddr networkAddress;
    CIPAddr networkMask;
    unsigned long rc = networkAddress.setIPAddress(address);
    if (rc == 0) {
        rc = networkMask.setIPAddress(mask);
    }
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CIPAddr::setIPAddress", static_cast<unsigned int>(rc));
        return rc;
    }
    // Once both texts have parsed, the inner call fails only when the two families differ.
    rc = RemoveNetwork(networkAddress, networkMask);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CNetworkList::RemoveNetwork", static_cast<unsigned int>(rc));
    }
    return rc;
}

bool CNetworkList::ContainsNetwork(const NETWORK& network) const
{
    for (const NETWORK* entry : m_networks) {
        if (entry->address == network.address && entry->mask == network.mask) {
            return true;
        }
    }
    return false;
}

bool CNetworkList::ContainsNetworkList(const CNetworkList& other) const
{
    // An empty other list counts as contained.
    for (const NETWORK* network : other.m_networks) {
        if (!ContainsNetwork(*network)) {
            return false;
        }
    }
    return true;
}

bool CNetworkList::ContainsLocalLanSplitExcludeNetwork() const
{
    for (const NETWORK* entry : m_networks) {
        if (entry->IsLocalLanSplitExclude()) {
            return true;
        }
    }
    return false;
}

NETWORK* CNetworkList::GetNetworkFromList(unsigned int index) const
{
    if (index >= m_networks.size()) {
        return nullptr;
    }
    // std::list has no indexing, so this walks index steps from the front.
    auto it = m_networks.begin();
    std::advance(it, index);
    return *it;
}

unsigned int CNetworkList::CountMatching(ADDR_FAMILY family) const
{
    unsigned int count = 0;
    for (const NETWORK* entry : m_networks) {
        if (networkMatchesFamily(*entry, family)) {
            ++count;
        }
    }
    return count;
}

void CNetworkList::ClearMatching(ADDR_FAMILY family)
{
    for (auto it = m_networks.begin(); it != m_networks.end();) {
        if (networkMatchesFamily(**it, family)) {
            delete *it;
            it = m_networks.erase(it);
        } else {
            ++it;
        }
    }
}

void CNetworkList::ResetNetworkList()
{
    // The records are deleted before clear, because clear alone would only drop the pointers.
    for (NETWORK* entry : m_networks) {
        delete entry;
    }
    m_networks.clear();
}

void CNetworkList::ReplaceWith(CNetworkList& replacement, CNetworkList& removed)
{
    // removed is reset even when replacement is this list; this list then stays unchanged.
    removed.ResetNetworkList();
    if (&replacement == this) {
        return;
    }
    std::list<NETWORK*> gone;
    // Records that replacement lacks are unlinked into gone. The ones it also holds stay here and
    // are deleted by the reset below, since replacement's own equal records take their place.
    for (auto it = m_networks.begin(); it != m_networks.end();) {
        if (!replacement.ContainsNetwork(**it)) {
            gone.push_back(*it);
            it = m_networks.erase(it);
        } else {
            ++it;
        }
    }
    ResetNetworkList();
    // splice relinks nodes without copying, so this list ends in replacement's order and
    // replacement ends empty. gone's records reach removed the same way.
    m_networks.splice(m_networks.end(), replacement.m_networks);
    removed.m_networks.splice(removed.m_networks.end(), gone);
}

bool CNetworkList::operator==(const CNetworkList& other) const
{
    // The sizes are compared first as a cheap early exit, and then containment is checked in both
    // directions.
    return m_networks.size() == other.m_networks.size() && ContainsNetworkList(other) &&
           other.ContainsNetworkList(*this);
}

std::string CNetworkList::ToString() const
{
    std::string text;
    bool first = true;
    for (const NETWORK* entry : m_networks) {
        if (!first) {
            text += ", ";
        }
        first = false;
        text += entry->address.getIPAddrStr();
        unsigned int length = entry->mask.getPrefixLength();
        bool fullLength = entry->mask.isIPv6() ? length >= 128 : length >= 32;
        if (!fullLength) {
            text += "/" + std::to_string(length);
        }
    }
    return text;
}

bool CNetworkList::IsSameNet(const NETWORK& a, const NETWORK& b)
{
    if (!consistentFamilies(a, b)) {
        return false;
    }
    if (!sameBytes(a.mask, b.mask)) {
        return false;
    }
    return equalUnderMask(a.address, b.address, a.mask);
}

bool CNetworkList::IsSubnet(const NETWORK& a, const NETWORK& b)
{
    if (!consistentFamilies(a, b)) {
        return false;
    }
    // A zero mask covers every address, but it is accepted as b only when its address is also
    // zero.
    if (b.mask.isZero() && !b.address.isZero()) {
        return false;
    }
    // Equal masks are refused, because a network is never a strict subnet of a network of the same
    // size.
    if (sameBytes(a.mask, b.mask)) {
        return false;
    }
    const unsigned char* am = a.mask.getAddressBytes();
    const unsigned char* bm = b.mask.getAddressBytes();
    for (unsigned int i = 0; i < familyLength(b.mask); ++i) {
        if ((am[i] & bm[i]) != bm[i]) {
            return false;  // a's mask does not cover b's
        }
    }
    return equalUnderMask(a.address, b.address, b.mask);
}

bool CNetworkList::IsSupernet(const NETWORK& a, const NETWORK& b)
{
    // b lies strictly inside a exactly when a is a strict supernet of b.
    return IsSubnet(b, a);
}
