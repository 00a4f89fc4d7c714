// Locales parsed from POSIX locale names of the environment.
#include "CFLocale.h"

#include <cstdlib>
#include <string>

#include "CFRuntime.h"
#include "CFString.h"

// The identifier joins the non-empty parts with underscores: ("en","US","POSIX") gives
// "en_US_POSIX" and ("fr","","") gives "fr". countryCode is an empty string, not null, when there
// is no country, and the variant shows only in the identifier.
struct __CFLocale : __CFRuntimeBase {
    __CFLocale(const std::string& language, const std::string& country, const std::string& variant)
        : __CFRuntimeBase(kCFLocaleTypeID_) {
        std::string id = language;
        if (!country.empty()) id += "_" + country;
        if (!variant.empty()) id += "_" + variant;
        identifier = _CFStringCreateWithUTF8(id);
        languageCode = _CFStringCreateWithUTF8(language);
        countryCode = _CFStringCreateWithUTF8(country);
    }
    ~__CFLocale() override {
        CFRelease(identifier);
        CFRelease(languageCode);
        CFRelease(countryCode);
    }
    // Equality and hash use only the identifier, so locales with the same identifier are
    // interchangeable as dictionary keys.
    bool equals(const __CFRuntimeBase& other) const override {
        return CFEqual(identifier, static_cast<const __CFLocale&>(other).identifier);
    }
    CFHashCode hash() const override { return CFHash(identifier); }
    CFStringRef identifier;
    CFStringRef languageCode;
    CFStringRef countryCode;
};

const CFLocaleKey kCFLocaleIdentifier = CFSTR("locale:id");
const CFLocaleKey kCFLocaleLanguageCode = CFSTR("locale:languageCode");
const CFLocaleKey kCFLocaleCountryCode = CFSTR("locale:countryCode");

namespace {

struct LocaleName {
    std::string language;  // lower case, 2 to 8 letters
    std::string country;   // upper case, 2 letters or 3 digits, may be empty
};

// True for an empty string, so callers check length separately.
bool allOf(const std::string& s, bool (*pred)(char)) {
    for (char c : s) {
        if (!pred(c)) return false;
    }
    return true;
}
// ASCII-only tests and case mapping, independent of the C library's current locale.
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string lower(std::string s) {
    for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return s;
}
std::string upper(std::string s) {
    for (char& c : s) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return s;
}

// Parses "ll[_CC][.codeset][@modifier]" (or with "-"); false for "C",
// "POSIX" and anything malformed. Only letters and digits pass, so the codes
// are safe to use in file names.
bool parseLocaleName(std::string name, LocaleName& out) {
    // Codeset and modifier are cut first, so "sr_RS.UTF-8@latin" becomes "sr_RS" and splits at the
    // first "_" or "-" into "sr" and "RS". Everything after that separator is the country, so
    // "zh_Hant_TW" leaves "Hant_TW", which fails the country check.
    name = name.substr(0, name.find_first_of(".@"));
    const size_t sep = name.find_first_of("_-");
    std::string language = name.substr(0, sep);
    std::string country = sep == std::string::npos ? std::string() : name.substr(sep + 1);
    // "POSIX" is rejected here because its five letters would pass the language test; "C" fails
    // that test by length.
    if (language == "POSIX") {
        return false;
    }
    if (language.size() < 2 || language.size() > 8 || !allOf(language, isAlpha)) {
        return false;
    }
    // A country is two letters ("us" is folded to "US" below) or three digits, as "419" in
    // "es-419".
    if (!country.empty() && !((country.size() == 2 && allOf(country, isAlpha)) || (country.size() == 3 && allOf(country, isDigit)))) {
        return false;
    }
    out.language = lower(language);
    out.country = upper(country);
    return true;
}

std::string envValue(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// The locale name that governs messages, by POSIX precedence.
std::string currentLocaleName() {
    // A variable set to an empty string counts as unset, and the next one is tried.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        std::string v = envValue(var);
        if (!v.empty()) return v;
    }
    return std::string();
}

// Uses "-" where the locale identifier uses "_": language "pt" with country "BR" gives "pt-BR".
std::string languageId(const LocaleName& n) { return n.country.empty() ? n.language : n.language + "-" + n.country; }

}  // namespace

CFTypeID CFLocaleGetTypeID(void) { return kCFLocaleTypeID_; }

CFLocaleRef CFLocaleCopyCurrent(void) {
    LocaleName n;
    if (!parseLocaleName(currentLocaleName(), n)) {
        return new __CFLocale("en", "US", "POSIX");
    }
    return new __CFLocale(n.language, n.country, std::string());
}

CFLocaleRef CFLocaleCreate(CFAllocatorRef, CFStringRef localeIdentifier) {
    LocaleName n;
    // Unlike CFLocaleCopyCurrent, a name that does not parse, including "POSIX", gives null
    // instead of a fallback.
    if (!localeIdentifier || !parseLocaleName(_CFStringGetUTF8(localeIdentifier), n)) {
        return nullptr;
    }
    return new __CFLocale(n.language, n.country, std::string());
}

CFStringRef CFLocaleGetIdentifier(CFLocaleRef locale) { return locale ? locale->identifier : nullptr; }

// Keys are matched with CFEqual, so an equal string works as well as the exported constant.
// Returned values are not retained.
CFTypeRef CFLocaleGetValue(CFLocaleRef locale, CFLocaleKey key) {
    if (!locale || !key) return nullptr;
    if (CFEqual(key, kCFLocaleIdentifier)) return locale->identifier;
    if (CFEqual(key, kCFLocaleLanguageCode)) return locale->languageCode;
    if (CFEqual(key, kCFLocaleCountryCode)) return locale->countryCode;
    return nullptr;
}

CFArrayRef CFLocaleCopyPreferredLanguages(void) {
    CFMutableArrayRef list = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
    // Skips an id already listed, keeping its first position. The local reference is released
    // after appending because the array keeps its own through the type callbacks.
    auto add = [list](const LocaleName& n) {
        CFStringRef id = _CFStringCreateWithUTF8(languageId(n));
        if (!CFArrayContainsValue(list, CFRangeMake(0, CFArrayGetCount(list)), id)) {
            CFArrayAppendValue(list, id);
        }
        CFRelease(id);
    };
    const std::string languages = envValue("LANGUAGE");
    size_t begin = 0;
    // Using <= also processes the piece after the last colon; an empty LANGUAGE yields one empty
    // piece that fails to parse. Empty or malformed pieces are skipped, so "fr_CA::xx1:de" gives
    // "fr-CA" and "de".
    while (begin <= languages.size()) {
        size_t end = languages.find(':', begin);
        if (end == std::string::npos) end = languages.size();
        LocaleName n;
        if (parseLocaleName(languages.substr(begin, end - begin), n)) add(n);
        begin = end + 1;
    }
    LocaleName current;
    if (!parseLocaleName(currentLocaleName(), current)) {
        // This fallback guarantees a non-empty result.
        current = LocaleName{"en", "US"};
    }
    add(current);
    return list;
}
