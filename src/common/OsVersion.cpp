/*
 * Answers operating-system questions for macOS. GetOsVersion fills a fresh record from three
 * Gestalt queries each time it is called, with no caching, and the version, type and threshold
 * functions all derive from that record. The macOS thresholds compare major and minor numbers, and
 * the queries for other systems at the end are fixed. MakeSureDirectoryPathExists creates an
 * absolute folder chain one component at a time through ensureFolder.
 */
#include "OsVersion.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "CoreServices.h"
#include "SafeStringFunctions.h"

namespace {

uint32_t queryNumber(OSType selector)
{
    int32_t value = 0;
    // A failed query reads as 0, so the version can come out as "0.0.0".
    if (Gestalt(selector, &value) != noErr) {
        return 0;
    }
    return static_cast<uint32_t>(value);
}

// True on macOS when (major, minor) is above (aboveMajor, aboveMinor):
// major above aboveMajor, or equal and minor above aboveMinor.
bool macAbove(uint32_t aboveMajor, uint32_t aboveMinor)
{
    // Example: macAbove(10, 12) is true for 10.13 and for 11.0 and false for 10.12; any non-macOS
    // type gives false.
    const OsVersionInfo info = GetOsVersion();
    if (info.uiOsType != OS_TYPE_MAC) {
        return false;
    }
    return info.uiMajorVersion > aboveMajor || (info.uiMajorVersion == aboveMajor && info.uiMinorVersion > aboveMinor);
}

bool macMajorAbove(uint32_t aboveMajor)
{
    // macMajorAbove(12) is true for 13.0 and false for 12.7.
    const OsVersionInfo info = GetOsVersion();
    return info.uiOsType == OS_TYPE_MAC && info.uiMajorVersion > aboveMajor;
}

uint32_t osType() { return GetOsVersion().uiOsType; }

// One folder of the chain: true when it is (or has just become) a folder.
bool ensureFolder(const std::string& prefix)
{
    struct stat info;
    if (stat(prefix.c_str(), &info) == 0) {
        // An existing non-folder at that path fails the whole chain.
        return S_ISDIR(info.st_mode);
    }
    // The requested mode 0777 is reduced by the process umask.
    if (mkdir(prefix.c_str(), 0777) == 0) {
        return true;
    }
    // Another process may have made it in between.
    return errno == EEXIST && stat(prefix.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

OsVersionInfo GetOsVersion()
{
    OsVersionInfo info;
    // Zeroed first, so any field not filled below reads as zero.
    std::memset(&info, 0, sizeof(info));
    info.uiOsType = OS_TYPE_MAC;
    safe_strlcpyA(info.szPlatformName, "Mac OS X", sizeof(info.szPlatformName));
    info.uiMajorVersion = queryNumber(gestaltSystemVersionMajor);
    info.uiMinorVersion = queryNumber(gestaltSystemVersionMinor);
    info.uiPatchLevel = queryNumber(gestaltSystemVersionBugFix);
    // Formats as major.minor.patch, such as "14.2.1".
    safe_snprintfA(info.szVersion, sizeof(info.szVersion), "%d.%d.%d", static_cast<int>(info.uiMajorVersion),
                   static_cast<int>(info.uiMinorVersion), static_cast<int>(info.uiPatchLevel));
    return info;
}

Version GetOsVersionID()
{
    const OsVersionInfo info = GetOsVersion();
    const std::string text = std::to_string(info.uiMajorVersion) + "." + std::to_string(info.uiMinorVersion) + "." +
                             std::to_string(info.uiPatchLevel);
    return Version(text, ".,");
}

size_t GetOs_PlatformTypeString(char* buffer, unsigned int size)
{
    const OsVersionInfo info = GetOsVersion();
    return safe_strlcpyA(buffer, info.szPlatformName, size);
}

size_t GetOs_PlatformVersionString(char* buffer, unsigned int size)
{
    const OsVersionInfo info = GetOsVersion();
    return safe_strlcpyA(buffer, info.szVersion, size);
}

std::string GetFriendlyOSInfo(const bool& useRunningSystem, const Version& version)
{
    // A Version made from "" stands for "no version given".
    const Version empty("", ".,");
    Version chosen;
    // A given version wins. Otherwise the running system's version is used when useRunningSystem
    // is set, and otherwise none, leaving plain "macOS".
    if (version.compare(empty) != 0) {
        chosen = version;
    } else if (useRunningSystem) {
        chosen = GetOsVersionID();
    } else {
        chosen = empty;
    }
    std::string text = "macOS";
    if (chosen.compare(empty) != 0) {
        text += " " + chosen.ToString(0, ".");
    }
    return text;
}

// Returns 0 whatever its arguments.
unsigned long CheckOsVersion(unsigned char, unsigned char) { return 0; }

bool MakeSureDirectoryPathExists(const char* path)
{
    // Only absolute paths are accepted; null is refused.
    if (path == nullptr || path[0] != '/') {
        return false;
    }
    const std::string whole(path);
    std::string prefix;
    size_t position = 0;
    while (position < whole.size()) {
        // Runs of "/" are skipped: "//a///b" checks "/a" and then "/a/b". A path of only slashes
        // returns true without checking anything.
        const size_t start = whole.find_first_not_of('/', position);
        if (start == std::string::npos) {
            break;
        }
        size_t end = whole.find('/', start);
        if (end == std::string::npos) {
            end = whole.size();
        }
        prefix += "/" + whole.substr(start, end - start);
        // Stops at the first failing component; folders made before it stay.
        if (!ensureFolder(prefix)) {
            return false;
        }
        position = end;
    }
    return true;
}

bool IsOs_UNKNOWN() { return osType() == OS_TYPE_UNKNOWN; }
bool IsOs_WIN32()
{
    const uint32_t type = osType();
    return type >= OS_TYPE_WIN_FIRST && type <= OS_TYPE_WIN_LAST;
}
bool IsOs_WINNT_2000()
{
    const OsVersionInfo info = GetOsVersion();
    return info.uiOsType == OS_TYPE_WINNT && info.uiMajorVersion > 4;
}
bool IsOs_WINNT_2000_Only()
{
    const OsVersionInfo info = GetOsVersion();
    return info.uiOsType == OS_TYPE_WINNT && info.uiMajorVersion == 5 && info.uiMinorVersion == 0;
}
bool IsOs_LINUX() { return osType() == OS_TYPE_LINUX; }
bool IsOs_SOLARIS() { return osType() == OS_TYPE_SOLARIS; }
bool IsOs_MAC() { return osType() == OS_TYPE_MAC; }

// Each "X.Y or greater" asks for above X.(Y-1): 10.10 or greater is above 10.9. The 11 and later
// checks ask only for a major number above the one before.
bool IsOS_MacOSX_10_10_OrGreater() { return macAbove(10, 9); }
bool IsOS_MacOSX_10_11_OrGreater() { return macAbove(10, 10); }
bool IsOS_MacOSX_10_12_OrGreater() { return macAbove(10, 11); }
bool IsOS_MacOSX_10_13_OrGreater() { return macAbove(10, 12); }
bool IsOS_MacOSX_10_15_OrGreater() { return macAbove(10, 14); }
bool IsOS_MacOS_11_OrGreater() { return macMajorAbove(10); }
bool IsOS_MacOS_13_OrGreater() { return macMajorAbove(12); }
bool IsOS_MacOS_13_2_OrGreater() { return macAbove(13, 1); }
bool IsOS_MacOS_15_OrGreater() { return macMajorAbove(14); }
bool IsOS_MacOS_26_OrGreater() { return macMajorAbove(15); }

// These queries return false without reading the system.
bool IsOs_WINNT_XP() { return false; }
bool IsOs_WINNT_XP_Only() { return false; }
bool IsOs_WINNT_XP_HomeEdition() { return false; }
bool IsOs_WINNT_2K3_Only() { return false; }
bool IsOs_Wow64() { return false; }
bool IsOs_Wow64_ARM64() { return false; }
bool IsOs_WIN_VISTA() { return false; }
bool IsOs_WIN_VISTA_Only() { return false; }
bool IsOs_WIN_7() { return false; }
bool IsOs_WIN_7_Only() { return false; }
bool IsOs_WIN_7_SP1() { return false; }
bool IsOs_WIN_8() { return false; }
bool IsOs_WIN_8_Only() { return false; }
bool IsOs_WIN_8Point10() { return false; }
bool IsOs_WIN_8Point10_Only() { return false; }
bool IsOs_WIN_10() { return false; }
bool IsOs_WIN_10_Only() { return false; }
bool IsOs_WIN_11() { return false; }
bool IsOs_WIN_11_Only() { return false; }
bool IsOs_WIN_Server() { return false; }
bool IsOs_LINUX_RedHat() { return false; }
bool IsOs_LINUX_SUSE() { return false; }
bool IsOs_LINUX_RedHat_7_Only() { return false; }
bool IsOs_LINUX_Ubuntu() { return false; }
bool IsOs_LINUX_Ubuntu_1804_OrGreater() { return false; }
bool IsOs_PalmWebOS() { return false; }
bool IsOs_AppleIOS() { return false; }
bool IsOs_WindowsPhone() { return false; }
bool IsOS_AppleIOS_7_OrGreater() { return false; }
bool IsOS_AppleIOS_10_OrGreater() { return false; }
bool IsOS_AppleIOS_12_OrGreater() { return false; }
bool IsOs_Android() { return false; }
bool IsOs_ChromeOS() { return false; }
bool IsOsType_Mobile() { return false; }
