/*
 * Table-driven checks that AgentIfc's static conversions map the agent's raw state and sub-state
 * numbers to client values.
 */
#include <gtest/gtest.h>

#include "AgentIfc.h"

// States 0 to 6 keep their number, 7 becomes 4, and 8 upward, 1000 included, becomes 0xFFFFFFFF.
TEST(AgentIfcConversion, StatesMapThroughTheTable)
{
    const struct {
        uint32_t agent;
        uint32_t expected;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6},
                 {7, 4},  // authenticating shows as disconnected
                 {8, 0xFFFFFFFFu}, {9, 0xFFFFFFFFu}, {1000, 0xFFFFFFFFu}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, static_cast<uint32_t>(AgentIfc::convertToVPNState(static_cast<STATE>(c.agent))))
            << "agent state " << c.agent;
    }
}

// Zero and single bits up to 512 pass unchanged, while 3 (two bits), 1024 and higher bits all give
// 0.
TEST(AgentIfcConversion, OnlySingleBitSubStatesPass)
{
    const struct {
        uint32_t agent;
        uint32_t expected;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {16, 16}, {512, 512}, {3, 0}, {1024, 0}, {0x80000000u, 0}, {0xFFFFFFFFu, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected,
                  static_cast<uint32_t>(AgentIfc::convertToVPNSubState(static_cast<VPNCON_SUBSTATE>(c.agent))))
            << "agent sub-state " << c.agent;
    }
}
