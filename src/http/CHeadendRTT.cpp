/*
 * Holds a headend's host-and-port text and its measured round-trip time, compared by time alone so
 * that sorting puts the fastest first.
 */
#include "CHeadendRTT.h"

#include <utility>

CHeadendRTT::CHeadendRTT() : m_rtt(0) {}

CHeadendRTT::CHeadendRTT(std::string headend, unsigned int rtt) : m_headend(std::move(headend)), m_rtt(rtt) {}

bool CHeadendRTT::operator<(const CHeadendRTT& other) const
{
    return m_rtt < other.m_rtt;
}

std::string CHeadendRTT::GetHeadend() const
{
    return m_headend;
}

unsigned int CHeadendRTT::GetRTT() const
{
    return m_rtt;
}

std::string CHeadendRTT::toString() const
{
    return "headend: " + m_headend + ", rtt: " + std::to_string(m_rtt) + "\n";
}
