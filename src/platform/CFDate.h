// Absolute time (seconds since 1 January 2001 00:00:00 UTC) and date objects.
#pragma once

#include "CFBase.h"

extern const CFTimeInterval kCFAbsoluteTimeIntervalSince1970;  // 978307200.0
extern const CFTimeInterval kCFAbsoluteTimeIntervalSince1904;

struct __CFDate;
typedef const __CFDate* CFDateRef;

// The wall-clock time now (the system's real-time clock).
CFAbsoluteTime CFAbsoluteTimeGetCurrent(void);

CFTypeID CFDateGetTypeID(void);
CFDateRef CFDateCreate(CFAllocatorRef alloc, CFAbsoluteTime at);
CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef theDate);
CFTimeInterval CFDateGetTimeIntervalSinceDate(CFDateRef theDate, CFDateRef otherDate);
CFComparisonResult CFDateCompare(CFDateRef theDate, CFDateRef otherDate, void* context);
