/*
 * Holds a cached gateway list with its measurement time and the candidate set it was measured
 * against. The getters return copies, and nothing here sorts, checks or removes entries.
 */
#include "CCacheEntry.h"

// Both constructors leave the timestamp at 0, meaning not yet stamped.
CCacheEntry::CCacheEntry() : m_timestamp(0) {}

CCacheEntry::CCacheEntry(const std::vector<CHeadendRTT>& headends) : m_headends(headends), m_timestamp(0) {}

void CCacheEntry::SetHeadendList(const std::vector<CHeadendRTT>& headends)
{
    m_headends = headends;
}

unsigned long CCacheEntry::GetHeadendList(std::vector<CHeadendRTT>& headends) const
{
    headends = m_headends;
    return 0;
}

size_t CCacheEntry::GetListSize() const
{
    return m_headends.size();
}

void CCacheEntry::AddHeadend(const CHeadendRTT& headend)
{
    m_headends.push_back(headend);
}

void CCacheEntry::SetTimestamp(unsigned long timestamp)
{
    m_timestamp = timestamp;
}

uint64_t CCacheEntry::GetTimestamp() const
{
    return m_timestamp;
}

void CCacheEntry::SetKnownHeadends(const std::string& knownHeadends)
{
    m_knownHeadends = knownHeadends;
}

std::string CCacheEntry::GetKnownHeadends() const
{
    return m_knownHeadends;
}

std::string CCacheEntry::toString() const
{
    std::string text = "headend list: \n";
    for (const CHeadendRTT& headend : m_headends)
        text += "\t" + headend.toString();
    // The timestamp is printed as its raw number of seconds.
    text += "timestamp: " + std::to_string(m_timestamp) + "\n";
    return text;
}
