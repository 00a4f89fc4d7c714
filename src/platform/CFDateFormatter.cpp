// Pattern formatting and parsing of dates in the local time zone.
#include "CFDateFormatter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "CFRuntime.h"
#include "CFString.h"

struct __CFDateFormatter : __CFRuntimeBase {
    explicit __CFDateFormatter(CFLocaleRef l)
        : __CFRuntimeBase(kCFDateFormatterTypeID_), locale(static_cast<CFLocaleRef>(CFRetain(l))) {}
    ~__CFDateFormatter() override {
        CFRelease(locale);
        CFRelease(format);
    }
    CFLocaleRef locale;
    // Set by CFDateFormatterCreate and replaced by CFDateFormatterSetFormat; the formatter owns
    // one count on it.
    CFStringRef format = nullptr;
};

namespace {

struct Token {
    // count is the run length of a pattern letter, so "yyyy" gives y with count 4. literal holds
    // text only when letter is 0.
    char letter;  // 0 for literal text
    size_t count;
    std::string literal;
};

bool isPatternLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isSupported(const Token& t) {
    switch (t.letter) {
    case 'y': case 'd': case 'H': case 'h': case 'm': case 's': case 'S': case 'a':
        return true;
    case 'M':
        // Only numeric months are supported; "MMM" and longer make the whole pattern unsupported.
        return t.count <= 2;
    default:
        return false;
    }
}

// Literal text and the AM/PM marker are the non-numeric tokens; every other supported letter reads
// digits.
bool isNumeric(const Token& t) { return t.letter != 0 && t.letter != 'a'; }

// Splits a pattern into fields and literal text; false for unsupported letters.
bool tokenize(const std::string& pattern, std::vector<Token>& tokens) {
    for (size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        if (isPatternLetter(c)) {
            size_t n = 1;
            while (i + n < pattern.size() && pattern[i + n] == c) ++n;
            tokens.push_back(Token{c, n, std::string()});
            if (!isSupported(tokens.back())) {
                return false;
            }
            i += n;
            continue;
        }
        std::string text;
        if (c == '\'') {
            // Two single quotes stand for one literal quote. Otherwise, text up to the next lone
            // quote is taken verbatim, with doubled quotes inside becoming one, so "'o''clock'"
            // gives o'clock. An unterminated quote runs to the end of the pattern.
            if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
                text = "'";
                i += 2;
            } else {
                ++i;
                while (i < pattern.size()) {
                    if (pattern[i] == '\'') {
                        if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
                            text += '\'';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    text += pattern[i++];
                }
            }
        } else {
            text = c;
            ++i;
        }
        // Adjacent literal pieces merge into one token, so a field is always followed by another
        // field or a single literal.
        if (!tokens.empty() && tokens.back().letter == 0) {
            tokens.back().literal += text;
        } else {
            tokens.push_back(Token{0, 0, text});
        }
    }
    return true;
}

std::string padded(long value, size_t width) {
    char buf[32];
    // Zero-pads to the width but never truncates, so (7, 2) gives "07" and (123, 2) gives "123".
    std::snprintf(buf, sizeof buf, "%0*ld", static_cast<int>(width), value);
    return buf;
}

bool formatTime(CFDateFormatterRef formatter, CFAbsoluteTime at, std::string& out) {
    std::vector<Token> tokens;
    if (!formatter || !tokenize(_CFStringGetUTF8(formatter->format), tokens)) {
        return false;
    }
    // Whole milliseconds; the small bias keeps x.123 from reading as x.122999.
    const double totalMs = std::floor((at + kCFAbsoluteTimeIntervalSince1970) * 1000.0 + 1e-4);
    // Uses floor rather than truncation, so times before the Unix epoch still get a millisecond
    // part in 0..999. For example, totalMs -1 gives seconds -1 and ms 999.
    const time_t seconds = static_cast<time_t>(std::floor(totalMs / 1000.0));
    const long ms = static_cast<long>(totalMs - static_cast<double>(seconds) * 1000.0);
    struct tm tm;
    if (!localtime_r(&seconds, &tm)) {
        return false;
    }
    out.clear();
    for (const Token& t : tokens) {
        switch (t.letter) {
        case 0: out += t.literal; break;
        // A count of two prints the year's last two digits. Any other count zero-pads the full
        // year, so a single y prints it unshortened.
        case 'y': out += t.count == 2 ? padded((tm.tm_year + 1900) % 100, 2) : padded(tm.tm_year + 1900, t.count); break;
        case 'M': out += padded(tm.tm_mon + 1, t.count); break;
        case 'd': out += padded(tm.tm_mday, t.count); break;
        case 'H': out += padded(tm.tm_hour, t.count); break;
        // Hours 0 and 12 both print as 12, and hour 13 prints as 1.
        case 'h': out += padded(tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12, t.count); break;
        case 'm': out += padded(tm.tm_min, t.count); break;
        case 's': out += padded(tm.tm_sec, t.count); break;
        case 'a': out += tm.tm_hour < 12 ? "AM" : "PM"; break;
        case 'S': {
            std::string digits = padded(ms, 3);
            // Keeps the first count digits of the three-digit millisecond value, padding with
            // zeros. For example, 7 ms is "007", so S gives "0" and SSSS gives "0070".
            digits.resize(t.count, '0');
            out += digits;
            break;
        }
        }
    }
    return true;
}

// Reads between 1 and maxDigits decimal digits.
bool readNumber(const std::string& text, size_t& pos, size_t end, size_t maxDigits, long& value, size_t& digits) {
    value = 0;
    digits = 0;
    while (pos < end && digits < maxDigits && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + (text[pos] - '0');
        ++pos;
        ++digits;
    }
    return digits > 0;
}

bool parseTime(CFDateFormatterRef formatter, CFStringRef string, CFRange* rangep, CFAbsoluteTime& at) {
    std::vector<Token> tokens;
    if (!formatter || !string || !tokenize(_CFStringGetUTF8(formatter->format), tokens)) {
        return false;
    }
    const std::string text = _CFStringGetUTF8(string);
    size_t pos = 0;
    size_t end = text.size();
    if (rangep) {
        // With a range, parsing starts at its location and stops at its end, clipped to the text.
        // Both are offsets into the bytes returned by _CFStringGetUTF8.
        if (rangep->location < 0 || rangep->length < 0 || static_cast<size_t>(rangep->location) > text.size()) {
            return false;
        }
        pos = static_cast<size_t>(rangep->location);
        end = std::min(text.size(), pos + static_cast<size_t>(rangep->length));
    }
    const size_t start = pos;

    // Fields absent from the pattern keep these defaults: year 1970, month 1, day 1, 00:00:00.000.
    long year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, fractionMs = 0;
    bool twelveHour = false, pm = false;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (t.letter == 0) {
            // Literal text must match exactly and lie wholly before the end.
            if (text.compare(pos, t.literal.size(), t.literal) != 0 || pos + t.literal.size() > end) {
                return false;
            }
            pos += t.literal.size();
            continue;
        }
        if (t.letter == 'a') {
            if (pos + 2 > end) {
                return false;
            }
            const std::string marker = text.substr(pos, 2);
            // Only these four spellings are accepted, and exactly two characters are consumed.
            if (marker == "AM" || marker == "am") {
                pm = false;
            } else if (marker == "PM" || marker == "pm") {
                pm = true;
            } else {
                return false;
            }
            pos += 2;
            continue;
        }
        // A field followed directly by another numeric field takes exactly its width.
        const bool abutting = i + 1 < tokens.size() && isNumeric(tokens[i + 1]);
        // A field that is not abutting reads up to 9 digits for years and fractions, and up to
        // max(count, 2) digits otherwise, so "d" accepts "5" or "15". An abutting field must be
        // exact: "HHmm" on "0930" reads "09" and then "30".
        size_t maxDigits = abutting ? t.count : (t.letter == 'y' ? 9 : (t.letter == 'S' ? 9 : std::max<size_t>(t.count, 2)));
        long value;
        size_t digits;
        if (!readNumber(text, pos, end, maxDigits, value, digits) || (abutting && digits != t.count)) {
            return false;
        }
        switch (t.letter) {
        case 'y':
            year = value;
            if (t.count == 2 && digits == 2) {
                // Two-digit years fall within 80 years before and 20 after now.
                const time_t now = time(nullptr);
                struct tm nowTm;
                localtime_r(&now, &nowTm);
                const long thisYear = nowTm.tm_year + 1900;
                // The window start, thisYear - 80, is rounded down to its century and the two
                // digits are added. A result before the start moves up one century, which keeps
                // every value within the 100 years from the start.
                year = (thisYear - 80) - ((thisYear - 80) % 100) + value;
                if (year < thisYear - 80) year += 100;
            }
            break;
        case 'M': month = value; break;
        case 'd': day = value; break;
        case 'H': hour = value; break;
        case 'h': hour = value; twelveHour = true; break;
        case 'm': minute = value; break;
        case 's': second = value; break;
        case 'S': {
            // Digits are a decimal fraction of the second.
            double fraction = static_cast<double>(value) / std::pow(10.0, static_cast<double>(digits));
            // The digit "5" gives 500 ms and "123456" gives 123 ms. The small bias keeps products
            // that land just below a whole millisecond from losing one.
            fractionMs = static_cast<long>(std::floor(fraction * 1000.0 + 1e-6));
            break;
        }
        }
    }
    // Without a range, the whole string must be consumed. With a range, trailing text is allowed
    // and the range's length reports how much was used.
    if (!rangep && pos != end) {
        return false;
    }
    if (twelveHour) {
        if (hour < 1 || hour > 12) {
            return false;
        }
        // 12 AM becomes 0, 12 PM stays 12, and 1 PM becomes 13. Without an 'a' field, pm stays
        // false, so h is read as AM.
        hour = hour % 12 + (pm ? 12 : 0);
    }
    // No lower bounds are needed for hour, minute or second, because readNumber reads only digits
    // and never yields a negative value.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) {
        return false;
    }
    struct tm tm = {};
    tm.tm_year = static_cast<int>(year - 1900);
    tm.tm_mon = static_cast<int>(month - 1);
    tm.tm_mday = static_cast<int>(day);
    tm.tm_hour = static_cast<int>(hour);
    tm.tm_min = static_cast<int>(minute);
    tm.tm_sec = static_cast<int>(second);
    // -1 lets mktime decide whether daylight saving applies in the local zone.
    tm.tm_isdst = -1;
    const time_t seconds = mktime(&tm);
    // mktime normalises impossible days, so day 30 of month 2 becomes a day in month 3. The
    // mismatch with the parsed fields rejects it.
    if (tm.tm_mday != day || tm.tm_mon != month - 1) {
        return false;  // normalised: the day does not exist in that month
    }
    at = static_cast<double>(seconds) - kCFAbsoluteTimeIntervalSince1970 + static_cast<double>(fractionMs) / 1000.0;
    if (rangep) {
        // The length counts from the range's start to the end of the last matched token.
        rangep->length = static_cast<CFIndex>(pos - start);
    }
    return true;
}

}  // namespace

CFTypeID CFDateFormatterGetTypeID(void) { return kCFDateFormatterTypeID_; }

CFDateFormatterRef CFDateFormatterCreate(CFAllocatorRef, CFLocaleRef locale, CFDateFormatterStyle dateStyle,
                                         CFDateFormatterStyle timeStyle) {
    __CFDateFormatter* f = new __CFDateFormatter(locale);
    std::string pattern;
    if (dateStyle != kCFDateFormatterNoStyle) {
        // The short date style gives "M/d/yy" and any other date style gives "yyyy-MM-dd". The
        // time style chooses between "h:mm a" and "HH:mm:ss" the same way, joined to the date by a
        // space.
        pattern = dateStyle == kCFDateFormatterShortStyle ? "M/d/yy" : "yyyy-MM-dd";
    }
    if (timeStyle != kCFDateFormatterNoStyle) {
        if (!pattern.empty()) pattern += ' ';
        pattern += timeStyle == kCFDateFormatterShortStyle ? "h:mm a" : "HH:mm:ss";
    }
    // With both styles set to no style the pattern is empty. Formatting then gives an empty
    // string, and parsing without a range accepts only empty text.
    f->format = _CFStringCreateWithUTF8(pattern);
    return f;
}

void CFDateFormatterSetFormat(CFDateFormatterRef formatter, CFStringRef formatString) {
    if (!formatter || !formatString) {
        return;
    }
    // The copy is taken before the old format is released, so passing the formatter's own format
    // string back in stays valid.
    CFStringRef copy = CFStringCreateCopy(kCFAllocatorDefault, formatString);
    CFRelease(formatter->format);
    formatter->format = copy;
}

// Returns the formatter's own string without adding a count. A caller who keeps it past the next
// CFDateFormatterSetFormat must retain it.
CFStringRef CFDateFormatterGetFormat(CFDateFormatterRef formatter) { return formatter ? formatter->format : nullptr; }

CFLocaleRef CFDateFormatterGetLocale(CFDateFormatterRef formatter) { return formatter ? formatter->locale : nullptr; }

CFStringRef CFDateFormatterCreateStringWithAbsoluteTime(CFAllocatorRef, CFDateFormatterRef formatter, CFAbsoluteTime at) {
    std::string out;
    return formatTime(formatter, at, out) ? _CFStringCreateWithUTF8(out) : nullptr;
}

CFStringRef CFDateFormatterCreateStringWithDate(CFAllocatorRef alloc, CFDateFormatterRef formatter, CFDateRef date) {
    return date ? CFDateFormatterCreateStringWithAbsoluteTime(alloc, formatter, CFDateGetAbsoluteTime(date)) : nullptr;
}

Boolean CFDateFormatterGetAbsoluteTimeFromString(CFDateFormatterRef formatter, CFStringRef string, CFRange* rangep,
                                                 CFAbsoluteTime* atp) {
    CFAbsoluteTime at;
    // On failure, *atp is left unchanged.
    if (!parseTime(formatter, string, rangep, at)) {
        return false;
    }
    if (atp) {
        *atp = at;
    }
    return true;
}

CFDateRef CFDateFormatterCreateDateFromString(CFAllocatorRef alloc, CFDateFormatterRef formatter, CFStringRef string,
                                              CFRange* rangep) {
    CFAbsoluteTime at;
    // A date is created only after a successful parse, and the caller owns its count.
    return parseTime(formatter, string, rangep, at) ? CFDateCreate(alloc, at) : nullptr;
}
