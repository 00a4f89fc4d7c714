// Dates as seconds since 2001.
#include "CFDate.h"

#include <ctime>
#include <functional>

#include "CFRuntime.h"

struct __CFDate : __CFRuntimeBase {
    explicit __CFDate(CFAbsoluteTime t) : __CFRuntimeBase(kCFDateTypeID_), time(t) {}
    bool equals(const __CFRuntimeBase& other) const override { return time == static_cast<const __CFDate&>(other).time; }
    // Hashes the double itself, so dates that compare exactly equal hash alike.
    CFHashCode hash() const override { return std::hash<double>()(time); }
    const CFAbsoluteTime time;
};

const CFTimeInterval kCFAbsoluteTimeIntervalSince1970 = 978307200.0;
const CFTimeInterval kCFAbsoluteTimeIntervalSince1904 = 3061152000.0;

CFAbsoluteTime CFAbsoluteTimeGetCurrent(void) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // Moves Unix-epoch seconds to the 2001 epoch. For example, tv_sec equal to
    // kCFAbsoluteTimeIntervalSince1970 with tv_nsec 500000000 gives 0.5.
    return static_cast<double>(ts.tv_sec) - kCFAbsoluteTimeIntervalSince1970 + static_cast<double>(ts.tv_nsec) / 1e9;
}

CFTypeID CFDateGetTypeID(void) { return kCFDateTypeID_; }

CFDateRef CFDateCreate(CFAllocatorRef, CFAbsoluteTime at) { return new __CFDate(at); }

// A null date reads as time 0, so intervals and comparisons treat it as the epoch itself.
CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef theDate) { return theDate ? theDate->time : 0.0; }

CFTimeInterval CFDateGetTimeIntervalSinceDate(CFDateRef theDate, CFDateRef otherDate) {
    return CFDateGetAbsoluteTime(theDate) - CFDateGetAbsoluteTime(otherDate);
}

CFComparisonResult CFDateCompare(CFDateRef theDate, CFDateRef otherDate, void*) {
    const CFAbsoluteTime a = CFDateGetAbsoluteTime(theDate);
    const CFAbsoluteTime b = CFDateGetAbsoluteTime(otherDate);
    // Equal times, and any comparison involving NaN, fall through to kCFCompareEqualTo.
    return a < b ? kCFCompareLessThan : (a > b ? kCFCompareGreaterThan : kCFCompareEqualTo);
}
