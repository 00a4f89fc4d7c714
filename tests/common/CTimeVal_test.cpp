#include "CTimeVal.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

void ExpectTime(int64_t sec, int32_t usec, const CTimeVal& t)
{
    EXPECT_EQ(sec, t.tv_sec);
    EXPECT_EQ(usec, t.tv_usec);
}

TEST(CTimeVal, AddCarriesAndSaturates)
{
    CTimeVal a(0, 600000);
    a += CTimeVal(0, 400000);
    ExpectTime(1, 0, a);

    CTimeVal b(2, 999999);
    b += CTimeVal(3, 999999);
    ExpectTime(6, 999998, b);

    CTimeVal c(INT64_MAX - 1, 500000);
    c += CTimeVal(0, 600000);
    ExpectTime(INT64_MAX, 100000, c);

    CTimeVal d(INT64_MAX, 0);
    d += CTimeVal(INT64_MAX, 0);
    ExpectTime(INT64_MAX, 0, d);
}

TEST(CTimeVal, SubtractBorrowsOrClampsToZero)
{
    CTimeVal a(5, 0);
    a -= CTimeVal(5, 1);
    ExpectTime(0, 0, a);

    CTimeVal b(6, 0);
    b -= CTimeVal(5, 1);
    ExpectTime(0, 999999, b);

    CTimeVal c(5, 7);
    c -= CTimeVal(5, 7);
    ExpectTime(0, 0, c);

    CTimeVal d(10, 500);
    d -= CTimeVal(3, 200);
    ExpectTime(7, 300, d);
}

TEST(CTimeVal, Compares)
{
    EXPECT_EQ(1, CTimeVal(2, 0).CompareTime(CTimeVal(1, 999999)));
    EXPECT_EQ(-1, CTimeVal(1, 5).CompareTime(CTimeVal(1, 6)));
    EXPECT_EQ(0, CTimeVal(1, 5).CompareTime(CTimeVal(1, 5)));
}

TEST(CTimeVal, MsecsRemaining)
{
    const CTimeVal now(1000, 500000);
    struct {
        CTimeVal value;
        uint32_t result;
        const char* status;
    } cases[] = {
        {CTimeVal(0, 0), 0xFFFFFFFF, "not running"},
        {CTimeVal(999, 999999), 0, "already expired"},
        {CTimeVal(1000, 499999), 0, "already expired"},
        {CTimeVal(1000, 500000), 0, "exact expiration"},
        {CTimeVal(1000, 500999), 1, "less than one millisecond remaining"},
        {CTimeVal(1000, 502500), 3, "not done"},
        {CTimeVal(1001, 400000), 901, "not done"},
        {CTimeVal(INT64_MAX, 0), 0xFFFFFFFE, "not done"},
    };
    for (const auto& c : cases) {
        std::string status;
        EXPECT_EQ(c.result, c.value.GetMsecsRemaining(status, now)) << c.value.ToString();
        EXPECT_EQ(c.status, status) << c.value.ToString();
    }
}

TEST(CTimeVal, MsecsRemainingAgainstTimeOfDay)
{
    CTimeVal deadline;
    deadline.TimeStamp();
    deadline += CTimeVal(10, 0);
    std::string status;
    uint32_t ms = deadline.GetMsecsRemaining(status);
    EXPECT_GT(ms, 9000u);
    EXPECT_LE(ms, 10001u);
    EXPECT_EQ("not done", status);
}

TEST(CTimeVal, MonotonicNowAdvances)
{
    CTimeVal first = CTimeVal::MonotonicNow();
    CTimeVal second = CTimeVal::MonotonicNow();
    EXPECT_FALSE(first.IsZero());
    EXPECT_GE(second.CompareTime(first), 0);
    EXPECT_LT(first.tv_usec, 1000000);
}

TEST(CTimeVal, ToStringFormat)
{
    EXPECT_EQ("1:01:01:01.500", CTimeVal(86400 + 3600 + 60 + 1, 500000).ToString());
    EXPECT_EQ("0:00:00:00.000", CTimeVal().ToString());
    EXPECT_EQ("12:23:59:59.999", CTimeVal(12 * 86400 + 86399, 999999).ToString());
}

}  // namespace
