/*
 * Answers version queries from three process-wide atomics that start at the emulated macOS
 * version. Gestalt reads them, and the test hooks overwrite them or restore the defaults.
 */
#include "CoreServices.h"

#include <atomic>

namespace {

std::atomic<int32_t> g_major{kEmulatedMacOSMajor};
std::atomic<int32_t> g_minor{kEmulatedMacOSMinor};
std::atomic<int32_t> g_bugFix{kEmulatedMacOSBugFix};

}  // namespace

OSErr Gestalt(OSType selector, int32_t* response)
{
    if (response == nullptr) {
        return gestaltUndefSelectorErr;
    }
    switch (selector) {
    case gestaltSystemVersionMajor:
        *response = g_major.load();
        return noErr;
    case gestaltSystemVersionMinor:
        *response = g_minor.load();
        return noErr;
    case gestaltSystemVersionBugFix:
        *response = g_bugFix.load();
        return noErr;
    default:
        return gestaltUndefSelectorErr;
    }
}

// The three stores are separate, so a Gestalt call on another thread can see a mix of old and new
// numbers.
void SetEmulatedSystemVersionForTest(int32_t major, int32_t minor, int32_t bugFix)
{
    g_major.store(major);
    g_minor.store(minor);
    g_bugFix.store(bugFix);
}

void ResetEmulatedSystemVersionForTest()
{
    SetEmulatedSystemVersionForTest(kEmulatedMacOSMajor, kEmulatedMacOSMinor, kEmulatedMacOSBugFix);
}
