// Byte buffers, immutable and mutable.
#pragma once

#include "CFBase.h"

struct __CFData;
typedef const __CFData* CFDataRef;
typedef __CFData* CFMutableDataRef;

CFTypeID CFDataGetTypeID(void);
// New data holding a copy of the bytes; null for a negative length or null bytes with a length.
CFDataRef CFDataCreate(CFAllocatorRef alloc, const UInt8* bytes, CFIndex length);
CFDataRef CFDataCreateCopy(CFAllocatorRef alloc, CFDataRef theData);
// New empty mutable data; capacity is advisory (0: no limit).
CFMutableDataRef CFDataCreateMutable(CFAllocatorRef alloc, CFIndex capacity);
CFMutableDataRef CFDataCreateMutableCopy(CFAllocatorRef alloc, CFIndex capacity, CFDataRef theData);
// Appends to mutable data; ignored for immutable data or bad arguments.
void CFDataAppendBytes(CFMutableDataRef theData, const UInt8* bytes, CFIndex length);
// Grows (with zeros) or shrinks mutable data.
void CFDataSetLength(CFMutableDataRef theData, CFIndex length);

CFIndex CFDataGetLength(CFDataRef theData);
// The bytes, valid while the data lives and is not changed; null when empty.
const UInt8* CFDataGetBytePtr(CFDataRef theData);
UInt8* CFDataGetMutableBytePtr(CFMutableDataRef theData);
// Copies the range out; a range outside the data copies nothing.
void CFDataGetBytes(CFDataRef theData, CFRange range, UInt8* buffer);
