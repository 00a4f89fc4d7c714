// Strings kept as UTF-8, with the few encodings the callers convert to and from.
#include "CFString.h"

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "CFRuntime.h"

// Immutable or mutable string stored as UTF-8; mutableString is fixed at creation and decides
// whether the mutating calls take effect.
struct __CFString : __CFRuntimeBase {
    explicit __CFString(std::string t, bool isMutable = false)
        : __CFRuntimeBase(kCFStringTypeID_), text(std::move(t)), mutableString(isMutable) {}
    // Compares the bytes; other is cast without a check, so callers must compare only objects of
    // the same type id.
    bool equals(const __CFRuntimeBase& other) const override {
        return text == static_cast<const __CFString&>(other).text;
    }
    // Hashes the same bytes that equals compares, so equal strings hash alike.
    CFHashCode hash() const override { return std::hash<std::string>()(text); }
    // Strings may hold passwords handed to the keychain: wipe them on release.
    ~__CFString() override {
        if (!text.empty()) {
            explicit_bzero(&text[0], text.size());
        }
    }

    std::string text;  // UTF-8
    const bool mutableString;
};

namespace {

// Decodes one UTF-8 sequence at text[i]; returns its length, 0 when invalid.
size_t decodeUtf8(const std::string& text, size_t i, uint32_t& cp) {
    // Builds the code point from the lead byte's payload bits and six bits per continuation byte,
    // e.g. E2 82 AC gives 0x2, then 0x82, then 0x20AC, three bytes.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len;
    uint32_t min;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text is invalid.
    if (i + len > text.size()) {
        return 0;
    }
    for (size_t k = 1; k < len; ++k) {
        const unsigned char cc = static_cast<unsigned char>(text[i + k]);
        if ((cc & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Rejects overlong forms (C0 80 gives 0, below the 0x80 minimum), values above 0x10FFFF and
    // surrogate halves.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return len;
}

// In these encodings ASCII text has the same bytes as in UTF-8, which lets CFStringGetCStringPtr
// hand out the stored bytes.
bool isAsciiCompatible(CFStringEncoding encoding) {
    return encoding == kCFStringEncodingUTF8 || encoding == kCFStringEncodingASCII ||
           encoding == kCFStringEncodingISOLatin1 || encoding == kCFStringEncodingMacRoman;
}

bool isAscii(const std::string& text) {
    for (unsigned char c : text) {
        if (c >= 0x80) {
            return false;
        }
    }
    return true;
}

// Bytes in the encoding to UTF-8; false when they are not valid in it.
bool decodeBytes(const char* bytes, size_t length, CFStringEncoding encoding, std::string& out) {
    out.assign(bytes, length);
    switch (encoding) {
    case kCFStringEncodingUTF8:
        for (size_t i = 0; i < out.size();) {
            uint32_t cp;
            const size_t n = decodeUtf8(out, i, cp);
            if (n == 0) {
                return false;
            }
            i += n;
        }
        return true;
    case kCFStringEncodingASCII:
    case kCFStringEncodingMacRoman:
        return isAscii(out);
    // Each Latin-1 byte from 0x80 up becomes two UTF-8 bytes, e.g. 0xE9 gives 0xC3 0xA9.
    case kCFStringEncodingISOLatin1:
        out.clear();
        for (size_t i = 0; i < length; ++i) {
            const unsigned char c = static_cast<unsigned char>(bytes[i]);
            if (c < 0x80) {
                out += static_cast<char>(c);
            } else {
                out += static_cast<char>(0xC0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        return true;
    default:
        return false;
    }
}

// UTF-8 to bytes in the encoding; false when a character has no representation.
bool encodeText(const std::string& text, CFStringEncoding encoding, std::string& out) {
    switch (encoding) {
    case kCFStringEncodingUTF8:
        out = text;
        return true;
    case kCFStringEncodingASCII:
    case kCFStringEncodingMacRoman:
        out = text;
        return isAscii(text);
    case kCFStringEncodingISOLatin1:
        out.clear();
        for (size_t i = 0; i < text.size();) {
            uint32_t cp;
            const size_t n = decodeUtf8(text, i, cp);
            if (n == 0 || cp > 0xFF) {
                return false;
            }
            out += static_cast<char>(cp);
            i += n;
        }
        return true;
    default:
        return false;
    }
}

// Null for immutable strings, so the mutating calls below do nothing to them.
__CFString* asMutableString(CFMutableStringRef s) { return (s && s->mutableString) ? s : nullptr; }

}  // namespace

CFTypeID CFStringGetTypeID(void) { return kCFStringTypeID_; }

// Interns each text: the same text always returns the same immortal object.
CFStringRef __CFStringMakeConstantString(const char* cStr) {
    // The lock and table are allocated once and never deleted, so they outlive static destruction.
    static std::mutex* lock = new std::mutex;
    static auto* table = new std::unordered_map<std::string, __CFString*>;
    std::string text(cStr ? cStr : "");
    std::lock_guard<std::mutex> guard(*lock);
    auto it = table->find(text);
    if (it != table->end()) {
        return it->second;
    }
    __CFString* s = new __CFString(text);
    s->immortal = true;
    table->emplace(std::move(text), s);
    return s;
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr, CFStringEncoding encoding) {
    if (!cStr) {
        return nullptr;
    }
    return CFStringCreateWithBytes(alloc, reinterpret_cast<const UInt8*>(cStr), std::strlen(cStr), encoding, false);
}

// numBytes counts bytes in the source encoding; the trailing flag is ignored.
CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes, CFStringEncoding encoding,
                                    Boolean) {
    if (numBytes < 0 || (!bytes && numBytes > 0)) {
        return nullptr;
    }
    std::string text;
    if (!decodeBytes(reinterpret_cast<const char*>(bytes), static_cast<size_t>(numBytes), encoding, text)) {
        return nullptr;
    }
    return new __CFString(std::move(text));
}

// An immutable string is shared by retaining it; a mutable one is copied into a new immutable
// string.
CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef theString) {
    if (!theString) {
        return nullptr;
    }
    if (!theString->mutableString) {
        return static_cast<CFStringRef>(CFRetain(theString));
    }
    return new __CFString(theString->text);
}

CFMutableStringRef CFStringCreateMutable(CFAllocatorRef, CFIndex) { return new __CFString(std::string(), true); }

// A null source gives an empty mutable string.
CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef, CFIndex, CFStringRef theString) {
    return new __CFString(theString ? theString->text : std::string(), true);
}

void CFStringAppend(CFMutableStringRef theString, CFStringRef appendedString) {
    __CFString* target = asMutableString(theString);
    if (target && appendedString) {
        target->text += appendedString->text;
    }
}

void CFStringReplaceAll(CFMutableStringRef theString, CFStringRef replacement) {
    __CFString* target = asMutableString(theString);
    if (target && replacement) {
        target->text = replacement->text;
    }
}

void CFStringAppendCString(CFMutableStringRef theString, const char* cStr, CFStringEncoding encoding) {
    __CFString* target = asMutableString(theString);
    std::string text;
    if (target && cStr && decodeBytes(cStr, std::strlen(cStr), encoding, text)) {
        target->text += text;
    }
}

// Counts UTF-16 units, not bytes: a code point above 0xFFFF counts 2, e.g. "é😀" is 3 long.
CFIndex CFStringGetLength(CFStringRef theString) {
    if (!theString) {
        return 0;
    }
    CFIndex units = 0;
    const std::string& t = theString->text;
    for (size_t i = 0; i < t.size();) {
        uint32_t cp = 0;
        size_t n = decodeUtf8(t, i, cp);
        if (n == 0) {
            n = 1;  // cannot happen for text that passed decodeBytes
        }
        units += cp > 0xFFFF ? 2 : 1;
        i += n;
    }
    return units;
}

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
    if (length < 0) {
        return kCFNotFound;
    }
    // A UTF-16 unit needs at most 3 UTF-8 bytes (a surrogate pair, 2 units, needs 4), while the
    // other encodings use one byte per character.
    return encoding == kCFStringEncodingUTF8 ? length * 3 : length;
}

Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize, CFStringEncoding encoding) {
    if (!theString || !buffer || bufferSize <= 0) {
        return false;
    }
    std::string bytes;
    // The buffer also needs room for the terminating NUL, e.g. 5 encoded bytes need a bufferSize
    // of at least 6.
    if (!encodeText(theString->text, encoding, bytes) || bytes.size() + 1 > static_cast<size_t>(bufferSize)) {
        return false;
    }
    std::memcpy(buffer, bytes.data(), bytes.size());
    buffer[bytes.size()] = '\0';
    return true;
}

// Returns the internal bytes only when they are ASCII with no embedded NUL; the pointer lives as
// long as the string and is not valid after a mutable string changes.
const char* CFStringGetCStringPtr(CFStringRef theString, CFStringEncoding encoding) {
    if (!theString || !isAsciiCompatible(encoding) || !isAscii(theString->text) ||
        theString->text.find('\0') != std::string::npos) {
        return nullptr;
    }
    return theString->text.c_str();
}

CFStringEncoding CFStringGetSystemEncoding(void) { return kCFStringEncodingUTF8; }

CFComparisonResult CFStringCompare(CFStringRef theString1, CFStringRef theString2, CFStringCompareFlags options) {
    std::string a = theString1 ? theString1->text : std::string();
    std::string b = theString2 ? theString2->text : std::string();
    // Case folding covers ASCII letters only.
    if (options & kCFCompareCaseInsensitive) {
        for (char& c : a) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        for (char& c : b) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const int r = a.compare(b);  // byte order of UTF-8 is code-point order
    return r < 0 ? kCFCompareLessThan : (r > 0 ? kCFCompareGreaterThan : kCFCompareEqualTo);
}

Boolean CFStringHasPrefix(CFStringRef theString, CFStringRef prefix) {
    // An empty prefix always matches; a prefix longer than the string never does.
    return theString && prefix && theString->text.compare(0, prefix->text.size(), prefix->text) == 0;
}

Boolean CFStringHasSuffix(CFStringRef theString, CFStringRef suffix) {
    return theString && suffix && theString->text.size() >= suffix->text.size() &&
           theString->text.compare(theString->text.size() - suffix->text.size(), suffix->text.size(), suffix->text) == 0;
}

std::string _CFStringGetUTF8(CFStringRef s) { return s ? s->text : std::string(); }

CFStringRef _CFStringCreateWithUTF8(const std::string& text) {
    return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                                   static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
}
