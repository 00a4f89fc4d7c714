// The CoreFoundation helpers and the reference holder.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "CoreFoundationUtils.h"
#include "ReturnCodes.h"
#include "support/LogRecorder.h"
#include "support/TempFolder.h"

namespace {

CFStringRef newString(const std::string& s)
{
    return CFStringCreateWithCString(kCFAllocatorDefault, s.c_str(), kCFStringEncodingUTF8);
}

// Sets environment variables for one test and restores them afterwards.
class EnvGuard {
public:
    void set(const char* name, const char* value)
    {
        if (m_saved.find(name) == m_saved.end()) {
            const char* old = getenv(name);
            m_saved[name] = old ? std::make_pair(true, std::string(old)) : std::make_pair(false, std::string());
        }
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~EnvGuard()
    {
        for (const auto& s : m_saved) {
            if (s.second.first) {
                setenv(s.first.c_str(), s.second.second.c_str(), 1);
            } else {
                unsetenv(s.first.c_str());
            }
        }
    }

private:
    std::map<std::string, std::pair<bool, std::string>> m_saved;
};

TEST(auto_cfref, OwnsExactlyOneCount)
{
    CFStringRef raw = newString("held");
    CFRetain(raw);  // the test's own count, to watch the holder's
    {
        auto_cfref<CFStringRef> a(raw);
        EXPECT_EQ(CFGetRetainCount(raw), 2);
        auto_cfref<CFStringRef> b(a);
        EXPECT_EQ(CFGetRetainCount(raw), 3);
        b = a;  // same object: no change
        EXPECT_EQ(CFGetRetainCount(raw), 3);
        b = auto_cfref<CFStringRef>(newString("other"));  // old count given back, new one kept
        EXPECT_EQ(CFGetRetainCount(raw), 2);
        EXPECT_EQ(CFGetRetainCount(b), 1);
        a = a;
        EXPECT_EQ(CFGetRetainCount(raw), 2);
    }
    EXPECT_EQ(CFGetRetainCount(raw), 1);
    CFRelease(raw);
}

TEST(auto_cfref, ReleaseEmptiesTheHolderSoNothingIsGivenBackTwice)
{
    CFStringRef raw = newString("x");
    CFRetain(raw);
    {
        auto_cfref<CFStringRef> holder(raw);
        holder.release();
        EXPECT_EQ(holder.get(), nullptr);
        EXPECT_EQ(CFGetRetainCount(raw), 1);
        holder.release();
    }  // the destructor must not release again
    EXPECT_EQ(CFGetRetainCount(raw), 1);

    {
        CFRetain(raw);  // adopted by the holder below
        auto_cfref<CFStringRef> holder(raw);
        CFStringRef* out = &holder;  // out-parameter: the old count is given back first
        EXPECT_EQ(CFGetRetainCount(raw), 1);
        EXPECT_EQ(holder.get(), nullptr);
        *out = newString("from a Copy call");
        CFStringRef taken = auto_cfref<CFStringRef>(newString("y")).detach();
        EXPECT_EQ(CFGetRetainCount(taken), 1);
        CFRelease(taken);
    }
    EXPECT_EQ(CFGetRetainCount(raw), 1);
    CFRelease(raw);
}

TEST(CoreFoundationUtils, StringConversionLimits)
{
    std::string out = "stale";
    EXPECT_EQ(CoreFoundationUtils::CFStringToSTDString(nullptr, out, 16), 0u);
    EXPECT_EQ(out, "");

    const std::string longAscii(2000, 'a');
    auto_cfref<CFStringRef> ascii(newString(longAscii));
    EXPECT_EQ(CoreFoundationUtils::CFStringToSTDString(ascii, out, 16), 0u);  // direct text: no buffer limit
    EXPECT_EQ(out, longAscii);

    std::string accented;
    for (int i = 0; i < 600; ++i) accented += "\xC3\xA9";  // 1200 bytes, no direct text
    auto_cfref<CFStringRef> wide(newString(accented));
    EXPECT_EQ(CoreFoundationUtils::CFStringToSTDString(wide, out, 1024), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_EQ(out, "");
    EXPECT_EQ(CoreFoundationUtils::CFStringToSTDString(wide), "");
    EXPECT_EQ(CoreFoundationUtils::CFStringToSTDString(wide, out, 1201), 0u);
    EXPECT_EQ(out, accented);

    CFStringRef made = nullptr;
    EXPECT_EQ(CoreFoundationUtils::STDStringToCFString("caf\xC3\xA9", made), 0u);
    EXPECT_EQ(CoreFoundationUtils::CFStringToSTDString(made), "caf\xC3\xA9");
    CFRelease(made);
    LogRecorder log;
    EXPECT_EQ(CoreFoundationUtils::ConvertNativeTypeToCFType(std::string("bad \xC3"), made), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_TRUE(log.contains("Failed to create CFString", 'E'));
}

TEST(CoreFoundationUtils, NumberConversions)
{
    LogRecorder log;
    unsigned int u = 7;
    EXPECT_EQ(CoreFoundationUtils::CFNumberToUnsignedInt(nullptr, u), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(u, 0u);
    EXPECT_TRUE(log.contains("CFNumberRef is NULL", 'E'));

    CFNumberRef n = nullptr;
    ASSERT_EQ(CoreFoundationUtils::ConvertNativeTypeToCFType(0xFFFFFFFFu, n), 0u);
    EXPECT_EQ(CoreFoundationUtils::ConvertCFTypeToNativeType(n, u), 0u);
    EXPECT_EQ(u, 0xFFFFFFFFu);
    CFRelease(n);

    ASSERT_EQ(CoreFoundationUtils::UnsignedLongToCFNumber(0x123456789UL, n), 0u);
    unsigned long ul = 0;
    EXPECT_EQ(CoreFoundationUtils::CFNumberToUnsignedLong(n, ul), 0u);
    EXPECT_EQ(ul, 0x123456789UL);
    EXPECT_EQ(CoreFoundationUtils::CFNumberToUnsignedInt(n, u), GLOBAL_ERROR_BAD_PARAMETER);  // not a 32-bit value
    EXPECT_EQ(u, 0u);
    EXPECT_TRUE(log.contains("CFNumberGetValue failed", 'E'));
    CFRelease(n);
}

TEST(CoreFoundationUtils, DataConversions)
{
    LogRecorder log;
    int fd = -1;
    const UInt8 three[] = {1, 2, 3};
    auto_cfref<CFDataRef> short3(CFDataCreate(kCFAllocatorDefault, three, 3));
    EXPECT_EQ(CoreFoundationUtils::CFDataToSocket(short3, fd), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_TRUE(log.contains("Data is not of the appropriate size", 'E'));
    EXPECT_EQ(CoreFoundationUtils::CFDataToSocket(nullptr, fd), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_TRUE(log.contains("CFDataRef is NULL", 'E'));

    CFDataRef made = nullptr;
    ASSERT_EQ(CoreFoundationUtils::SocketToCFData(0x01020304, made), 0u);
    EXPECT_EQ(CFDataGetLength(made), 4);
    EXPECT_EQ(CoreFoundationUtils::ConvertCFTypeToNativeType(made, fd), 0u);
    EXPECT_EQ(fd, 0x01020304);
    CFRelease(made);

    std::vector<UInt8> bytes(129, 0xAB);
    auto_cfref<CFDataRef> d128(CFDataCreate(kCFAllocatorDefault, bytes.data(), 128));
    auto_cfref<CFDataRef> d129(CFDataCreate(kCFAllocatorDefault, bytes.data(), 129));
    auto_cfref<CFDataRef> d2(CFDataCreate(kCFAllocatorDefault, bytes.data(), 2));
    sockaddr_storage storage;
    memset(&storage, 0, sizeof storage);
    EXPECT_EQ(CoreFoundationUtils::CFDataToSockaddr(d129, storage), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(reinterpret_cast<UInt8*>(&storage)[0], 0);
    EXPECT_EQ(CoreFoundationUtils::CFDataToSockaddr(d2, storage), 0u);
    EXPECT_EQ(reinterpret_cast<UInt8*>(&storage)[1], 0xAB);
    EXPECT_EQ(reinterpret_cast<UInt8*>(&storage)[2], 0);  // the rest is left as it was
    EXPECT_EQ(CoreFoundationUtils::ConvertCFTypeToNativeType(d128, storage), 0u);
    EXPECT_EQ(reinterpret_cast<UInt8*>(&storage)[127], 0xAB);

    sockaddr_in in = {};
    in.sin_family = AF_INET;
    in.sin_port = htons(443);
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr sa;
    memcpy(&sa, &in, sizeof sa);
    ASSERT_EQ(CoreFoundationUtils::ConvertNativeTypeToCFType(sa, made), 0u);
    EXPECT_EQ(CFDataGetLength(made), 16);
    std::vector<unsigned char> back;
    EXPECT_EQ(CoreFoundationUtils::CFDataToVector(made, back), 0u);
    EXPECT_EQ(0, memcmp(back.data(), &in, 16));
    CFRelease(made);

    EXPECT_EQ(CoreFoundationUtils::VectorToCFData({}, made), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_TRUE(log.contains("Data is empty", 'E'));
    ASSERT_EQ(CoreFoundationUtils::ConvertNativeTypeToCFType(std::vector<unsigned char>{9, 8}, made), 0u);
    EXPECT_EQ(CoreFoundationUtils::ConvertCFTypeToNativeType(made, back), 0u);
    EXPECT_EQ(back, (std::vector<unsigned char>{9, 8}));
    CFRelease(made);
    EXPECT_EQ(CoreFoundationUtils::CFDataToVector(nullptr, back), GLOBAL_ERROR_BAD_PARAMETER);
}

TEST(CoreFoundationUtils, ErrorTextAndStringLists)
{
    EXPECT_EQ(CoreFoundationUtils::CFErrorToString(nullptr), "");
    const void* keys[] = {kCFErrorLocalizedDescriptionKey};
    const void* values[] = {CFSTR("Bad thing")};
    auto_cfref<CFDictionaryRef> info(CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1,
                                                        &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    auto_cfref<CFErrorRef> error(CFErrorCreate(kCFAllocatorDefault, CFSTR("Dom"), 0x2A, info));
    EXPECT_EQ(CoreFoundationUtils::CFErrorToString(error), "Error occurred. Domain: Dom Code: 0x2aDescription: Bad thing");

    auto_cfref<CFMutableArrayRef> array;
    EXPECT_EQ(CoreFoundationUtils::CFArrayCreateWithSTDStringList({}, array), GLOBAL_ERROR_BAD_PARAMETER);
    ASSERT_EQ(CoreFoundationUtils::CFArrayCreateWithSTDStringList({"a", "b"}, array), 0u);
    ASSERT_EQ(CFArrayGetCount(array), 2);
    EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(array, 1), CFSTR("b")));
    EXPECT_EQ(CoreFoundationUtils::CFArrayCreateWithSTDStringList({"ok", "bad \xC3", "never"}, array),
              GLOBAL_ERROR_MEMALLOC_FAILED);
    EXPECT_EQ(CFArrayGetCount(array), 1);  // what was appended before the failure stays
}

TEST(CoreFoundationUtils, TimeStampsOrderToTheMillisecond)
{
    auto_cfref<CFStringRef> now;
    ASSERT_EQ(CoreFoundationUtils::GetCurrentTime(now, nullptr, 0), 0u);
    auto_cfref<CFStringRef> later;
    ASSERT_EQ(CoreFoundationUtils::GetCurrentTime(later, nullptr, 3600), 0u);
    CFComparisonResult order = kCFCompareEqualTo;
    ASSERT_EQ(CoreFoundationUtils::CompareTimeStamps(now, later, order), 0u);
    EXPECT_EQ(order, kCFCompareLessThan);

    struct Case {
        const char* first;
        const char* second;
        CFComparisonResult expected;
    } cases[] = {
        {"01-02-24 10:00:00:001", "01-02-24 10:00:00:002", kCFCompareLessThan},
        {"01-02-24 10:00:00:500", "01-02-24 10:00:00:500", kCFCompareEqualTo},
        {"12-31-24 23:59:59:999", "01-01-24 00:00:00:000", kCFCompareGreaterThan},
    };
    for (const Case& c : cases) {
        auto_cfref<CFStringRef> a(newString(c.first));
        auto_cfref<CFStringRef> b(newString(c.second));
        ASSERT_EQ(CoreFoundationUtils::CompareTimeStamps(a, b, order), 0u) << c.first;
        EXPECT_EQ(order, c.expected) << c.first << " vs " << c.second;
    }
    auto_cfref<CFStringRef> other(newString("2024-01-02 10:00:00"));
    EXPECT_EQ(CoreFoundationUtils::CompareTimeStamps(other, now, order), GLOBAL_ERROR_MEMALLOC_FAILED);

    auto_cfref<CFStringRef> year;
    ASSERT_EQ(CoreFoundationUtils::GetCurrentTime(year, CFSTR("yyyy"), 0), 0u);
    EXPECT_EQ(CoreFoundationUtils::CFStringToSTDString(year).size(), 4u);
}

TEST(CoreFoundationUtils, LanguageCodesFromTheLocaleVariables)
{
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* expected;
    } cases[] = {
        {nullptr, nullptr, "en_US.UTF-8", "en-us"},
        {"fr_CA.UTF-8", nullptr, "en_US.UTF-8", "fr-ca"},
        {nullptr, "de_AT", "en_US", "de-at"},
        {nullptr, nullptr, "pt", "pt"},
        {nullptr, nullptr, "POSIX", "en-us"},
        {nullptr, nullptr, nullptr, "en-us"},
    };
    for (const Case& c : cases) {
        EnvGuard env;
        env.set("LC_ALL", c.lcAll);
        env.set("LC_MESSAGES", c.lcMessages);
        env.set("LANG", c.lang);
        std::string code = "stale";
        EXPECT_EQ(CoreFoundationUtils::GetLangCode(code), 0u);
        EXPECT_EQ(code, c.expected) << (c.lang ? c.lang : "(unset)");
    }

    EnvGuard env;
    env.set("LC_ALL", nullptr);
    env.set("LANGUAGE", "sv:en_GB");
    env.set("LANG", "en_US");
    auto_cfref<CFStringRef> preferred;
    ASSERT_EQ(CoreFoundationUtils::GetPreferredLanguage(preferred), 0u);
    EXPECT_EQ(CoreFoundationUtils::CFStringToSTDString(preferred), "sv");
}

TEST(CoreFoundationUtils, ServerAddressField)
{
    struct Case {
        const char* field;
        unsigned long rc;
        const char* address;
        const char* first;
        const char* second;
    } cases[] = {
        {"ipsec://alice:secret@vpn.example.test", 0, "vpn.example.test", "alice", "secret"},
        {"ipsec://vpn.example.test", 0, "vpn.example.test", "unchanged", "unchanged"},
        {"ipsec://bob@host", 0, "host", "bob", "unchanged"},
        {"ipsec://a:b:c@h@x", 0, "h@x", "a", "b:c"},
        {"https://vpn.example.test", GLOBAL_ERROR_UNEXPECTED, "unchanged", "unchanged", "unchanged"},
    };
    for (const Case& c : cases) {
        auto_cfref<CFStringRef> field(newString(c.field));
        std::string address = "unchanged", first = "unchanged", second = "unchanged";
        EXPECT_EQ(CoreFoundationUtils::ParseIPCUConfigurationServerAddressField(field, address, first, second), c.rc)
            << c.field;
        EXPECT_EQ(address, c.address) << c.field;
        EXPECT_EQ(first, c.first) << c.field;
        EXPECT_EQ(second, c.second) << c.field;
    }
}

class CoreFoundationUtilsFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_folder.path().empty());
        m_dir = m_folder.path();
    }
    std::string write(const std::string& name, const std::string& content)
    {
        std::string path = m_dir + "/" + name;
        std::ofstream(path) << content;
        return path;
    }
    TempFolder m_folder;
    std::string m_dir;
    LogRecorder m_log;
};

TEST_F(CoreFoundationUtilsFiles, Reachability)
{
    bool exists = false;
    EXPECT_EQ(CoreFoundationUtils::FileExistsAtPath(m_dir, exists), 0u);
    EXPECT_TRUE(exists);
    EXPECT_EQ(CoreFoundationUtils::FileExistsAtPath(m_dir + "/missing", exists), 0u);
    EXPECT_FALSE(exists);
    EXPECT_TRUE(m_log.contains("CFURLResourceIsReachable error:Error occurred. Domain: ", 'I'));
    exists = true;
    EXPECT_EQ(CoreFoundationUtils::FileExistsAtPath("", exists), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_TRUE(exists);
    EXPECT_EQ(CoreFoundationUtils::FileExistsAtPath("bad \xC3", exists), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_TRUE(m_log.contains("CFStringCreateWithCString returned NULL.", 'E'));
}

TEST_F(CoreFoundationUtilsFiles, DictionaryFileRoundTrip)
{
    auto_cfref<CFMutableDictionaryRef> dict(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFNumberRef n = nullptr;
    CoreFoundationUtils::UnsignedIntToCFNumber(42, n);
    CFDictionarySetValue(dict, CFSTR("Answer"), n);
    CFDictionarySetValue(dict, CFSTR("Name"), CFSTR("velmora"));
    CFRelease(n);

    const std::string path = m_dir + "/prefs.plist";
    ASSERT_EQ(CoreFoundationUtils::WriteDictionaryToFile(path, dict), 0u);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    CFDictionaryRef back = nullptr;
    ASSERT_EQ(CoreFoundationUtils::ParseFileToDict(path, back), 0u);
    EXPECT_TRUE(CFEqual(back, dict));
    EXPECT_EQ(CFGetRetainCount(back), 1);
    CFRelease(back);

    EXPECT_EQ(CoreFoundationUtils::WriteDictionaryToFile("", dict), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(CoreFoundationUtils::WriteDictionaryToFile(path, nullptr), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(CoreFoundationUtils::WriteDictionaryToFile(m_dir + "/no/such/folder.plist", dict),
              GLOBAL_ERROR_UNEXPECTED);
    EXPECT_TRUE(m_log.contains("CFURLWriteDataAndPropertiesToResource returned with error code: -12", 'E'));

    const void* keys[] = {n};
    const void* values[] = {CFSTR("v")};
    CoreFoundationUtils::UnsignedIntToCFNumber(1, n);
    auto_cfref<CFDictionaryRef> badKey(CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1,
                                                          &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFRelease(n);
    EXPECT_EQ(CoreFoundationUtils::WriteDictionaryToFile(path, badKey), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_TRUE(m_log.contains("CFPropertyListCreateXMLData returned NULL.", 'E'));
}

TEST_F(CoreFoundationUtilsFiles, ParseFileToDictFailures)
{
    struct Case {
        const char* name;
        const char* content;  // null: no file
        unsigned long rc;
        const char* logged;
    } cases[] = {
        {"array.plist", "<plist version=\"1.0\"><array><string>a</string></array></plist>", GLOBAL_ERROR_UNEXPECTED,
         "Unexpect plist type."},
        {"broken.plist", "<plist><dict><key>a</key>", GLOBAL_ERROR_UNEXPECTED,
         "CFPropertyListCreateFromXMLData returned NULL."},
        {"doctype.plist", "<!DOCTYPE plist><plist><dict/></plist>", GLOBAL_ERROR_UNEXPECTED,
         "document type declarations (DOCTYPE) are not accepted"},
        {"missing.plist", nullptr, GLOBAL_ERROR_UNEXPECTED,
         "CFURLCreateDataAndPropertiesFromResource returned with error code: -12"},
    };
    for (const Case& c : cases) {
        const std::string path = c.content ? write(c.name, c.content) : m_dir + "/" + c.name;
        CFDictionaryRef dict = reinterpret_cast<CFDictionaryRef>(0x1);  // untouched on failure
        m_log.clear();
        EXPECT_EQ(CoreFoundationUtils::ParseFileToDict(path, dict), c.rc) << c.name;
        EXPECT_EQ(dict, reinterpret_cast<CFDictionaryRef>(0x1)) << c.name;
        EXPECT_TRUE(m_log.contains(c.logged, 'E')) << c.name;
    }
    CFDictionaryRef dict = nullptr;
    EXPECT_EQ(CoreFoundationUtils::ParseFileToDict("", dict), GLOBAL_ERROR_BAD_PARAMETER);
}

}  // namespace
