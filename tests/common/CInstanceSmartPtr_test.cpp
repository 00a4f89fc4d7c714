/*
 * Checks that CInstanceSmartPtr gives each held instance back exactly once, whether the type
 * releases itself through a member releaseInstance or through a static one that takes the pointer.
 * A moved-from pointer becomes empty, and reset gives the instance back before scope end.
 */
#include "CInstanceSmartPtr.h"

#include <gtest/gtest.h>

namespace {

// Counted instance released through a member function.
struct MemberCounted {
    static int releases;
    void releaseInstance() { ++releases; }
};
int MemberCounted::releases = 0;

// Counted instance released through a static function taking the pointer.
struct StaticCounted {
    static int releases;
    static void releaseInstance(StaticCounted* instance) { releases += instance != nullptr; }
};
int StaticCounted::releases = 0;

TEST(CInstanceSmartPtr, GivesBackOneAcquisition)
{
    MemberCounted member;
    StaticCounted stat;
    MemberCounted::releases = 0;
    StaticCounted::releases = 0;
    {
        CInstanceSmartPtr<MemberCounted> a(&member);
        CInstanceSmartPtr<StaticCounted> b(&stat);
        CInstanceSmartPtr<StaticCounted> empty;
        EXPECT_TRUE(a);
        EXPECT_FALSE(empty);
        EXPECT_EQ(&member, a.get());
    }
    EXPECT_EQ(1, MemberCounted::releases);
    // This stays at 1 even if the empty pointer calls the static release, because that counter
    // only rises for a non-null instance, so only b is counted.
    EXPECT_EQ(1, StaticCounted::releases);

    CInstanceSmartPtr<MemberCounted> moved(&member);
    CInstanceSmartPtr<MemberCounted> target(std::move(moved));
    EXPECT_FALSE(moved);
    target.reset();
    EXPECT_FALSE(target);
    // 2 is the first scope's release of a plus the reset of target; the moved-from pointer adds
    // nothing.
    EXPECT_EQ(2, MemberCounted::releases);
}

}  // namespace
