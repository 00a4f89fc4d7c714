// Identification of the operating system and its version, and the creation
// of a folder chain. The version record always names macOS here (the
// platform layer emulates a fixed macOS version), so every test for another
// system answers false. Every function may run on any thread; nothing is
// cached, each call queries the system again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Version.h"

enum OsType : uint32_t {
    OS_TYPE_UNKNOWN = 0,
    OS_TYPE_WIN_FIRST = 1,  // 1 to 4: the Windows family
    OS_TYPE_WINNT = 3,      // the NT line
    OS_TYPE_WIN_LAST = 4,
    OS_TYPE_MAC = 5,
    OS_TYPE_LINUX = 6,
    OS_TYPE_SOLARIS = 7,
};

// Zero-filled before use; both texts are always zero-terminated.
struct OsVersionInfo {
    uint32_t uiOsType;
    uint32_t uiMajorVersion;
    uint32_t uiMinorVersion;
    uint32_t uiPatchLevel;
    char szPlatformName[64];  // "Mac OS X"
    char szVersion[256];      // "%d.%d.%d" of major, minor and patch level
};

// Fresh record: type 5, "Mac OS X", the numbers of the system-version query
// (0 for a number the query does not give).
OsVersionInfo GetOsVersion();
// major.minor.patch-level parsed with the delimiters ".,".
Version GetOsVersionID();
// Bounded copies (safe_strlcpyA) of the platform name / version text into
// the buffer; the result is safe_strlcpyA's.
size_t GetOs_PlatformTypeString(char* buffer, unsigned int size);
size_t GetOs_PlatformVersionString(char* buffer, unsigned int size);
// "macOS", followed by " " and the version when there is one: the given
// version unless it is empty (all zeros counts as empty), else the running
// system's when useRunningSystem is true.
std::string GetFriendlyOSInfo(const bool& useRunningSystem, const Version& version);
// Always 0 on this platform.
unsigned long CheckOsVersion(unsigned char major, unsigned char minor);
// True when every folder of the absolute path exists afterwards; missing
// ones are created with mode 0777 less the file-creation mask. False for a
// null, empty or relative path, a component that is not a folder, or a
// failed creation (folders made before the failure stay).
bool MakeSureDirectoryPathExists(const char* path);

// Tests that read the OS type.
bool IsOs_UNKNOWN();
bool IsOs_WIN32();
bool IsOs_WINNT_2000();
bool IsOs_WINNT_2000_Only();
bool IsOs_LINUX();
bool IsOs_SOLARIS();
bool IsOs_MAC();

// macOS version tests: true on macOS at or above the named release.
bool IsOS_MacOSX_10_10_OrGreater();
bool IsOS_MacOSX_10_11_OrGreater();
bool IsOS_MacOSX_10_12_OrGreater();
bool IsOS_MacOSX_10_13_OrGreater();
bool IsOS_MacOSX_10_15_OrGreater();
bool IsOS_MacOS_11_OrGreater();
bool IsOS_MacOS_13_OrGreater();
bool IsOS_MacOS_13_2_OrGreater();
bool IsOS_MacOS_15_OrGreater();
// True from major version 16 on.
bool IsOS_MacOS_26_OrGreater();

// Tests for other systems: always false here.
bool IsOs_WINNT_XP();
bool IsOs_WINNT_XP_Only();
bool IsOs_WINNT_XP_HomeEdition();
bool IsOs_WINNT_2K3_Only();
bool IsOs_Wow64();
bool IsOs_Wow64_ARM64();
bool IsOs_WIN_VISTA();
bool IsOs_WIN_VISTA_Only();
bool IsOs_WIN_7();
bool IsOs_WIN_7_Only();
bool IsOs_WIN_7_SP1();
bool IsOs_WIN_8();
bool IsOs_WIN_8_Only();
bool IsOs_WIN_8Point10();
bool IsOs_WIN_8Point10_Only();
bool IsOs_WIN_10();
bool IsOs_WIN_10_Only();
bool IsOs_WIN_11();
bool IsOs_WIN_11_Only();
bool IsOs_WIN_Server();
bool IsOs_LINUX_RedHat();
bool IsOs_LINUX_SUSE();
bool IsOs_LINUX_RedHat_7_Only();
bool IsOs_LINUX_Ubuntu();
bool IsOs_LINUX_Ubuntu_1804_OrGreater();
bool IsOs_PalmWebOS();
bool IsOs_AppleIOS();
bool IsOs_WindowsPhone();
bool IsOS_AppleIOS_7_OrGreater();
bool IsOS_AppleIOS_10_OrGreater();
bool IsOS_AppleIOS_12_OrGreater();
bool IsOs_Android();
bool IsOs_ChromeOS();
bool IsOsType_Mobile();
