// Bundles: this system installs no bundles, so every look-up finds nothing.
#pragma once

#include "CFBase.h"
#include "CFURL.h"

struct __CFBundle;
typedef __CFBundle* CFBundleRef;

CFTypeID CFBundleGetTypeID(void);
// Always null here.
CFBundleRef CFBundleGetMainBundle(void);
// Always null here.
CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID);
// Null for a null bundle (the only kind there is).
CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle);
CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle);
CFStringRef CFBundleGetIdentifier(CFBundleRef bundle);
