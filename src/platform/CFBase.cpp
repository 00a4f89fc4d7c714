// Counting, type ids and value equality of the object model.
#include "CFBase.h"

#include <mutex>
#include <string>
#include <vector>

#include "CFRuntime.h"
#include "CFString.h"

namespace {

// Reported by CFGetRetainCount for constant objects; CFRetain and CFRelease never change their
// counts.
constexpr CFIndex kImmortalRetainCount = 0x7fffffff;

// Holds the names of types registered at run time; the lock guards them because registration and
// description lookups can run on different threads.
struct TypeRegistry {
    std::mutex lock;
    std::vector<std::string> names;  // index = type id - kCFRuntimeFirstDynamicTypeID
};

TypeRegistry& registry() {
    static TypeRegistry* r = new TypeRegistry;  // never destroyed: usable during exit
    return *r;
}

// Fixed names for the built-in type ids. Null sends CFCopyTypeIDDescription on to the registry.
const char* builtInName(CFTypeID id) {
    switch (id) {
    case kCFStringTypeID_: return "CFString";
    case kCFNumberTypeID_: return "CFNumber";
    case kCFBooleanTypeID_: return "CFBoolean";
    case kCFDataTypeID_: return "CFData";
    case kCFArrayTypeID_: return "CFArray";
    case kCFDictionaryTypeID_: return "CFDictionary";
    case kCFDateTypeID_: return "CFDate";
    case kCFDateFormatterTypeID_: return "CFDateFormatter";
    case kCFLocaleTypeID_: return "CFLocale";
    case kCFURLTypeID_: return "CFURL";
    case kCFErrorTypeID_: return "CFError";
    case kCFBundleTypeID_: return "CFBundle";
    default: return nullptr;
    }
}

}  // namespace

// The first registered type gets kCFRuntimeFirstDynamicTypeID and each later one the next id. Ids
// are never removed or reused, and a null name is stored as an empty string.
CFTypeID _CFRuntimeRegisterType(const char* name) {
    TypeRegistry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.names.emplace_back(name ? name : "");
    return kCFRuntimeFirstDynamicTypeID + r.names.size() - 1;
}

CFTypeRef CFRetain(CFTypeRef cf) {
    const __CFRuntimeBase* obj = _CFRuntimeObject(cf);
    if (obj && !obj->immortal) {
        // Relaxed order is enough here because the caller already holds a count, so the object
        // cannot be deleted during the increment.
        const_cast<__CFRuntimeBase*>(obj)->retainCount.fetch_add(1, std::memory_order_relaxed);
    }
    return cf;
}

void CFRelease(CFTypeRef cf) {
    const __CFRuntimeBase* obj = _CFRuntimeObject(cf);
    if (!obj || obj->immortal) {
        return;
    }
    __CFRuntimeBase* mut = const_cast<__CFRuntimeBase*>(obj);
    // fetch_sub returns the count from before the decrement, so 1 means this call gave back the
    // last count. Acquire-release order makes other threads' earlier writes visible before the
    // delete.
    if (mut->retainCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete mut;
    }
}

CFIndex CFGetRetainCount(CFTypeRef cf) {
    const __CFRuntimeBase* obj = _CFRuntimeObject(cf);
    if (!obj) {
        return 0;
    }
    return obj->immortal ? kImmortalRetainCount : obj->retainCount.load(std::memory_order_relaxed);
}

CFTypeID CFGetTypeID(CFTypeRef cf) {
    const __CFRuntimeBase* obj = _CFRuntimeObject(cf);
    return obj ? obj->typeID : kCFRuntimeNotATypeID;
}

Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2) {
    if (cf1 == cf2) {
        return true;
    }
    const __CFRuntimeBase* a = _CFRuntimeObject(cf1);
    const __CFRuntimeBase* b = _CFRuntimeObject(cf2);
    // The type check must come first, because each type's equals casts its argument to its own
    // type.
    if (!a || !b || a->typeID != b->typeID) {
        return false;
    }
    return a->equals(*b);
}

CFHashCode CFHash(CFTypeRef cf) {
    const __CFRuntimeBase* obj = _CFRuntimeObject(cf);
    return obj ? obj->hash() : 0;
}

CFStringRef CFCopyTypeIDDescription(CFTypeID typeID) {
    const char* name = builtInName(typeID);
    std::string dynamicName;
    if (!name && typeID >= kCFRuntimeFirstDynamicTypeID) {
        TypeRegistry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        size_t index = typeID - kCFRuntimeFirstDynamicTypeID;
        if (index < r.names.size()) {
            // The name is copied while the lock is held. Once the guard goes out of scope, another
            // registration may reallocate the vector.
            dynamicName = r.names[index];
            name = dynamicName.c_str();
        }
    }
    return name ? CFStringCreateWithCString(kCFAllocatorDefault, name, kCFStringEncodingUTF8) : nullptr;
}
