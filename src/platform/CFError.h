// Error objects: a domain, a code and an optional user-information dictionary.
#pragma once

#include "CFBase.h"
#include "CFDictionary.h"

struct __CFError;
typedef __CFError* CFErrorRef;
typedef CFStringRef CFErrorDomain;

extern const CFErrorDomain kCFErrorDomainPOSIX;    // codes are errno values
extern const CFErrorDomain kCFErrorDomainOSStatus;
extern const CFErrorDomain kCFErrorDomainCocoa;
// User-information key of a ready description text.
extern const CFStringRef kCFErrorLocalizedDescriptionKey;

CFTypeID CFErrorGetTypeID(void);
// New error; null without a domain. userInfo is copied.
CFErrorRef CFErrorCreate(CFAllocatorRef alloc, CFErrorDomain domain, CFIndex code, CFDictionaryRef userInfo);
// The domain, owned by the error.
CFErrorDomain CFErrorGetDomain(CFErrorRef err);
CFIndex CFErrorGetCode(CFErrorRef err);
// New dictionary (possibly empty) of the user information.
CFDictionaryRef CFErrorCopyUserInfo(CFErrorRef err);
// New description text: the user information's description when present; for
// the POSIX domain "The operation couldn't be completed. " + strerror(code);
// otherwise "The operation couldn't be completed. (<domain> error <code>.)".
CFStringRef CFErrorCopyDescription(CFErrorRef err);
