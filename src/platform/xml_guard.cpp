#include "xml_guard.h"

#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <unordered_set>

const char* const XML_DOCTYPE_REFUSED =
    "XML document refused: document type declarations (DOCTYPE) are not accepted";
const char* const XML_ATTRIBUTES_REFUSED = "XML document refused: an element carries more than 256 attributes";
static_assert(XML_MAX_ATTRIBUTES == 256, "XML_ATTRIBUTES_REFUSED names the bound");
const char* const XML_NAMES_REFUSED = "XML document refused: it uses more than 4096 distinct names";
static_assert(XML_MAX_NAMES == 4096, "XML_NAMES_REFUSED names the bound");
const char* const XML_FILE_SIZE_REFUSED = "XML document refused: its file is larger than 4 MiB";
static_assert(XML_MAX_DOCUMENT_BYTES == 4u << 20, "XML_FILE_SIZE_REFUSED names the bound");
const char* const XML_ENCODING_REFUSED = "XML document refused: its character encoding is not accepted";

namespace {

// ---------------------------------------------------------------- characters

// How the bytes hold the characters: units of one byte (UTF-8, ASCII and the
// single-byte encodings, whose bytes below 0x80 are ASCII characters and
// never part of another one), or of two or four bytes in either order.
struct UnitForm {
    size_t width;
    bool bigEndian;
};

// The form libxml2 starts to read the document in, from the same detection
// of its first four bytes; false for one the check cannot read (EBCDIC, the
// mixed orders of UCS-4).
bool detectForm(const unsigned char* bytes, size_t length, UnitForm& form)
{
    form = {1, false};
    if (length < 4)
        return true;  // the library detects nothing either
    switch (xmlDetectCharEncoding(bytes, 4)) {
    case XML_CHAR_ENCODING_NONE:
    case XML_CHAR_ENCODING_UTF8:
        return true;
    case XML_CHAR_ENCODING_UTF16LE:
        form = {2, false};
        return true;
    case XML_CHAR_ENCODING_UTF16BE:
        form = {2, true};
        return true;
    case XML_CHAR_ENCODING_UCS4LE:
        form = {4, false};
        return true;
    case XML_CHAR_ENCODING_UCS4BE:
        form = {4, true};
        return true;
    default:
        return false;
    }
}

// The document as a sequence of code units, of which only the ASCII ones
// matter: every other unit (and a read past the end) reads as kOther.
class Units {
public:
    static const unsigned kOther = 0x80;

    Units(const unsigned char* bytes, size_t length, UnitForm form)
        : m_bytes(bytes), m_count(length / form.width), m_form(form)
    {
    }

    size_t size() const { return m_count; }

    unsigned at(size_t i) const
    {
        if (i >= m_count)
            return kOther;
        if (m_form.width == 1)
            return m_bytes[i] < kOther ? m_bytes[i] : kOther;
        const unsigned char* unit = m_bytes + i * m_form.width;
        unsigned long value = 0;
        for (size_t k = 0; k < m_form.width; ++k)
            value = (value << 8) | unit[m_form.bigEndian ? k : m_form.width - 1 - k];
        return value < kOther ? static_cast<unsigned>(value) : kOther;
    }

    // The bytes of unit i.
    const unsigned char* bytesAt(size_t i) const { return m_bytes + i * m_form.width; }
    size_t width() const { return m_form.width; }

    // True when the ASCII text stands at unit i.
    bool matches(size_t i, const char* text) const
    {
        for (; *text != '\0'; ++text, ++i) {
            if (at(i) != static_cast<unsigned char>(*text))
                return false;
        }
        return true;
    }

    // The unit after the first text at i or later; size() when there is none.
    size_t after(size_t i, const char* text) const
    {
        const size_t length = std::char_traits<char>::length(text);
        for (; i < m_count; ++i) {
            if (matches(i, text))
                return i + length;
        }
        return m_count;
    }

private:
    const unsigned char* m_bytes;
    size_t m_count;
    UnitForm m_form;
};

bool isBlank(unsigned c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool hasDigitsAfter(const std::string& name, const std::string& prefix, size_t most)
{
    if (name.compare(0, prefix.length(), prefix) != 0 || name.length() == prefix.length() ||
        name.length() - prefix.length() > most)
        return false;
    return name.find_first_not_of("0123456789", prefix.length()) == std::string::npos;
}

// True when libxml2, told this encoding name (upper case) by the XML
// declaration, reads on in a way the check reads the same: the encodings of
// the form it started in, which keep every ASCII character as itself.
bool keepsTheForm(const std::string& name, UnitForm form)
{
    if (form.width == 1) {
        return name == "UTF-8" || name == "UTF8" || name == "US-ASCII" || name == "ASCII" ||
               name == "ISO-LATIN-1" || hasDigitsAfter(name, "ISO-8859-", 2) || hasDigitsAfter(name, "WINDOWS-125", 1);
    }
    if (form.width == 2) {
        const char* ordered = form.bigEndian ? "UTF-16BE" : "UTF-16LE";
        const char* orderedShort = form.bigEndian ? "UTF16BE" : "UTF16LE";
        return name == "UTF-16" || name == "UTF16" || name == ordered || name == orderedShort;
    }
    return form.bigEndian && (name == "UCS-4" || name == "UCS4" || name == "ISO-10646-UCS-4");
}

bool isNameCharacter(unsigned c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// The encoding names of an XML declaration at the start of the document
// (after a byte-order mark): every "encoding" pseudo-attribute up to the
// declaration's first '>' must keep the form. A value that is no encoding
// name (letters, digits, ".", "_", "-") makes the library fail, not switch.
bool declarationKeepsTheForm(const Units& text, UnitForm form)
{
    size_t i = 0;
    while (i < text.size() && text.at(i) == Units::kOther)
        ++i;
    if (!text.matches(i, "<?xml") || !isBlank(text.at(i + 5)))
        return true;
    for (i += 5; i < text.size() && text.at(i) != '>'; ++i) {
        if (!text.matches(i, "encoding"))
            continue;
        size_t j = i + 8;
        while (isBlank(text.at(j)))
            ++j;
        if (text.at(j) == '=')
            ++j;
        while (isBlank(text.at(j)))
            ++j;
        const unsigned quote = text.at(j);
        std::string name;
        for (++j; isNameCharacter(text.at(j)); ++j) {
            const unsigned c = text.at(j);
            name += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        }
        if ((quote == '"' || quote == '\'') && text.at(j) == quote && !name.empty() && !keepsTheForm(name, form))
            return false;
        i = j - 1;  // on from the end of the value: each unit is read once
    }
    return true;
}

// ---------------------------------------------------------------- names

// Units that libxml2 reads as part of a name: ASCII letters, digits, ".",
// "-", "_", ":" and every other character (a unit that no name may hold
// ends the parse with an error there anyway).
bool isNamePart(unsigned c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == ':' || c == Units::kOther;
}

// The distinct names of one document, as bytes, up to the bound. Each name
// is hashed once, as a polynomial over the prime 2^61 - 1 at a point drawn
// for the process: names cannot be chosen to share a hash, so every look-up
// costs the length of its name.
class NameSet {
public:
    // False once the names added are more than XML_MAX_NAMES.
    bool add(const unsigned char* bytes, size_t length)
    {
        const uint64_t key = point();
        uint64_t hash = 0;
        for (size_t k = 0; k < length; ++k)
            hash = reduce(static_cast<unsigned __int128>(hash) * key + bytes[k] + 1);
        m_names.insert(Name{hash, bytes, length});
        return m_names.size() <= XML_MAX_NAMES;
    }

private:
    static const uint64_t kPrime = (uint64_t{1} << 61) - 1;

    struct Name {
        uint64_t hash;
        const unsigned char* bytes;
        size_t length;
        bool operator==(const Name& other) const
        {
            return hash == other.hash && length == other.length && std::memcmp(bytes, other.bytes, length) == 0;
        }
    };
    struct NameHash {
        size_t operator()(const Name& name) const { return static_cast<size_t>(name.hash); }
    };

    static uint64_t reduce(unsigned __int128 value)
    {
        uint64_t folded = static_cast<uint64_t>(value & kPrime) + static_cast<uint64_t>(value >> 61);
        folded = (folded & kPrime) + (folded >> 61);
        return folded >= kPrime ? folded - kPrime : folded;
    }

    static uint64_t point()
    {
        static const uint64_t drawn = [] {
            std::random_device device;
            const uint64_t bits = (static_cast<uint64_t>(device()) << 32) ^ device();
            return 2 + bits % (kPrime - 2);
        }();
        return drawn;
    }

    std::unordered_set<Name, NameHash> m_names;
};

// Adds the name that starts at unit i to names; i becomes the unit after it.
bool addName(const Units& text, size_t& i, NameSet& names)
{
    const size_t start = i;
    while (i < text.size() && isNamePart(text.at(i)))
        ++i;
    return names.add(text.bytesAt(start), (i - start) * text.width());
}

// ---------------------------------------------------------------- markup

// Refuses an element with too many attributes, and a document that uses too
// many distinct names of elements, attributes and instruction targets: the
// library keeps every name it reads in a dictionary whose look-ups slow down
// with the number of names (4 MiB of distinct ones took it seconds). End tags
// name no new element (one that matches no start tag ends the parse).
const char* checkMarkup(const Units& text)
{
    const size_t end = text.size();
    NameSet names;
    size_t i = 0;
    while (i < end) {
        if (text.at(i) != '<') {
            ++i;
            continue;
        }
        const unsigned second = text.at(i + 1);
        if (second == '!' && text.matches(i + 2, "--")) {
            i = text.after(i + 4, "-->");
            continue;
        }
        if (second == '!' && text.matches(i + 2, "[CDATA[")) {
            i = text.after(i + 9, "]]>");
            continue;
        }
        if (second == '?') {
            i += 2;
            if (!addName(text, i, names))
                return XML_NAMES_REFUSED;
            i = text.after(i, "?>");
            continue;
        }
        // A start tag, an end tag or a declaration, to its '>' outside quoted
        // values. A '<' is no part of a tag (the library stops there), so it
        // begins the next markup whether quoted or not.
        const bool startTag = second != '/' && second != '!';
        size_t values = 0;
        unsigned quote = 0;
        for (++i; i < end; ++i) {
            const unsigned c = text.at(i);
            if (c == '<')
                break;
            if (quote != 0) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
                if (startTag && ++values > XML_MAX_ATTRIBUTES)
                    return XML_ATTRIBUTES_REFUSED;
            } else if (startTag && isNamePart(c)) {
                // The element's name, or an attribute's.
                if (!addName(text, i, names))
                    return XML_NAMES_REFUSED;
                --i;
            } else if (c == '>') {
                ++i;
                break;
            }
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------- parse stops

// Called once the name and external identifiers of a DOCTYPE are read, before
// its subsets. Stopping the parser halts the input: nothing after this point
// is read or reported, so no entity is declared or expanded.
void refuseDoctype(void* userData, const xmlChar*, const xmlChar*, const xmlChar*)
{
    xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(userData);
    if (ctxt == nullptr)
        return;
    xmlStopParser(ctxt);
    // A stopped parse is not otherwise marked as failed: the tree reader
    // would hand back an empty document.
    ctxt->wellFormed = 0;
}

}  // namespace

const char* xml_check_document(const char* bytes, size_t length)
{
    if (bytes == nullptr || length == 0)
        return nullptr;
    const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes);
    UnitForm form;
    if (!detectForm(data, length, form))
        return XML_ENCODING_REFUSED;
    const Units text(data, length, form);
    if (!declarationKeepsTheForm(text, form))
        return XML_ENCODING_REFUSED;
    return checkMarkup(text);
}

void xml_refuse_doctype(xmlSAXHandler* sax)
{
    if (sax != nullptr)
        sax->internalSubset = refuseDoctype;
}

bool xml_doctype_refused(const xmlParserCtxt* ctxt)
{
    // Only refuseDoctype stops a parse with this error number:
    // xml_end_parse_on_fatal_error keeps the number of the error it stops at.
    return ctxt != nullptr && ctxt->errNo == XML_ERR_USER_STOP && ctxt->wellFormed == 0;
}

void xml_end_parse_on_fatal_error(void* ctx)
{
    xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    // The library fills in the last error before it calls the handler.
    if (ctxt == nullptr || ctxt->lastError.level != XML_ERR_FATAL || ctxt->instate == XML_PARSER_EOF)
        return;
    const int reported = ctxt->errNo;
    xmlStopParser(ctxt);
    ctxt->errNo = reported;
    ctxt->wellFormed = 0;
}
