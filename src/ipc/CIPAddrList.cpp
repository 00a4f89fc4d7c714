/*
 * Keeps an insertion-ordered vector of address copies and answers membership, set-like removal,
 * family filtering, equality and difference questions over it. Every search is a linear scan using
 * CIPAddr equality, so Contains costs O(n) and the list-wide operations O(n·m). Of the methods
 * here, only AddAddress appends single elements, and it refuses duplicates. RemoveAddress still
 * removes every equal element if repeats are present.
 */
#include "CIPAddrList.h"

#include <algorithm>

#include "ReturnCodes.h"

namespace {

// Unknown family values, including ADDR_FAMILY_NONE, match nothing, so ClearMatching removes none
// and CountMatching returns 0 for them.
bool matchesFamily(const CIPAddr& address, ADDR_FAMILY family)
{
    switch (family) {
    case ADDR_FAMILY_ANY:
        return true;
    case ADDR_FAMILY_IPV4:
        return address.isIPv4();
    case ADDR_FAMILY_IPV6:
        return address.isIPv6();
    default:
        return false;
    }
}

}  // namespace

CIPAddrList& CIPAddrList::operator=(const CIPAddrList& other)
{
    // Without this check, self-assignment would clear the source before copying it and leave an
    // empty list.
    if (this != &other) {
        m_addresses.clear();
        m_addresses.insert(m_addresses.end(), other.m_addresses.begin(), other.m_addresses.end());
    }
    return *this;
}

unsigned long CIPAddrList::AddAddress(const CIPAddr& address)
{
    if (Contains(address)) {
        return IPADDRLIST_ERROR_ALREADY_IN_LIST;
    }
    m_addresses.push_back(address);
    return 0;
}

bool CIPAddrList::Contains(const CIPAddr& address) const
{
    return std::find(m_addresses.begin(), m_addresses.end(), address) != m_addresses.end();
}

bool CIPAddrList::Contains(const CIPAddrList& other) const
{
    for (const auto& address : other.m_addresses) {
        if (!Contains(address)) {
            return false;
        }
    }
    return true;
}

void CIPAddrList::RemoveAddress(const CIPAddr& address)
{
    m_addresses.erase(std::remove(m_addresses.begin(), m_addresses.end(), address), m_addresses.end());
}

void CIPAddrList::RemoveAddressList(const CIPAddrList& other)
{
    // Removing a list from itself simply empties it. This case is handled first because remove_if
    // would shift the very elements the predicate is searching.
    if (&other == this) {
        m_addresses.clear();
        return;
    }
    m_addresses.erase(std::remove_if(m_addresses.begin(), m_addresses.end(),
                                     [&other](const CIPAddr& a) { return other.Contains(a); }),
                      m_addresses.end());
}

void CIPAddrList::ClearMatching(ADDR_FAMILY family)
{
    m_addresses.erase(std::remove_if(m_addresses.begin(), m_addresses.end(),
                                     [family](const CIPAddr& a) { return matchesFamily(a, family); }),
                      m_addresses.end());
}

unsigned int CIPAddrList::CountMatching(ADDR_FAMILY family) const
{
    return static_cast<unsigned int>(std::count_if(m_addresses.begin(), m_addresses.end(),
                                                   [family](const CIPAddr& a) { return matchesFamily(a, family); }));
}

// Multiplicity is not compared: [A, A, B] and [A, B, B] have equal sizes and contain each other,
// so they are equal.
bool CIPAddrList::operator==(const CIPAddrList& other) const
{
    return m_addresses.size() == other.m_addresses.size() && Contains(other) && other.Contains(*this);
}

std::string CIPAddrList::GetAddrListString() const
{
    std::string text;
    for (const auto& address : m_addresses) {
        if (!text.empty()) {
            text += ", ";
        }
        text += address.getIPAddrStr();
    }
    return text;
}

void CIPAddrList::GetDifferences(const CIPAddrList& other, CIPAddrList& added, CIPAddrList& removed) const
{
    // Work on copies: either output may be one of the inputs.
    const CIPAddrList self(*this);
    const CIPAddrList theirs(other);
    added.m_addresses.clear();
    removed.m_addresses.clear();
    // Example: this [A, B] and other [B, C, C] give added [C] and removed [A]; the Contains check
    // on the output drops the second C.
    for (const auto& address : theirs.m_addresses) {
        if (!self.Contains(address) && !added.Contains(address)) {
            added.m_addresses.push_back(address);
        }
    }
    for (const auto& address : self.m_addresses) {
        if (!theirs.Contains(address) && !removed.Contains(address)) {
            removed.m_addresses.push_back(address);
        }
    }
}
