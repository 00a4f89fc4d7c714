// Date formatters with a pattern, in the local time zone. Pattern letters
// understood: y (yy: two-digit year), M and d (numeric), H, h, m, s, S
// (fraction of a second), a (AM/PM); text in single quotes and any
// non-letter is literal. A pattern with another letter formats and parses
// nothing. The locale is kept but does not change the output.
#pragma once

#include "CFBase.h"
#include "CFDate.h"
#include "CFLocale.h"

typedef CFIndex CFDateFormatterStyle;
enum : CFDateFormatterStyle {
    kCFDateFormatterNoStyle = 0,
    kCFDateFormatterShortStyle = 1,
    kCFDateFormatterMediumStyle = 2,
    kCFDateFormatterLongStyle = 3,
    kCFDateFormatterFullStyle = 4
};

struct __CFDateFormatter;
typedef __CFDateFormatter* CFDateFormatterRef;

CFTypeID CFDateFormatterGetTypeID(void);
// New formatter; its pattern follows the styles: none and none give an empty
// pattern, short date "M/d/yy", other date styles "yyyy-MM-dd", short time
// "h:mm a", other time styles "HH:mm:ss". locale may be null.
CFDateFormatterRef CFDateFormatterCreate(CFAllocatorRef alloc, CFLocaleRef locale, CFDateFormatterStyle dateStyle,
                                         CFDateFormatterStyle timeStyle);
void CFDateFormatterSetFormat(CFDateFormatterRef formatter, CFStringRef formatString);
// The pattern, owned by the formatter.
CFStringRef CFDateFormatterGetFormat(CFDateFormatterRef formatter);
CFLocaleRef CFDateFormatterGetLocale(CFDateFormatterRef formatter);

// New string of the date in the pattern; null for a pattern with letters not understood.
CFStringRef CFDateFormatterCreateStringWithDate(CFAllocatorRef alloc, CFDateFormatterRef formatter, CFDateRef date);
CFStringRef CFDateFormatterCreateStringWithAbsoluteTime(CFAllocatorRef alloc, CFDateFormatterRef formatter,
                                                        CFAbsoluteTime at);
// Parses string (byte offsets) in the pattern. Without rangep the whole text
// must match; with it parsing starts at its location, stays within its length
// and rangep->length receives the length parsed. Fields left out of the
// pattern default to 1970-01-01 00:00:00.000. An invalid date (31 February)
// does not parse. Null or false when the text does not parse.
CFDateRef CFDateFormatterCreateDateFromString(CFAllocatorRef alloc, CFDateFormatterRef formatter, CFStringRef string,
                                              CFRange* rangep);
Boolean CFDateFormatterGetAbsoluteTimeFromString(CFDateFormatterRef formatter, CFStringRef string, CFRange* rangep,
                                                 CFAbsoluteTime* atp);
