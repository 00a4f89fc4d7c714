/*
 * Checks the Gestalt emulation. By default the three system-version selectors answer 26.0.0. Other
 * selectors and a null output are refused with gestaltUndefSelectorErr. A test-only override
 * changes the answers until it is reset.
 */
#include "CoreServices.h"

#include <gtest/gtest.h>

namespace {

TEST(CoreServicesGestalt, AnswersTheEmulatedVersionAndRefusesOtherSelectors)
{
    int32_t major = -1, minor = -1, bugFix = -1;
    EXPECT_EQ(noErr, Gestalt(gestaltSystemVersionMajor, &major));
    EXPECT_EQ(noErr, Gestalt(gestaltSystemVersionMinor, &minor));
    EXPECT_EQ(noErr, Gestalt(gestaltSystemVersionBugFix, &bugFix));
    EXPECT_EQ(26, major);
    EXPECT_EQ(0, minor);
    EXPECT_EQ(0, bugFix);
    // The selectors are the four-character codes 'sys1', 'sys2', 'sys3'.
    EXPECT_EQ(0x73797331u, gestaltSystemVersionMajor);
    EXPECT_EQ(0x73797333u, gestaltSystemVersionBugFix);

    int32_t untouched = 77;
    // An unknown selector leaves the output untouched, which the sentinel 77 shows.
    EXPECT_EQ(gestaltUndefSelectorErr, Gestalt(MakeOSType('s', 'y', 's', 'v'), &untouched));
    EXPECT_EQ(77, untouched);
    EXPECT_EQ(gestaltUndefSelectorErr, Gestalt(gestaltSystemVersionMajor, nullptr));

    SetEmulatedSystemVersionForTest(10, 12, 6);
    EXPECT_EQ(noErr, Gestalt(gestaltSystemVersionMinor, &minor));
    EXPECT_EQ(12, minor);
    // The override stays in effect until reset. It is reset here, before the test ends, so the
    // default major version 26 is seen again.
    ResetEmulatedSystemVersionForTest();
    EXPECT_EQ(noErr, Gestalt(gestaltSystemVersionMajor, &major));
    EXPECT_EQ(26, major);
}

}  // namespace
