/*
 * Checks ClientIfcBase's static text builders against tables of raw state, sub-state and
 * environment values. This includes values outside the enums, which must yield "Unknown", and a
 * detail string that must be inserted literally.
 */
#include <gtest/gtest.h>

#include "ClientIfcBase.h"

TEST(ClientIfcBaseTexts, StateTextsFollowStateSubStateAndEnvironment)
{
    // Each row casts raw numbers to the enum types and gives the exact expected text. With the
    // third state and sub-state 1, environments 2 and 1 give their own waiting texts, while
    // environment 32 gives an empty string.
    const struct {
        uint32_t state, subState, environment;
        const char* detail;
        const char* expected;
    } cases[] = {
        {0, 0, 32, "", "Connecting"},
        {1, 0, 32, "", "Connected"},
        {1, 2, 32, "", "Connected (session expiring soon)"},
        {1, 0, 32, "gw.example", "Connected (gw.example)"},
        {1, 2, 32, "gw.example", "Connected (gw.example - session expiring soon)"},
        {2, 512, 32, "", "Reconnecting (optimizing connection)"},
        {2, 0, 32, "", "Reconnecting"},
        {2, 1, 2, "", "Reconnecting (waiting for a usable network interface)"},
        {2, 1, 1, "", "Reconnecting (waiting for network connectivity)"},
        {2, 1, 32, "", ""},
        {4, 8, 32, "", "Disconnected (trusted network)"},
        {4, 3, 32, "", "Disconnected"},
        {8, 0, 32, "", "Single sign-on waiting"},
        {7, 0, 32, "", "Unknown"},
        {0xFFFFFFFFu, 0, 32, "", "Unknown"},
    };
    for (const auto& c : cases) {
        // The streamed triple identifies the failing row.
        EXPECT_EQ(c.expected, ClientIfcBase::getStateText(static_cast<VPNState>(c.state),
                                                          static_cast<VPNSubState>(c.subState),
                                                          static_cast<NETENV_STATE>(c.environment), c.detail))
            << c.state << "/" << c.subState << "/" << c.environment;
    }
}

TEST(ClientIfcBaseTexts, DetailIsNeverAFormat)
{
    // A detail made of printf conversions must appear verbatim in the output.
    EXPECT_EQ("Connected (%s%n)", ClientIfcBase::getStateText(CONNECTED, VPNSS_NORMAL,
                                                               static_cast<NETENV_STATE>(32), "%s%n"));
}

TEST(ClientIfcBaseTexts, NetworkStatusUsesControlUnlessAvailable)
{
    // With a control value of 2 the text follows the environment value (32 and 8 differ). With a
    // control value of 1 it reports blocked access whatever the environment.
    EXPECT_EQ("Available", ClientIfcBase::getNetworkStatusSimpleText(static_cast<NETENV_STATE>(32),
                                                                     static_cast<NETCTRL_STATE>(2)));
    EXPECT_EQ("Web Auth", ClientIfcBase::getNetworkStatusSimpleText(static_cast<NETENV_STATE>(8),
                                                                    static_cast<NETCTRL_STATE>(2)));
    EXPECT_EQ("Network Access: Blocked", ClientIfcBase::getNetworkStatusSimpleText(
                                             static_cast<NETENV_STATE>(32), static_cast<NETCTRL_STATE>(1)));
    EXPECT_EQ("Remediation Required", ClientIfcBase::getQuarantinedStatusText());
}
