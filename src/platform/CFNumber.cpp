// Numbers hold either a 64-bit signed integer or a double.
#include "CFNumber.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "CFRuntime.h"

// Only one of intValue and floatValue is meaningful, chosen by isFloat, and the other is 0.
// Equality defers to CFNumberCompare, so integer 3 and floating 3.0 are equal.
struct __CFNumber : __CFRuntimeBase {
    __CFNumber(bool f, int64_t i, double d) : __CFRuntimeBase(kCFNumberTypeID_), isFloat(f), intValue(i), floatValue(d) {}
    bool equals(const __CFRuntimeBase& other) const override {
        return CFNumberCompare(this, static_cast<const __CFNumber*>(&other), nullptr) == kCFCompareEqualTo;
    }
    CFHashCode hash() const override {
        if (!isFloat) {
            return std::hash<int64_t>()(intValue);
        }
        // Whole floating values hash like the equal integer.
        if (std::trunc(floatValue) == floatValue && std::fabs(floatValue) < 9.2e18) {
            return std::hash<int64_t>()(static_cast<int64_t>(floatValue));
        }
        return std::hash<double>()(floatValue);
    }
    const bool isFloat;
    const int64_t intValue;
    const double floatValue;
};

struct __CFBoolean : __CFRuntimeBase {
    // The two shared instances below are created once during static initialization and set the
    // base's immortal flag.
    explicit __CFBoolean(bool v) : __CFRuntimeBase(kCFBooleanTypeID_), value(v) { immortal = true; }
    const bool value;
};

namespace {

enum class Kind { Int8, Int16, Int32, Int64, Float32, Float64, Unknown };

// Platform aliases fold into six storage widths. Any other constant becomes Unknown, which makes
// CFNumberCreate return null and CFNumberGetValue return false.
Kind kindOf(CFNumberType t) {
    switch (t) {
    case kCFNumberSInt8Type: case kCFNumberCharType: return Kind::Int8;
    case kCFNumberSInt16Type: case kCFNumberShortType: return Kind::Int16;
    case kCFNumberSInt32Type: case kCFNumberIntType: return Kind::Int32;
    case kCFNumberSInt64Type: case kCFNumberLongType: case kCFNumberLongLongType:
    case kCFNumberCFIndexType: case kCFNumberNSIntegerType: return Kind::Int64;
    case kCFNumberFloat32Type: case kCFNumberFloatType: return Kind::Float32;
    case kCFNumberFloat64Type: case kCFNumberDoubleType: case kCFNumberCGFloatType: return Kind::Float64;
    default: return Kind::Unknown;
    }
}

template <typename T>
bool storeInt(const __CFNumber* n, void* out) {
    T v;
    bool exact;
    if (n->isFloat) {
        const double d = n->floatValue;
        // For signed T, digits is the bit count minus one, so int8_t gives limit 128. Values below
        // -128 clamp to -128, values from 128 up clamp to 127, and in-range values truncate toward
        // zero: -128.0 is exact, while 127.9 stores 127 and reports inexact.
        const double limit = std::ldexp(1.0, std::numeric_limits<T>::digits);  // 2^(bits-1)
        if (std::isnan(d)) {
            v = 0;
            exact = false;
        } else if (d < -limit) {
            v = std::numeric_limits<T>::min();
            exact = false;
        } else if (d >= limit) {
            v = std::numeric_limits<T>::max();
            exact = false;
        } else {
            v = static_cast<T>(d);
            exact = std::trunc(d) == d;
        }
    } else {
        v = static_cast<T>(n->intValue);  // wraps like a C conversion
        // Exactness is checked by widening back: 300 into int8_t stores 44, compares unequal, and
        // reports false while still writing 44.
        exact = static_cast<int64_t>(v) == n->intValue;
    }
    // memcpy writes the result without needing valuePtr to be aligned for T.
    std::memcpy(out, &v, sizeof v);
    return exact;
}

template <typename T>
bool storeFloat(const __CFNumber* n, void* out) {
    const T v = n->isFloat ? static_cast<T>(n->floatValue) : static_cast<T>(n->intValue);
    std::memcpy(out, &v, sizeof v);
    if (n->isFloat) {
        // A NaN source counts as exact; otherwise the stored value must convert back unchanged, so
        // 0.1 stored as a float reports false.
        return std::isnan(n->floatValue) || static_cast<double>(v) == n->floatValue;
    }
    // The comparison is done after widening to long double: 16777217 stored as a float becomes
    // 16777216 and reports false.
    return static_cast<long double>(v) == static_cast<long double>(n->intValue);
}

template <typename T>
int64_t loadInt(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
double loadFloat(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

const CFBooleanRef kCFBooleanTrue = new __CFBoolean(true);
const CFBooleanRef kCFBooleanFalse = new __CFBoolean(false);

CFTypeID CFNumberGetTypeID(void) { return kCFNumberTypeID_; }

// Each integer kind is widened to int64_t and each floating kind to double, so the original width
// is lost. The allocator is ignored.
CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType theType, const void* valuePtr) {
    if (!valuePtr) {
        return nullptr;
    }
    switch (kindOf(theType)) {
    case Kind::Int8: return new __CFNumber(false, loadInt<int8_t>(valuePtr), 0);
    case Kind::Int16: return new __CFNumber(false, loadInt<int16_t>(valuePtr), 0);
    case Kind::Int32: return new __CFNumber(false, loadInt<int32_t>(valuePtr), 0);
    case Kind::Int64: return new __CFNumber(false, loadInt<int64_t>(valuePtr), 0);
    case Kind::Float32: return new __CFNumber(true, 0, loadFloat<float>(valuePtr));
    case Kind::Float64: return new __CFNumber(true, 0, loadFloat<double>(valuePtr));
    default: return nullptr;
    }
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr) {
    if (!number || !valuePtr) {
        return false;
    }
    switch (kindOf(theType)) {
    case Kind::Int8: return storeInt<int8_t>(number, valuePtr);
    case Kind::Int16: return storeInt<int16_t>(number, valuePtr);
    case Kind::Int32: return storeInt<int32_t>(number, valuePtr);
    case Kind::Int64: return storeInt<int64_t>(number, valuePtr);
    case Kind::Float32: return storeFloat<float>(number, valuePtr);
    case Kind::Float64: return storeFloat<double>(number, valuePtr);
    default: return false;
    }
}

// Reports only the stored form: a number created from an int8_t reports kCFNumberSInt64Type and
// one from a float reports kCFNumberFloat64Type. Null reads as integer.
CFNumberType CFNumberGetType(CFNumberRef number) {
    return (number && number->isFloat) ? kCFNumberFloat64Type : kCFNumberSInt64Type;
}

Boolean CFNumberIsFloatType(CFNumberRef number) { return number && number->isFloat; }

CFComparisonResult CFNumberCompare(CFNumberRef a, CFNumberRef b, void*) {
    if (!a || !b) {
        // A null number orders below any non-null one and equals another null.
        return a == b ? kCFCompareEqualTo : (a ? kCFCompareGreaterThan : kCFCompareLessThan);
    }
    // Two integers compare exactly as int64_t. Mixed or floating pairs are compared as long
    // double.
    if (!a->isFloat && !b->isFloat) {
        return a->intValue < b->intValue ? kCFCompareLessThan
                                         : (a->intValue > b->intValue ? kCFCompareGreaterThan : kCFCompareEqualTo);
    }
    const long double x = a->isFloat ? a->floatValue : a->intValue;
    const long double y = b->isFloat ? b->floatValue : b->intValue;
    if (std::isnan(x) || std::isnan(y)) {
        // NaN sorts below every other value and equals itself.
        return std::isnan(x) && std::isnan(y) ? kCFCompareEqualTo : (std::isnan(x) ? kCFCompareLessThan : kCFCompareGreaterThan);
    }
    return x < y ? kCFCompareLessThan : (x > y ? kCFCompareGreaterThan : kCFCompareEqualTo);
}

CFTypeID CFBooleanGetTypeID(void) { return kCFBooleanTypeID_; }

// Null reads as false.
Boolean CFBooleanGetValue(CFBooleanRef boolean) { return boolean && boolean->value; }
