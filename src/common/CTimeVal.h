// Time value in seconds and microseconds, used for timers, time limits and
// debouncing. (0, 0) means "not set".
#pragma once

#include <cstdint>
#include <string>

class CTimeVal {
public:
    CTimeVal() : tv_sec(0), tv_usec(0) {}
    CTimeVal(int64_t seconds, int32_t microseconds) : tv_sec(seconds), tv_usec(microseconds) {}

    // Adds, carrying whole seconds out of the microseconds; the seconds
    // saturate at the largest signed 64-bit value.
    CTimeVal& operator+=(const CTimeVal& other);
    // Difference, or (0, 0) when this value is not later than other.
    CTimeVal& operator-=(const CTimeVal& other);
    // 1, 0 or -1 by seconds, then microseconds.
    int CompareTime(const CTimeVal& other) const;
    bool IsZero() const { return tv_sec == 0 && tv_usec == 0; }

    // Sets the value to the current time of day.
    void TimeStamp();
    // Current time on the monotonic clock, for deadlines that must not move
    // with the time of day; compare only with other monotonic values.
    static CTimeVal MonotonicNow();

    // Milliseconds from now (time of day) until this value, with a status
    // text: 0xFFFFFFFF "not running" for (0, 0), 0 once passed, else the whole
    // milliseconds + 1 (capped at 0xFFFFFFFE).
    uint32_t GetMsecsRemaining(std::string& status) const;
    // The same against a given reference time (e.g. MonotonicNow()).
    uint32_t GetMsecsRemaining(std::string& status, const CTimeVal& now) const;

    // "D:HH:MM:SS.mmm".
    std::string ToString() const;

    int64_t tv_sec;
    int32_t tv_usec;
};
