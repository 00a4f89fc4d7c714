// XML property lists (strings, numbers, booleans, dates, data, arrays and
// dictionaries with string keys) read and written through libxml2. Other
// formats are not supported. Documents use no DTD: one with a document type
// declaration is refused, and so are entity references other than the
// predefined ones.
#pragma once

#include "CFBase.h"
#include "CFData.h"
#include "CFError.h"

typedef CFOptionFlags CFPropertyListMutabilityOptions;
enum : CFPropertyListMutabilityOptions {
    kCFPropertyListImmutable = 0,
    kCFPropertyListMutableContainers = 1,
    kCFPropertyListMutableContainersAndLeaves = 2
};

typedef CFIndex CFPropertyListFormat;
enum : CFPropertyListFormat {
    kCFPropertyListOpenStepFormat = 1,
    kCFPropertyListXMLFormat_v1_0 = 100,
    kCFPropertyListBinaryFormat_v1_0 = 200
};

// Parses an XML property list. On success the new top object; on failure null
// and, when errorString is not null, a new string describing the fault.
CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef alloc, CFDataRef xmlData, CFOptionFlags mutabilityOption,
                                                  CFStringRef* errorString);
// New XML data of the property list; null when it holds something that a
// property list cannot (another type, a non-string key, text with control
// characters, nesting deeper than 256 levels).
CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef alloc, CFPropertyListRef propertyList);

// The same two with errors as objects (POSIX domain, EINVAL, the fault as
// description); only the XML format is supported.
CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef alloc, CFDataRef data, CFOptionFlags options,
                                               CFPropertyListFormat* format, CFErrorRef* error);
CFDataRef CFPropertyListCreateData(CFAllocatorRef alloc, CFPropertyListRef propertyList, CFPropertyListFormat format,
                                   CFOptionFlags options, CFErrorRef* error);
// True when the object could be written in the format.
Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format);
