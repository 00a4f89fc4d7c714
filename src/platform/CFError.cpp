// Error objects.
#include "CFError.h"

#include <cstring>
#include <string>

#include "CFRuntime.h"
#include "CFString.h"

// Each error owns its domain string and a user-information dictionary. userInfo is never null: a
// missing dictionary is replaced by an empty one with the CF type callbacks, so later readers use
// it without checking.
struct __CFError : __CFRuntimeBase {
    __CFError(CFStringRef d, CFIndex c, CFDictionaryRef info)
        : __CFRuntimeBase(kCFErrorTypeID_), domain(CFStringCreateCopy(kCFAllocatorDefault, d)), code(c),
          userInfo(info ? CFDictionaryCreateCopy(kCFAllocatorDefault, info)
                        : CFDictionaryCreate(kCFAllocatorDefault, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                             &kCFTypeDictionaryValueCallBacks)) {}
    ~__CFError() override {
        CFRelease(domain);
        CFRelease(userInfo);
    }
    bool equals(const __CFRuntimeBase& other) const override {
        const __CFError& o = static_cast<const __CFError&>(other);
        return code == o.code && CFEqual(domain, o.domain) && CFEqual(userInfo, o.userInfo);
    }
    // Hash leaves userInfo out, but errors that compare equal still share code and domain, so they
    // hash alike.
    CFHashCode hash() const override { return static_cast<CFHashCode>(code) ^ CFHash(domain); }
    CFStringRef domain;
    const CFIndex code;
    CFDictionaryRef userInfo;
};

const CFErrorDomain kCFErrorDomainPOSIX = CFSTR("NSPOSIXErrorDomain");
const CFErrorDomain kCFErrorDomainOSStatus = CFSTR("NSOSStatusErrorDomain");
const CFErrorDomain kCFErrorDomainCocoa = CFSTR("NSCocoaErrorDomain");
const CFStringRef kCFErrorLocalizedDescriptionKey = CFSTR("NSLocalizedDescription");

CFTypeID CFErrorGetTypeID(void) { return kCFErrorTypeID_; }

// The allocator is ignored, and a null domain yields null rather than an error object.
CFErrorRef CFErrorCreate(CFAllocatorRef, CFErrorDomain domain, CFIndex code, CFDictionaryRef userInfo) {
    return domain ? new __CFError(domain, code, userInfo) : nullptr;
}

CFErrorDomain CFErrorGetDomain(CFErrorRef err) { return err ? err->domain : nullptr; }

// A null error reads as code 0, which cannot be told apart from a real code 0.
CFIndex CFErrorGetCode(CFErrorRef err) { return err ? err->code : 0; }

CFDictionaryRef CFErrorCopyUserInfo(CFErrorRef err) {
    return err ? static_cast<CFDictionaryRef>(CFRetain(err->userInfo)) : nullptr;
}

CFStringRef CFErrorCopyDescription(CFErrorRef err) {
    if (!err) {
        return nullptr;
    }
    // A description entry is used only when it is a string; any other value falls through to the
    // built text.
    const void* text = CFDictionaryGetValue(err->userInfo, kCFErrorLocalizedDescriptionKey);
    if (text && CFGetTypeID(text) == CFStringGetTypeID()) {
        return static_cast<CFStringRef>(CFRetain(text));
    }
    std::string description = "The operation couldn't be completed. ";
    if (CFEqual(err->domain, kCFErrorDomainPOSIX)) {
        char buf[256];
        description += strerror_r(static_cast<int>(err->code), buf, sizeof buf);
    } else {
        // For example, domain "MyDomain" with code -42 appends "(MyDomain error -42.)" after the
        // fixed prefix.
        description += "(" + _CFStringGetUTF8(err->domain) + " error " + std::to_string(err->code) + ".)";
    }
    return _CFStringCreateWithUTF8(description);
}
