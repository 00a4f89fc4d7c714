// System-version query standing in for the CoreServices one. There is no
// macOS here: the query answers with a fixed emulated macOS version, 26.0.0,
// the newest release any version test of the client asks about, so every
// "at least macOS N" test takes its current-system path.
#pragma once

#include <cstdint>

typedef int16_t OSErr;
typedef uint32_t OSType;

constexpr OSType MakeOSType(char a, char b, char c, char d)
{
    return (static_cast<OSType>(static_cast<unsigned char>(a)) << 24) |
           (static_cast<OSType>(static_cast<unsigned char>(b)) << 16) |
           (static_cast<OSType>(static_cast<unsigned char>(c)) << 8) | static_cast<OSType>(static_cast<unsigned char>(d));
}

constexpr OSType gestaltSystemVersionMajor = MakeOSType('s', 'y', 's', '1');
constexpr OSType gestaltSystemVersionMinor = MakeOSType('s', 'y', 's', '2');
constexpr OSType gestaltSystemVersionBugFix = MakeOSType('s', 'y', 's', '3');

constexpr OSErr noErr = 0;
constexpr OSErr gestaltUndefSelectorErr = -5551;

// The emulated macOS version every process reports.
constexpr int32_t kEmulatedMacOSMajor = 26;
constexpr int32_t kEmulatedMacOSMinor = 0;
constexpr int32_t kEmulatedMacOSBugFix = 0;

// Answers the three version selectors with the emulated major, minor and
// bug-fix numbers: noErr. Any other selector, or a null response, gives
// gestaltUndefSelectorErr and leaves *response untouched. Any thread.
OSErr Gestalt(OSType selector, int32_t* response);

// Test seam: the version Gestalt reports from now on, for every thread.
void SetEmulatedSystemVersionForTest(int32_t major, int32_t minor, int32_t bugFix);
// Restores the emulated default above.
void ResetEmulatedSystemVersionForTest();
