// Counting, type ids, equality and the ownership rules of the collections.
#include <gtest/gtest.h>

#include "CFRuntime.h"
#include "CoreFoundation.h"

namespace {

// Returns a newly created string that the caller owns with a retain count of 1, so every use in
// these tests ends with a CFRelease.
CFStringRef cfStr(const char* s) { return CFStringCreateWithCString(kCFAllocatorDefault, s, kCFStringEncodingUTF8); }

// Walks one string through retain and release and checks that the count moves by exactly one each
// time; the null calls must return null or 0 instead of crashing.
TEST(CFObjectModel, RetainReleaseCountsAndNullIsHarmless) {
    CFStringRef s = cfStr("x");
    EXPECT_EQ(CFGetRetainCount(s), 1);
    EXPECT_EQ(CFRetain(s), s);
    EXPECT_EQ(CFGetRetainCount(s), 2);
    CFRelease(s);
    EXPECT_EQ(CFGetRetainCount(s), 1);
    // This release takes the count from 1 to 0, so `s` must not be touched afterwards.
    CFRelease(s);

    // A null argument is passed through: retain returns null, release does nothing, the type id is
    // kCFRuntimeNotATypeID and the count is 0.
    EXPECT_EQ(CFRetain(nullptr), nullptr);
    CFRelease(nullptr);
    EXPECT_EQ(CFGetTypeID(nullptr), kCFRuntimeNotATypeID);
    EXPECT_EQ(CFGetRetainCount(nullptr), 0);
}

TEST(CFObjectModel, ConstantsAreSharedAndNeverFreed) {
    // Two CFSTR uses of the same literal must return the same pointer, which is why the comparison
    // is by pointer.
    CFStringRef a = CFSTR("constant");
    EXPECT_EQ(a, CFSTR("constant"));
    // Three releases of a constant with no matching retains would free an ordinary object; reading
    // it back afterwards shows that constants ignore release.
    for (int i = 0; i < 3; ++i) CFRelease(a);
    EXPECT_EQ(_CFStringGetUTF8(a), "constant");
    // The boolean constants are shared in the same way, so releasing kCFBooleanTrue must leave it
    // usable.
    CFRelease(kCFBooleanTrue);
    EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
    EXPECT_FALSE(CFBooleanGetValue(kCFBooleanFalse));
}

TEST(CFObjectModel, TypeIdsAreDistinctAndNamed) {
    const int one = 1;
    CFNumberRef n = CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &one);
    // A null byte pointer with length 0 is accepted and yields an empty data object, unlike the
    // null-with-length case in DataCopiesAndRanges.
    CFDataRef d = CFDataCreate(kCFAllocatorDefault, nullptr, 0);
    CFArrayRef a = CFArrayCreate(kCFAllocatorDefault, nullptr, 0, &kCFTypeArrayCallBacks);
    CFDateRef date = CFDateCreate(kCFAllocatorDefault, 0);
    EXPECT_EQ(CFGetTypeID(CFSTR("s")), CFStringGetTypeID());
    EXPECT_EQ(CFGetTypeID(n), CFNumberGetTypeID());
    EXPECT_EQ(CFGetTypeID(kCFBooleanTrue), CFBooleanGetTypeID());
    EXPECT_EQ(CFGetTypeID(d), CFDataGetTypeID());
    EXPECT_EQ(CFGetTypeID(a), CFArrayGetTypeID());
    EXPECT_EQ(CFGetTypeID(date), CFDateGetTypeID());
    EXPECT_NE(CFNumberGetTypeID(), CFBooleanGetTypeID());

    // The description comes back as a new string named after the type without the "Ref" suffix,
    // and it must be released.
    CFStringRef name = CFCopyTypeIDDescription(CFDictionaryGetTypeID());
    EXPECT_EQ(_CFStringGetUTF8(name), "CFDictionary");
    CFRelease(name);
    // Registering a type hands out an id at or above kCFRuntimeFirstDynamicTypeID, and the
    // registered name becomes its description.
    const CFTypeID mine = _CFRuntimeRegisterType("SecThing");
    EXPECT_GE(mine, static_cast<CFTypeID>(kCFRuntimeFirstDynamicTypeID));
    name = CFCopyTypeIDDescription(mine);
    EXPECT_EQ(_CFStringGetUTF8(name), "SecThing");
    CFRelease(name);
    // An id that was never registered has no description, so the call returns null instead of a
    // string.
    EXPECT_EQ(CFCopyTypeIDDescription(mine + 1000), nullptr);

    // The constant string and kCFBooleanTrue are left out of this loop because this test never
    // created them.
    for (CFTypeRef o : {CFTypeRef(n), CFTypeRef(d), CFTypeRef(a), CFTypeRef(date)}) CFRelease(o);
}

TEST(CFObjectModel, EqualityAndHashFollowValues) {
    const int64_t seven = 7;
    const double sevenF = 7.0;
    CFNumberRef i7 = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &seven);
    CFNumberRef f7 = CFNumberCreate(kCFAllocatorDefault, kCFNumberDoubleType, &sevenF);
    CFStringRef s1 = cfStr("abc");
    EXPECT_TRUE(CFEqual(s1, CFSTR("abc")));
    EXPECT_EQ(CFHash(s1), CFHash(CFSTR("abc")));
    // Equality is by numeric value across storage types: SInt64 7 equals double 7.0, and their
    // hashes must agree as well, or hashed containers would treat equal keys as different.
    EXPECT_TRUE(CFEqual(i7, f7));
    EXPECT_EQ(CFHash(i7), CFHash(f7));
    EXPECT_FALSE(CFEqual(s1, i7));
    // Comparing an object with null is false, while comparing null with null at the next line is
    // true.
    EXPECT_FALSE(CFEqual(s1, nullptr));
    EXPECT_TRUE(CFEqual(nullptr, nullptr));
    EXPECT_FALSE(CFEqual(kCFBooleanTrue, kCFBooleanFalse));

    const void* values[] = {s1, i7};
    CFArrayRef a1 = CFArrayCreate(kCFAllocatorDefault, values, 2, &kCFTypeArrayCallBacks);
    CFMutableArrayRef a2 = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
    CFArrayAppendValue(a2, CFSTR("abc"));
    CFArrayAppendValue(a2, f7);
    // Arrays are compared element by element with CFEqual. The created string and the constant
    // match, and so do i7 and f7, so arrays built from different objects are equal.
    EXPECT_TRUE(CFEqual(a1, a2));
    CFArrayAppendValue(a2, f7);
    // With a third element in a2, the counts differ (2 against 3) and the arrays are no longer
    // equal.
    EXPECT_FALSE(CFEqual(a1, a2));

    for (CFTypeRef o : {CFTypeRef(i7), CFTypeRef(f7), CFTypeRef(s1), CFTypeRef(a1), CFTypeRef(a2)}) CFRelease(o);
}

// The callbacks given at creation decide whether an array retains what it holds:
// kCFTypeArrayCallBacks retains, null callbacks do not.
TEST(CFObjectModel, ArrayCallbacksDecideOwnership) {
    CFStringRef s = cfStr("v");
    CFMutableArrayRef owning = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
    CFMutableArrayRef raw = CFArrayCreateMutable(kCFAllocatorDefault, 0, nullptr);
    CFArrayAppendValue(owning, s);
    CFArrayAppendValue(raw, s);
    // Count is 1 (own) + 1 (owning array) + 0 (raw array) = 2.
    EXPECT_EQ(CFGetRetainCount(s), 2);
    CFArrayRef copy = CFArrayCreateCopy(kCFAllocatorDefault, owning);
    // A copy of an owning array uses the same callbacks, so it retains each element again: 2
    // becomes 3.
    EXPECT_EQ(CFGetRetainCount(s), 3);
    CFRelease(copy);
    CFRelease(owning);
    CFRelease(raw);
    // Releasing the copy and the owning array gives back their two retains; the raw array gives
    // back none, so the count is 1.
    EXPECT_EQ(CFGetRetainCount(s), 1);
    CFRelease(s);
}

TEST(CFObjectModel, ArrayEditsAndBounds) {
    CFMutableArrayRef a = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
    CFArrayAppendValue(a, CFSTR("b"));
    CFArrayInsertValueAtIndex(a, 0, CFSTR("a"));
    // Index 5 is beyond the count of 2, so the insert is ignored and the count stays at 2.
    CFArrayInsertValueAtIndex(a, 5, CFSTR("ignored"));
    // Index 2 equals the current count, so setting there appends "c" and the count becomes 3.
    CFArraySetValueAtIndex(a, 2, CFSTR("c"));
    ASSERT_EQ(CFArrayGetCount(a), 3);
    EXPECT_EQ(CFArrayGetValueAtIndex(a, 0), CFSTR("a"));
    // Out-of-range reads, both past the end and negative, return null instead of failing.
    EXPECT_EQ(CFArrayGetValueAtIndex(a, 3), nullptr);
    EXPECT_EQ(CFArrayGetValueAtIndex(a, -1), nullptr);
    EXPECT_EQ(CFArrayGetFirstIndexOfValue(a, CFRangeMake(0, 3), CFSTR("c")), 2);
    // The range (0, 2) covers indices 0 and 1 only, so "c" at index 2 is not found.
    EXPECT_EQ(CFArrayGetFirstIndexOfValue(a, CFRangeMake(0, 2), CFSTR("c")), kCFNotFound);
    CFArrayRemoveValueAtIndex(a, 1);
    // Removing index 1 ("b") shifts "c" down from index 2 to index 1.
    EXPECT_EQ(CFArrayGetValueAtIndex(a, 1), CFSTR("c"));

    // CFArrayCreateCopy returns an immutable array even when its source is mutable.
    CFArrayRef frozen = CFArrayCreateCopy(kCFAllocatorDefault, a);
    CFArrayAppendValue(const_cast<CFMutableArrayRef>(frozen), CFSTR("x"));  // refused: immutable
    EXPECT_EQ(CFArrayGetCount(frozen), 2);
    // Emptying `a` leaves `frozen` unchanged at 2 elements, because the copy keeps its own
    // elements.
    CFArrayRemoveAllValues(a);
    EXPECT_EQ(CFArrayGetCount(a), 0);
    CFRelease(frozen);
    CFRelease(a);
}

TEST(CFObjectModel, DictionaryKeysByValueOrByIdentity) {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    CFStringRef key = cfStr("k");
    CFStringRef value = cfStr("v1");
    CFDictionarySetValue(d, key, value);
    // The key and value callbacks retain both on insertion, so each count is 1 (own) + 1
    // (dictionary) = 2.
    EXPECT_EQ(CFGetRetainCount(key), 2);
    EXPECT_EQ(CFGetRetainCount(value), 2);
    EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("k")), value);  // equal key, other object
    // AddValue never overwrites: the key is already present, so the old value stays, as the next
    // line checks.
    CFDictionaryAddValue(d, CFSTR("k"), CFSTR("not added"));
    EXPECT_EQ(CFDictionaryGetValue(d, key), value);
    CFDictionaryReplaceValue(d, CFSTR("k"), CFSTR("v2"));
    // ReplaceValue releases the value it displaces, taking `value` back to 1.
    EXPECT_EQ(CFGetRetainCount(value), 1);
    // ReplaceValue only changes existing keys; an absent key is not added, so the count stays 1.
    CFDictionaryReplaceValue(d, CFSTR("absent"), CFSTR("v"));
    EXPECT_EQ(CFDictionaryGetCount(d), 1);
    const void* got = nullptr;
    EXPECT_TRUE(CFDictionaryGetValueIfPresent(d, key, &got));
    EXPECT_EQ(got, CFSTR("v2"));
    CFDictionaryRemoveValue(d, CFSTR("k"));
    // Removing the entry releases the dictionary's retain on the stored key, and the equal CFSTR
    // key is enough to find it.
    EXPECT_EQ(CFGetRetainCount(key), 1);
    EXPECT_FALSE(CFDictionaryContainsKey(d, key));

    // Without callbacks keys are compared by identity and nothing is retained.
    CFStringRef other = cfStr("k");
    const void* keys[] = {key};
    const void* values[] = {value};
    CFDictionaryRef raw = CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1, nullptr, nullptr);
    // With null callbacks nothing is retained, so the key's count stays 1.
    EXPECT_EQ(CFGetRetainCount(key), 1);
    EXPECT_EQ(CFDictionaryGetValue(raw, key), value);
    // `other` holds the same text as `key` but is a different object; identity comparison misses
    // it.
    EXPECT_EQ(CFDictionaryGetValue(raw, other), nullptr);

    // `raw` never retained `key` or `value`, so they are released separately and stay valid until
    // after `raw` is gone.
    for (CFTypeRef o : {CFTypeRef(d), CFTypeRef(raw), CFTypeRef(key), CFTypeRef(value), CFTypeRef(other)}) CFRelease(o);
}

TEST(CFObjectModel, DataCopiesAndRanges) {
    const UInt8 bytes[] = {1, 2, 3, 4};
    CFDataRef d = CFDataCreate(kCFAllocatorDefault, bytes, 4);
    EXPECT_EQ(CFDataGetLength(d), 4);
    UInt8 out[2] = {0, 0};
    // The range (2, 2) covers bytes at indices 2 and 3, which hold 3 and 4.
    CFDataGetBytes(d, CFRangeMake(2, 2), out);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[1], 4);
    out[0] = 9;
    CFDataGetBytes(d, CFRangeMake(3, 2), out);  // past the end: nothing copied
    EXPECT_EQ(out[0], 9);
    // A null byte pointer with a nonzero length is refused with null.
    EXPECT_EQ(CFDataCreate(kCFAllocatorDefault, nullptr, 3), nullptr);

    CFMutableDataRef m = CFDataCreateMutableCopy(kCFAllocatorDefault, 0, d);
    // The mutable copy starts with the 4 bytes of `d`; appending 2 more makes 6.
    CFDataAppendBytes(m, bytes, 2);
    EXPECT_EQ(CFDataGetLength(m), 6);
    EXPECT_FALSE(CFEqual(d, m));
    // Truncating back to 4 leaves the same bytes as `d`; equality compares contents, so mutability
    // does not matter.
    CFDataSetLength(m, 4);
    EXPECT_TRUE(CFEqual(d, m));
    CFRelease(m);
    CFRelease(d);
}

TEST(CFObjectModel, NumberConversionsReportLoss) {
    struct Case {
        const char* name;
        CFNumberType from;
        int64_t intValue;
        double floatValue;
        CFNumberType to;
        bool exact;
        int64_t expectInt;
    } cases[] = {
        {"int32 max fits", kCFNumberSInt64Type, 0x7fffffff, 0, kCFNumberSInt32Type, true, 0x7fffffff},
        {"2^32 wraps into int32", kCFNumberSInt64Type, 0x100000001LL, 0, kCFNumberSInt32Type, false, 1},
        {"negative into int8", kCFNumberSInt64Type, -128, 0, kCFNumberSInt8Type, true, -128},
        {"fraction truncated", kCFNumberFloat64Type, 0, 2.5, kCFNumberSInt32Type, false, 2},
        {"huge double clamped", kCFNumberFloat64Type, 0, 1e30, kCFNumberSInt64Type, false, INT64_MAX},
        {"whole double exact", kCFNumberFloat64Type, 0, -3.0, kCFNumberSInt16Type, true, -3},
    };
    for (const Case& c : cases) {
        // The source buffer is picked by the storage type, so a double case passes floatValue and
        // an integer case passes intValue.
        CFNumberRef n = c.from == kCFNumberFloat64Type ? CFNumberCreate(kCFAllocatorDefault, c.from, &c.floatValue)
                                                       : CFNumberCreate(kCFAllocatorDefault, c.from, &c.intValue);
        int64_t got = 0;
        bool exact;
        switch (c.to) {
        case kCFNumberSInt8Type: { int8_t v; exact = CFNumberGetValue(n, c.to, &v); got = v; break; }
        case kCFNumberSInt16Type: { int16_t v; exact = CFNumberGetValue(n, c.to, &v); got = v; break; }
        case kCFNumberSInt32Type: { int32_t v; exact = CFNumberGetValue(n, c.to, &v); got = v; break; }
        // The remaining target, SInt64, is read straight into `got`.
        default: exact = CFNumberGetValue(n, c.to, &got);
        }
        EXPECT_EQ(exact, c.exact) << c.name;
        EXPECT_EQ(got, c.expectInt) << c.name;
        CFRelease(n);
    }
    // 0xFFFFFFFF stored as SInt32 keeps its 32 bits, so reading it back into an unsigned int
    // restores the same value and reports exact.
    const unsigned int big = 0xFFFFFFFFu;
    CFNumberRef n = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &big);
    unsigned int back = 0;
    EXPECT_TRUE(CFNumberGetValue(n, kCFNumberSInt32Type, &back));
    EXPECT_EQ(back, big);
    // An unknown number type (99) is refused with null.
    EXPECT_EQ(CFNumberCreate(kCFAllocatorDefault, 99, &big), nullptr);
    CFRelease(n);
}

TEST(CFObjectModel, BundleLookupsFindNothing) {
    // With no bundles available, lookups by identifier, the main bundle and a null bundle's
    // resource URL all return null.
    EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("com.quarn.velmora.gui")), nullptr);
    EXPECT_EQ(CFBundleGetMainBundle(), nullptr);
    EXPECT_EQ(CFBundleCopyResourcesDirectoryURL(nullptr), nullptr);
}

TEST(CFObjectModel, ErrorDescriptions) {
    CFErrorRef posix = CFErrorCreate(kCFAllocatorDefault, kCFErrorDomainPOSIX, ENOENT, nullptr);
    CFStringRef text = CFErrorCopyDescription(posix);
    // For the POSIX domain, the description contains the system's text for the code.
    EXPECT_NE(_CFStringGetUTF8(text).find("No such file"), std::string::npos);
    EXPECT_EQ(CFErrorGetCode(posix), ENOENT);
    EXPECT_TRUE(CFEqual(CFErrorGetDomain(posix), kCFErrorDomainPOSIX));
    CFRelease(text);

    const void* keys[] = {kCFErrorLocalizedDescriptionKey};
    const void* values[] = {CFSTR("custom")};
    CFDictionaryRef info = CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                              &kCFTypeDictionaryValueCallBacks);
    // A user-info dictionary with kCFErrorLocalizedDescriptionKey supplies the description
    // verbatim.
    CFErrorRef custom = CFErrorCreate(kCFAllocatorDefault, CFSTR("Mine"), -5, info);
    text = CFErrorCopyDescription(custom);
    EXPECT_EQ(_CFStringGetUTF8(text), "custom");
    CFRelease(text);
    CFErrorRef bare = CFErrorCreate(kCFAllocatorDefault, CFSTR("Mine"), 3, nullptr);
    text = CFErrorCopyDescription(bare);
    // With no user info, the description is generic text built from the domain and the code.
    EXPECT_EQ(_CFStringGetUTF8(text), "The operation couldn't be completed. (Mine error 3.)");
    CFRelease(text);
    // A null domain is refused, so no error object is created.
    EXPECT_EQ(CFErrorCreate(kCFAllocatorDefault, nullptr, 1, nullptr), nullptr);
    for (CFTypeRef o : {CFTypeRef(posix), CFTypeRef(info), CFTypeRef(custom), CFTypeRef(bare)}) CFRelease(o);
}

}  // namespace
