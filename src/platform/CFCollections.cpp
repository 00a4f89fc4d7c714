// Arrays and dictionaries, with the callbacks that decide ownership and equality.
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "CFArray.h"
#include "CFDictionary.h"
#include "CFRuntime.h"

namespace {

// Adapters that give collections CFRetain/CFRelease ownership and CFEqual/CFHash comparison for
// elements that are object-model objects.
const void* typeRetain(CFAllocatorRef, const void* value) { return CFRetain(value); }
void typeRelease(CFAllocatorRef, const void* value) { CFRelease(value); }
Boolean typeEqual(const void* a, const void* b) { return CFEqual(a, b); }
CFHashCode typeHash(const void* value) { return CFHash(value); }

}  // namespace

const CFArrayCallBacks kCFTypeArrayCallBacks = {0, typeRetain, typeRelease, nullptr, typeEqual};
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {0, typeRetain, typeRelease, nullptr, typeEqual, typeHash};
// Identical to the type key callbacks, so string keys are retained rather than copied.
const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks = {0, typeRetain, typeRelease, nullptr, typeEqual, typeHash};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0, typeRetain, typeRelease, nullptr, typeEqual};

// ---------------------------------------------------------------- arrays

struct __CFArray : __CFRuntimeBase {
    // A null callbacks pointer leaves every callback null. Values are then stored as raw pointers,
    // never retained or released, and compared by address only.
    __CFArray(const CFArrayCallBacks* cb, bool isMutable)
        : __CFRuntimeBase(kCFArrayTypeID_), callBacks(cb ? *cb : CFArrayCallBacks{0, nullptr, nullptr, nullptr, nullptr}),
          mutableArray(isMutable) {}
    // Gives back the count the array took when each value was stored.
    ~__CFArray() override {
        for (const void* v : values) {
            drop(v);
        }
    }
    const void* keep(const void* v) const { return callBacks.retain ? callBacks.retain(kCFAllocatorDefault, v) : v; }
    void drop(const void* v) const {
        if (callBacks.release) {
            callBacks.release(kCFAllocatorDefault, v);
        }
    }
    // Matching addresses short-circuit the equal callback. Without that callback, only identical
    // pointers match.
    bool same(const void* a, const void* b) const { return a == b || (callBacks.equal && callBacks.equal(a, b)); }
    // Runs only after CFEqual has checked that both objects have the array type id. Elements are
    // compared pairwise in order, using this array's equal callback.
    bool equals(const __CFRuntimeBase& other) const override {
        const __CFArray& o = static_cast<const __CFArray&>(other);
        if (values.size() != o.values.size()) {
            return false;
        }
        for (size_t i = 0; i < values.size(); ++i) {
            if (!same(values[i], o.values[i])) {
                return false;
            }
        }
        return true;
    }
    // Uses the count alone. Equal arrays have equal counts, so the hash agrees with equals, but
    // many unequal arrays collide.
    CFHashCode hash() const override { return values.size(); }

    // Copied in, so the caller's callbacks struct need not outlive the array.
    const CFArrayCallBacks callBacks;
    const bool mutableArray;
    std::vector<const void*> values;
};

namespace {

// Returns null for an immutable array, which turns every mutating function below into a silent
// no-op on it.
__CFArray* asMutable(CFMutableArrayRef a) { return (a && a->mutableArray) ? a : nullptr; }

// Clips a range to the array; false when nothing of it lies inside.
bool clip(CFArrayRef a, CFRange range, size_t& begin, size_t& end) {
    // For an array of 5 values, {3, 10} clips to [3, 5) while {5, 1} yields nothing, because a
    // location at or past the end fails.
    if (!a || range.location < 0 || range.length <= 0 || static_cast<size_t>(range.location) >= a->values.size()) {
        return false;
    }
    begin = static_cast<size_t>(range.location);
    end = std::min(a->values.size(), begin + static_cast<size_t>(range.length));
    return true;
}

}  // namespace

CFTypeID CFArrayGetTypeID(void) { return kCFArrayTypeID_; }

// Each value passes through the retain callback, so the array owns its own count on every element.
CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex numValues, const CFArrayCallBacks* callBacks) {
    if (numValues < 0 || (!values && numValues > 0)) {
        return nullptr;
    }
    __CFArray* a = new __CFArray(callBacks, false);
    for (CFIndex i = 0; i < numValues; ++i) {
        a->values.push_back(a->keep(values[i]));
    }
    return a;
}

CFArrayRef CFArrayCreateCopy(CFAllocatorRef alloc, CFArrayRef theArray) {
    if (!theArray) {
        return nullptr;
    }
    // Reuses the source's callbacks, so the copy retains each value again and holds its counts
    // independently of the source.
    return CFArrayCreate(alloc, const_cast<const void**>(theArray->values.data()),
                         static_cast<CFIndex>(theArray->values.size()), &theArray->callBacks);
}

// The capacity is ignored; the vector grows as needed.
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex, const CFArrayCallBacks* callBacks) {
    return new __CFArray(callBacks, true);
}

CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef, CFIndex, CFArrayRef theArray) {
    if (!theArray) {
        return nullptr;
    }
    __CFArray* a = new __CFArray(&theArray->callBacks, true);
    for (const void* v : theArray->values) {
        a->values.push_back(a->keep(v));
    }
    return a;
}

CFIndex CFArrayGetCount(CFArrayRef theArray) { return theArray ? static_cast<CFIndex>(theArray->values.size()) : 0; }

const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx) {
    // A null array or an out-of-range index gives null, which cannot be told apart from a stored
    // null value.
    if (!theArray || idx < 0 || static_cast<size_t>(idx) >= theArray->values.size()) {
        return nullptr;
    }
    return theArray->values[static_cast<size_t>(idx)];
}

// Matches through the array's equal callback. With the type callbacks, any value equal by CFEqual
// is found, not only the identical pointer.
CFIndex CFArrayGetFirstIndexOfValue(CFArrayRef theArray, CFRange range, const void* value) {
    size_t begin, end;
    if (clip(theArray, range, begin, end)) {
        for (size_t i = begin; i < end; ++i) {
            if (theArray->same(theArray->values[i], value)) {
                return static_cast<CFIndex>(i);
            }
        }
    }
    return kCFNotFound;
}

Boolean CFArrayContainsValue(CFArrayRef theArray, CFRange range, const void* value) {
    return CFArrayGetFirstIndexOfValue(theArray, range, value) != kCFNotFound;
}

void CFArrayApplyFunction(CFArrayRef theArray, CFRange range, CFArrayApplierFunction applier, void* context) {
    size_t begin, end;
    if (applier && clip(theArray, range, begin, end)) {
        for (size_t i = begin; i < end; ++i) {
            applier(theArray->values[i], context);
        }
    }
}

void CFArrayAppendValue(CFMutableArrayRef theArray, const void* value) {
    if (__CFArray* a = asMutable(theArray)) {
        a->values.push_back(a->keep(value));
    }
}

void CFArrayInsertValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void* value) {
    __CFArray* a = asMutable(theArray);
    if (a && idx >= 0 && static_cast<size_t>(idx) <= a->values.size()) {
        // An index equal to the count inserts at the end; larger indexes are ignored.
        a->values.insert(a->values.begin() + idx, a->keep(value));
    }
}

void CFArraySetValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void* value) {
    __CFArray* a = asMutable(theArray);
    if (a && idx >= 0 && static_cast<size_t>(idx) <= a->values.size()) {
        // As with insert, an index equal to the count appends instead of replacing.
        if (static_cast<size_t>(idx) == a->values.size()) {
            a->values.push_back(a->keep(value));
        } else {
            const void* old = a->values[static_cast<size_t>(idx)];
            // The new value is retained before the old one is released. Storing a value over
            // itself therefore never lets its count reach zero in between.
            a->values[static_cast<size_t>(idx)] = a->keep(value);
            a->drop(old);
        }
    }
}

void CFArrayRemoveValueAtIndex(CFMutableArrayRef theArray, CFIndex idx) {
    __CFArray* a = asMutable(theArray);
    if (a && idx >= 0 && static_cast<size_t>(idx) < a->values.size()) {
        const void* old = a->values[static_cast<size_t>(idx)];
        // The slot is erased before the release callback runs, so a release that reaches back into
        // the array no longer sees the departing value.
        a->values.erase(a->values.begin() + idx);
        a->drop(old);
    }
}

void CFArrayRemoveAllValues(CFMutableArrayRef theArray) {
    if (__CFArray* a = asMutable(theArray)) {
        // Swapping the values out first leaves the array already empty while the release callbacks
        // run.
        std::vector<const void*> old;
        old.swap(a->values);
        for (const void* v : old) {
            a->drop(v);
        }
    }
}

void CFArrayAppendArray(CFMutableArrayRef theArray, CFArrayRef otherArray, CFRange otherRange) {
    __CFArray* a = asMutable(theArray);
    size_t begin, end;
    if (a && clip(otherArray, otherRange, begin, end)) {
        // The slice is copied first because appending an array to itself would otherwise read from
        // a vector that push_back may reallocate.
        const std::vector<const void*> source(otherArray->values.begin() + begin, otherArray->values.begin() + end);
        for (const void* v : source) {
            a->values.push_back(a->keep(v));
        }
    }
}

// ---------------------------------------------------------------- dictionaries

struct __CFDictionary : __CFRuntimeBase {
    // Hash and equality of the keys through the dictionary's callbacks;
    // member types, so that the entries' type has the dictionary's linkage.
    struct KeyHash {
        CFDictionaryHashCallBack hash;
        // Without a hash callback, keys hash by address. This fits KeyEqual, which without an
        // equal callback also matches by address only.
        size_t operator()(const void* k) const { return hash ? hash(k) : std::hash<const void*>()(k); }
    };
    struct KeyEqual {
        CFDictionaryEqualCallBack equal;
        bool operator()(const void* a, const void* b) const { return a == b || (equal && equal(a, b)); }
    };

    // Null callbacks pointers mean keys and values are neither retained nor released, and keys
    // match by address. entries is built from keyCallBacks, so keyCallBacks must stay declared
    // before entries.
    __CFDictionary(const CFDictionaryKeyCallBacks* kcb, const CFDictionaryValueCallBacks* vcb, bool isMutable)
        : __CFRuntimeBase(kCFDictionaryTypeID_),
          keyCallBacks(kcb ? *kcb : CFDictionaryKeyCallBacks{0, nullptr, nullptr, nullptr, nullptr, nullptr}),
          valueCallBacks(vcb ? *vcb : CFDictionaryValueCallBacks{0, nullptr, nullptr, nullptr, nullptr}),
          mutableDictionary(isMutable),
          entries(0, KeyHash{keyCallBacks.hash}, KeyEqual{keyCallBacks.equal}) {}
    ~__CFDictionary() override { clear(); }

    void clear() {
        // The fresh map needs the same functors. After the swap, the dictionary is already empty
        // before any release callback runs.
        Map old(0, KeyHash{keyCallBacks.hash}, KeyEqual{keyCallBacks.equal});
        old.swap(entries);
        for (const auto& e : old) {
            dropKey(e.first);
            dropValue(e.second);
        }
    }
    const void* keepKey(const void* k) const { return keyCallBacks.retain ? keyCallBacks.retain(kCFAllocatorDefault, k) : k; }
    void dropKey(const void* k) const {
        if (keyCallBacks.release) keyCallBacks.release(kCFAllocatorDefault, k);
    }
    const void* keepValue(const void* v) const {
        return valueCallBacks.retain ? valueCallBacks.retain(kCFAllocatorDefault, v) : v;
    }
    void dropValue(const void* v) const {
        if (valueCallBacks.release) valueCallBacks.release(kCFAllocatorDefault, v);
    }
    // Stores key/value; with replace false an existing key is left alone, with
    // add false a missing key is not added.
    void put(const void* key, const void* value, bool add, bool replace) {
        // The lookup uses the key callbacks, so a distinct but equal key finds the existing entry.
        // On replace, that entry keeps its original key object and only the value changes.
        auto it = entries.find(key);
        if (it == entries.end()) {
            if (add) {
                entries.emplace(keepKey(key), keepValue(value));
            }
        } else if (replace) {
            const void* old = it->second;
            // The new value is retained before the old one is released, so putting the stored
            // value again cannot free it.
            it->second = keepValue(value);
            dropValue(old);
        }
    }
    // Each key of this dictionary is looked up in the other's map, using the other's hash and
    // equal. Values are compared first by identity, then with this dictionary's value equal
    // callback.
    bool equals(const __CFRuntimeBase& other) const override {
        const __CFDictionary& o = static_cast<const __CFDictionary&>(other);
        if (entries.size() != o.entries.size()) {
            return false;
        }
        for (const auto& e : entries) {
            auto it = o.entries.find(e.first);
            if (it == o.entries.end()) {
                return false;
            }
            if (e.second != it->second && !(valueCallBacks.equal && valueCallBacks.equal(e.second, it->second))) {
                return false;
            }
        }
        return true;
    }
    // Uses the entry count only, which keeps the hashes of equal dictionaries equal.
    CFHashCode hash() const override { return entries.size(); }

    typedef std::unordered_map<const void*, const void*, KeyHash, KeyEqual> Map;
    const CFDictionaryKeyCallBacks keyCallBacks;
    const CFDictionaryValueCallBacks valueCallBacks;
    const bool mutableDictionary;
    Map entries;
};

namespace {

__CFDictionary* asMutable(CFMutableDictionaryRef d) { return (d && d->mutableDictionary) ? d : nullptr; }

// The copy shares the source's callbacks. Source keys are already distinct, so every entry is
// added once and retained again.
__CFDictionary* copyDictionary(CFDictionaryRef source, bool isMutable) {
    __CFDictionary* d = new __CFDictionary(&source->keyCallBacks, &source->valueCallBacks, isMutable);
    for (const auto& e : source->entries) {
        d->put(e.first, e.second, true, true);
    }
    return d;
}

}  // namespace

CFTypeID CFDictionaryGetTypeID(void) { return kCFDictionaryTypeID_; }

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values, CFIndex numValues,
                                   const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks) {
    // keys and values are parallel arrays of numValues entries each; both are required only when
    // there are entries.
    if (numValues < 0 || ((!keys || !values) && numValues > 0)) {
        return nullptr;
    }
    __CFDictionary* d = new __CFDictionary(keyCallBacks, valueCallBacks, false);
    // A key repeated in the input keeps its first key object and takes its last value.
    for (CFIndex i = 0; i < numValues; ++i) {
        d->put(keys[i], values[i], true, true);
    }
    return d;
}

CFDictionaryRef CFDictionaryCreateCopy(CFAllocatorRef, CFDictionaryRef theDict) {
    return theDict ? copyDictionary(theDict, false) : nullptr;
}

// The capacity is ignored, as is the allocator.
CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex, const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks) {
    return new __CFDictionary(keyCallBacks, valueCallBacks, true);
}

CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef, CFIndex, CFDictionaryRef theDict) {
    return theDict ? copyDictionary(theDict, true) : nullptr;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef theDict) {
    return theDict ? static_cast<CFIndex>(theDict->entries.size()) : 0;
}

Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef theDict, const void* key, const void** value) {
    if (!theDict) {
        return false;
    }
    auto it = theDict->entries.find(key);
    if (it == theDict->entries.end()) {
        return false;
    }
    if (value) {
        *value = it->second;
    }
    return true;
}

// Returns null both for a missing key and for a key stored with a null value;
// CFDictionaryGetValueIfPresent tells the two apart.
const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key) {
    const void* value = nullptr;
    return CFDictionaryGetValueIfPresent(theDict, key, &value) ? value : nullptr;
}

Boolean CFDictionaryContainsKey(CFDictionaryRef theDict, const void* key) {
    return CFDictionaryGetValueIfPresent(theDict, key, nullptr);
}

// Each non-null array must have room for CFDictionaryGetCount entries. Keys and values are filled
// in the same hash-map order, so keys[i] pairs with values[i].
void CFDictionaryGetKeysAndValues(CFDictionaryRef theDict, const void** keys, const void** values) {
    if (!theDict) {
        return;
    }
    size_t i = 0;
    for (const auto& e : theDict->entries) {
        if (keys) keys[i] = e.first;
        if (values) values[i] = e.second;
        ++i;
    }
}

// Entries are visited in hash-map order, not insertion order.
void CFDictionaryApplyFunction(CFDictionaryRef theDict, CFDictionaryApplierFunction applier, void* context) {
    if (!theDict || !applier) {
        return;
    }
    for (const auto& e : theDict->entries) {
        applier(e.first, e.second, context);
    }
}

void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void* key, const void* value) {
    if (__CFDictionary* d = asMutable(theDict)) d->put(key, value, true, true);
}

// Add leaves an existing entry untouched, Replace changes only existing entries, and Set does
// both.
void CFDictionaryAddValue(CFMutableDictionaryRef theDict, const void* key, const void* value) {
    if (__CFDictionary* d = asMutable(theDict)) d->put(key, value, true, false);
}

void CFDictionaryReplaceValue(CFMutableDictionaryRef theDict, const void* key, const void* value) {
    if (__CFDictionary* d = asMutable(theDict)) d->put(key, value, false, true);
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef theDict, const void* key) {
    __CFDictionary* d = asMutable(theDict);
    if (!d) {
        return;
    }
    auto it = d->entries.find(key);
    if (it != d->entries.end()) {
        const void* k = it->first;
        const void* v = it->second;
        // The entry is erased before the callbacks run, so a release that ends the key's life
        // never leaves a dangling key in the map.
        d->entries.erase(it);
        d->dropKey(k);
        d->dropValue(v);
    }
}

void CFDictionaryRemoveAllValues(CFMutableDictionaryRef theDict) {
    if (__CFDictionary* d = asMutable(theDict)) d->clear();
}
