// Bundle look-ups, which find nothing on this system.
#include "CFBundle.h"

#include "CFRuntime.h"

CFTypeID CFBundleGetTypeID(void) { return kCFBundleTypeID_; }
// These look-ups return null whatever the argument, so each caller's no-bundle path is the one
// that always runs.
CFBundleRef CFBundleGetMainBundle(void) { return nullptr; }
CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef) { return nullptr; }
CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef) { return nullptr; }
CFURLRef CFBundleCopyBundleURL(CFBundleRef) { return nullptr; }
CFStringRef CFBundleGetIdentifier(CFBundleRef) { return nullptr; }
