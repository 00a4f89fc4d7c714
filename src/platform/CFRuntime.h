// Inside of the object model, for the platform stand-ins that define object
// types of their own (keychain items, trust, the dynamic store): derive from
// __CFRuntimeBase, register a type id once, and hand out pointers to the
// derived object as the type's Ref.
#pragma once

#include <atomic>

#include "CFBase.h"

// Type ids of the built-in types; registered types start at kCFRuntimeFirstDynamicTypeID.
enum : CFTypeID {
    kCFRuntimeNotATypeID = 0,
    kCFStringTypeID_ = 1,
    kCFNumberTypeID_,
    kCFBooleanTypeID_,
    kCFDataTypeID_,
    kCFArrayTypeID_,
    kCFDictionaryTypeID_,
    kCFDateTypeID_,
    kCFDateFormatterTypeID_,
    kCFLocaleTypeID_,
    kCFURLTypeID_,
    kCFErrorTypeID_,
    kCFBundleTypeID_,
    kCFRuntimeFirstDynamicTypeID = 64
};

struct __CFRuntimeBase {
    explicit __CFRuntimeBase(CFTypeID id) : typeID(id) {}
    virtual ~__CFRuntimeBase() = default;
    __CFRuntimeBase(const __CFRuntimeBase&) = delete;
    __CFRuntimeBase& operator=(const __CFRuntimeBase&) = delete;

    // Value equality with an object of the same type id; identity by default.
    virtual bool equals(const __CFRuntimeBase& other) const { return this == &other; }
    virtual CFHashCode hash() const { return reinterpret_cast<CFHashCode>(this) >> 4; }

    const CFTypeID typeID;
    std::atomic<CFIndex> retainCount{1};
    // Constant objects (literal strings, the booleans) ignore retain and release.
    bool immortal = false;
};

// The object behind a reference; null for null.
inline const __CFRuntimeBase* _CFRuntimeObject(CFTypeRef cf) { return static_cast<const __CFRuntimeBase*>(cf); }

// Registers a new type under a name and returns its id; thread-safe.
CFTypeID _CFRuntimeRegisterType(const char* name);

#include <string>

// UTF-8 text of a string; empty for null.
std::string _CFStringGetUTF8(CFStringRef s);
// New string from UTF-8 text; null when the text is not valid UTF-8.
CFStringRef _CFStringCreateWithUTF8(const std::string& text);
