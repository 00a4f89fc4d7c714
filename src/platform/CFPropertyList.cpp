// XML property lists through libxml2: a tree reader and a text writer.
#include "CFPropertyList.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlwriter.h>
#include <openssl/evp.h>

#include "CFArray.h"
#include "CFDate.h"
#include "CFDictionary.h"
#include "CFNumber.h"
#include "CFRuntime.h"
#include "CFString.h"
#include "xml_guard.h"

namespace {

constexpr int kMaxDepth = 256;

void initLibxml() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && isXmlSpace(s[b])) ++b;
    while (e > b && isXmlSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// ---------------------------------------------------------------- base64

bool decodeBase64(const std::string& text, std::vector<UInt8>& out) {
    std::string compact;
    for (char c : text) {
        if (!isXmlSpace(c)) compact += c;
    }
    // Base64 text must come in whole 4-character groups, so unpadded input such as "QQ" is refused
    // rather than guessed at.
    if (compact.size() % 4 != 0) {
        return false;
    }
    // The buffer holds 3 bytes per group plus one spare byte, e.g. 8 characters give 7 bytes,
    // before the padding is trimmed below.
    out.assign(compact.size() / 4 * 3 + 1, 0);
    if (compact.empty()) {
        out.clear();
        return true;
    }
    // EVP_DecodeBlock takes an int length, so larger input is refused before the cast.
    if (compact.size() > INT_MAX) {
        return false;
    }
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(compact.data()),
                                  static_cast<int>(compact.size()));
    if (n < 0) {
        return false;
    }
    // EVP_DecodeBlock counts each padded group as 3 bytes, so one byte is dropped per trailing '='
    // (at most two): "QQ==" decodes to n = 3, padding 2, one byte.
    size_t padding = 0;
    while (padding < 2 && compact[compact.size() - 1 - padding] == '=') ++padding;
    out.resize(static_cast<size_t>(n) - padding);
    return true;
}

std::string encodeBase64(const UInt8* bytes, size_t length) {
    if (length == 0) {
        return std::string();
    }
    // EVP_EncodeBlock writes 4 characters per started 3-byte group plus a NUL, e.g. 4 bytes give 8
    // characters and a 9-byte buffer; the NUL is left out of the returned string.
    std::vector<unsigned char> out((length + 2) / 3 * 4 + 1);
    const int n = EVP_EncodeBlock(out.data(), bytes, static_cast<int>(length));
    return std::string(reinterpret_cast<const char*>(out.data()), n > 0 ? static_cast<size_t>(n) : 0);
}

// ---------------------------------------------------------------- reading

// Structured error handler of the tree builder's parse (its user data is the
// context).
void endAtFatalError(void* ctx, xmlErrorPtr) { xml_end_parse_on_fatal_error(ctx); }

// Parses one libxml2 element tree into property-list objects; error keeps the first failure
// message, and mutability decides whether containers and leaves come back mutable.
struct Reader {
    CFOptionFlags mutability;
    std::string error;

    // Only the first message is kept, so the innermost cause survives the outer levels that fail
    // after it; always returns null so callers can write return fail(...).
    CFPropertyListRef fail(const xmlNode* node, const std::string& what) {
        if (error.empty()) {
            error = what + " on line " + std::to_string(node ? xmlGetLineNo(node) : 0);
        }
        return nullptr;
    }

    static std::string name(const xmlNode* node) { return reinterpret_cast<const char*>(node->name); }

    // Text content of a leaf element; false when it holds elements or entity references.
    bool leafText(const xmlNode* node, std::string& text) {
        text.clear();
        for (const xmlNode* c = node->children; c; c = c->next) {
            if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
                if (c->content) text += reinterpret_cast<const char*>(c->content);
            } else if (c->type == XML_COMMENT_NODE || c->type == XML_PI_NODE) {
                continue;
            } else {
                fail(c, "Unexpected content in <" + name(node) + ">");
                return false;
            }
        }
        return true;
    }

    // Next element sibling from node on; false when non-blank text or an
    // entity reference stands between.
    bool nextElement(const xmlNode*& node) {
        // Advances node in place: true with node null means the list ended, true with node set
        // means an element was found, and false means an error was recorded, so callers check
        // both.
        for (; node; node = node->next) {
            if (node->type == XML_ELEMENT_NODE) return true;
            if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
                if (node->content && !trim(reinterpret_cast<const char*>(node->content)).empty()) {
                    fail(node, "Unexpected text between elements");
                    return false;
                }
            } else if (node->type != XML_COMMENT_NODE && node->type != XML_PI_NODE) {
                fail(node, "Unexpected content between elements");
                return false;
            }
        }
        return true;
    }

    // Each nested element is read at depth + 1, which is how kMaxDepth bounds recursion.
    CFPropertyListRef readArray(const xmlNode* node, int depth) {
        CFMutableArrayRef array = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
        const xmlNode* c = node->children;
        // The loop stops either at the end of the children or on an error from nextElement; the
        // error check after the loop tells the two apart.
        while (nextElement(c) && c) {
            CFPropertyListRef value = read(c, depth + 1);
            if (!value) {
                CFRelease(array);
                return nullptr;
            }
            CFArrayAppendValue(array, value);
            CFRelease(value);
            // Steps past the element just read, so the next search starts at its sibling.
            c = c->next;
        }
        if (!error.empty()) {
            CFRelease(array);
            return nullptr;
        }
        // Both mutable options keep the working array; only kCFPropertyListImmutable needs an
        // immutable copy, after which the working one is released.
        if (mutability != kCFPropertyListImmutable) {
            return array;
        }
        CFArrayRef copy = CFArrayCreateCopy(kCFAllocatorDefault, array);
        CFRelease(array);
        return copy;
    }

    // Children must alternate <key> and one value element, with blank text, comments and
    // processing instructions allowed between them.
    CFPropertyListRef readDictionary(const xmlNode* node, int depth) {
        CFMutableDictionaryRef dict = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                &kCFTypeDictionaryValueCallBacks);
        const xmlNode* c = node->children;
        while (nextElement(c) && c) {
            std::string keyText;
            if (name(c) != "key") {
                fail(c, "Found non-key inside <dict>");
                break;
            }
            if (!leafText(c, keyText)) break;
            // The value is searched for among the siblings after the key, so a <key> as the last
            // element ends with the "Value missing" failure.
            const xmlNode* valueNode = c->next;
            if (!nextElement(valueNode)) break;
            if (!valueNode) {
                fail(c, "Value missing for key inside <dict>");
                break;
            }
            // The key text must be valid UTF-8; otherwise key is null and the entry fails below.
            CFStringRef key = _CFStringCreateWithUTF8(keyText);
            CFPropertyListRef value = read(valueNode, depth + 1);
            if (key && value) {
                CFDictionarySetValue(dict, key, value);
            }
            CFRelease(key);
            CFRelease(value);
            // A failed nested read has already recorded its own message, so this one appears only
            // when the key was the cause.
            if (!key || !value) {
                fail(c, "Invalid key or value inside <dict>");
                break;
            }
            // The next key is looked for after the value, not after the key.
            c = valueNode->next;
        }
        if (!error.empty()) {
            CFRelease(dict);
            return nullptr;
        }
        if (mutability != kCFPropertyListImmutable) {
            return dict;
        }
        CFDictionaryRef copy = CFDictionaryCreateCopy(kCFAllocatorDefault, dict);
        CFRelease(dict);
        return copy;
    }

    // Accepts an optional sign, an optional 0x or 0X prefix and then digits of that base, e.g.
    // "-0x10" gives base 16, magnitude 16, value -16.
    CFPropertyListRef readInteger(const xmlNode* node, const std::string& raw) {
        std::string text = trim(raw);
        bool negative = false;
        size_t i = 0;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
        int base = 10;
        if (text.compare(i, 2, "0x") == 0 || text.compare(i, 2, "0X") == 0) {
            base = 16;
            i += 2;
        }
        // The first digit is checked here so that strtoull cannot accept its own leading spaces or
        // a second sign; a hex letter in a decimal number still fails at the end check.
        if (i >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i]))) {
            return fail(node, "Malformed <integer>");
        }
        // errno is cleared so that an ERANGE set by strtoull can be told apart from an old value.
        errno = 0;
        char* end = nullptr;
        const unsigned long long magnitude = std::strtoull(text.c_str() + i, &end, base);
        // A negative magnitude may reach 2^63 so that the int64 minimum fits; 0 -
        // 0x8000000000000000 in unsigned arithmetic wraps back to 0x8000000000000000, which
        // converts to that minimum.
        if (errno != 0 || *end != '\0' || magnitude > (negative ? 0x8000000000000000ULL : 0x7fffffffffffffffULL)) {
            return fail(node, "Malformed or out-of-range <integer>");
        }
        const int64_t value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
        return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &value);
    }

    // The whole trimmed text must be consumed by strtod, so the "nan", "+infinity" and "-infinity"
    // that realText writes read back.
    CFPropertyListRef readReal(const xmlNode* node, const std::string& raw) {
        const std::string text = trim(raw);
        char* end = nullptr;
        const double value = text.empty() ? 0 : std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0') {
            return fail(node, "Malformed <real>");
        }
        return CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat64Type, &value);
    }

    CFPropertyListRef readDate(const xmlNode* node, const std::string& raw) {
        const std::string text = trim(raw);
        int y, mo, d, h, mi, s;
        char z = 0, extra = 0;
        // Only the 20-character YYYY-MM-DDTHH:MM:SSZ form passes: sscanf returns 7 when the Z is
        // read and nothing follows it, and the fields are range-checked, with seconds allowed up
        // to 60.
        if (text.size() != 20 ||
            std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%c", &y, &mo, &d, &h, &mi, &s, &z, &extra) != 7 ||
            z != 'Z' || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) {
            return fail(node, "Malformed <date>");
        }
        struct tm tm = {};
        tm.tm_year = y - 1900;
        tm.tm_mon = mo - 1;
        tm.tm_mday = d;
        tm.tm_hour = h;
        tm.tm_min = mi;
        tm.tm_sec = s;
        // timegm reads the fields as UTC, unaffected by the local time zone.
        const time_t t = timegm(&tm);
        // Unix seconds are turned into absolute time by subtracting the seconds between the two
        // reference dates.
        return CFDateCreate(kCFAllocatorDefault, static_cast<double>(t) - kCFAbsoluteTimeIntervalSince1970);
    }

    CFPropertyListRef read(const xmlNode* node, int depth) {
        if (depth > kMaxDepth) {
            return fail(node, "Property list nested too deeply");
        }
        const std::string tag = name(node);
        if (tag == "dict") return readDictionary(node, depth);
        if (tag == "array") return readArray(node, depth);
        if (tag == "true" || tag == "false") {
            const xmlNode* c = node->children;
            // <true/> and <false/> must be empty: false means stray text was found, and a non-null
            // c means an element child.
            if (!nextElement(c) || c) {
                return fail(node, "Unexpected content in <" + tag + ">");
            }
            // The shared booleans are returned without a retain; they are immortal, so the later
            // release by a container or caller is ignored.
            return tag == "true" ? kCFBooleanTrue : kCFBooleanFalse;
        }
        std::string text;
        if (tag != "string" && tag != "integer" && tag != "real" && tag != "date" && tag != "data") {
            return fail(node, "Encountered unknown tag " + tag);
        }
        // leafText records its own message on failure.
        if (!leafText(node, text)) return nullptr;
        if (tag == "string") {
            CFStringRef s = _CFStringCreateWithUTF8(text);
            if (!s) return fail(node, "Invalid text in <string>");
            // Leaves become mutable only under kCFPropertyListMutableContainersAndLeaves;
            // kCFPropertyListMutableContainers keeps them immutable.
            if (mutability == kCFPropertyListMutableContainersAndLeaves) {
                CFMutableStringRef m = CFStringCreateMutableCopy(kCFAllocatorDefault, 0, s);
                CFRelease(s);
                return m;
            }
            return s;
        }
        if (tag == "integer") return readInteger(node, text);
        if (tag == "real") return readReal(node, text);
        if (tag == "date") return readDate(node, text);
        // After the checks above, the only tag left is data.
        std::vector<UInt8> bytes;
        if (!decodeBase64(text, bytes)) {
            return fail(node, "Malformed <data>");
        }
        if (mutability == kCFPropertyListMutableContainersAndLeaves) {
            CFMutableDataRef m = CFDataCreateMutable(kCFAllocatorDefault, 0);
            CFDataAppendBytes(m, bytes.data(), static_cast<CFIndex>(bytes.size()));
            return m;
        }
        return CFDataCreate(kCFAllocatorDefault, bytes.data(), static_cast<CFIndex>(bytes.size()));
    }
};

// Checks the data, parses it with a fresh libxml2 context into a tree, then reads the single top
// object, filling error when the result is null.
CFPropertyListRef parse(CFDataRef data, CFOptionFlags mutability, std::string& error) {
    initLibxml();
    const CFIndex length = CFDataGetLength(data);
    if (!data || length == 0) {
        error = "Cannot parse empty data";
        return nullptr;
    }
    // xmlCtxtReadMemory takes an int length.
    if (length > INT_MAX) {
        error = "Property list data too large";
        return nullptr;
    }
    // A non-null result is a message for a document refused before parsing starts.
    const char* refused = xml_check_document(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                                             static_cast<size_t>(length));
    if (refused) {
        error = refused;
        return nullptr;
    }
    // A context of its own, so that its tree builder refuses a document type
    // declaration before any entity in it is declared, and ends at its first
    // fatal error (reported to no one: the options below keep the library
    // quiet; the error stays the context's last one). Texts are not kept in
    // the dictionary of names, whose look-ups slow down as it fills: the tree
    // builder would add every text of up to three bytes.
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) {
        error = "XML parser error";
        return nullptr;
    }
    // The handlers are installed on the context before the read, since the tree builder calls them
    // while it parses.
    xml_refuse_doctype(ctxt->sax);
    ctxt->sax->serror = endAtFatalError;
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                                      static_cast<int>(length), nullptr, nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NODICT);
    // A refused document type gets its fixed message; any other failure reports the line and
    // message of the context's last error.
    if (!doc) {
        const xmlError* e = xmlCtxtGetLastError(ctxt);
        if (xml_doctype_refused(ctxt)) {
            error = XML_DOCTYPE_REFUSED;
        } else {
            error = "XML parser error";
            if (e && e->message) {
                error += " on line " + std::to_string(e->line) + ": " + trim(e->message);
            }
        }
        xmlFreeParserCtxt(ctxt);
        return nullptr;
    }
    // The tree stays valid after the context is freed, so the context is released before the
    // objects are built.
    xmlFreeParserCtxt(ctxt);
    Reader reader{mutability, std::string()};
    CFPropertyListRef result = nullptr;
    const xmlNode* root = xmlDocGetRootElement(doc);
    // A <plist> root must hold exactly one element; any other root element, e.g. a bare <dict>, is
    // read as the top object itself.
    if (root && Reader::name(root) == "plist") {
        const xmlNode* top = root->children;
        // False here means nextElement has already recorded an error.
        if (reader.nextElement(top)) {
            if (!top) {
                reader.fail(root, "Empty <plist>");
            } else {
                const xmlNode* after = top->next;
                // A second element is refused; non-blank text after the first one makes
                // nextElement fail, and the error check then skips the read.
                if (reader.nextElement(after) && after) {
                    reader.fail(after, "More than one object in <plist>");
                } else if (reader.error.empty()) {
                    result = reader.read(top, 1);
                }
            }
        }
    } else if (root) {
        result = reader.read(root, 1);
    }
    xmlFreeDoc(doc);
    if (!result) {
        // A generic message covers a result that is null with no recorded error, such as a
        // document with no root element.
        error = reader.error.empty() ? "Malformed property list" : reader.error;
    }
    return result;
}

// ---------------------------------------------------------------- writing

struct Writer {
    // The text writer, created and freed by serialise.
    xmlTextWriterPtr w;

    // XML 1.0 cannot carry bytes below 0x20 other than tab, line feed and carriage return, so such
    // text makes the whole write fail; bytes from 0x80 up pass as UTF-8.
    static bool writableText(const std::string& s) {
        for (unsigned char c : s) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
        }
        return true;
    }

    bool element(const char* tag, const std::string& text) {
        return xmlTextWriterWriteElement(w, BAD_CAST tag, BAD_CAST text.c_str()) >= 0;
    }

    // Tries 15, 16 and then 17 significant digits and keeps the first that reads back as the same
    // double, e.g. 0.1 stops at 15 with "0.1"; after the third try buf holds the 17-digit form.
    static std::string realText(double d) {
        if (std::isnan(d)) return "nan";
        if (std::isinf(d)) return d > 0 ? "+infinity" : "-infinity";
        char buf[64];
        for (int precision = 15; precision <= 17; ++precision) {
            std::snprintf(buf, sizeof buf, "%.*g", precision, d);
            if (std::strtod(buf, nullptr) == d) break;
        }
        return buf;
    }

    bool write(CFTypeRef obj, int depth) {
        // Any false return aborts the whole document, so one unwritable value makes serialise
        // return null.
        if (!obj || depth > kMaxDepth) {
            return false;
        }
        const CFTypeID type = CFGetTypeID(obj);
        if (type == CFStringGetTypeID()) {
            const std::string text = _CFStringGetUTF8(static_cast<CFStringRef>(obj));
            return writableText(text) && element("string", text);
        }
        if (type == CFBooleanGetTypeID()) {
            const char* tag = CFBooleanGetValue(static_cast<CFBooleanRef>(obj)) ? "true" : "false";
            return xmlTextWriterStartElement(w, BAD_CAST tag) >= 0 && xmlTextWriterEndElement(w) >= 0;
        }
        if (type == CFNumberGetTypeID()) {
            CFNumberRef n = static_cast<CFNumberRef>(obj);
            if (CFNumberIsFloatType(n)) {
                double d = 0;
                // Floats are written from their double value and integers from their 64-bit value,
                // matching what readReal and readInteger produce.
                CFNumberGetValue(n, kCFNumberFloat64Type, &d);
                return element("real", realText(d));
            }
            int64_t v = 0;
            CFNumberGetValue(n, kCFNumberSInt64Type, &v);
            return element("integer", std::to_string(v));
        }
        if (type == CFDateGetTypeID()) {
            // floor rounds times before 1970 toward the earlier second, e.g. -0.5 seconds becomes
            // -1 and is written as 23:59:59; fractions are dropped.
            const time_t t = static_cast<time_t>(
                std::floor(CFDateGetAbsoluteTime(static_cast<CFDateRef>(obj)) + kCFAbsoluteTimeIntervalSince1970));
            struct tm tm;
            // gmtime_r fails for a time it cannot represent, which fails the write.
            if (!gmtime_r(&t, &tm)) return false;
            char buf[96];
            std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                          tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
            return element("date", buf);
        }
        if (type == CFDataGetTypeID()) {
            CFDataRef d = static_cast<CFDataRef>(obj);
            return element("data", encodeBase64(CFDataGetBytePtr(d), static_cast<size_t>(CFDataGetLength(d))));
        }
        if (type == CFArrayGetTypeID()) {
            CFArrayRef a = static_cast<CFArrayRef>(obj);
            if (xmlTextWriterStartElement(w, BAD_CAST "array") < 0) return false;
            for (CFIndex i = 0; i < CFArrayGetCount(a); ++i) {
                if (!write(CFArrayGetValueAtIndex(a, i), depth + 1)) return false;
            }
            return xmlTextWriterEndElement(w) >= 0;
        }
        if (type == CFDictionaryGetTypeID()) {
            CFDictionaryRef d = static_cast<CFDictionaryRef>(obj);
            // Entries are sorted by the byte order of their UTF-8 keys so the same dictionary
            // always gives the same output; a non-string key fails the write.
            const size_t count = static_cast<size_t>(CFDictionaryGetCount(d));
            std::vector<const void*> keys(count), values(count);
            CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
            std::vector<std::pair<std::string, const void*>> entries;
            for (size_t i = 0; i < count; ++i) {
                if (CFGetTypeID(keys[i]) != CFStringGetTypeID()) return false;
                entries.emplace_back(_CFStringGetUTF8(static_cast<CFStringRef>(keys[i])), values[i]);
            }
            std::sort(entries.begin(), entries.end(),
                      [](const std::pair<std::string, const void*>& a, const std::pair<std::string, const void*>& b) {
                          return a.first < b.first;
                      });
            if (xmlTextWriterStartElement(w, BAD_CAST "dict") < 0) return false;
            for (const auto& e : entries) {
                // Keys must pass the same text check as <string> values.
                if (!writableText(e.first) || !element("key", e.first) || !write(e.second, depth + 1)) return false;
            }
            return xmlTextWriterEndElement(w) >= 0;
        }
        // Any other type fails, which also makes CFPropertyListIsValid return false.
        return false;
    }
};

// Writes the XML declaration, then <plist version="1.0"> around the object, indented with tabs,
// into a memory buffer, and copies the buffer into new data only when every step succeeded.
CFDataRef serialise(CFPropertyListRef plist) {
    initLibxml();
    xmlBufferPtr buffer = xmlBufferCreate();
    if (!buffer) return nullptr;
    xmlTextWriterPtr w = xmlNewTextWriterMemory(buffer, 0);
    if (!w) {
        xmlBufferFree(buffer);
        return nullptr;
    }
    Writer writer{w};
    bool ok = xmlTextWriterSetIndent(w, 1) >= 0 && xmlTextWriterSetIndentString(w, BAD_CAST "\t") >= 0 &&
              xmlTextWriterStartDocument(w, "1.0", "UTF-8", nullptr) >= 0 &&
              xmlTextWriterStartElement(w, BAD_CAST "plist") >= 0 &&
              xmlTextWriterWriteAttribute(w, BAD_CAST "version", BAD_CAST "1.0") >= 0 && writer.write(plist, 1) &&
              xmlTextWriterEndElement(w) >= 0 && xmlTextWriterEndDocument(w) >= 0;
    xmlFreeTextWriter(w);  // flushes into the buffer
    CFDataRef data = nullptr;
    // On failure the partly written buffer is dropped and null returned.
    if (ok) {
        data = CFDataCreate(kCFAllocatorDefault, xmlBufferContent(buffer), static_cast<CFIndex>(xmlBufferLength(buffer)));
    }
    xmlBufferFree(buffer);
    return data;
}

// Wraps a message in a POSIX-domain EINVAL error; when the text is not valid UTF-8, description is
// null and the info dictionary is left empty.
CFErrorRef makeError(const std::string& text) {
    CFStringRef description = _CFStringCreateWithUTF8(text);
    const void* keys[] = {kCFErrorLocalizedDescriptionKey};
    const void* values[] = {description};
    CFDictionaryRef info = CFDictionaryCreate(kCFAllocatorDefault, keys, values, description ? 1 : 0,
                                              &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFErrorRef error = CFErrorCreate(kCFAllocatorDefault, kCFErrorDomainPOSIX, EINVAL, info);
    CFRelease(info);
    CFRelease(description);
    return error;
}

}  // namespace

CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef, CFDataRef xmlData, CFOptionFlags mutabilityOption,
                                                  CFStringRef* errorString) {
    // Cleared first so a caller sees null after a success.
    if (errorString) *errorString = nullptr;
    std::string error;
    CFPropertyListRef result = parse(xmlData, mutabilityOption, error);
    if (!result && errorString) {
        *errorString = _CFStringCreateWithUTF8(error);
    }
    return result;
}

CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef, CFPropertyListRef propertyList) { return serialise(propertyList); }

CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef, CFDataRef data, CFOptionFlags options,
                                               CFPropertyListFormat* format, CFErrorRef* error) {
    if (error) *error = nullptr;
    std::string text;
    CFPropertyListRef result = parse(data, options, text);
    // XML is the only format read, so it is the only format reported.
    if (result && format) {
        *format = kCFPropertyListXMLFormat_v1_0;
    }
    if (!result && error) {
        *error = makeError(text);
    }
    return result;
}

CFDataRef CFPropertyListCreateData(CFAllocatorRef, CFPropertyListRef propertyList, CFPropertyListFormat format,
                                   CFOptionFlags, CFErrorRef* error) {
    if (error) *error = nullptr;
    // Other formats return null with their own message, kept apart from an object that XML cannot
    // hold.
    CFDataRef data = format == kCFPropertyListXMLFormat_v1_0 ? serialise(propertyList) : nullptr;
    if (!data && error) {
        *error = makeError(format == kCFPropertyListXMLFormat_v1_0 ? "Property list invalid for format"
                                                                    : "Only the XML format is supported");
    }
    return data;
}

Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format) {
    // Validity is judged by a full serialisation, so the cost grows with the size of the object.
    CFDataRef data = format == kCFPropertyListXMLFormat_v1_0 ? serialise(plist) : nullptr;
    const bool valid = data != nullptr;
    CFRelease(data);
    return valid;
}
