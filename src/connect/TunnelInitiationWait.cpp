/*
 * Holds the wait limit in one atomic value, so any thread can read it while a test changes it.
 */
#include "TunnelInitiationWait.h"

#include <atomic>

namespace {
std::atomic<unsigned int> g_limitMs(TunnelInitiationWait::DefaultLimitMs);
}

unsigned int TunnelInitiationWait::LimitMs()
{
    return g_limitMs.load();
}

void TunnelInitiationWait::SetLimitForTest(unsigned int milliseconds)
{
    g_limitMs.store(milliseconds != 0 ? milliseconds : DefaultLimitMs);
}
