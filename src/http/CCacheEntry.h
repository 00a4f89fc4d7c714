// One cached gateway ordering of the selection cache: the measured gateways
// in the order they were added, when they were measured and the candidate
// gateways of the run that measured them. A plain value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CHeadendRTT.h"

class CCacheEntry {
public:
    CCacheEntry();
    explicit CCacheEntry(const std::vector<CHeadendRTT>& headends);

    void SetHeadendList(const std::vector<CHeadendRTT>& headends);
    // Copies the list out; always 0.
    unsigned long GetHeadendList(std::vector<CHeadendRTT>& headends) const;
    size_t GetListSize() const;
    void AddHeadend(const CHeadendRTT& headend);

    // Seconds since 1970 of the measurement; 0 when not yet stamped.
    void SetTimestamp(unsigned long timestamp);
    uint64_t GetTimestamp() const;

    // Each candidate's lower-cased host and port followed by ";".
    void SetKnownHeadends(const std::string& knownHeadends);
    std::string GetKnownHeadends() const;

    // "headend list:", one tab-indented line per headend, then the timestamp.
    std::string toString() const;

private:
    std::vector<CHeadendRTT> m_headends;
    uint64_t m_timestamp;
    std::string m_knownHeadends;
};
