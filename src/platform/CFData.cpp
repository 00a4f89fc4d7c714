// Byte buffers.
#include "CFData.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CFRuntime.h"

struct __CFData : __CFRuntimeBase {
    // Takes the bytes by value and moves them in, so a freshly built vector is not copied again.
    __CFData(std::vector<UInt8> b, bool isMutable) : __CFRuntimeBase(kCFDataTypeID_), bytes(std::move(b)), mutableData(isMutable) {}
    bool equals(const __CFRuntimeBase& other) const override { return bytes == static_cast<const __CFData&>(other).bytes; }
    CFHashCode hash() const override {
        // Hashes the same bytes that equals compares, so equal data gives equal hashes.
        return std::hash<std::string>()(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    std::vector<UInt8> bytes;
    const bool mutableData;
};

CFTypeID CFDataGetTypeID(void) { return kCFDataTypeID_; }

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
    if (length < 0 || (!bytes && length > 0)) {
        return nullptr;
    }
    return new __CFData(std::vector<UInt8>(bytes, bytes + length), false);
}

CFDataRef CFDataCreateCopy(CFAllocatorRef, CFDataRef theData) {
    if (!theData) {
        return nullptr;
    }
    // Immutable data cannot change, so the copy is the same object with one more count. Only
    // mutable data is duplicated.
    if (!theData->mutableData) {
        return static_cast<CFDataRef>(CFRetain(theData));
    }
    return new __CFData(theData->bytes, false);
}

// The capacity and allocator are ignored.
CFMutableDataRef CFDataCreateMutable(CFAllocatorRef, CFIndex) { return new __CFData({}, true); }

CFMutableDataRef CFDataCreateMutableCopy(CFAllocatorRef, CFIndex, CFDataRef theData) {
    // A null source gives empty mutable data rather than null.
    return new __CFData(theData ? theData->bytes : std::vector<UInt8>(), true);
}

void CFDataAppendBytes(CFMutableDataRef theData, const UInt8* bytes, CFIndex length) {
    if (theData && theData->mutableData && bytes && length > 0) {
        theData->bytes.insert(theData->bytes.end(), bytes, bytes + length);
    }
}

void CFDataSetLength(CFMutableDataRef theData, CFIndex length) {
    if (theData && theData->mutableData && length >= 0) {
        // Growing pads with zero bytes. The mutability check makes this a no-op on immutable data.
        theData->bytes.resize(static_cast<size_t>(length), 0);
    }
}

CFIndex CFDataGetLength(CFDataRef theData) { return theData ? static_cast<CFIndex>(theData->bytes.size()) : 0; }

const UInt8* CFDataGetBytePtr(CFDataRef theData) {
    // Empty data gives null even though the object exists.
    return (theData && !theData->bytes.empty()) ? theData->bytes.data() : nullptr;
}

UInt8* CFDataGetMutableBytePtr(CFMutableDataRef theData) {
    return (theData && theData->mutableData && !theData->bytes.empty()) ? theData->bytes.data() : nullptr;
}

void CFDataGetBytes(CFDataRef theData, CFRange range, UInt8* buffer) {
    // The end check is written as a subtraction so that location plus length cannot overflow. For
    // example, with 10 bytes, {8, 3} fails because 3 exceeds the 2 remaining, and nothing is
    // copied.
    if (!theData || !buffer || range.location < 0 || range.length <= 0 ||
        static_cast<size_t>(range.location) > theData->bytes.size() ||
        static_cast<size_t>(range.length) > theData->bytes.size() - static_cast<size_t>(range.location)) {
        return;
    }
    std::memcpy(buffer, theData->bytes.data() + range.location, static_cast<size_t>(range.length));
}
