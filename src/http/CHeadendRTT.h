// One measured gateway of the automatic headend selection: its host and
// port and the round-trip time measured to it. A plain value.
#pragma once

#include <cstdint>
#include <string>

class CHeadendRTT {
public:
    CHeadendRTT();
    // headend: host and port as URL::getHostAndPort(false) renders them;
    // rtt in milliseconds, 9999 when no sample was usable.
    CHeadendRTT(std::string headend, unsigned int rtt);

    // Orders by round-trip time only.
    bool operator<(const CHeadendRTT& other) const;

    std::string GetHeadend() const;
    unsigned int GetRTT() const;
    // "headend: <headend>, rtt: <rtt>" and a line feed.
    std::string toString() const;

private:
    std::string m_headend;
    uint32_t m_rtt;
};
