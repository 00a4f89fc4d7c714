/*
 * Arithmetic, ordering and clock readings for second-plus-microsecond values, and two conversions
 * built on them. Addition and subtraction keep tv_usec below one second as long as the inputs are
 * normalized. GetMsecsRemaining uses CompareTime and operator-= to turn a deadline into a bounded
 * millisecond count, and ToString formats a span as days plus clock time.
 */
#include "CTimeVal.h"

#include <sys/time.h>
#include <time.h>

#include <climits>

#include "SafeStringFunctions.h"

namespace {
constexpr int64_t kMicrosPerSecond = 1000000;
}

CTimeVal& CTimeVal::operator+=(const CTimeVal& other)
{
    // Summed in 64 bits. For example, (1, 700000) + (2, 600000) gives 1300000 here, so carry is 1,
    // micros is 300000 and the result is (4, 300000).
    int64_t micros = static_cast<int64_t>(tv_usec) + other.tv_usec;
    int64_t carry = 0;
    if (micros >= kMicrosPerSecond) {
        carry = micros / kMicrosPerSecond;
        micros %= kMicrosPerSecond;
    }
    tv_usec = static_cast<int32_t>(micros);
    // The 128-bit sum cannot overflow, so clamping to either end of int64_t is done once, on the
    // whole sum.
    __int128 seconds = static_cast<__int128>(tv_sec) + carry + other.tv_sec;
    if (seconds > INT64_MAX) {
        seconds = INT64_MAX;
    } else if (seconds < INT64_MIN) {
        seconds = INT64_MIN;
    }
    tv_sec = static_cast<int64_t>(seconds);
    return *this;
}

CTimeVal& CTimeVal::operator-=(const CTimeVal& other)
{
    if (CompareTime(other) <= 0) {
        tv_sec = 0;
        tv_usec = 0;
        return *this;
    }
    int64_t seconds = 0;
    if (__builtin_sub_overflow(tv_sec, other.tv_sec, &seconds)) {
        seconds = INT64_MAX;
    }
    int64_t micros = static_cast<int64_t>(tv_usec) - other.tv_usec;
    // Borrow a second. For example, (5, 200000) - (3, 700000) gives seconds 2 and micros -500000,
    // which becomes (1, 500000).
    if (micros < 0) {
        micros += kMicrosPerSecond;
        --seconds;
    }
    tv_sec = seconds;
    tv_usec = static_cast<int32_t>(micros);
    return *this;
}

int CTimeVal::CompareTime(const CTimeVal& other) const
{
    // Seconds decide first, so this order is correct only while tv_usec stays within 0..999999.
    if (tv_sec != other.tv_sec) {
        return tv_sec > other.tv_sec ? 1 : -1;
    }
    if (tv_usec != other.tv_usec) {
        return tv_usec > other.tv_usec ? 1 : -1;
    }
    return 0;
}

void CTimeVal::TimeStamp()
{
    struct timeval now = {};
    gettimeofday(&now, nullptr);
    tv_sec = now.tv_sec;
    tv_usec = static_cast<int32_t>(now.tv_usec);
}

CTimeVal CTimeVal::MonotonicNow()
{
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Nanoseconds are truncated to whole microseconds.
    return CTimeVal(now.tv_sec, static_cast<int32_t>(now.tv_nsec / 1000));
}

uint32_t CTimeVal::GetMsecsRemaining(std::string& status) const
{
    CTimeVal now;
    now.TimeStamp();
    return GetMsecsRemaining(status, now);
}

uint32_t CTimeVal::GetMsecsRemaining(std::string& status, const CTimeVal& now) const
{
    if (IsZero()) {
        status = "not running";
        return 0xFFFFFFFF;
    }
    int order = CompareTime(now);
    if (order < 0) {
        status = "already expired";
        return 0;
    }
    if (order == 0) {
        status = "exact expiration";
        return 0;
    }
    CTimeVal left = *this;
    left -= now;
    // A far deadline must not wrap into a short wait.
    constexpr int64_t kCap = 0xFFFFFFFEll;
    // kCap / 1000 is 4294967 seconds, and any span longer than that is capped before multiplying.
    // A span of (2, 500400) gives 2500 here and 2501 returned. A span under 1 ms gives 0 here and
    // 1 returned, so a future deadline never yields a zero wait.
    int64_t millis = left.tv_sec > kCap / 1000 ? kCap : left.tv_sec * 1000 + left.tv_usec / 1000;
    status = millis == 0 ? "less than one millisecond remaining" : "not done";
    return static_cast<uint32_t>(millis >= kCap ? kCap : millis + 1);
}

std::string CTimeVal::ToString() const
{
    // For example, tv_sec 90061 with tv_usec 5000 gives days 1, rest 3661 and the text
    // 1:01:01:01.005.
    int64_t days = tv_sec / 86400;
    int64_t rest = tv_sec % 86400;
    char text[64];
    safe_snprintfA(text, sizeof(text), "%lld:%02d:%02d:%02d.%03d", static_cast<long long>(days),
                   static_cast<int>(rest / 3600), static_cast<int>(rest % 3600 / 60), static_cast<int>(rest % 60),
                   static_cast<int>(tv_usec / 1000));
    return text;
}
