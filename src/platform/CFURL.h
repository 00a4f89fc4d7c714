// URLs for file-system paths only (no network schemes), with reachability
// and whole-file reading and writing.
#pragma once

#include "CFArray.h"
#include "CFBase.h"
#include "CFData.h"
#include "CFDictionary.h"
#include "CFError.h"

struct __CFURL;
typedef const __CFURL* CFURLRef;

typedef CFIndex CFURLPathStyle;
enum : CFURLPathStyle {
    kCFURLPOSIXPathStyle = 0,  // the only style supported
    kCFURLHFSPathStyle = 1,
    kCFURLWindowsPathStyle = 2
};

// Error codes of the resource functions.
enum : SInt32 {
    kCFURLUnknownError = -10,
    kCFURLResourceNotFoundError = -12,
    kCFURLResourceAccessViolationError = -13,
    kCFURLImproperArgumentsError = -15,
    kCFURLUnknownPropertyKeyError = -17
};

CFTypeID CFURLGetTypeID(void);
// New file URL; a relative path is taken relative to the working folder at
// creation. Null for a null or empty path or a style other than POSIX.
CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef alloc, CFStringRef filePath, CFURLPathStyle pathStyle,
                                       Boolean isDirectory);
CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef alloc, const UInt8* buffer, CFIndex bufLen,
                                                 Boolean isDirectory);
// The path as given (resolveAgainstBase false) or made absolute, NUL-terminated;
// false when it does not fit maxBufLen bytes.
Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, UInt8* buffer, CFIndex maxBufLen);
// New string of the path as given.
CFStringRef CFURLCopyFileSystemPath(CFURLRef anURL, CFURLPathStyle pathStyle);
Boolean CFURLHasDirectoryPath(CFURLRef anURL);

// True when the path exists (stat succeeds). Otherwise false and, when error
// is not null, a new POSIX-domain error with the errno of the failure.
Boolean CFURLResourceIsReachable(CFURLRef url, CFErrorRef* error);
// Reads the whole file into *resourceData (new data). Properties are not
// supported: *properties is set to null. On failure false with *errorCode
// set to kCFURLResourceNotFoundError, kCFURLResourceAccessViolationError or
// kCFURLUnknownError.
Boolean CFURLCreateDataAndPropertiesFromResource(CFAllocatorRef alloc, CFURLRef url, CFDataRef* resourceData,
                                                 CFDictionaryRef* properties, CFArrayRef desiredProperties,
                                                 SInt32* errorCode);
// Replaces the file with the data: written to a temporary file in the same
// folder, flushed and renamed over it; a new file gets mode 0600, an existing
// one keeps its mode. Properties are ignored. False with *errorCode on failure.
Boolean CFURLWriteDataAndPropertiesToResource(CFURLRef url, CFDataRef dataToWrite, CFDictionaryRef propertiesToWrite,
                                              SInt32* errorCode);
