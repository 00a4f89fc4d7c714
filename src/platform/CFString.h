// Immutable and mutable strings. Text is kept as UTF-8; the system encoding
// is UTF-8. Conversions support UTF-8, ASCII and ISO Latin-1 (MacRoman only
// for its ASCII subset); others fail.
#pragma once

#include "CFBase.h"

typedef UInt32 CFStringEncoding;
enum : CFStringEncoding {
    kCFStringEncodingMacRoman = 0,
    kCFStringEncodingISOLatin1 = 0x0201,
    kCFStringEncodingASCII = 0x0600,
    kCFStringEncodingUTF8 = 0x08000100,
    kCFStringEncodingInvalidId = 0xffffffffU
};

typedef CFOptionFlags CFStringCompareFlags;
enum : CFStringCompareFlags {
    kCFCompareCaseInsensitive = 1  // ASCII letters only
};

CFTypeID CFStringGetTypeID(void);

// Literal strings: one constant object per distinct text, never freed.
CFStringRef __CFStringMakeConstantString(const char* cStr);
#define CFSTR(cStr) __CFStringMakeConstantString("" cStr "")

// New string from a NUL-terminated text in the encoding; null when the text is
// null or not valid in that encoding.
CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr, CFStringEncoding encoding);
// Same from a counted byte range (which may hold NUL characters).
CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation);
CFStringRef CFStringCreateCopy(CFAllocatorRef alloc, CFStringRef theString);
// New empty mutable string; maxLength is advisory (0: no limit).
CFMutableStringRef CFStringCreateMutable(CFAllocatorRef alloc, CFIndex maxLength);
CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef alloc, CFIndex maxLength, CFStringRef theString);
// Appends to a mutable string; ignored for an immutable one or a null argument.
void CFStringAppend(CFMutableStringRef theString, CFStringRef appendedString);
// Replaces the whole text of a mutable string; ignored for an immutable one or null.
void CFStringReplaceAll(CFMutableStringRef theString, CFStringRef replacement);
void CFStringAppendCString(CFMutableStringRef theString, const char* cStr, CFStringEncoding encoding);

// Length in UTF-16 code units; 0 for null.
CFIndex CFStringGetLength(CFStringRef theString);
// Most bytes that length UTF-16 units can need in the encoding (without NUL).
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
// Copies the text with a terminating NUL; false (buffer untouched) when the
// string cannot be represented in the encoding or does not fit bufferSize bytes.
Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize, CFStringEncoding encoding);
// The string's own NUL-terminated text when it is offered directly: only for
// pure ASCII text without NUL characters, in an ASCII-compatible encoding;
// else null. Valid while the string lives and is not changed.
const char* CFStringGetCStringPtr(CFStringRef theString, CFStringEncoding encoding);
CFStringEncoding CFStringGetSystemEncoding(void);

// Orders by Unicode code point (UTF-8 byte order).
CFComparisonResult CFStringCompare(CFStringRef theString1, CFStringRef theString2, CFStringCompareFlags compareOptions);
Boolean CFStringHasPrefix(CFStringRef theString, CFStringRef prefix);
Boolean CFStringHasSuffix(CFStringRef theString, CFStringRef suffix);
