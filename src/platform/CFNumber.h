// Numbers (signed integers up to 64 bits and floating point) and the two booleans.
#pragma once

#include "CFBase.h"

typedef CFIndex CFNumberType;
enum : CFNumberType {
    kCFNumberSInt8Type = 1,
    kCFNumberSInt16Type = 2,
    kCFNumberSInt32Type = 3,
    kCFNumberSInt64Type = 4,
    kCFNumberFloat32Type = 5,
    kCFNumberFloat64Type = 6,
    kCFNumberCharType = 7,
    kCFNumberShortType = 8,
    kCFNumberIntType = 9,
    kCFNumberLongType = 10,
    kCFNumberLongLongType = 11,
    kCFNumberFloatType = 12,
    kCFNumberDoubleType = 13,
    kCFNumberCFIndexType = 14,
    kCFNumberNSIntegerType = 15,
    kCFNumberCGFloatType = 16,
    kCFNumberMaxType = 16
};

struct __CFNumber;
typedef const __CFNumber* CFNumberRef;
struct __CFBoolean;
typedef const __CFBoolean* CFBooleanRef;

CFTypeID CFNumberGetTypeID(void);
// New number from the value that valuePtr points to, read as theType; null
// for an unknown type or a null pointer.
CFNumberRef CFNumberCreate(CFAllocatorRef alloc, CFNumberType theType, const void* valuePtr);
// Stores the value converted to theType at valuePtr; false when the conversion
// lost range or precision (the converted value is stored anyway) or the type is unknown.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr);
// kCFNumberSInt64Type for integers, kCFNumberFloat64Type for floating point.
CFNumberType CFNumberGetType(CFNumberRef number);
Boolean CFNumberIsFloatType(CFNumberRef number);
CFComparisonResult CFNumberCompare(CFNumberRef number, CFNumberRef otherNumber, void* context);

CFTypeID CFBooleanGetTypeID(void);
extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;
// false for null.
Boolean CFBooleanGetValue(CFBooleanRef boolean);
