// Date patterns, locales from the environment and file URLs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "CFRuntime.h"
#include "CoreFoundation.h"
#include "support/TempFolder.h"

namespace {

// Sets environment variables for one test and restores them afterwards.
class ScopedEnv {
public:
    // Saves a variable's value only on its first set, so several sets in one test still restore
    // what was there before; a null value unsets the variable, and tzset makes a TZ change take
    // effect for the C time functions.
    void set(const char* name, const char* value) {
        if (saved_.find(name) == saved_.end()) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::make_pair(true, std::string(old)) : std::make_pair(false, std::string());
        }
        if (value) setenv(name, value, 1); else unsetenv(name);
        tzset();
    }
    // Restores each saved variable, unsetting those that did not exist before, then calls tzset
    // again.
    ~ScopedEnv() {
        for (const auto& s : saved_) {
            if (s.second.first) setenv(s.first.c_str(), s.second.second.c_str(), 1); else unsetenv(s.first.c_str());
        }
        tzset();
    }
private:
    // Per name: whether it existed before, and its old value.
    std::map<std::string, std::pair<bool, std::string>> saved_;
};

// Returns a new string the caller must release.
CFStringRef str(const std::string& s) { return _CFStringCreateWithUTF8(s); }

class CFDateFormatterTest : public ::testing::Test {
protected:
    // TZ=UTC makes the fields of fixed times independent of the host's zone; the formatter has no
    // locale and no styles, so only the pattern set later decides the output.
    void SetUp() override {
        env_.set("TZ", "UTC");
        f_ = CFDateFormatterCreate(kCFAllocatorDefault, nullptr, kCFDateFormatterNoStyle, kCFDateFormatterNoStyle);
    }
    void TearDown() override { CFRelease(f_); }
    std::string format(const char* pattern, CFAbsoluteTime t) {
        CFStringRef p = str(pattern);
        CFDateFormatterSetFormat(f_, p);
        CFRelease(p);
        CFStringRef s = CFDateFormatterCreateStringWithAbsoluteTime(kCFAllocatorDefault, f_, t);
        // A failed format gives the text <null>, which the unsupported-pattern case expects.
        std::string out = s ? _CFStringGetUTF8(s) : "<null>";
        CFRelease(s);
        return out;
    }
    bool parse(const char* pattern, const std::string& text, CFAbsoluteTime& t) {
        CFStringRef p = str(pattern);
        CFDateFormatterSetFormat(f_, p);
        CFRelease(p);
        CFStringRef s = str(text);
        // A null range asks for the whole string to be parsed.
        const bool ok = CFDateFormatterGetAbsoluteTimeFromString(f_, s, nullptr, &t);
        CFRelease(s);
        return ok;
    }
    ScopedEnv env_;
    CFDateFormatterRef f_ = nullptr;
};

// 2023-03-08 20:26:40.123 UTC
const CFAbsoluteTime kSample = 700000000.123;

TEST_F(CFDateFormatterTest, FormatsPatterns) {
    // S gives only the first fraction digit of .123 and SSSSS pads it to five digits; quoted text
    // is literal and '' stands for one apostrophe; the unsupported E makes the whole format fail.
    struct Case { const char* pattern; const char* expected; } cases[] = {
        {"MM-dd-yy HH:mm:ss:SSS", "03-08-23 20:26:40:123"},
        {"yyyy-M-d h:mm a", "2023-3-8 8:26 PM"},
        {"'at' HH'h' ''mm''", "at 20h '26'"},
        {"S", "1"},
        {"SSSSS", "12300"},
        {"EEE d", "<null>"},  // unsupported letter
    };
    for (const Case& c : cases) EXPECT_EQ(format(c.pattern, kSample), c.expected) << c.pattern;
    // One millisecond before the reference date 2001-01-01 formats as the last millisecond of
    // 2000, so negative times round down rather than toward zero.
    EXPECT_EQ(format("yyyy-MM-dd HH:mm:ss.SSS", -0.001), "2000-12-31 23:59:59.999");
}

TEST_F(CFDateFormatterTest, ParsesWhatItFormats) {
    CFAbsoluteTime t = 0;
    // Parsing the formatted text of kSample gives back the same time to the microsecond.
    ASSERT_TRUE(parse("MM-dd-yy HH:mm:ss:SSS", "03-08-23 20:26:40:123", t));
    EXPECT_NEAR(t, kSample, 1e-6);
    ASSERT_TRUE(parse("h:mm a", "12:05 AM", t));
    EXPECT_NEAR(t, -kCFAbsoluteTimeIntervalSince1970 + 5 * 60, 1e-6);  // fields left out default to 1970-01-01
    // The leap day of 2024 is accepted.
    ASSERT_TRUE(parse("yyyyMMdd", "20240229", t));

    // Refused: another layout, trailing text, February 30, month 13, hour 24 with HH, input too
    // short for yyyyMMdd, and hour 0 with h, whose range starts at 1.
    const char* rejected[][2] = {
        {"MM-dd-yy HH:mm:ss:SSS", "2023-03-08 20:26:40"},
        {"MM-dd-yy HH:mm:ss:SSS", "03-08-23 20:26:40:123 trailing"},
        {"MM-dd-yy", "02-30-23"},
        {"MM-dd-yy", "13-01-23"},
        {"HH:mm", "24:00"},
        {"yyyyMMdd", "202402"},
        {"h a", "0 AM"},
    };
    for (const auto& r : rejected) EXPECT_FALSE(parse(r[0], r[1], t)) << r[0] << " / " << r[1];
}

TEST_F(CFDateFormatterTest, TwoDigitYearsFallNearNow) {
    time_t now = time(nullptr);
    struct tm tm;
    gmtime_r(&now, &tm);
    const int year = tm.tm_year + 1900;
    char text[16];
    // Builds 01-01-YY from the current UTC year; parsing must place it in this century so
    // formatting yyyy gives the full current year back.
    std::snprintf(text, sizeof text, "01-01-%02d", year % 100);
    CFAbsoluteTime t = 0;
    ASSERT_TRUE(parse("MM-dd-yy", text, t));
    EXPECT_EQ(format("yyyy", t), std::to_string(year));
}

TEST_F(CFDateFormatterTest, RangeParsesAPrefix) {
    CFStringRef p = str("HH:mm");
    CFDateFormatterSetFormat(f_, p);
    CFStringRef s = str("xx10:30 rest");
    // Starts at index 2 with 10 characters, covering '10:30 rest'; after parsing the length is 5,
    // the characters HH:mm consumed, so a range lets text follow the date.
    CFRange range = CFRangeMake(2, 10);
    CFDateRef d = CFDateFormatterCreateDateFromString(kCFAllocatorDefault, f_, s, &range);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(range.length, 5);
    for (CFTypeRef o : {CFTypeRef(p), CFTypeRef(s), CFTypeRef(d)}) CFRelease(o);
}

TEST(CFLocale, CurrentLocaleFromTheEnvironment) {
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* identifier;
        const char* language;
        const char* country;
    } cases[] = {
        {nullptr, nullptr, "en_US.UTF-8", "en_US", "en", "US"},
        {"de_DE@euro", "fr_FR", "en_US", "de_DE", "de", "DE"},
        {"", "fr_CA.UTF-8", "en_US", "fr_CA", "fr", "CA"},
        {nullptr, nullptr, "es_419", "es_419", "es", "419"},
        {nullptr, nullptr, "pt", "pt", "pt", ""},
        {nullptr, nullptr, "C", "en_US_POSIX", "en", "US"},
        {nullptr, nullptr, "POSIX", "en_US_POSIX", "en", "US"},
        {nullptr, nullptr, "C.UTF-8", "en_US_POSIX", "en", "US"},
        {nullptr, nullptr, nullptr, "en_US_POSIX", "en", "US"},
        {nullptr, nullptr, "../../etc", "en_US_POSIX", "en", "US"},
        {nullptr, nullptr, "en_U$", "en_US_POSIX", "en", "US"},
    };
    // LC_ALL wins, then LC_MESSAGES, then LANG, and an empty LC_ALL counts as unset; codeset and
    // @modifier are dropped; C, POSIX, C.UTF-8, no value, and malformed values such as a path or a
    // '$' all give en_US_POSIX.
    for (const Case& c : cases) {
        ScopedEnv env;
        env.set("LC_ALL", c.lcAll);
        env.set("LC_MESSAGES", c.lcMessages);
        env.set("LANG", c.lang);
        CFLocaleRef l = CFLocaleCopyCurrent();
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(_CFStringGetUTF8(CFLocaleGetIdentifier(l)), c.identifier) << c.lang;
        EXPECT_EQ(_CFStringGetUTF8(static_cast<CFStringRef>(CFLocaleGetValue(l, kCFLocaleLanguageCode))), c.language);
        EXPECT_EQ(_CFStringGetUTF8(static_cast<CFStringRef>(CFLocaleGetValue(l, kCFLocaleCountryCode))), c.country);
        // A key the locale does not know gives nullptr.
        EXPECT_EQ(CFLocaleGetValue(l, CFSTR("other")), nullptr);
        CFRelease(l);
    }
}

TEST(CFLocale, PreferredLanguages) {
    struct Case {
        const char* language;
        const char* lang;
        std::vector<std::string> expected;
    } cases[] = {
        {"fr:en_GB:en", "de_DE.UTF-8", {"fr", "en-GB", "en", "de-DE"}},
        {"de_DE:bad/value::de_DE", "de_DE", {"de-DE"}},
        {nullptr, "ja_JP", {"ja-JP"}},
        {nullptr, "C", {"en-US"}},
    };
    // LC_ALL and LC_MESSAGES are cleared so only LANGUAGE and LANG decide: LANGUAGE's
    // colon-separated entries come first, LANG is added last, underscores become hyphens, and
    // invalid, empty and repeated entries are dropped; C yields en-US.
    for (const Case& c : cases) {
        ScopedEnv env;
        env.set("LC_ALL", nullptr);
        env.set("LC_MESSAGES", nullptr);
        env.set("LANGUAGE", c.language);
        env.set("LANG", c.lang);
        CFArrayRef list = CFLocaleCopyPreferredLanguages();
        std::vector<std::string> got;
        for (CFIndex i = 0; i < CFArrayGetCount(list); ++i) {
            got.push_back(_CFStringGetUTF8(static_cast<CFStringRef>(CFArrayGetValueAtIndex(list, i))));
        }
        EXPECT_EQ(got, c.expected) << c.lang;
        CFRelease(list);
    }
}

class CFURLTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The temporary folder must exist, as every path below is built inside it.
        ASSERT_FALSE(temp_.path().empty());
        dir_ = temp_.path();
    }
    CFURLRef url(const std::string& path) {
        CFStringRef s = str(path);
        // A POSIX-style path, marked as not a directory.
        CFURLRef u = CFURLCreateWithFileSystemPath(kCFAllocatorDefault, s, kCFURLPOSIXPathStyle, false);
        CFRelease(s);
        return u;
    }
    TempFolder temp_;
    std::string dir_;
};

TEST_F(CFURLTest, ReachabilityAndPaths) {
    CFURLRef present = url(dir_);
    CFURLRef missing = url(dir_ + "/missing");
    CFErrorRef error = nullptr;
    EXPECT_TRUE(CFURLResourceIsReachable(present, &error));
    // Success leaves the error pointer null.
    EXPECT_EQ(error, nullptr);
    EXPECT_FALSE(CFURLResourceIsReachable(missing, &error));
    ASSERT_NE(error, nullptr);
    // A missing path gives an error whose code is the errno value ENOENT.
    EXPECT_EQ(CFErrorGetCode(error), ENOENT);
    // A null error pointer is allowed.
    EXPECT_FALSE(CFURLResourceIsReachable(missing, nullptr));

    UInt8 buf[8];
    // An 8-byte buffer is too small for the absolute folder path, so the call fails.
    EXPECT_FALSE(CFURLGetFileSystemRepresentation(present, true, buf, sizeof buf));
    CFURLRef relative = url("some/file");
    UInt8 big[4096];
    // Without resolving, a relative path comes back as given; with resolving it becomes absolute.
    ASSERT_TRUE(CFURLGetFileSystemRepresentation(relative, false, big, sizeof big));
    EXPECT_STREQ(reinterpret_cast<char*>(big), "some/file");
    ASSERT_TRUE(CFURLGetFileSystemRepresentation(relative, true, big, sizeof big));
    EXPECT_EQ(big[0], '/');
    // An empty path and the Windows path style both give no URL.
    EXPECT_EQ(url(""), nullptr);
    EXPECT_EQ(CFURLCreateWithFileSystemPath(kCFAllocatorDefault, CFSTR("/x"), kCFURLWindowsPathStyle, false), nullptr);
    for (CFTypeRef o : {CFTypeRef(present), CFTypeRef(missing), CFTypeRef(error), CFTypeRef(relative)}) CFRelease(o);
}

TEST_F(CFURLTest, WriteReplacesAtomicallyAndReadBack) {
    const std::string path = dir_ + "/file.plist";
    CFURLRef u = url(path);
    const UInt8 first[] = {'o', 'n', 'e'};
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, first, 3);
    SInt32 code = 1;
    // code is preset to 1 so the check shows a successful write sets it to 0; a new file is
    // created with mode 0600.
    ASSERT_TRUE(CFURLWriteDataAndPropertiesToResource(u, data, nullptr, &code));
    EXPECT_EQ(code, 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Rewriting a file whose mode was changed to 0640 keeps that mode.
    chmod(path.c_str(), 0640);
    ASSERT_TRUE(CFURLWriteDataAndPropertiesToResource(u, data, nullptr, &code));
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // an existing file keeps its mode

    CFDataRef back = nullptr;
    ASSERT_TRUE(CFURLCreateDataAndPropertiesFromResource(kCFAllocatorDefault, u, &back, nullptr, nullptr, &code));
    EXPECT_TRUE(CFEqual(back, data));
    CFRelease(back);

    CFURLRef missing = url(dir_ + "/nope");
    back = nullptr;
    // A missing file fails with kCFURLResourceNotFoundError and leaves the output null.
    EXPECT_FALSE(CFURLCreateDataAndPropertiesFromResource(kCFAllocatorDefault, missing, &back, nullptr, nullptr, &code));
    EXPECT_EQ(code, kCFURLResourceNotFoundError);
    EXPECT_EQ(back, nullptr);
    CFURLRef folder = url(dir_);
    // A folder cannot be read as data.
    EXPECT_FALSE(CFURLCreateDataAndPropertiesFromResource(kCFAllocatorDefault, folder, &back, nullptr, nullptr, &code));
    CFURLRef noFolder = url(dir_ + "/no/such/file");
    // Writing into a folder that does not exist also reports kCFURLResourceNotFoundError.
    EXPECT_FALSE(CFURLWriteDataAndPropertiesToResource(noFolder, data, nullptr, &code));
    EXPECT_EQ(code, kCFURLResourceNotFoundError);
    for (CFTypeRef o : {CFTypeRef(u), CFTypeRef(data), CFTypeRef(missing), CFTypeRef(folder), CFTypeRef(noFolder)}) CFRelease(o);
}

}  // namespace
