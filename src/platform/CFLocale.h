// Locales and the user's preferred languages, taken from the environment.
// The current locale comes from LC_ALL, else LC_MESSAGES, else LANG (POSIX
// names such as "en_US.UTF-8@euro"); "C", "POSIX", an unset or a malformed
// value give "en_US_POSIX". The environment is read on every call.
#pragma once

#include "CFArray.h"
#include "CFBase.h"

struct __CFLocale;
typedef const __CFLocale* CFLocaleRef;
typedef CFStringRef CFLocaleKey;

// Keys of CFLocaleGetValue.
extern const CFLocaleKey kCFLocaleIdentifier;
extern const CFLocaleKey kCFLocaleLanguageCode;
extern const CFLocaleKey kCFLocaleCountryCode;

CFTypeID CFLocaleGetTypeID(void);
// The current locale (a new object).
CFLocaleRef CFLocaleCopyCurrent(void);
// A locale for an identifier such as "fr_CA" or "fr-CA"; null when malformed.
CFLocaleRef CFLocaleCreate(CFAllocatorRef alloc, CFStringRef localeIdentifier);
// Identifier "ll" or "ll_CC" (plus "_POSIX" for the POSIX locale), owned by the locale.
CFStringRef CFLocaleGetIdentifier(CFLocaleRef locale);
// Value for a key, owned by the locale: the identifier, the lower-case
// language code, or the upper-case country code (an empty string when the
// locale names no country); null for other keys.
CFTypeRef CFLocaleGetValue(CFLocaleRef locale, CFLocaleKey key);
// New array of language ids ("fr", "en-GB") in preference order: the entries
// of LANGUAGE (colon-separated) followed by the current locale's language
// when not already listed. Never empty.
CFArrayRef CFLocaleCopyPreferredLanguages(void);
