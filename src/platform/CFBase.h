// Reference-counted object model standing in for the platform's CoreFoundation
// base: scalar types, retain/release, type identifiers, equality and hashing.
// Every object starts with one count owned by whoever called a Create or Copy
// function; CFRelease of the last count deletes it. Counting is thread-safe;
// mutating one object from two threads at once is not.
#pragma once

#include <cstddef>
#include <cstdint>

typedef unsigned char Boolean;
typedef uint8_t UInt8;
typedef int32_t SInt32;
typedef uint32_t UInt32;
typedef long CFIndex;
typedef unsigned long CFTypeID;
typedef unsigned long CFHashCode;
typedef unsigned long CFOptionFlags;
typedef double CFTimeInterval;
typedef CFTimeInterval CFAbsoluteTime;

typedef const void* CFTypeRef;

struct __CFAllocator;
typedef const __CFAllocator* CFAllocatorRef;
// Only the default allocator exists; every allocator argument is ignored.
#define kCFAllocatorDefault ((CFAllocatorRef)nullptr)

struct __CFString;
typedef const __CFString* CFStringRef;
typedef __CFString* CFMutableStringRef;

typedef CFTypeRef CFPropertyListRef;

typedef struct {
    CFIndex location;
    CFIndex length;
} CFRange;
inline CFRange CFRangeMake(CFIndex location, CFIndex length) { return CFRange{location, length}; }

typedef enum : CFIndex {
    kCFCompareLessThan = -1,
    kCFCompareEqualTo = 0,
    kCFCompareGreaterThan = 1
} CFComparisonResult;

typedef CFComparisonResult (*CFComparatorFunction)(const void* val1, const void* val2, void* context);

enum { kCFNotFound = -1 };

// Adds one count and returns the object; null gives null.
CFTypeRef CFRetain(CFTypeRef cf);
// Gives one count back, deleting the object with its last count; null is ignored.
void CFRelease(CFTypeRef cf);
// Number of counts held; constant objects report a large fixed number; 0 for null.
CFIndex CFGetRetainCount(CFTypeRef cf);
// Type identifier of the object; 0 (no type) for null.
CFTypeID CFGetTypeID(CFTypeRef cf);
// Equality by value for strings, numbers, booleans, data, dates, arrays,
// dictionaries, URLs and errors; identity for the others. Null equals only null.
Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2);
// Hash code consistent with CFEqual; 0 for null.
CFHashCode CFHash(CFTypeRef cf);
// A new string naming the type ("CFString", ...); null for an unknown id.
CFStringRef CFCopyTypeIDDescription(CFTypeID typeID);
